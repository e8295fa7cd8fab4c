/*
 * Picks one of two localized titles by a Boolean; a value that boolValueOf() cannot read gives a
 * reason and an invalid variant instead.
 */
#include "documents/QRVAutoMountFlagToActionTitleTransformer.h"

#include "platform/StringTable.h"

QVariant QRVAutoMountFlagToActionTitleTransformer::transform(const QVariant &value, QString *failureReason) const
{
    const std::optional<bool> flag = boolValueOf(value);
    if (!flag) {
        *failureReason = reason("%1: value of class %2 cannot return a Boolean value.", value);
        return {};
    }
    return StringTable::localizedString(*flag ? "Create Desktop icon..." : "Unmount");
}
