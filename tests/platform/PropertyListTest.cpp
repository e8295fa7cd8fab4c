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
