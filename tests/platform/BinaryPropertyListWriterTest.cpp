/*
 * Writes trees of values as binary property lists and judges the bytes by reading them back, since
 * a writer checked against its own idea of the format could repeat its own mistakes. The tree and
 * what PropertyList::fromData and Python's plistlib make of the bytes are turned into one
 * canonical text, so that a comparison is a plain string comparison across two languages. The C++
 * and Python forms of that text have to change together. Further tests read the writer's object
 * and probe counts to see how values are shared, and check that values the format cannot hold are
 * refused.
 */
#include "platform/BinaryPropertyListWriter.h"
#include "platform/Error.h"
#include "platform/PropertyList.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QSize>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimeZone>

#include <algorithm>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

namespace {

// The zone is given as UTC so that the milliseconds canonical() derives do not depend on the time
// zone of the machine running the test.
QDateTime utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms), QTimeZone::utc());
}

// A tree of every kind the format has, with the widths a writer has to choose among: integers of
// one to sixteen bytes, UIDs of one to four, counts beyond the marker's nibble, text beyond
// ASCII, more objects than one-byte references reach, and values held in several places.
QVariantMap fixtureTree()
{
    QVariantList integers;
    // Neighbours on both sides of a width limit: 255 fits one byte and 256 needs two, 65535 fits
    // two and 65536 needs four, 0xFFFFFFFF fits four and 0x100000000 needs eight. The negative
    // values take eight bytes, as the format's shorter integers are unsigned.
    for (const qint64 value : {qint64(0), qint64(255), qint64(256), qint64(65535), qint64(65536), qint64(0xFFFFFFFFLL),
                               qint64(0x100000000LL), std::numeric_limits<qint64>::max(), qint64(-1),
                               std::numeric_limits<qint64>::min()})
        integers.append(value);
    QVariantList uids;
    // 70000 is 0x11170, which has three significant bytes and so lies between the two-byte and
    // four-byte cases.
    for (const quint64 value : {quint64(0), quint64(255), quint64(256), quint64(70000), quint64(0xFFFFFFFFULL)})
        uids.append(QVariant::fromValue(PropertyListUid{value}));
    // With 300 different strings the object numbers pass 255, so references need two bytes; the
    // list's own count passes 255 as well and no longer fits a one-byte count.
    QVariantList many;
    for (int index = 0; index < 300; ++index)
        many.append(QStringLiteral("share %1").arg(index));
    QVariantMap nested;
    nested.insert(QStringLiteral("empty list"), QVariantList{});
    nested.insert(QStringLiteral("empty dictionary"), QVariantMap{});
    nested.insert(QStringLiteral("deeper"), QVariantList{QVariantList{QVariantMap{{QStringLiteral("leaf"), true}}}});
    QVariantMap wide;
    // Indexes 0, 3, 6 and so on to 18 give seven keys the same text, while the other thirteen hold
    // their own index. The values therefore mix repeated and distinct objects within one
    // dictionary.
    for (int index = 0; index < 20; ++index)
        wide.insert(QStringLiteral("key %1").arg(index), index % 3 == 0 ? QVariant(QStringLiteral("shared")) : QVariant(index));
    // The first date is the format's zero point and the 1900, year 1 and 1999 dates fall before
    // it, so negative and fractional seconds are covered. The three-byte data gives its length
    // because it begins with a NUL, and the emoji takes a surrogate pair in UTF-16. "share 1" also
    // occurs in the long list, so equal text is met in a QStringList and a QVariantList.
    return {
        {QStringLiteral("integers"), integers},
        {QStringLiteral("uids"), uids},
        {QStringLiteral("reals"), QVariantList{0.0, -2.5, 1e300, 0.1}},
        {QStringLiteral("booleans"), QVariantList{true, false, true}},
        {QStringLiteral("dates"), QVariantList{utc(2001, 1, 1), utc(2020, 8, 21, 12, 30, 15, 250), utc(1900, 1, 1),
                                               utc(1, 1, 1), utc(9999, 12, 31, 23, 59, 59), utc(1999, 12, 31, 23, 59, 58, 750)}},
        {QStringLiteral("data"), QVariantList{QByteArray(), QByteArray("\x00\x01\xff", 3), QByteArray(100, 'x')}},
        {QStringLiteral("text"), QVariantList{QString(), QStringLiteral("Gr\u00fc\u00dfe"), QStringLiteral("\U0001F600 smile"),
                                              QStringLiteral("a string longer than fifteen characters")}},
        {QStringLiteral("Gr\u00fc\u00dfe"), QStringLiteral("a key beyond ASCII")},
        {QStringLiteral("many"), many},
        {QStringLiteral("again"), many},
        {QStringLiteral("string list"), QStringList{QStringLiteral("a"), QStringLiteral("share 1")}},
        {QStringLiteral("nested"), nested},
        {QStringLiteral("wide"), wide},
    };
}

// A canonical text of a tree, written alike here and by the Python below: keys sorted by their
// UTF-8 bytes, texts and data in hex, reals by their bits, dates in milliseconds after 2001.
std::string canonical(const QVariant &value)
{
    const int type = value.typeId();
    if (type == QMetaType::Bool)
        return value.toBool() ? "b1" : "b0";
    if (value.metaType() == QMetaType::fromType<PropertyListUid>())
        return "u" + std::to_string(value.value<PropertyListUid>().value);
    // Unsigned values are taken before the general integer case because toLongLong() cannot hold
    // those above the signed range: the largest must come out as i18446744073709551615, as Python
    // prints it.
    if (type == QMetaType::ULongLong)
        return "i" + std::to_string(value.toULongLong());
    if (PropertyList::isInteger(value))
        return "i" + std::to_string(value.toLongLong());
    // Comparing bits avoids any difference in how the two languages print decimals. The shifts put
    // the highest byte first whatever the host's byte order, matching '>d' in Python: -2.5 gives
    // rc004000000000000.
    if (type == QMetaType::Double) {
        const double real = value.toDouble();
        QByteArray bits(8, '\0');
        quint64 raw = 0;
        std::memcpy(&raw, &real, sizeof raw);
        for (int i = 0; i < 8; ++i)
            bits[i] = char(raw >> (56 - 8 * i));
        return "r" + bits.toHex().toStdString();
    }
    if (type == QMetaType::QString)
        return "s" + value.toString().toUtf8().toHex().toStdString();
    if (type == QMetaType::QByteArray)
        return "d" + value.toByteArray().toHex().toStdString();
    // The offset is in seconds, hence the factor of 1000. The start of 2001 gives t0, and 1.25
    // seconds before the start of 2000 gives t-31622401250.
    if (type == QMetaType::QDateTime)
        return "t" + std::to_string(value.toDateTime().toMSecsSinceEpoch() - PropertyList::ReferenceDateOffset * 1000);
    // A string list gives the same text as a list of variants, since the format has one kind of
    // array. The comma follows the last element too, as in Python: [b1,b0,b1,].
    if (type == QMetaType::QVariantList || type == QMetaType::QStringList) {
        std::string text = "[";
        for (const QVariant &element : value.toList())
            text += canonical(element) + ",";
        return text + "]";
    }
    // QVariantMap orders its keys by UTF-16 units, which can differ from UTF-8 byte order once
    // surrogate pairs occur, so the keys are sorted again as bytes. Each is then turned back into
    // a QString to look up its value.
    if (type == QMetaType::QVariantMap) {
        const QVariantMap map = value.toMap();
        QList<QByteArray> keys;
        for (const QString &key : map.keys())
            keys.append(key.toUtf8());
        std::sort(keys.begin(), keys.end());
        std::string text = "{";
        for (const QByteArray &key : keys)
            text += "s" + key.toHex().toStdString() + ":" + canonical(map.value(QString::fromUtf8(key))) + ";";
        return text + "}";
    }
    return "?";
}

// The bool test has to precede the int test, because bool is a subclass of int in Python and true
// would otherwise become i1. Dates are rounded to whole milliseconds since the format stores them
// as floating-point seconds. Nothing is printed after the text, not even a newline, so the output
// can be compared as it is.
const char *const PythonCanonical = R"(
import datetime, plistlib, struct, sys
def canonical(v):
    if isinstance(v, bool): return 'b1' if v else 'b0'
    if isinstance(v, plistlib.UID): return 'u%d' % v.data
    if isinstance(v, int): return 'i%d' % v
    if isinstance(v, float): return 'r' + struct.pack('>d', v).hex()
    if isinstance(v, str): return 's' + v.encode('utf-8').hex()
    if isinstance(v, bytes): return 'd' + v.hex()
    if isinstance(v, datetime.datetime):
        delta = v.replace(tzinfo=None) - datetime.datetime(2001, 1, 1)
        return 't%d' % round(delta / datetime.timedelta(milliseconds=1))
    if isinstance(v, list): return '[' + ''.join(canonical(e) + ',' for e in v) + ']'
    if isinstance(v, dict):
        keys = sorted(v, key=lambda k: k.encode('utf-8'))
        return '{' + ''.join('s' + k.encode('utf-8').hex() + ':' + canonical(v[k]) + ';' for k in keys) + '}'
    return '?'
with open(sys.argv[1], 'rb') as f:
    sys.stdout.write(canonical(plistlib.load(f, fmt=plistlib.FMT_BINARY)))
)";

// What Python's own reader makes of a binary list, as canonical text.
std::string readByPython(const QByteArray &data)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("written.plist"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        return "cannot write the fixture";
    // Closing flushes the buffered bytes, so that the Python process sees the whole file.
    file.close();
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromUtf8(PythonCanonical), path});
    // A python3 that cannot be started also ends up here. The message is returned in place of the
    // canonical text, which for a list or dictionary starts with a bracket or brace, so the
    // caller's comparison fails and shows the reason.
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        return "python failed: " + python.readAllStandardError().toStdString();
    return python.readAllStandardOutput().toStdString();
}

// Returns the bytes, or an empty array if the writer refuses the value. A caller passes its own
// writer when it wants to read the counters afterwards.
QByteArray written(const QVariant &value, BinaryPropertyListWriter *writer = nullptr)
{
    BinaryPropertyListWriter own;
    BinaryPropertyListWriter &used = writer ? *writer : own;
    if (!used.write(value, PropertyList::MaximumDepth))
        return {};
    return used.data();
}

} // namespace

TEST(BinaryPropertyListWriter, WhatItWritesReadsBackEqualThroughLibplistAndPython)
{
    const QVariantMap tree = fixtureTree();
    const QByteArray data = written(tree);
    ASSERT_TRUE(data.startsWith("bplist00"));

    // The format starts out value-initialised and is filled in by fromData, which shows that the
    // bytes were recognised as binary and not merely read successfully.
    Error error;
    PropertyList::Format format{};
    const QVariant back = PropertyList::fromData(data, &error, &format);
    ASSERT_TRUE(back.isValid()) << error.localizedFailureReason().toStdString();
    EXPECT_EQ(format, PropertyList::Format::Binary);
    EXPECT_EQ(canonical(back), canonical(tree));

    EXPECT_EQ(readByPython(data), canonical(tree));
}

// Above the signed range an integer takes sixteen bytes; libplist hands such a value over as its
// 64 bits, so only Python can tell it was written whole.
TEST(BinaryPropertyListWriter, UnsignedIntegersBeyondTheSignedRangeAreWrittenWhole)
{
    // The largest unsigned value and the first one past the signed range, 9223372036854775808.
    const QVariantList list{quint64(std::numeric_limits<quint64>::max()), quint64(1) << 63};
    const QByteArray data = written(list);
    // 0x14 marks an integer of 2 to the power 4, or 16, bytes; eight zero bytes and then the
    // value's own eight bytes follow.
    EXPECT_TRUE(data.contains(QByteArray::fromHex("140000000000000000ffffffffffffffff"))) << data.toHex().toStdString();
    EXPECT_EQ(readByPython(data), canonical(list));
}

// Sharing is by kind and value for scalars, while the thousand equal dictionaries remain separate
// objects. The writer is used twice here, so the second count also shows that write() starts
// counting afresh.
TEST(BinaryPropertyListWriter, EqualValuesAreWrittenOnceAndContainersEachTime)
{
    QVariantList list;
    const QVariantMap share{{QStringLiteral("path"), QStringLiteral("/Volumes/Data")}, {QStringLiteral("ro"), true}};
    for (int index = 0; index < 1000; ++index)
        list.append(share);
    BinaryPropertyListWriter writer;
    ASSERT_FALSE(written(list, &writer).isEmpty());
    // The list, 1,000 dictionaries, two keys and two values.
    EXPECT_EQ(writer.objectCount(), 1u + 1000u + 4u);
    // An integer 1 and a true are different objects, as are a text and data of the same bytes.
    ASSERT_FALSE(written(QVariantList{1, true, QStringLiteral("a"), QByteArray("a")}, &writer).isEmpty());
    // The list itself and its four elements, none of them merged.
    EXPECT_EQ(writer.objectCount(), 5u);
}

// The uniquing table is sized to the tree: ten times the distinct strings cost about ten times the
// lookups, where a table of fixed size would cost a hundred times.
TEST(BinaryPropertyListWriter, TableProbesGrowInProportionToTheValues)
{
    // Returns the probes spent on a list of count distinct strings, each present twice. The object
    // count of count + 1, the strings and the list, confirms that the second half was found and
    // not written again.
    const auto probesFor = [](int count) {
        QVariantList list;
        for (int index = 0; index < count; ++index)
            list.append(QStringLiteral("/Volumes/Data/share%1").arg(index));
        list += list; // every string a second time, found again
        BinaryPropertyListWriter writer;
        EXPECT_TRUE(writer.write(list, PropertyList::MaximumDepth));
        EXPECT_EQ(writer.objectCount(), quint64(count) + 1);
        return writer.tableProbes();
    };
    const quint64 thousand = probesFor(1000);
    const quint64 tenThousand = probesFor(10000);
    // A thousand strings met twice make 2,000 lookups of at least one probe each. Growth may reach
    // 15 times for ten times the strings, which leaves room for uneven collisions: 2,000 probes
    // would allow 30,000. The last bound is an average of three probes for each of the 20,000
    // strings.
    EXPECT_GE(thousand, 2000u);
    EXPECT_LE(tenThousand, 10 * thousand * 3 / 2) << thousand << " probes for 1,000, " << tenThousand << " for 10,000";
    EXPECT_LE(tenThousand, 3u * 20000u);
}

TEST(BinaryPropertyListWriter, ValuesNoPropertyListCanHoldAreRefusedWithoutData)
{
    // One empty list wrapped MaximumDepth + 1 times gives MaximumDepth + 2 levels, past the limit
    // whether the outermost level is counted as 0 or as 1.
    QVariant deep = QVariantList{};
    for (int depth = 0; depth < PropertyList::MaximumDepth + 1; ++depth)
        deep = QVariantList{deep};
    // Several values are wrapped in a list or dictionary so that the refusal has to come from
    // inside a container and carry out to the whole tree. The UID is exactly one more than 32 bits
    // can hold.
    const struct
    {
        const char *name;
        QVariant value;
    } cases[] = {
        {"nothing", QVariant()},
        {"a nothing inside a list", QVariantList{1, QVariant()}},
        {"a kind property lists lack", QVariantList{QVariant::fromValue(QSize(1, 1))}},
        {"an invalid date", QVariantMap{{QStringLiteral("d"), QDateTime()}}},
        {"a UID beyond 32 bits", QVariantList{QVariant::fromValue(PropertyListUid{0x100000000ULL})}},
        {"text holding NUL in a string list", QStringList{QStringLiteral("a") + QChar(0)}},
        {"nested too deeply", deep},
    };
    // A fresh writer for each case ensures that empty data reflects this refusal and not an
    // earlier one. canWrite() must give the same answer as write(), so that a caller can ask
    // beforehand.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        BinaryPropertyListWriter writer;
        EXPECT_FALSE(writer.write(c.value, PropertyList::MaximumDepth));
        EXPECT_TRUE(writer.data().isEmpty());
        EXPECT_FALSE(BinaryPropertyListWriter::canWrite(c.value, PropertyList::MaximumDepth));
    }
}
