#include "platform/Error.h"
#include "platform/PropertyList.h"

#include <QDateTime>
#include <QSize>
#include <QTimeZone>

#include <gtest/gtest.h>

TEST(PropertyList, EveryValueKindRoundTripsThroughBothFormats)
{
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
    const QByteArray seconds = QByteArray::fromHex("33404e000000000000"); // 60.0
    EXPECT_TRUE(binary.contains(seconds)) << binary.toHex().toStdString();
}

TEST(PropertyList, BinaryDatesKeepTheirMillisecondsThroughRepeatedSaves)
{
    for (const QDateTime &date : {QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5, 123), QTimeZone::utc()),
                                  QDateTime(QDate(1999, 12, 31), QTime(23, 59, 58, 750), QTimeZone::utc()),
                                  QDateTime(QDate(1970, 1, 1), QTime(0, 0, 0, 1), QTimeZone::utc()),
                                  QDateTime(QDate(2038, 1, 1), QTime(0, 0, 0, 1), QTimeZone::utc())}) {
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
    for (int length = 1; length < valid.size(); ++length)
        inputs.append(valid.left(length));
    for (const QByteArray &input : inputs) {
        Error error;
        const QVariant value = PropertyList::fromData(input, &error);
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
    EXPECT_FALSE(PropertyList::valuesEqual(quint64(std::numeric_limits<quint64>::max()), qint64(-1)));
    EXPECT_FALSE(PropertyList::valuesEqual(1, QStringLiteral("1")));
    EXPECT_TRUE(PropertyList::valuesEqual(QVariantMap{{QStringLiteral("a"), 1}}, QVariantMap{{QStringLiteral("a"), 1.0}}));
    EXPECT_FALSE(PropertyList::valuesEqual(QVariantList{1, 2}, QVariantList{2, 1}));
}

TEST(PropertyList, ValuesNoPropertyListCanHoldAreRefused)
{
    Error error;
    EXPECT_TRUE(PropertyList::toData(QVariant(), PropertyList::Format::XML, &error).isEmpty());
    EXPECT_EQ(error.domain(), Error::CocoaDomain);
    EXPECT_FALSE(PropertyList::isPropertyListValue(QVariantList{QVariant::fromValue(QSize(1, 1))}));
    EXPECT_TRUE(PropertyList::isPropertyListValue(QVariantList{1, QStringLiteral("x")}));
}

namespace {

// A binary property list laid out from its objects, with two-byte references and offsets.
QByteArray binaryPlist(const QList<QByteArray> &objects, quint8 top = 0)
{
    QByteArray data("bplist00");
    QList<int> offsets;
    for (const QByteArray &object : objects) {
        offsets.append(int(data.size()));
        data += object;
    }
    const int table = int(data.size());
    for (const int offset : offsets) {
        data += char(offset >> 8);
        data += char(offset & 0xff);
    }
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

QByteArray arrayOfRefs(const QList<int> &refs)
{
    QByteArray object(1, char(0xA0 | refs.size()));
    for (const int ref : refs) {
        object += char(ref >> 8);
        object += char(ref & 0xff);
    }
    return object;
}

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
    laughs.append(QByteArray::fromHex("1001"));
    QList<QByteArray> deep;
    for (int i = 0; i < PropertyList::MaximumDepth + 10; ++i)
        deep.append(arrayOfRefs({i + 1}));
    deep.append(arrayOfRefs({}));
    const QByteArray closers = "<!--" + QByteArray("</array>").repeated(200) + "-->";

    struct Case
    {
        const char *name;
        QByteArray data;
        const char *reason; // nullptr: must parse
    };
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
        EXPECT_EQ(error.localizedFailureReason(), QString::fromUtf8(c.reason)) << c.name;
    }
}

TEST(PropertyList, StringsWithNulAreNotWrittenCutShort)
{
    const QString withNul = QStringLiteral("a") + QChar(0) + QStringLiteral("b");
    for (const QVariant &value : {QVariant(withNul), QVariant(QVariantMap{{withNul, 1}})}) {
        Error error;
        EXPECT_TRUE(PropertyList::toData(value, PropertyList::Format::Binary, &error).isEmpty());
        EXPECT_EQ(error.domain(), Error::CocoaDomain);
    }
}
