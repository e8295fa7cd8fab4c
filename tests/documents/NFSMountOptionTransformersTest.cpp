// The two pop-up transformers of the mount options: a value between two menu entries shows on the
// larger one, an entry stores exactly its value, and an index outside the menu stores the unset
// value; both go both ways (their refusals of kinds that hold no number stand with the other
// transformers' reasons).

#include "documents/QRVValueTransformer.h"

#include <gtest/gtest.h>

namespace {

// Runs table rows through the two transformers, which are looked up by name. A MenuCase row is
// turned from a value into a menu index, and that computed index is then turned back, so a wrong
// first step also spoils the second. An IndexCase row exercises the way back alone. The read-ahead
// rows fit entries that double from 2 at index 2 to 128 at index 8; the buffer rows fit 1024 at
// index 1 doubling to 1048576 at index 11.
const char *const ReadAhead = "NFSReadAheadCountToIndexTransformer";
const char *const BufferSize = "NFSBufferSizeToMenuIndexTransformer";

struct MenuCase
{
    // Also serves as the test's name through the generator below, so it must be unique within the
    // suite and hold letters and digits alone.
    const char *name;
    const char *transformer;
    QVariant value;
    qint64 index;
    // What choosing that index stores.
    quint64 stored;
};

// GoogleTest finds this by argument-dependent lookup when it describes a row; without it a failure
// would print the raw bytes of the struct.
void PrintTo(const MenuCase &row, std::ostream *out)
{
    *out << row.name;
}

class MenuTransformation : public testing::TestWithParam<MenuCase>
{
};

TEST_P(MenuTransformation, ShowsTheNextLargerEntryAndStoresItsValue)
{
    const MenuCase &row = GetParam();
    const auto transformer = QRVValueTransformer::valueTransformerForName(QString::fromLatin1(row.transformer));
    ASSERT_TRUE(transformer);
    ASSERT_TRUE(transformer->allowsReverseTransformation());
    const QVariant index = transformer->transformedValue(row.value);
    // The type is checked apart from the number, because toLongLong() would also convert an int or
    // a text and so hide a wrong type.
    EXPECT_EQ(index.typeId(), QMetaType::LongLong);
    EXPECT_EQ(index.toLongLong(), row.index);
    const QVariant stored = transformer->reverseTransformedValue(index);
    EXPECT_EQ(stored.typeId(), QMetaType::ULongLong);
    EXPECT_EQ(stored.toULongLong(), row.stored);
}

// The values come in several number types on purpose. 12 lies between 8 and 16 and shows as index
// 5, which stores 16; 1000 is beyond the largest entry and stays on index 8, which stores 128.
INSTANTIATE_TEST_SUITE_P(
    Entries, MenuTransformation,
    testing::Values(MenuCase{"ReadAheadZero", ReadAhead, QVariant(0), 0, 0},
                    MenuCase{"ReadAheadTwo", ReadAhead, QVariant(2u), 2, 2},
                    MenuCase{"ReadAheadThree", ReadAhead, QVariant(qint64(3)), 3, 4},
                    MenuCase{"ReadAheadSixteen", ReadAhead, QVariant(quint64(16)), 5, 16},
                    MenuCase{"ReadAheadTwelve", ReadAhead, QVariant(12), 5, 16},
                    MenuCase{"ReadAheadSixtyFive", ReadAhead, QVariant(65), 8, 128},
                    MenuCase{"ReadAheadHundred", ReadAhead, QVariant(100), 8, 128},
                    MenuCase{"ReadAheadThousand", ReadAhead, QVariant(1000), 8, 128},
                    MenuCase{"ReadAheadOfReal", ReadAhead, QVariant(7.5), 4, 8},
                    MenuCase{"BufferDefault", BufferSize, QVariant(0), 0, 0},
                    MenuCase{"BufferOneByte", BufferSize, QVariant(1), 1, 1024},
                    MenuCase{"Buffer8192", BufferSize, QVariant(quint64(8192)), 4, 8192},
                    MenuCase{"Buffer5000", BufferSize, QVariant(5000), 4, 8192},
                    MenuCase{"Buffer32k", BufferSize, QVariant(32768), 6, 32768},
                    MenuCase{"Buffer524289", BufferSize, QVariant(524289), 11, 1048576},
                    MenuCase{"Buffer2000000", BufferSize, QVariant(2000000), 11, 1048576}),
    [](const testing::TestParamInfo<MenuCase> &info) { return std::string(info.param.name); });

struct IndexCase
{
    const char *name;
    const char *transformer;
    QVariant index;
    quint64 stored;
};

void PrintTo(const IndexCase &row, std::ostream *out)
{
    *out << row.name;
}

class IndexOutsideTheMenu : public testing::TestWithParam<IndexCase>
{
};

TEST_P(IndexOutsideTheMenu, StoresTheUnsetValue)
{
    const IndexCase &row = GetParam();
    const auto transformer = QRVValueTransformer::valueTransformerForName(QString::fromLatin1(row.transformer));
    EXPECT_EQ(transformer->reverseTransformedValue(row.index).toULongLong(), row.stored);
}

// The unset value differs: 16 for the read-ahead count, 0 for the buffer size. Index 9 is one past
// the last read-ahead entry, and 11 is the last valid buffer index, so 12 is the first outside.
// The text "3" is read as a number and stores 4.
INSTANTIATE_TEST_SUITE_P(
    Indexes, IndexOutsideTheMenu,
    testing::Values(IndexCase{"ReadAheadNine", ReadAhead, QVariant(9), 16},
                    IndexCase{"ReadAheadMinusOne", ReadAhead, QVariant(-1), 16},
                    IndexCase{"ReadAheadIndexText", ReadAhead, QVariant(QStringLiteral("3")), 4},
                    IndexCase{"BufferTwelve", BufferSize, QVariant(12), 0},
                    IndexCase{"BufferMinusOne", BufferSize, QVariant(qint64(-1)), 0},
                    IndexCase{"BufferEleven", BufferSize, QVariant(11), 1048576}),
    [](const testing::TestParamInfo<IndexCase> &info) { return std::string(info.param.name); });

// An invalid QVariant must stay invalid and not turn into index 0 or the unset value, which would
// look like a real choice.
TEST(NFSMountOptionTransformers, NothingGivesNothingBothWays)
{
    for (const char *name : {ReadAhead, BufferSize}) {
        const auto transformer = QRVValueTransformer::valueTransformerForName(QString::fromLatin1(name));
        EXPECT_FALSE(transformer->transformedValue(QVariant()).isValid()) << name;
        EXPECT_FALSE(transformer->reverseTransformedValue(QVariant()).isValid()) << name;
    }
}

} // namespace
