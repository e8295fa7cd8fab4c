/*
 * Loads and saves the two fields this row adds to the base entry; both directions run the base
 * class first, so the shared fields are handled in one place.
 */
#include "protocol/QRVPrivacyPolicyEntryVersion0.h"

#include "platform/PropertyList.h"

bool QRVPrivacyPolicyEntryVersion0::initWithPropertyListRepresentation(const QVariantMap &propertyList)
{
    if (!QRVPrivacyPolicyEntry::initWithPropertyListRepresentation(propertyList))
        return false;
    const QVariant allowed = propertyList.value(QStringLiteral("Allowed"));
    // The type test comes first because a QVariant holding text such as "1" would also convert to
    // 1. A missing key or a non-number therefore leaves access denied.
    m_isAllowed = PropertyList::isNumber(allowed) && allowed.toLongLong() != 0;
    m_promptCount = integerValue(propertyList, QStringLiteral("PromptCount"));
    return true;
}

QVariantMap QRVPrivacyPolicyEntryVersion0::propertyListRepresentation() const
{
    QVariantMap propertyList = QRVPrivacyPolicyEntry::propertyListRepresentation();
    propertyList.insert(QStringLiteral("Allowed"), m_isAllowed);
    propertyList.insert(QStringLiteral("PromptCount"), m_promptCount);
    return propertyList;
}

QString QRVPrivacyPolicyEntryVersion0::description() const
{
    return QStringLiteral("%1\nallowed: %2, prompts: %3")
        .arg(QRVPrivacyPolicyEntry::description(), m_isAllowed ? QStringLiteral("YES") : QStringLiteral("NO"),
             QString::number(m_promptCount));
}
