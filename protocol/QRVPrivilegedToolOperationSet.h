#pragma once

#include "platform/Error.h"
#include "protocol/QRVPrivilegedOperation.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>
#include "platform/Uuid.h"
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>

// The shared description of what the privileged helper can do: the operation table, the names that
// tie the application and the helper together, the request record, and the localizer of the
// helper's errors. Both programs are built from the same set, so they agree on every name and code
// without asking each other.
//
// Every name is derived from implementationCode(); another set needs only its own table and code.
// A set never changes after it was made and may be read from any thread.
class QRVPrivilegedToolOperationSet
{
public:
    // The request record's keys.
    static inline const QString RecordVersionKey = QStringLiteral("Vrs");
    static inline const QString RecordOperationCodeKey = QStringLiteral("OpCode");
    static inline const QString RecordSetIdentifierKey = QStringLiteral("SetID");
    static inline const QString RecordParametersKey = QStringLiteral("Parms");
    static inline const QString RecordProcessIdentifierKey = QStringLiteral("PID");
    static inline const QString RecordTimeKey = QStringLiteral("Time");
    static inline const QString RecordOperationUUIDKey = QStringLiteral("OUUID");

    // A record is good for this many seconds after it was written, and not before.
    static constexpr double MaximumRequestAge = 30.0;
    static constexpr qsizetype KeyPrefixLength = 20;
    static constexpr qsizetype SaltLength = 4;

    // Results of checkPresentRequestFromPID(); the token check adds its own codes (QRVRequestToken).
    enum RequestCheck : int {
        RequestAccepted = 0,
        RequestMissing = 1,
        RequestProcessMismatch = 2,
        RequestOperationMismatch = 3,
        RequestParameterMismatch = 4,
        RequestTimeMissing = 5,
        RequestAgeOutOfRange = 6,
        RequestUUIDMalformed = 7,
        RequestUUIDUnusable = 8,
    };

    QRVPrivilegedToolOperationSet() = default;
    virtual ~QRVPrivilegedToolOperationSet() = default;
    QRVPrivilegedToolOperationSet(const QRVPrivilegedToolOperationSet &) = delete;
    QRVPrivilegedToolOperationSet &operator=(const QRVPrivilegedToolOperationSet &) = delete;

    // The abstract set has none of these; a concrete set answers its own.
    virtual QString implementationCode() const { return QString(); }
    virtual QString implementationVersion() const { return QString(); }
    virtual const QMap<QString, QRVPrivilegedOperation> &implementedOperations() const;
    virtual const QMap<quint64, QString> &opIdentifiersByCode() const;

    static QString errorDomain();
    static QString nameOfAuthorizationRightLocalizationTable() { return QStringLiteral("PrivilegedOperations"); }
    static QString nameOfErrorMessageLocalizationTable() { return QStringLiteral("PrivilegedOperationErrors"); }

    // The error with its texts translated from the error table and its templates filled in, the
    // underlying errors likewise; the template keys stay. A null error gives a null error.
    static Error localizedErrorForPrivilegedOperationError(const Error &error);
    // The template translated from the error table, then "$1$", "$2$" ... replaced in turn by the
    // parameters, each over the text as it stands after the previous one.
    static QString localizedStringForTemplate(const QString &templateText, const QStringList &parameters);

    // The Mach service name, bundle identifier and log subsystem of the helper.
    QString serviceIdentifierForHelper() const;
    virtual QString fileNameForHelper() const { return serviceIdentifierForHelper(); }
    QString nameOfImplementationClass() const;
    // Empty for an identifier the set does not have.
    QString authorizationRightNameForOperationWithIdentifier(const QString &identifier) const;
    // The implementor's method for the operation, such as
    // "performOperationDeleteFileobjectsWithArguments:feedbackConnection:"; empty for an unknown code.
    QString selectorForExecutionOfPrivilegedOperationWithCode(quint64 code, bool feedbackOption) const;
    // QRVPrivilegedOperation::NotFound for null and for an operation this set does not register.
    quint64 opCodeForOperation(const QRVPrivilegedOperation *operation) const;
    const QRVPrivilegedOperation *operationForCode(quint64 code) const;

    // The 20 bytes that begin every client key: the section digest of the executable's first part.
    // Empty for an empty path, a file without a digest, or a digest of the wrong form.
    QByteArray keyPrefixBasedOnPath(const QString &path) const;
    // The 24-byte key; empty unless the prefix has 20 bytes and the salt 4.
    QByteArray keyForPrefix(const QByteArray &prefix, const QByteArray &salt) const;

    // The request record as a binary property list, with a new random UUID, this process's
    // identifier and the current time. Empty for missing arguments, a code the set does not know,
    // or when the record cannot be made.
    QByteArray standaloneDataForConcretePrivilegedOperation(quint64 code,
                                                            const std::optional<QVariantList> &parameters) const;
    // The same for the process identifier given, which must be this process's: the sealing of a
    // token asks for it once for both the record and the token's header.
    QByteArray standaloneDataForConcretePrivilegedOperation(quint64 code, const std::optional<QVariantList> &parameters,
                                                            qint64 processIdentifier) const;
    // The record; none for data that is not a property-list dictionary, a version other than
    // "1.0" or "2.0", or another set's record.
    std::optional<QVariantMap> operationDescriptionFromStandaloneData(const QByteArray &data) const;
    // Checks a record against the request it came with; RequestAccepted stores the request's UUID
    // through operationUUID when given. now is the moment the age is measured at (injectable so
    // that the window can be tested to the millisecond).
    int checkPresentRequestFromPID(qint64 pid, quint64 code, const std::optional<QVariantList> &parameters,
                                   const std::optional<QVariantMap> &description, Uuid *operationUUID = nullptr,
                                   const QDateTime &now = QDateTime::currentDateTimeUtc()) const;
    // Both at once: the record's data read and checked, with the answers of
    // checkPresentRequestFromPID(operationDescriptionFromStandaloneData(record)), without the
    // record's whole tree.
    int checkRequestRecordFromPID(qint64 pid, quint64 code, const std::optional<QVariantList> &parameters,
                                  const QByteArray &record, Uuid *operationUUID, const QDateTime &now) const;

protected:
    // The process-wide set: made by the first caller's factory, once, safely against concurrent
    // first calls; every later call returns that same set whatever factory it brings.
    static const QRVPrivilegedToolOperationSet &sharedSet(const std::function<QRVPrivilegedToolOperationSet *()> &make);
};
