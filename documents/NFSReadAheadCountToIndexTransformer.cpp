#include "documents/NFSReadAheadCountToIndexTransformer.h"

QVariant NFSReadAheadCountToIndexTransformer::transform(const QVariant &value, QString *failureReason) const
{
    const std::optional<quint64> count = unsignedValueOf(value);
    if (!count) {
        *failureReason = reason("%1: value of class %2 cannot hold a read-ahead count.", value);
        return {};
    }
    // The smallest item not below the count; anything above the last but one item is the last.
    qint64 index = 0;
    while (index < qint64(ReadAheadCounts.size()) - 1 && ReadAheadCounts[size_t(index)] < *count)
        ++index;
    return QVariant(index);
}

QVariant NFSReadAheadCountToIndexTransformer::reverseTransform(const QVariant &value, QString *failureReason) const
{
    const std::optional<qint64> index = integerValueOf(value);
    if (!index) {
        *failureReason = reason("%1: value of class %2 cannot hold a menu index.", value);
        return {};
    }
    // Taken as unsigned, a negative index lies outside the menu as well.
    const quint64 item = quint64(*index);
    return QVariant(item < ReadAheadCounts.size() ? ReadAheadCounts[size_t(item)] : UnsetReadAheadCount);
}
