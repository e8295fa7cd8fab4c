/*
 * Converts between a list and one joined text, checking the variant's type first in each
 * direction; a mismatch sets failureReason and returns an invalid variant.
 */
#include "documents/QRVArrayToEnumerationStringTransformer.h"

#include <QStringList>

namespace {

const QString Separator = QStringLiteral(", ");

// Compares exact type ids, so a variant of another type is refused even if it could convert to a
// list.
bool isList(const QVariant &value)
{
    const int type = value.metaType().id();
    return type == QMetaType::QVariantList || type == QMetaType::QStringList;
}

} // namespace

QVariant QRVArrayToEnumerationStringTransformer::transform(const QVariant &value, QString *failureReason) const
{
    if (!isList(value)) {
        *failureReason = reason("%1: value of class %2 is not an array.", value);
        return {};
    }
    QStringList texts;
    for (const QVariant &element : value.toList())
        texts.append(element.toString());
    // The elements "a, b" and "c" give "a, b, c", which reverseTransform() splits into three.
    return texts.join(Separator);
}

QVariant QRVArrayToEnumerationStringTransformer::reverseTransform(const QVariant &value, QString *failureReason) const
{
    if (value.metaType().id() != QMetaType::QString) {
        *failureReason = reason("%1: value of class %2 is not a string.", value);
        return {};
    }
    // Split as it is shown: an empty text is one empty element, and only ", " separates.
    return value.toString().split(Separator);
}
