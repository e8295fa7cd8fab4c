#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <memory>

class QRVPrivacyPolicyEntry;

// One row of the system's privacy database in its layout-independent part. Entries cross from the
// helper to the application as property lists; "Class" names the layout's class, which the
// receiver looks up in the registry below before it makes an entry.
class QRVPrivacyPolicyEntry
{
public:
    using Factory = std::unique_ptr<QRVPrivacyPolicyEntry> (*)();

    // A registered entry class: its name and how to make a plain entry of it.
    struct Class
    {
        QString name;
        Factory create = nullptr;
    };

    QRVPrivacyPolicyEntry() = default;
    virtual ~QRVPrivacyPolicyEntry() = default;

    // The registry of entry classes, in registration order. The three classes of this library
    // are registered before the first use.
    static void registerSubclassWithName(const QString &name, Factory factory);
    static QStringList registeredSubclassNames();
    // The registered class named by the list's "Class", when that begins with
    // "QRVPrivacyPolicyEntry"; null otherwise.
    static const Class *bestClassForPropertyList(const QVariant &propertyList);
    // bestClassForPropertyList followed by initWithPropertyListRepresentation; null on failure.
    static std::unique_ptr<QRVPrivacyPolicyEntry> entryWithPropertyList(const QVariant &propertyList);

    virtual QString className() const { return QStringLiteral("QRVPrivacyPolicyEntry"); }
    // Fills the entry from its property-list form; false (after a log line) when one of the
    // required objects is missing.
    virtual bool initWithPropertyListRepresentation(const QVariantMap &propertyList);
    virtual QVariantMap propertyListRepresentation() const;
    virtual bool isAccessPermitted() const { return false; }
    virtual QString description() const;

    QDateTime dateOfLastModification() const;

    const QString &service() const { return m_service; }
    void setService(const QString &service) { m_service = service; }
    const QString &client() const { return m_client; }
    void setClient(const QString &client) { m_client = client; }
    qint64 clientType() const { return m_clientType; }
    void setClientType(qint64 clientType) { m_clientType = clientType; }
    const QByteArray &csReq() const { return m_csReq; }
    void setCsReq(const QByteArray &csReq) { m_csReq = csReq; }
    qint64 policyID() const { return m_policyID; }
    void setPolicyID(qint64 policyID) { m_policyID = policyID; }
    qint64 indirectObjectIdentifierType() const { return m_indirectObjectIdentifierType; }
    void setIndirectObjectIdentifierType(qint64 type) { m_indirectObjectIdentifierType = type; }
    const QString &indirectObjectIdentifier() const { return m_indirectObjectIdentifier; }
    void setIndirectObjectIdentifier(const QString &identifier) { m_indirectObjectIdentifier = identifier; }
    const QByteArray &indirectObjectCodeIdentity() const { return m_indirectObjectCodeIdentity; }
    void setIndirectObjectCodeIdentity(const QByteArray &identity) { m_indirectObjectCodeIdentity = identity; }
    qint64 flags() const { return m_flags; }
    void setFlags(qint64 flags) { m_flags = flags; }
    qint64 lastModified() const { return m_lastModified; }
    void setLastModified(qint64 lastModified) { m_lastModified = lastModified; }

protected:
    // A number of the property list as an integer; anything else, or nothing, is 0.
    static qint64 integerValue(const QVariantMap &propertyList, const QString &key);
    // The text form of a data value in log lines: its bytes in hexadecimal, in groups of four.
    static QString dataDescription(const QByteArray &data);

private:
    QString m_service;
    QString m_client;
    qint64 m_clientType = 0;
    QByteArray m_csReq;
    qint64 m_policyID = 0;
    qint64 m_indirectObjectIdentifierType = 0;
    QString m_indirectObjectIdentifier;
    QByteArray m_indirectObjectCodeIdentity;
    qint64 m_flags = 0;
    qint64 m_lastModified = 0;
};
