#pragma once

#include "documents/QRVValueTransformer.h"

#include <array>

// The buffer-size pop-ups of the mount options (read, write and directory read sizes): a size in
// bytes as the index of its menu item and back. Item 0 is the system's default (no option
// written), items 1 to 11 are 1 KiB to 1 MiB in powers of two. A size between two items shows on
// the larger one; an item stores exactly its size, and an index outside the menu the default 0.
class NFSBufferSizeToMenuIndexTransformer : public QRVValueTransformer
{
public:
    static constexpr std::array<quint64, 12> BufferSizes{0, 1024, 2048, 4096, 8192, 16384, 32768, 65536, 131072, 262144,
                                                         524288, 1048576};

    QString className() const override { return QStringLiteral("NFSBufferSizeToMenuIndexTransformer"); }
    int transformedValueType() const override { return QMetaType::LongLong; }
    bool allowsReverseTransformation() const override { return true; }

protected:
    QVariant transform(const QVariant &value, QString *failureReason) const override;
    QVariant reverseTransform(const QVariant &value, QString *failureReason) const override;
};
