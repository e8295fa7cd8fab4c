/*
 * Gives an old account identity its archived class names and refuses to archive it, reporting the
 * refusal through the coder.
 */
#include "foundation/CollaborationIdentity.h"

#include "platform/KeyedArchiver.h"

QStringList CollaborationIdentity::archiveClassNames() const
{
    // The names run from the most specific class to the base class's own.
    return QStringList{m_isUserIdentity ? QStringLiteral("CBUserIdentity") : QStringLiteral("CBGroupIdentity"),
                       QStringLiteral("CBIdentity")}
           + ArchivableObject::archiveClassNames();
}

void CollaborationIdentity::encodeWithCoder(KeyedArchiver &coder) const
{
    // The method returns nothing, so the coder carries the error; no field is encoded first.
    coder.failWithError(Error(Error::CocoaDomain, Error::CoderInvalidValueError,
                              {{Error::LocalizedDescriptionKey,
                                QStringLiteral("The data couldn\u2019t be written because it isn\u2019t in the correct format.")},
                               {Error::LocalizedFailureReasonKey,
                                QStringLiteral("An account identity of an older version cannot be archived.")}}));
}
