#pragma once

#include "platform/ArchivableObject.h"

// A user or group identity of the platform's collaboration framework, as documents of older
// versions hold them in their mapped accounts ("CBUserIdentity", "CBGroupIdentity"). Their
// contents are that framework's private form, which nothing here can read, so such an identity
// only says which kind of account it was; the share model replaces it by an account that exists.
class CollaborationIdentity : public ArchivableObject
{
public:
    explicit CollaborationIdentity(bool isUserIdentity)
        : m_isUserIdentity(isUserIdentity)
    {
    }

    bool isUserIdentity() const { return m_isUserIdentity; }

    QStringList archiveClassNames() const override;
    // Identities of older versions are converted as they are read and never written again; an
    // archive that still holds one fails rather than writing a record no version can read back.
    void encodeWithCoder(KeyedArchiver &coder) const override;

private:
    bool m_isUserIdentity;
};
