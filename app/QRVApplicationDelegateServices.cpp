// Application services of the delegate that stand on the platform's process and file access.
#include "app/QRVApplicationDelegate.h"

#include "platform/SuddenTermination.h"

// Acts on the process-wide termination state, not on this delegate. The reason goes no further
// than this call.
void QRVApplicationDelegate::beginNonTerminableOperation(const QString &reason)
{
    SuddenTermination::processTermination().disable(reason);
}

void QRVApplicationDelegate::endNonTerminableOperation(const QString &)
{
    // Takes no reason, so nothing here tells which operation has ended.
    SuddenTermination::processTermination().enable();
}

QUrl QRVApplicationDelegate::safetyURLForEntitledAccessToExistingObjectAtURL(const QUrl &url, bool, const QString &usingKey,
                                                                              const QString &localizedDescription)
{
    Q_ASSERT_X(!url.isEmpty() && !usingKey.isEmpty() && !localizedDescription.isEmpty(), "QRVApplicationDelegate",
               "arguments must not be empty");
    Q_ASSERT_X(url.isEmpty() || url.isLocalFile(), "QRVApplicationDelegate", "specified URL must refer to file system");
    // Repeats the asserted conditions because Q_ASSERT_X does nothing in release builds; there,
    // bad input gives an empty QUrl. The key and description are only checked for being non-empty,
    // and the URL comes back unchanged.
    if (url.isEmpty() || usingKey.isEmpty() || localizedDescription.isEmpty() || !url.isLocalFile())
        return QUrl();
    return url;
}
