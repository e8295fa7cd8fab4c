/*
 * Loads and saves the three authorization numbers this row adds to the base entry, under the same
 * keys in both directions so that a saved row can be read back.
 */
#include "protocol/QRVPrivacyPolicyEntryVersion1.h"

bool QRVPrivacyPolicyEntryVersion1::initWithPropertyListRepresentation(const QVariantMap &propertyList)
{
    // The base part must load first. If it fails, the three numbers keep their earlier values, so
    // a caller must not use the entry after false.
    if (!QRVPrivacyPolicyEntry::initWithPropertyListRepresentation(propertyList))
        return false;
    m_authValue = integerValue(propertyList, QStringLiteral("AuthorizationValue"));
    m_authReason = integerValue(propertyList, QStringLiteral("AuthorizationReason"));
    m_authVersion = integerValue(propertyList, QStringLiteral("AuthorizationVersion"));
    return true;
}

QVariantMap QRVPrivacyPolicyEntryVersion1::propertyListRepresentation() const
{
    QVariantMap propertyList = QRVPrivacyPolicyEntry::propertyListRepresentation();
    propertyList.insert(QStringLiteral("AuthorizationValue"), m_authValue);
    propertyList.insert(QStringLiteral("AuthorizationReason"), m_authReason);
    propertyList.insert(QStringLiteral("AuthorizationVersion"), m_authVersion);
    return propertyList;
}

QString QRVPrivacyPolicyEntryVersion1::description() const
{
    return QStringLiteral("%1\nauthorization: %2, reason: %3 version: %4")
        .arg(QRVPrivacyPolicyEntry::description(), QString::number(m_authValue), QString::number(m_authReason),
             QString::number(m_authVersion));
}
