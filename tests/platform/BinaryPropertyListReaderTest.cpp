#include "platform/BinaryPropertyListReader.h"
#include "platform/Error.h"
#include "platform/PropertyList.h"
#include "platform/PropertyListDocument.h"
#include "support/PropertyListDescription.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTimeZone>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

namespace {

// The long way every list took before the direct reader: the input check, libplist's tree and
// its conversion.
QVariant readThroughLibplist(const QByteArray &data)
{
    PropertyListDocument document;
    if (!document.parse(data, PropertyList::Limits{PropertyList::MaximumDepth}))
        return {};
    return document.root().toVariant();
}

// A binary list of hand-made objects (each given as its bytes), the top one first, with offsets
// and references of the widths given.
QByteArray handMade(const QList<QByteArray> &objects, int offsetWidth = 1, int referenceWidth = 1)
{
    QByteArray data("bplist00");
    QList<quint64> offsets;
    for (const QByteArray &object : objects) {
        offsets.append(quint64(data.size()));
        data += object;
    }
    const quint64 table = quint64(data.size());
    for (const quint64 offset : offsets) {
        for (int i = offsetWidth - 1; i >= 0; --i)
            data += char(offset >> (8 * i));
    }
    QByteArray trailer(32, '\0');
    trailer[6] = char(offsetWidth);
    trailer[7] = char(referenceWidth);
    qToBigEndian<quint64>(quint64(objects.size()), trailer.data() + 8);
    qToBigEndian<quint64>(0, trailer.data() + 16);
    qToBigEndian<quint64>(table, trailer.data() + 24);
    return data + trailer;
}

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray result;
    for (const int value : values)
        result += char(value);
    return result;
}

QByteArray ascii(const QByteArray &text)
{
    return char(0x50 | text.size()) + text;
}

struct HandMadeCase
{
    const char *name;
    QByteArray data;
    bool readDirectly; // false: left to libplist's reader
};

void PrintTo(const HandMadeCase &row, std::ostream *out)
{
    *out << row.name;
}

class BinaryPropertyListReaderHandMade : public testing::TestWithParam<HandMadeCase>
{
};

// Each list reads to what libplist's reader makes of it, directly where the reader knows every
// object's kind and form, the long way where it does not (and then the same answer, value or
// error, comes from PropertyList::fromData).
TEST_P(BinaryPropertyListReaderHandMade, ReadsAsLibplistReads)
{
    const HandMadeCase &row = GetParam();
    const QVariant direct = BinaryPropertyListReader::read(row.data);
    EXPECT_EQ(direct.isValid(), row.readDirectly);
    const QVariant expected = readThroughLibplist(row.data);
    if (direct.isValid()) {
        EXPECT_EQ(describedPropertyList(direct), describedPropertyList(expected));
    }
    EXPECT_EQ(describedPropertyList(PropertyList::fromData(row.data)), describedPropertyList(expected));
}

const QByteArray DictionaryOfTwo = bytes({0xD2, 1, 2, 3, 4});

INSTANTIATE_TEST_SUITE_P(
    Lists, BinaryPropertyListReaderHandMade,
    testing::Values(
        HandMadeCase{"integers_of_every_width",
                     handMade({bytes({0xA5, 1, 2, 3, 4, 5}), bytes({0x10, 0xFF}), bytes({0x11, 0x12, 0x34}),
                               bytes({0x12, 0x80, 0, 0, 1}), bytes({0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}),
                               bytes({0x13, 0x80, 0, 0, 0, 0, 0, 0, 0})}),
                     true},
        HandMadeCase{"reals_of_four_and_eight_bytes_and_a_date",
                     handMade({bytes({0xA3, 1, 2, 3}), bytes({0x22, 0x3F, 0xC0, 0, 0}),
                               bytes({0x23, 0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18}),
                               bytes({0x33, 0x41, 0xC6, 0x5A, 0x8E, 0x20, 0x1C, 0xAC, 0x08})}),
                     true},
        HandMadeCase{"booleans_data_and_uids",
                     handMade({bytes({0xA5, 1, 2, 3, 4, 5}), bytes({0x08}), bytes({0x09}), bytes({0x43, 0, 1, 2}),
                               bytes({0x80, 7}), bytes({0x83, 0xFF, 0xFF, 0xFF, 0xFF})}),
                     true},
        HandMadeCase{"counts_past_the_marker_and_wide_offsets_and_references",
                     handMade({bytes({0xAF, 0x10, 2, 0, 1, 0, 1}), bytes({0x5F, 0x10, 23}) + "a string longer than 15"}, 2, 2),
                     true},
        HandMadeCase{"a_dictionary_of_unsorted_keys_and_shared_values",
                     handMade({DictionaryOfTwo, ascii("zeta"), ascii("alpha"), bytes({0x10, 1}), bytes({0xA2, 3, 3})}),
                     true},
        HandMadeCase{"a_dictionary_repeating_a_key", handMade({bytes({0xD2, 1, 1, 2, 3}), ascii("k"), bytes({0x10, 1}), bytes({0x10, 2})}),
                     true},
        HandMadeCase{"text_beyond_ascii_in_an_ascii_string", handMade({bytes({0x52, 0xC3, 0xBC})}), true},
        HandMadeCase{"utf16_text", handMade({bytes({0x62, 0x00, 0xFC, 0xD8, 0x3D})}), false},
        HandMadeCase{"a_utf16_key", handMade({bytes({0xD1, 1, 2}), bytes({0x61, 0x00, 0x6B}), bytes({0x09})}), false},
        HandMadeCase{"a_sixteen_byte_integer",
                     handMade({bytes({0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})}), false},
        HandMadeCase{"a_set", handMade({bytes({0xC1, 1}), bytes({0x09})}), false},
        HandMadeCase{"a_null_object", handMade({bytes({0xA1, 1}), bytes({0x00})}), false},
        HandMadeCase{"a_fill_byte", handMade({bytes({0x0F})}), false},
        HandMadeCase{"a_real_of_two_bytes", handMade({bytes({0x21, 0x3F, 0xC0})}), false},
        HandMadeCase{"a_date_of_four_bytes", handMade({bytes({0x32, 0x41, 0xC6, 0x5A, 0x8E})}), false},
        HandMadeCase{"a_date_beyond_any_year", handMade({bytes({0x33, 0x43, 0x41, 0xC3, 0x79, 0x37, 0xE0, 0x80, 0x00})}), false},
        HandMadeCase{"a_uid_beyond_32_bits", handMade({bytes({0x84, 1, 0, 0, 0, 0})}), false},
        HandMadeCase{"a_key_that_is_a_number", handMade({bytes({0xD1, 1, 1}), bytes({0x10, 1})}), false},
        HandMadeCase{"a_string_running_into_the_offset_table", handMade({bytes({0x55, 'a', 'b'})}), false},
        HandMadeCase{"an_integer_running_into_the_offset_table", handMade({bytes({0x13, 1, 2})}), false},
        HandMadeCase{"a_reference_past_the_objects", handMade({bytes({0xA1, 5}), bytes({0x09})}), false}),
    [](const testing::TestParamInfo<HandMadeCase> &info) { return std::string(info.param.name); });

// The lists the helper's connection carries, written by our writer, read directly to the tree
// they were written from.
TEST(BinaryPropertyListReader, ReadsBackWhatTheWriterWrote)
{
    const QVariantMap message{
        {QStringLiteral("Msg"), QStringLiteral("performOperation")},
        {QStringLiteral("OpCode"), qint64(9998)},
        {QStringLiteral("Token"), QByteArray(300, '\x7f')},
        {QStringLiteral("HasFeedbackEndpoint"), false},
        {QStringLiteral("Arguments"), QVariantList{QStringLiteral("/srv/share"), qint64(-1), 0.5, QVariantMap{}}},
        {QStringLiteral("Time"), QDateTime(QDate(2026, 12, 19), QTime(19, 30, 0, 125), QTimeZone::utc())},
        {QStringLiteral("Seq"), std::numeric_limits<qint64>::max()},
    };
    const QByteArray data = PropertyList::toData(message, PropertyList::Format::Binary);
    ASSERT_FALSE(data.isEmpty());
    const QVariant direct = BinaryPropertyListReader::read(data);
    EXPECT_EQ(describedPropertyList(direct), describedPropertyList(message));
    EXPECT_EQ(describedPropertyList(direct), describedPropertyList(readThroughLibplist(data)));
}

// Every binary list of the fuzz corpora, and each with its bytes changed in turn to a few
// values (or left out), reads through PropertyList::fromData as it read through libplist alone: the same
// value, or an error for both. Half of the changed lists are still read directly, so that the
// comparison covers the direct reader and not only the lists it leaves alone.
TEST(BinaryPropertyListReader, ReadsTheCorporaAndTheirVariantsAsLibplistReads)
{
    const QDir corpora(QStringLiteral(TARNWICK_SOURCE_DIR "/tests/fuzz/corpus"));
    QList<QByteArray> lists;
    for (const QString &folder : corpora.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QDir corpus(corpora.filePath(folder));
        for (const QString &name : corpus.entryList(QDir::Files)) {
            QFile file(corpus.filePath(name));
            if (file.open(QIODevice::ReadOnly)) {
                const QByteArray data = file.readAll();
                if (data.startsWith("bplist00"))
                    lists.append(data);
            }
        }
    }
    ASSERT_GE(lists.size(), 8);
    int variants = 0;
    int readDirectly = 0;
    int refused = 0;
    int mismatches = 0;
    for (const QByteArray &list : std::as_const(lists)) {
        // Every byte of a message; of the larger lists, a document and archives, every byte of
        // the trailer and of about 256 places before it.
        const qsizetype stride = std::max<qsizetype>(1, list.size() / 256);
        for (qsizetype at = 0; at <= list.size(); at += at >= list.size() - 40 ? 1 : stride) {
            for (const int change : {-1, 0x00, 0x01, 0x0F, 0x10, 0x5F, 0x80, 0xFF, 0x1000, 0x1001}) {
                QByteArray variant = list;
                if (at == list.size()) {
                    if (change != -1)
                        continue;
                } else if (change == -1) {
                    variant.remove(at, 1);
                } else if (change >= 0x1000) {
                    variant[at] = char(variant.at(at) + (change == 0x1000 ? 1 : -1));
                } else {
                    variant[at] = char(change);
                }
                ++variants;
                const QVariant expected = readThroughLibplist(variant);
                const QVariant read = PropertyList::fromData(variant);
                const std::string got = describedPropertyList(read);
                const std::string wanted = describedPropertyList(expected);
                if (got != wanted && ++mismatches <= 5) {
                    // Where the two first differ, with a little before it.
                    const size_t differs = size_t(std::mismatch(got.begin(), got.begin() + std::min(got.size(), wanted.size()),
                                                                wanted.begin()).first - got.begin());
                    const size_t from = differs > 40 ? differs - 40 : 0;
                    ADD_FAILURE() << "variant of a " << list.size() << "-byte list changed at " << at << " by " << change
                                  << ": ..." << got.substr(from, 120) << " instead of ..." << wanted.substr(from, 120);
                }
                QString reason;
                if (PropertyListInputCheck::isSafeToParse(variant, PropertyList::Limits{PropertyList::MaximumDepth}, &reason))
                    readDirectly += BinaryPropertyListReader::read(variant).isValid();
                refused += !expected.isValid();
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(readDirectly, variants / 3) << variants << " variants, " << refused << " refused";
}

} // namespace
