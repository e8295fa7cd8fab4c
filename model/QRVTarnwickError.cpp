/*
 * Looks up an error's three texts in the string table at the moment the error is made, so callers
 * pass table keys rather than finished text.
 */
#include "model/QRVTarnwickError.h"

#include "platform/StringTable.h"

Error QRVTarnwickError::make(qint64 code, const char *description, const char *failureReason,
                             const char *recoverySuggestion)
{
    return Error(Domain, code,
                 {{Error::LocalizedDescriptionKey, StringTable::localizedString(description)},
                  {Error::LocalizedFailureReasonKey, StringTable::localizedString(failureReason)},
                  {Error::LocalizedRecoverySuggestionKey, StringTable::localizedString(recoverySuggestion)}});
}
