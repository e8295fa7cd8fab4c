/*
 * Turns an Error into the description of an alert with a single OK button.
 */
#include "app/QRVAlert.h"

#include "platform/Error.h"
#include "platform/StringTable.h"

QRVAlert QRVAlert::alertWithError(const Error &error)
{
    QRVAlert alert;
    alert.messageText = error.localizedDescription();
    alert.informativeText = error.localizedRecoverySuggestion();
    // The failure reason only fills in for a missing suggestion; with neither, the informative
    // text stays empty.
    if (alert.informativeText.isEmpty())
        alert.informativeText = error.localizedFailureReason();
    alert.buttons = {StringTable::localizedString("OK", "QRVApplicationSupport")};
    return alert;
}
