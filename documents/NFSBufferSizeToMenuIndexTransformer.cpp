/*
 * Finds a menu item by scanning the size table upward and a size by a range-checked lookup; input
 * that does not convert gives an invalid value and a reason.
 */
#include "documents/NFSBufferSizeToMenuIndexTransformer.h"

QVariant NFSBufferSizeToMenuIndexTransformer::transform(const QVariant &value, QString *failureReason) const
{
    const std::optional<quint64> size = unsignedValueOf(value);
    if (!size) {
        *failureReason = reason("%1: value of class %2 cannot hold a buffer size.", value);
        return {};
    }
    // The smallest item not below the size; anything above the last but one item is the last.
    qint64 index = 0;
    // 3000 passes 0, 1024 and 2048 and stops at index 3; 2000000 is held at 11.
    while (index < qint64(BufferSizes.size()) - 1 && BufferSizes[size_t(index)] < *size)
        ++index;
    return QVariant(index);
}

QVariant NFSBufferSizeToMenuIndexTransformer::reverseTransform(const QVariant &value, QString *failureReason) const
{
    const std::optional<qint64> index = integerValueOf(value);
    if (!index) {
        *failureReason = reason("%1: value of class %2 cannot hold a menu index.", value);
        return {};
    }
    // Index 12 fails the range test and gives 0.
    return QVariant(*index >= 1 && *index < qint64(BufferSizes.size()) ? BufferSizes[size_t(*index)] : quint64(0));
}
