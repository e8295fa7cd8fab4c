/*
 * Turns privacy database rows into property lists and back, picking the class to build at run
 * time. A received list goes through entryWithPropertyList, which finds a factory by the list's
 * "Class" text, makes a plain entry and lets that entry's own virtual initializer read the fields.
 * propertyListRepresentation writes the same keys that the initializer reads, so the two must
 * change together. The list of classes is process-wide state shared by registration and lookup
 * under one mutex. The remaining code renders an entry as text for logs.
 */
#include "protocol/QRVPrivacyPolicyEntry.h"

#include "platform/Log.h"
#include "platform/PropertyList.h"
#include "protocol/QRVPrivacyPolicyEntryVersion0.h"
#include "protocol/QRVPrivacyPolicyEntryVersion1.h"

#include <QMutex>
#include <QMutexLocker>
#include <QTimeZone>

namespace {

QMutex &registryMutex()
{
    static QMutex mutex;
    return mutex;
}

// Callers hold registryMutex while they use the list. The two version lambdas spell out their
// return type because make_unique yields a pointer to the derived class, and such a lambda would
// not convert to Factory.
QList<QRVPrivacyPolicyEntry::Class> &registry()
{
    // The library's own classes come first, in the order they build on each other, as they
    // would register while loading.
    static QList<QRVPrivacyPolicyEntry::Class> classes{
        {QStringLiteral("QRVPrivacyPolicyEntry"), [] { return std::make_unique<QRVPrivacyPolicyEntry>(); }},
        {QStringLiteral("QRVPrivacyPolicyEntryVersion0"),
         []() -> std::unique_ptr<QRVPrivacyPolicyEntry> { return std::make_unique<QRVPrivacyPolicyEntryVersion0>(); }},
        {QStringLiteral("QRVPrivacyPolicyEntryVersion1"),
         []() -> std::unique_ptr<QRVPrivacyPolicyEntry> { return std::make_unique<QRVPrivacyPolicyEntryVersion1>(); }},
    };
    return classes;
}

QString formattedDate(const QDateTime &date)
{
    // "yyyy-MM-dd HH:mm:ssZZZZZ" in the POSIX locale: local time with its offset as "+01:00",
    // or "Z" at UTC.
    const QDateTime local = date.toLocalTime();
    // The offset is the one in force at that date, not today's, so summer and winter dates can
    // differ in the same zone.
    const int offset = local.offsetFromUtc();
    QString zone = QStringLiteral("Z");
    if (offset != 0) {
        // The sign is written separately, so the division works on the magnitude: an offset of
        // -12600 seconds gives 210 minutes and "-03:30".
        const int minutes = std::abs(offset) / 60;
        zone = QStringLiteral("%1%2:%3")
                   .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                   .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                   .arg(minutes % 60, 2, 10, QLatin1Char('0'));
    }
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + zone;
}

} // namespace

void QRVPrivacyPolicyEntry::registerSubclassWithName(const QString &name, Factory factory)
{
    if (name.isEmpty() || !factory)
        return;
    QMutexLocker locker(&registryMutex());
    // Duplicates are not rejected. Lookup takes the first match, so a later registration under a
    // taken name is listed but never chosen.
    registry().append({name, factory});
}

QStringList QRVPrivacyPolicyEntry::registeredSubclassNames()
{
    QMutexLocker locker(&registryMutex());
    QStringList names;
    for (const Class &entry : registry())
        names.append(entry.name);
    return names;
}

const QRVPrivacyPolicyEntry::Class *QRVPrivacyPolicyEntry::bestClassForPropertyList(const QVariant &propertyList)
{
    const QVariant name = propertyList.toMap().value(QStringLiteral("Class"));
    // Types are compared exactly because QVariant would convert, turning a number into a string,
    // for example. A name without the prefix is refused even if it was registered.
    if (propertyList.typeId() != QMetaType::QVariantMap || name.typeId() != QMetaType::QString
        || !name.toString().startsWith(QLatin1String("QRVPrivacyPolicyEntry")))
        return nullptr;
    QMutexLocker locker(&registryMutex());
    for (const Class &entry : registry()) {
        if (entry.name == name.toString())
            return &entry;
    }
    return nullptr;
}

std::unique_ptr<QRVPrivacyPolicyEntry> QRVPrivacyPolicyEntry::entryWithPropertyList(const QVariant &propertyList)
{
    const Class *entryClass = bestClassForPropertyList(propertyList);
    if (!entryClass)
        return nullptr;
    std::unique_ptr<QRVPrivacyPolicyEntry> entry = entryClass->create();
    // The call is virtual, so a subclass can read fields of its own. A half-made entry is
    // destroyed here and the caller gets null.
    if (!entry || !entry->initWithPropertyListRepresentation(propertyList.toMap()))
        return nullptr;
    return entry;
}

bool QRVPrivacyPolicyEntry::initWithPropertyListRepresentation(const QVariantMap &propertyList)
{
    // The five objects must be there with their types; a value of another type counts as missing,
    // since the receiver relies on every field being set.
    const QVariant service = propertyList.value(QStringLiteral("Service"));
    const QVariant client = propertyList.value(QStringLiteral("Client"));
    const QVariant csReq = propertyList.value(QStringLiteral("CSReq"));
    const QVariant identifier = propertyList.value(QStringLiteral("IndirectObjectIdentifier"));
    const QVariant codeIdentity = propertyList.value(QStringLiteral("IndirectObjectCodeIdentity"));
    // All checks come before the first assignment, so a refused list leaves the entry as it was.
    // An empty string or empty data passes, as only the type counts.
    if (service.typeId() != QMetaType::QString || client.typeId() != QMetaType::QString
        || csReq.typeId() != QMetaType::QByteArray || identifier.typeId() != QMetaType::QString
        || codeIdentity.typeId() != QMetaType::QByteArray) {
        Log::defaultLog().error(QStringLiteral("%1: missing dynamic value for initialization.").arg(className()));
        return false;
    }
    m_service = service.toString();
    m_client = client.toString();
    m_csReq = csReq.toByteArray();
    m_indirectObjectIdentifier = identifier.toString();
    m_indirectObjectCodeIdentity = codeIdentity.toByteArray();
    // The numbers are optional, unlike the five objects above: a missing one becomes 0 and does
    // not fail the entry.
    m_clientType = integerValue(propertyList, QStringLiteral("ClientType"));
    m_policyID = integerValue(propertyList, QStringLiteral("PolicyID"));
    m_indirectObjectIdentifierType = integerValue(propertyList, QStringLiteral("IndirectObjectIdentifierType"));
    m_flags = integerValue(propertyList, QStringLiteral("Flags"));
    m_lastModified = integerValue(propertyList, QStringLiteral("LastModified"));
    return true;
}

QVariantMap QRVPrivacyPolicyEntry::propertyListRepresentation() const
{
    // className() is virtual, so a subclass that overrides it has its own name written here, which
    // is what the receiver's lookup matches.
    return {
        {QStringLiteral("Class"), className()},
        {QStringLiteral("Service"), m_service},
        {QStringLiteral("Client"), m_client},
        {QStringLiteral("ClientType"), m_clientType},
        {QStringLiteral("CSReq"), m_csReq},
        {QStringLiteral("PolicyID"), m_policyID},
        {QStringLiteral("IndirectObjectIdentifierType"), m_indirectObjectIdentifierType},
        {QStringLiteral("IndirectObjectIdentifier"), m_indirectObjectIdentifier},
        {QStringLiteral("IndirectObjectCodeIdentity"), m_indirectObjectCodeIdentity},
        {QStringLiteral("Flags"), m_flags},
        {QStringLiteral("LastModified"), m_lastModified},
    };
}

QDateTime QRVPrivacyPolicyEntry::dateOfLastModification() const
{
    // The stored number counts seconds since 1970 in UTC, so an entry without a modification time
    // shows as the start of 1970.
    return QDateTime::fromSecsSinceEpoch(m_lastModified, QTimeZone::utc());
}

QString QRVPrivacyPolicyEntry::description() const
{
    // One substitution for all values: the database's texts may hold "%4" and the like, which a
    // later substitution would replace.
    return QStringLiteral("<%1>: Setting '%2' for '%3': type: %4, CSReq: %5, policy ID: %6, indirect object: identifier "
                          "type %7 identifier %8 code identity %9, flags: 0x%10, modified: %11")
        .arg(className(), m_service, m_client, QString::number(m_clientType), dataDescription(m_csReq),
             QString::number(m_policyID), QString::number(m_indirectObjectIdentifierType), m_indirectObjectIdentifier,
             dataDescription(m_indirectObjectCodeIdentity), QString::number(quint64(m_flags), 16),
             formattedDate(dateOfLastModification()));
}

qint64 QRVPrivacyPolicyEntry::integerValue(const QVariantMap &propertyList, const QString &key)
{
    const QVariant value = propertyList.value(key);
    return PropertyList::isNumber(value) ? value.toLongLong() : 0;
}

QString QRVPrivacyPolicyEntry::dataDescription(const QByteArray &data)
{
    QString hex = QString::fromLatin1(data.toHex());
    // Eight digits are four bytes, and the step is nine to pass the space just inserted. Six bytes
    // "aabbccddeeff" become "<aabbccdd eeff>"; exactly four bytes get no trailing space, and empty
    // data gives "<>".
    for (qsizetype position = 8; position < hex.size(); position += 9)
        hex.insert(position, QLatin1Char(' '));
    return QLatin1Char('<') + hex + QLatin1Char('>');
}
