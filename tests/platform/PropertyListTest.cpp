/*
 * Values are written as XML and binary property lists, read back and compared, and damaged or
 * hostile input is fed to the reader. Where the writer would not produce the bytes wanted, small
 * helpers lay out a binary list object by object or nest XML arrays, and the result goes to the
 * same reading call. Refusals are checked by an invalid value together with the error's domain,
 * code or reason. Later tests read through a parsed document as well and hold its answers against
 * the tree that fromData builds.
 */
#include "platform/Error.h"
#include "platform/PropertyList.h"
#include "platform/PropertyListDocument.h"

#include <QDateTime>
#include <QSize>
#include <QTimeZone>

#include <cmath>
#include <cstring>
#include <iomanip>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

TEST(PropertyList, EveryValueKindRoundTripsThroughBothFormats)
{
    // The data value gives its length, since its first byte is NUL and would otherwise end it. The
    // two integer limits need all 64 bits, and the dates lie on both sides of 2001, so one is
    // stored as negative seconds.
    const QVariantMap tree{
        {QStringLiteral("bool"), true},
        {QStringLiteral("negative"), qint64(-5)},
        {QStringLiteral("min"), std::numeric_limits<qint64>::min()},
        {QStringLiteral("max"), std::numeric_limits<qint64>::max()},
        {QStringLiteral("real"), 2.5},
        {QStringLiteral("text"), QStringLiteral("Gr\u00fc\u00dfe \"quoted\" <tag>")},
        {QStringLiteral("data"), QByteArray("\x00\x01\xff", 3)},
        {QStringLiteral("date"), QDateTime(QDate(2020, 8, 21), QTime(12, 30, 15), QTimeZone::utc())},
        {QStringLiteral("old date"), QDateTime(QDate(1990, 1, 1), QTime(0, 0, 1), QTimeZone::utc())},
        {QStringLiteral("list"), QVariantList{1, QStringLiteral("a"), QVariantList{}, QVariantMap{}}},
        {QStringLiteral("empty text"), QString()},
    };
    for (const auto format : {PropertyList::Format::XML, PropertyList::Format::Binary}) {
        Error error;
        const QByteArray data = PropertyList::toData(tree, format, &error);
        ASSERT_FALSE(data.isEmpty()) << error.localizedDescription().toStdString();
        PropertyList::Format detected{};
        const QVariant back = PropertyList::fromData(data, &error, &detected);
        EXPECT_EQ(detected, format);
        // Compared by value rather than by type: the 1 in the list goes in as an int and may come
        // back as a wider integer.
        EXPECT_TRUE(PropertyList::valuesEqual(back, tree)) << data.toStdString();
        EXPECT_EQ(back.toMap().value(QStringLiteral("negative")).toLongLong(), -5);
        EXPECT_EQ(back.toMap().value(QStringLiteral("date")).toDateTime(),
                  tree.value(QStringLiteral("date")).toDateTime());
    }
}

TEST(PropertyList, DatesUseThePlatformsReferenceDate)
{
    const QByteArray xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><date>2001-01-01T00:01:00Z</date></plist>";
    const QVariant date = PropertyList::fromData(xml);
    EXPECT_EQ(date.toDateTime(), QDateTime(QDate(2001, 1, 1), QTime(0, 1), QTimeZone::utc()));
    // In the binary form a date is seconds since 2001 as a big-endian double after the 0x33 marker.
    const QByteArray binary = PropertyList::toData(date, PropertyList::Format::Binary);
    // 60 is 1.875 times 2^5, so the exponent is 1023 + 5 = 0x404 and the fraction .875 gives the
    // digit e.
    const QByteArray seconds = QByteArray::fromHex("33404e000000000000"); // 60.0
    EXPECT_TRUE(binary.contains(seconds)) << binary.toHex().toStdString();
}

TEST(PropertyList, BinaryDatesKeepTheirMillisecondsThroughRepeatedSaves)
{
    // Most millisecond fractions have no exact double, so reading must round and not cut. The
    // dates of 1999 and 1970 are negative counts from 2001: one millisecond into 1970 is
    // -978307199.999 seconds.
    for (const QDateTime &date : {QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5, 123), QTimeZone::utc()),
                                  QDateTime(QDate(1999, 12, 31), QTime(23, 59, 58, 750), QTimeZone::utc()),
                                  QDateTime(QDate(1970, 1, 1), QTime(0, 0, 0, 1), QTimeZone::utc()),
                                  QDateTime(QDate(2038, 1, 1), QTime(0, 0, 0, 1), QTimeZone::utc())}) {
        // Each save starts from what the last one read, so a millisecond lost per save would add
        // up instead of staying hidden.
        QVariant value = date;
        for (int save = 0; save < 3; ++save)
            value = PropertyList::fromData(PropertyList::toData(value, PropertyList::Format::Binary));
        EXPECT_EQ(value.toDateTime(), date) << date.toString(Qt::ISODateWithMs).toStdString();
    }
}

TEST(PropertyList, MalformedInputGivesAnErrorNotACrash)
{
    const QByteArray valid = PropertyList::toData(QVariantMap{{QStringLiteral("k"), QVariantList{1, 2}}},
                                                  PropertyList::Format::Binary);
    QList<QByteArray> inputs{QByteArray(), "garbage", "<plist><dict><key>a</key></plist>", "bplist00"};
    // Each proper prefix of a good list is tried, which cuts it inside the header, the objects,
    // the offset table and the trailer.
    for (int length = 1; length < valid.size(); ++length)
        inputs.append(valid.left(length));
    for (const QByteArray &input : inputs) {
        Error error;
        const QVariant value = PropertyList::fromData(input, &error);
        // A cut list is not required to fail. What is required is that reading returns, and that a
        // refusal carries this error.
        if (!value.isValid()) {
            EXPECT_EQ(error.domain(), Error::CocoaDomain);
            EXPECT_EQ(error.code(), Error::FileReadCorruptFileError);
        }
    }
}

TEST(PropertyList, NumbersCompareByValue)
{
    EXPECT_TRUE(PropertyList::isNumber(true));
    EXPECT_TRUE(PropertyList::isNumber(3));
    EXPECT_TRUE(PropertyList::isNumber(3.5));
    EXPECT_FALSE(PropertyList::isNumber(QStringLiteral("3")));
    EXPECT_TRUE(PropertyList::valuesEqual(1, 1.0));
    EXPECT_TRUE(PropertyList::valuesEqual(true, qint64(1)));
    EXPECT_TRUE(PropertyList::valuesEqual(quint64(7), qint64(7)));
    // Both have the same 64 bits, all ones, so a comparison after a cast would wrongly call them
    // equal.
    EXPECT_FALSE(PropertyList::valuesEqual(quint64(std::numeric_limits<quint64>::max()), qint64(-1)));
    EXPECT_FALSE(PropertyList::valuesEqual(1, QStringLiteral("1")));
    // Containers compare their contents by the same rule, so 1 equals 1.0 inside a map too; the
    // order of a list counts.
    EXPECT_TRUE(PropertyList::valuesEqual(QVariantMap{{QStringLiteral("a"), 1}}, QVariantMap{{QStringLiteral("a"), 1.0}}));
    EXPECT_FALSE(PropertyList::valuesEqual(QVariantList{1, 2}, QVariantList{2, 1}));
}

TEST(PropertyList, ValuesNoPropertyListCanHoldAreRefused)
{
    Error error;
    EXPECT_TRUE(PropertyList::toData(QVariant(), PropertyList::Format::XML, &error).isEmpty());
    EXPECT_EQ(error.domain(), Error::CocoaDomain);
    // The check has to look into containers: the list itself is allowed, the size in it is not.
    EXPECT_FALSE(PropertyList::isPropertyListValue(QVariantList{QVariant::fromValue(QSize(1, 1))}));
    EXPECT_TRUE(PropertyList::isPropertyListValue(QVariantList{1, QStringLiteral("x")}));
}

namespace {

// A binary property list laid out from its objects, with two-byte references and offsets.
QByteArray binaryPlist(const QList<QByteArray> &objects, quint8 top = 0)
{
    QByteArray data("bplist00");
    // Offsets count from the start of the data, so the first object is at 8, just behind the
    // header.
    QList<int> offsets;
    for (const QByteArray &object : objects) {
        offsets.append(int(data.size()));
        data += object;
    }
    const int table = int(data.size());
    for (const int offset : offsets) {
        // Numbers in this format have their high byte first. With two bytes each, an offset above
        // 65535 would be cut, so the lists laid out here must stay small.
        data += char(offset >> 8);
        data += char(offset & 0xff);
    }
    // The trailer's last 26 bytes are the offset width, the reference width, then three eight-byte
    // numbers: object count, top object and start of the offset table. Only the low bytes of those
    // three are filled in; the rest stay zero.
    QByteArray trailer(32, '\0');
    trailer[6] = 2;
    trailer[7] = 2;
    trailer[14] = char(objects.size() >> 8);
    trailer[15] = char(objects.size() & 0xff);
    trailer[23] = char(top);
    trailer[30] = char(table >> 8);
    trailer[31] = char(table & 0xff);
    return data + trailer;
}

// The count sits in the low four bits of the marker, where 15 means that a separate count follows,
// so this serves at most 14 references. {1, 1} becomes a2 0001 0001.
QByteArray arrayOfRefs(const QList<int> &refs)
{
    QByteArray object(1, char(0xA0 | refs.size()));
    for (const int ref : refs) {
        object += char(ref >> 8);
        object += char(ref & 0xff);
    }
    return object;
}

// The middle stands inside the innermost array: depth 2 gives two opening tags, the middle, then
// two closing tags.
QByteArray nestedXml(int depth, const QByteArray &middle = {})
{
    return "<plist>" + QByteArray("<array>").repeated(depth) + middle + QByteArray("</array>").repeated(depth) + "</plist>";
}

} // namespace

TEST(PropertyList, InputThatWouldOverwhelmTheParserIsRefused)
{
    QList<QByteArray> laughs; // every array holds the next one twice: 2^40 nodes when expanded
    for (int i = 0; i < 40; ++i)
        laughs.append(arrayOfRefs({i + 1, i + 1}));
    // Object 40, which both references of the last array name: 0x10 marks a one-byte integer, here
    // 1. Without it those references would be out of range and the list refused for another
    // reason.
    laughs.append(QByteArray::fromHex("1001"));
    QList<QByteArray> deep;
    // Each array holds only the next, so the expanded list stays small and nothing but its depth
    // can be the ground for refusal.
    for (int i = 0; i < PropertyList::MaximumDepth + 10; ++i)
        deep.append(arrayOfRefs({i + 1}));
    deep.append(arrayOfRefs({}));
    // The real nesting of the case using this reaches 300. A count that took the commented tags
    // for real would fall from 200 back to 0 and then climb only to 100, so it would never see
    // more than 200.
    const QByteArray closers = "<!--" + QByteArray("</array>").repeated(200) + "-->";

    struct Case
    {
        const char *name;
        QByteArray data;
        const char *reason; // nullptr: must parse
    };
    // In the dictionary d1 0001 0002 the low four bits say one pair, object 1 is the key and
    // object 2 the value. "Rab" is a whole object: the letter R is 0x52, the marker of a
    // two-character string, so the key is "ab". The NUL cases change only that key. A reference to
    // object 5, or a top object 3, points past the single object in its list.
    const Case cases[] = {
        {"binary dictionary", binaryPlist({QByteArray::fromHex("d100010002"), "Rab", QByteArray::fromHex("1001")}), nullptr},
        {"binary key with NUL", binaryPlist({QByteArray::fromHex("d100010002"), QByteArray::fromHex("526100"), QByteArray::fromHex("1001")}),
         "The binary property list is malformed."},
        {"binary UTF-16 key with NUL",
         binaryPlist({QByteArray::fromHex("d100010002"), QByteArray::fromHex("6200610000"), QByteArray::fromHex("1001")}),
         "The binary property list is malformed."},
        {"binary shared arrays", binaryPlist(laughs), "The binary property list is too large once expanded."},
        {"binary nesting", binaryPlist(deep), "The binary property list is nested too deeply."},
        {"binary array holding itself", binaryPlist({arrayOfRefs({0})}), "The binary property list contains itself."},
        {"binary reference out of range", binaryPlist({arrayOfRefs({5})}), "The binary property list is malformed."},
        {"binary top object out of range", binaryPlist({arrayOfRefs({})}, 3), "The binary property list has an invalid trailer."},
        {"XML nesting within the limit", nestedXml(PropertyList::MaximumDepth - 1), nullptr},
        {"XML nesting", nestedXml(PropertyList::MaximumDepth + 10), "The XML property list is nested too deeply."},
        {"XML nesting behind a comment of closing tags", nestedXml(200, closers + QByteArray("<array>").repeated(100) + QByteArray("</array>").repeated(100)),
         "The XML property list is nested too deeply."},
    };
    for (const Case &c : cases) {
        Error error;
        const QVariant value = PropertyList::fromData(c.data, &error);
        if (!c.reason) {
            EXPECT_TRUE(value.isValid()) << c.name << ": " << error.localizedFailureReason().toStdString();
            continue;
        }
        EXPECT_FALSE(value.isValid()) << c.name;
        EXPECT_EQ(error.code(), Error::FileReadCorruptFileError) << c.name;
        // The refusals share one code, so the reason is what shows that the intended check stopped
        // the input and not some other one.
        EXPECT_EQ(error.localizedFailureReason(), QString::fromUtf8(c.reason)) << c.name;
    }
}

TEST(PropertyList, StringsWithNulAreNotWrittenCutShort)
{
    const QString withNul = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    // Tried as a value and as a dictionary key, since either would come out as "a" if its text
    // were taken to end at the NUL.
    for (const QVariant &value : {QVariant(withNul), QVariant(QVariantMap{{withNul, 1}})}) {
        Error error;
        EXPECT_TRUE(PropertyList::toData(value, PropertyList::Format::Binary, &error).isEmpty());
        EXPECT_EQ(error.domain(), Error::CocoaDomain);
    }
}

namespace {

QDateTime utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms), QTimeZone::utc());
}

QByteArray xmlDate(const QByteArray &text)
{
    return "<?xml version=\"1.0\"?><plist version=\"1.0\"><date>" + text + "</date></plist>";
}

} // namespace

// Dates far from 2001 in both formats: what is written, what comes back, and the raw form.
TEST(PropertyList, DatesTakeTheWholeRangeOfBothFormats)
{
    struct Case
    {
        const char *name;
        QDateTime date;
        QByteArray xmlText;   // as written in XML (whole seconds)
        QByteArray binaryHex; // the binary date object, or empty
    };
    // For 1900 the double is -3187296000: 36890 days of 86400 seconds before 2001. Whole seconds
    // in XML are taken downwards, also before 2001: half a second before it is -0.5, which cutting
    // toward zero would turn into 2001-01-01T00:00:00Z instead of 23:59:59.
    const Case cases[] = {
        {"1900", utc(1900, 1, 1), "1900-01-01T00:00:00Z", "33c1e7bf48e0000000"},
        {"2100", utc(2100, 1, 1), "2100-01-01T00:00:00Z", "3341e746d1d0000000"},
        {"1900 with milliseconds", utc(1900, 6, 30, 12, 0, 0, 375), "1900-06-30T12:00:00Z", {}},
        {"2100 with milliseconds", utc(2100, 12, 31, 23, 59, 59, 999), "2100-12-31T23:59:59Z", {}},
        {"year 1", utc(1, 1, 1), "0001-01-01T00:00:00Z", {}},
        {"year 12345", utc(12345, 3, 1, 8, 9, 10), "12345-03-01T08:09:10Z", {}},
        {"the second before 2001 with a fraction", utc(2000, 12, 31, 23, 59, 59, 500), "2000-12-31T23:59:59Z", {}},
        {"before 2001 with a fraction", utc(1999, 12, 31, 23, 59, 58, 750), "1999-12-31T23:59:58Z", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray binary = PropertyList::toData(c.date, PropertyList::Format::Binary);
        ASSERT_FALSE(binary.isEmpty());
        if (!c.binaryHex.isEmpty()) {
            EXPECT_TRUE(binary.contains(QByteArray::fromHex(c.binaryHex))) << binary.toHex().toStdString();
        }
        Error error;
        EXPECT_EQ(PropertyList::fromData(binary, &error).toDateTime(), c.date) << error.localizedFailureReason().toStdString();

        const QByteArray xml = PropertyList::toData(c.date, PropertyList::Format::XML);
        EXPECT_TRUE(xml.contains("<date>" + c.xmlText + "</date>")) << xml.toStdString();
        // The millisecond part of a QTime is never negative, so taking it off goes to the earlier
        // second before 1970 too, matching the text: 23:59:58.750 becomes 23:59:58.
        const QDateTime whole = QDateTime::fromMSecsSinceEpoch(c.date.toMSecsSinceEpoch() - c.date.time().msec(), QTimeZone::utc());
        EXPECT_EQ(PropertyList::fromData(xml, &error).toDateTime(), whole) << error.localizedFailureReason().toStdString();
    }
}

TEST(PropertyList, XmlDatesAreReadInEveryYearAndMalformedOnesAreRefused)
{
    struct Case
    {
        const char *name;
        QByteArray text;
        QDateTime expected; // invalid: refused
    };
    // The negative year is given as seconds since 1970 because QDate has no year 0: the text's
    // -0044 counts one, so QDate's year -44 would be a year later. 2100 is divisible by 100 but
    // not by 400 and has no 29 February, unlike 2000. An empty expected date is invalid, which the
    // loop takes as the sign that the text must be refused.
    const Case cases[] = {
        {"1900", "1900-01-01T00:00:00Z", utc(1900, 1, 1)},
        {"2100", "2100-02-28T13:14:15Z", utc(2100, 2, 28, 13, 14, 15)},
        {"five-digit year", "12345-01-01T00:00:00Z", utc(12345, 1, 1)},
        {"negative year", "-0044-03-15T12:00:00Z", QDateTime::fromSecsSinceEpoch(-63549316800LL, QTimeZone::utc())},
        {"fraction", "2000-12-31T23:59:59.5Z", utc(2000, 12, 31, 23, 59, 59, 500)},
        {"leap day", "2000-02-29T00:00:00Z", utc(2000, 2, 29)},
        {"no leap day in 2100", "2100-02-29T00:00:00Z", {}},
        {"month 13", "2020-13-01T00:00:00Z", {}},
        {"without the zone", "2020-01-01T00:00:00", {}},
        {"two-digit year", "20-01-01T00:00:00Z", {}},
        {"trailing text", "2020-01-01T00:00:00Zjunk", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Error error;
        const QVariant value = PropertyList::fromData(xmlDate(c.text), &error);
        if (!c.expected.isValid()) {
            EXPECT_FALSE(value.isValid());
            EXPECT_EQ(error.code(), Error::FileReadCorruptFileError);
            continue;
        }
        EXPECT_EQ(value.toDateTime(), c.expected) << error.localizedFailureReason().toStdString();
    }
    // Several dates in one list keep their places, and a date inside a comment is no date.
    const QByteArray list = "<plist><array><date>1900-01-01T00:00:00Z</date><!-- <date>x</date> -->"
                            "<dict><key>d</key><date>2100-01-01T00:00:00Z</date></dict></array></plist>";
    // The commented date is also malformed, so a reader that took it for a real one would refuse
    // the list or give the dates after it the wrong places.
    const QVariantList values = PropertyList::fromData(list).toList();
    ASSERT_EQ(values.size(), 2);
    EXPECT_EQ(values.at(0).toDateTime(), utc(1900, 1, 1));
    EXPECT_EQ(values.at(1).toMap().value(QStringLiteral("d")).toDateTime(), utc(2100, 1, 1));
}

// A binary date of sub-millisecond precision is taken to the nearest millisecond, as the clock it is
// compared with is read; one beyond what a date here holds is refused.
TEST(PropertyList, BinaryDatesAreReadAtTheirFullPrecision)
{
    // The double's bits are written from the highest byte down, whatever the byte order of the
    // machine. The date is the list's only object and so its top one.
    const auto binaryDate = [](double seconds) {
        quint64 bits = 0;
        std::memcpy(&bits, &seconds, sizeof bits);
        QByteArray object(1, char(0x33));
        for (int shift = 56; shift >= 0; shift -= 8)
            object += char(bits >> shift);
        return binaryPlist({object});
    };
    // 0.4 ms goes down to 0 and 0.6 ms up to 1. Before 2001 the nearest millisecond to -0.6 is -1,
    // which is the last millisecond of 2000.
    EXPECT_EQ(PropertyList::fromData(binaryDate(0.0004)).toDateTime(), utc(2001, 1, 1));
    EXPECT_EQ(PropertyList::fromData(binaryDate(0.0006)).toDateTime(), utc(2001, 1, 1, 0, 0, 0, 1));
    EXPECT_EQ(PropertyList::fromData(binaryDate(-0.0006)).toDateTime(), utc(2000, 12, 31, 23, 59, 59, 999));
    // The offset is in seconds between 1970 and 2001, hence the factor 1000; the 123.4 ms behind
    // the second round to 123.
    EXPECT_EQ(PropertyList::fromData(binaryDate(8.0e8 + 0.1234)).toDateTime().toMSecsSinceEpoch(),
              (qint64(800000000) + PropertyList::ReferenceDateOffset) * 1000 + 123);
    // Whatever the fraction and the sign, past 32 bits of seconds too, the date is the one its
    // stored double makes: dates of whole microseconds or coarser, and finer ones.
    for (const double seconds : {0.0, -0.0, 1.5, -1.5, 0.000001, -0.000001, 0.9999995, -0.9999995, 8.0e8 + 0.1234,
                                 8.0e8 + 0.1234567, 8.0e8 + 0.0025, -8.0e8 - 0.0025, 2147483648.0 + 0.0005,
                                 -2147483649.0 - 0.0005, 5.0e9 + 0.999}) {
        // Two ways to the same date must agree: reading a list, and converting the number
        // directly. 17 digits are enough to tell any double from its neighbours in a failure
        // message.
        EXPECT_EQ(PropertyList::fromData(binaryDate(seconds)).toDateTime(), PropertyList::dateFromReferenceSeconds(seconds))
            << std::setprecision(17) << seconds;
    }
    // NaN compares false with everything, so a range check that only asks whether a number is too
    // small or too large would let it through.
    for (const double beyond : {1e300, std::numeric_limits<double>::infinity(), std::nan("")}) {
        Error error;
        EXPECT_FALSE(PropertyList::fromData(binaryDate(beyond), &error).isValid()) << beyond;
        EXPECT_EQ(error.code(), Error::FileReadCorruptFileError);
    }
}

TEST(PropertyList, StringsWithNulAreRefusedWhenRead)
{
    struct Case
    {
        const char *name;
        QByteArray data;
    };
    // The low four bits of a string marker are its length in characters, or in two-byte units for
    // UTF-16, so the NUL lies within the declared length. The XML text passes its 47 bytes
    // explicitly, as the literal would otherwise end at its NUL.
    const Case cases[] = {
        {"binary string", binaryPlist({QByteArray::fromHex("53610062")})},
        {"binary UTF-16 string", binaryPlist({QByteArray::fromHex("63006100000062")})},
        {"binary string inside a dictionary",
         binaryPlist({QByteArray::fromHex("d100010002"), "Rpw", QByteArray::fromHex("587365637265740061")})},
        {"binary string at the end of an array", binaryPlist({arrayOfRefs({1, 2}), "Qa", QByteArray::fromHex("5100")})},
        {"XML string", QByteArray("<plist><string>secret\0anything</string></plist>", 47)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Error error;
        EXPECT_FALSE(PropertyList::fromData(c.data, &error).isValid());
        EXPECT_EQ(error.domain(), Error::CocoaDomain);
        EXPECT_EQ(error.code(), Error::FileReadCorruptFileError);
    }
    // Data may hold any byte.
    EXPECT_EQ(PropertyList::fromData(binaryPlist({QByteArray::fromHex("43610062")})).toByteArray(), QByteArray("a\0b", 3));
}

// A budget counts a shared object as often as it is referenced: one string referenced 1,000 times
// is 1,000 strings.
TEST(PropertyList, LimitsBoundWhatSharedObjectsExpandTo)
{
    // The low bits 15 say that the count follows as an integer object: 0x11 marks two bytes,
    // 0x03e8 is 1000. The string below gives its length in the same way.
    QByteArray many(1, char(0xAF));
    many += QByteArray::fromHex("1103e8"); // 1,000 references
    for (int i = 0; i < 1000; ++i)
        many += QByteArray::fromHex("0001");
    const QByteArray kilobyte = QByteArray::fromHex("5f1103e8") + QByteArray(1000, 'x');
    const QByteArray data = binaryPlist({many, kilobyte});
    EXPECT_EQ(PropertyList::fromData(data).toList().size(), 1000);

    struct Case
    {
        const char *name;
        PropertyList::Limits limits;
        bool accepted;
    };
    // The array and its 1000 strings make 1001 nodes, and 1000 strings of 1000 characters make
    // 1,000,000 bytes, although the list itself is only about 3 KB. Each refused case is exactly
    // one below what is needed, which fixes the limits as inclusive.
    const Case cases[] = {
        {"within both", {PropertyList::MaximumDepth, 1001, 1000 * 1000}, true},
        {"one node too many", {PropertyList::MaximumDepth, 1000, 1000 * 1000}, false},
        {"one byte too many", {PropertyList::MaximumDepth, 1001, 1000 * 1000 - 1}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Error error;
        const QVariant value = PropertyList::fromData(data, c.limits, &error);
        EXPECT_EQ(value.isValid(), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(error.localizedFailureReason(), QStringLiteral("The binary property list is too large once expanded."));
        }
    }
}

TEST(PropertyList, IntegersPastTheSignedRangeReadBackUnsigned)
{
    // Such numbers are kept in the formats' 16-byte form; read as 64 bits they would be negative.
    const QVariantList numbers{std::numeric_limits<quint64>::max(), quint64(1) << 63, qint64(-1),
                               std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()};
    for (const PropertyList::Format format : {PropertyList::Format::Binary, PropertyList::Format::XML}) {
        Error error;
        const QVariant back = PropertyList::fromData(PropertyList::toData(numbers, format), &error);
        ASSERT_TRUE(back.isValid()) << error.localizedFailureReason().toStdString();
        const QVariantList list = back.toList();
        ASSERT_EQ(list.size(), numbers.size());
        for (qsizetype i = 0; i < numbers.size(); ++i) {
            // The first two numbers do not fit a signed 64-bit integer; 2^63 is the smallest such.
            // The others must come back signed, even the largest signed one, and -1 must not turn
            // into the unsigned maximum.
            EXPECT_EQ(list.at(i).metaType(), i < 2 ? QMetaType::fromType<quint64>() : QMetaType::fromType<qint64>()) << i;
            EXPECT_TRUE(PropertyList::valuesEqual(list.at(i), numbers.at(i))) << i;
        }
    }
}

TEST(PropertyList, ADocumentIsReadInPlaceAsFromDataReadsIt)
{
    // 400 days before the first day of year 1, so the XML text needs a year below 0001.
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(-62135596800000LL - 86400000LL * 400, QTimeZone::utc());
    const QVariantMap tree{{QStringLiteral("text"), QStringLiteral("caf\u00e9")},
                           {QStringLiteral("cl\u00e9"), qint64(7)},
                           {QStringLiteral("list"), QVariantList{true, 2.5, QByteArray("\x00\x01", 2), date}},
                           {QStringLiteral("uid"), QVariant::fromValue(PropertyListUid{42})}};
    for (const PropertyList::Format format : {PropertyList::Format::Binary, PropertyList::Format::XML}) {
        PropertyListDocument document;
        Error error;
        ASSERT_TRUE(document.parse(PropertyList::toData(tree, format), PropertyList::Limits{}, &error))
            << error.localizedFailureReason().toStdString();
        EXPECT_EQ(document.format(), format);
        const auto root = document.root();
        ASSERT_TRUE(root.isDictionary());
        EXPECT_EQ(root.size(), 4);
        EXPECT_EQ(root.value(u"text").toString(), QStringLiteral("caf\u00e9"));
        EXPECT_EQ(root.value(QStringLiteral("cl\u00e9")).toVariant(), QVariant(qint64(7)));
        // Missing keys, keys with NUL and questions to the wrong kind of node give empty answers.
        EXPECT_FALSE(root.value(u"missing").isValid());
        // The view is six characters long. A lookup that stopped at the NUL would find "text" and
        // wrongly answer with its value.
        EXPECT_FALSE(root.value(QStringView(u"text\0x", 6)).isValid());
        // A string node has no entries, so asking it for a key gives an invalid node and the calls
        // can be chained without a check at each step.
        EXPECT_FALSE(root.value(u"text").value(u"text").isValid());
        EXPECT_TRUE(root.value(u"text").elements().empty());
        EXPECT_EQ(root.value(u"missing").kind(), PropertyListDocument::Node::Kind::None);
        const auto elements = root.value(u"list").elements();
        ASSERT_EQ(elements.size(), 4u);
        EXPECT_TRUE(elements[0].isNumber());
        EXPECT_TRUE(elements[1].isNumber());
        EXPECT_TRUE(elements[2].isData());
        EXPECT_EQ(elements[3].toVariant().toDateTime(), date);
        // Only the binary format has an object type for this value, so the direct question is put
        // to that format alone.
        if (format == PropertyList::Format::Binary) {
            EXPECT_EQ(root.value(u"uid").uid(), 42u);
        }
        // The tree built from the document must equal the one fromData makes of the same bytes,
        // which ties the two ways of reading together.
        EXPECT_TRUE(PropertyList::valuesEqual(root.toVariant(), PropertyList::fromData(PropertyList::toData(tree, format))));
    }
}

// The keys of small lists are shared with the next lists a thread reads: one list after another,
// each key must still read as its own text, whether it is a prefix of another, as long as the
// longest key kept or longer, UTF-8, or one of more keys than are kept, on any thread.
TEST(PropertyList, KeysSharedBetweenListsReadAsTheirOwnText)
{
    // The two 32-letter keys differ only in their last letter, so comparing just the first 31
    // would mix them up with each other and with the 31-letter key.
    const QString thirtyOne(31, QLatin1Char('k'));
    const QStringList keys{QStringLiteral("Seq"),  QStringLiteral("Se"),       QStringLiteral("Seq2"),
                           QStringLiteral("S"),    QString(),                  QStringLiteral("gr\u00fc\u00dfe"),
                           thirtyOne,              thirtyOne + 'a',            thirtyOne + 'b',
                           thirtyOne.left(30),     QStringLiteral("Msg"),      QStringLiteral("msg")};
    std::vector<QVariantMap> lists;
    // A fixed start makes the same lists in each run, so a failure can be repeated.
    quint32 state = 7;
    for (int list = 0; list < 120; ++list) {
        QVariantMap map;
        // The same few keys most of the time, as a connection's frames; now and then ones that
        // push others out of the thread's table.
        const int count = 1 + list % 5;
        for (int entry = 0; entry < count; ++entry) {
            // Unsigned arithmetic wraps at 2^32 by definition. From 7 the first step gives
            // 3429651764; its upper 16 bits are 52332, and the remainder by the 12 keys is 0, so
            // the first key is "Seq".
            state = state * 1103515245u + 12345u;
            const QString key = list % 7 == 3 ? QStringLiteral("other%1").arg(state % 40) : keys.at(int(state >> 16) % keys.size());
            // A key drawn twice replaces its earlier entry, so a list may have fewer entries than
            // the count. The inner dictionary gives its own key text to read at a second level.
            map.insert(key, QVariantMap{{key + QStringLiteral("/inner"), qint64(entry)}});
        }
        lists.push_back(map);
    }
    const auto readAll = [&lists] {
        for (const QVariantMap &map : lists) {
            const QVariant read = PropertyList::fromData(PropertyList::toData(map, PropertyList::Format::Binary));
            if (read.toMap() != map || read.toMap().keys() != map.keys())
                return false;
        }
        return true;
    };
    EXPECT_TRUE(readAll());
    // The second pass starts with whatever keys the first one left behind on this thread.
    EXPECT_TRUE(readAll());
    bool onAnotherThread = false;
    // The join comes before the result is looked at, so the plain bool needs no lock.
    std::thread([&] { onAnotherThread = readAll(); }).join();
    EXPECT_TRUE(onAnotherThread);
}

// A binary list may repeat a key in a dictionary (no writer of ours does): the parser keeps both
// entries and its lookup, which a document's uses, answers the first, so the tree read from the
// list holds the first too, whether the repeat follows at once or after other keys, at any depth.
TEST(PropertyList, ARepeatedBinaryKeyReadsAsItsFirstEntry)
{
    struct Case
    {
        const char *what;
        // A map cannot hold a key twice, so the list is written with "Z" and its bytes are changed
        // afterwards.
        QVariantMap written;
        QStringList path;
        qsizetype entries;
    };
    // "Z" is written as a second "A" below: its entry comes later than the first "A" one.
    const Case cases[] = {
        {"right after", {{"A", 1}, {"Z", 2}}, {}, 2},
        {"after another key", {{"A", 1}, {"M", 3}, {"Z", 2}}, {}, 3},
        {"in an inner dictionary", {{"inner", QVariantMap{{"A", 1}, {"Z", 2}}}}, {"inner"}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray data = PropertyList::toData(c.written, PropertyList::Format::Binary);
        // 0x51 marks a string of one character, so these two bytes are the whole key object.
        const QByteArray oneLetterZ("\x51Z", 2);
        const qsizetype at = data.indexOf(oneLetterZ);
        ASSERT_GE(at, 0);
        // The pair must occur exactly once, or the change below might hit something other than the
        // key.
        ASSERT_EQ(data.indexOf(oneLetterZ, at + 1), -1);
        // One letter replaces another, so lengths stay the same and the offset table still fits.
        data[at + 1] = 'A';

        PropertyListDocument document;
        ASSERT_TRUE(document.parse(data, PropertyList::Limits{}));
        PropertyListDocument::Node node = document.root();
        Error error;
        QVariantMap map = PropertyList::fromData(data, &error).toMap();
        ASSERT_TRUE(error.isNull());
        // Both readings go down the same path step by step, so the last checks look at the same
        // dictionary in each.
        for (const QString &key : c.path) {
            node = node.value(QStringView(key));
            map = map.value(key).toMap();
        }
        // The document counts the repeated entry too, while the map can keep only one of the pair.
        ASSERT_EQ(node.size(), c.entries);
        EXPECT_EQ(node.value(u"A").toVariant(), QVariant(1));
        EXPECT_EQ(map.value(QStringLiteral("A")), QVariant(1));
        // No "Z" is left, which shows that the byte changed was really the key.
        EXPECT_FALSE(map.contains(QStringLiteral("Z")));
    }
}
