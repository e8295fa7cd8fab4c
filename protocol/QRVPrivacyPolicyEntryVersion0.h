/*
 * Adds a yes-or-no decision and a prompt counter to the base entry, and answers the base class's
 * access question straight from that decision.
 */
#pragma once

#include "protocol/QRVPrivacyPolicyEntry.h"

// A row of the 12-column layout of the privacy database's access table.
class QRVPrivacyPolicyEntryVersion0 : public QRVPrivacyPolicyEntry
{
public:
    QString className() const override { return QStringLiteral("QRVPrivacyPolicyEntryVersion0"); }
    bool initWithPropertyListRepresentation(const QVariantMap &propertyList) override;
    QVariantMap propertyListRepresentation() const override;
    bool isAccessPermitted() const override { return m_isAllowed; }
    QString description() const override;

    bool isAllowed() const { return m_isAllowed; }
    void setIsAllowed(bool allowed) { m_isAllowed = allowed; }
    qint64 promptCount() const { return m_promptCount; }
    void setPromptCount(qint64 count) { m_promptCount = count; }

private:
    // Starts as false, so an entry that was never loaded, or whose base part failed to load, does
    // not permit access.
    bool m_isAllowed = false;
    qint64 m_promptCount = 0;
};
