#pragma once

#include "platform/Error.h"

// Errors of the configuration model, the documents and the topics: the application's own domain,
// each error with a description, a failure reason and a recovery suggestion from the main string
// table, because the documents show all three in their alerts.
class QRVTarnwickError
{
public:
    static inline const QString Domain = QStringLiteral("com.quorvel.tarnwick.errordomain");

    static Error make(qint64 code, const char *description, const char *failureReason,
                      const char *recoverySuggestion);
};
