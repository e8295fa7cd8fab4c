#pragma once

#include "documents/QRVValueTransformer.h"

#include <array>

// The read-ahead pop-up of the mount options: a read-ahead count as the index of its menu item
// (0, then the powers of two up to 128) and back. A count between two items shows on the larger
// one; an item stores exactly its count, and an index outside the menu the unset count 16.
class NFSReadAheadCountToIndexTransformer : public QRVValueTransformer
{
public:
    static constexpr std::array<quint64, 9> ReadAheadCounts{0, 1, 2, 4, 8, 16, 32, 64, 128};
    static constexpr quint64 UnsetReadAheadCount = 16;

    QString className() const override { return QStringLiteral("NFSReadAheadCountToIndexTransformer"); }
    int transformedValueType() const override { return QMetaType::LongLong; }
    bool allowsReverseTransformation() const override { return true; }

protected:
    QVariant transform(const QVariant &value, QString *failureReason) const override;
    QVariant reverseTransform(const QVariant &value, QString *failureReason) const override;
};
