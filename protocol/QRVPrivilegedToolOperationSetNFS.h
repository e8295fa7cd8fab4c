#pragma once

#include "protocol/QRVPrivilegedToolOperationSet.h"

#include <QList>

// The product's operation set: the file, process, utility and privacy-database operations Tarnwick
// asks Helvane for, and the service operations of the helper itself.
class QRVPrivilegedToolOperationSetNFS : public QRVPrivilegedToolOperationSet
{
public:
    // Codes of the table.
    enum OperationCode : quint64 {
        ModifySystemFile = 0,
        CreateFileObject = 1,
        RenameFileObject = 2,
        DeleteFileObjects = 3,
        SignalProcess = 4,
        ExecuteUtility = 5,
        ReadPrivacyDatabase = 6,
        CheckSecurityPolicy = 9994,
        PerformUninstall = 9995,
        DeleteFiles = 9996,
        DiscardAuthorization = 9997,
        NoOperation = 9998,
    };
    // Ends a static table; never read as an operation.
    static constexpr quint64 EndMarkerCode = 9999;

    // Builds the set from the product's table.
    QRVPrivilegedToolOperationSetNFS();
    // Builds a set from any table ending with EndMarkerCode, for sets that differ only in rows.
    explicit QRVPrivilegedToolOperationSetNFS(const QRVPrivilegedOperation::StaticDescription *table);

    // The process-wide set of the application and the helper.
    static const QRVPrivilegedToolOperationSet &privilegedOperationSet();
    // The product's static table, end marker included.
    static const QList<QRVPrivilegedOperation::StaticDescription> &staticTable();

    QString implementationCode() const override { return m_implementationCode; }
    QString implementationVersion() const override { return m_implementationVersion; }
    const QMap<QString, QRVPrivilegedOperation> &implementedOperations() const override { return m_implementedOperations; }
    const QMap<quint64, QString> &opIdentifiersByCode() const override { return m_opIdentifiersByCode; }
    QString fileNameForHelper() const override { return QStringLiteral("Helvane"); }

private:
    QString m_implementationCode;
    QString m_implementationVersion;
    QMap<QString, QRVPrivilegedOperation> m_implementedOperations;
    QMap<quint64, QString> m_opIdentifiersByCode;
};
