/*
 * Replaces a plain allowed flag with three authorization numbers, of which the value alone decides
 * whether access is permitted.
 */
#pragma once

#include "protocol/QRVPrivacyPolicyEntry.h"

// A row of the 13-column layout of the privacy database's access table.
class QRVPrivacyPolicyEntryVersion1 : public QRVPrivacyPolicyEntry
{
public:
    QString className() const override { return QStringLiteral("QRVPrivacyPolicyEntryVersion1"); }
    bool initWithPropertyListRepresentation(const QVariantMap &propertyList) override;
    QVariantMap propertyListRepresentation() const override;
    // Any value other than 0 counts as permitted, so 1, 2 and 3 all give true here. Code that
    // needs to tell these values apart must read authValue() instead.
    bool isAccessPermitted() const override { return m_authValue != 0; }
    QString description() const override;

    qint64 authValue() const { return m_authValue; }
    void setAuthValue(qint64 value) { m_authValue = value; }
    qint64 authReason() const { return m_authReason; }
    void setAuthReason(qint64 reason) { m_authReason = reason; }
    qint64 authVersion() const { return m_authVersion; }
    void setAuthVersion(qint64 version) { m_authVersion = version; }

private:
    qint64 m_authValue = 0;
    qint64 m_authReason = 0;
    qint64 m_authVersion = 0;
};
