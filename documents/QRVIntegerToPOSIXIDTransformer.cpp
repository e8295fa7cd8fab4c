/*
 * Turns a value into an int QVariant, or sets a failure reason and returns an invalid QVariant.
 */
#include "documents/QRVIntegerToPOSIXIDTransformer.h"

QVariant QRVIntegerToPOSIXIDTransformer::transform(const QVariant &value, QString *failureReason) const
{
    const std::optional<int> id = intValueOf(value);
    if (!id) {
        *failureReason = reason("%1: value of class %2 cannot return an integer value.", value);
        return {};
    }
    return QVariant(*id);
}
