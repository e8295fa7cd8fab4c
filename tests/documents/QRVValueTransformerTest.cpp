// The value transformers of the layouts: forward and reverse results of each kind of input, and
// the reasons given for inputs that no binding should hand them.

#include "documents/QRVValueTransformer.h"
#include "support/CapturingLogSink.h"

#include <QApplication>
#include <QDateTime>
#include <QFont>
#include <QIcon>

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace {

// Looks a transformer up by its registered name. The result is null for an unknown name, so a test
// should assert it before use.
std::shared_ptr<const QRVValueTransformer> named(const char *name)
{
    return QRVValueTransformer::valueTransformerForName(QString::fromLatin1(name));
}

// One forward transformation that must succeed, with or without a value as its result.
struct ForwardCase
{
    const char *name;
    const char *transformer;
    QVariant input;
    QVariant expected; // null: no value
};

// A failure names the row.
void PrintTo(const ForwardCase &row, std::ostream *out)
{
    *out << row.name;
}

class ForwardTransformation : public testing::TestWithParam<ForwardCase>
{
};

TEST_P(ForwardTransformation, GivesTheShownValue)
{
    const ForwardCase &row = GetParam();
    const auto transformer = named(row.transformer);
    // Stops the test here, since the next step would dereference a null pointer if the name were
    // unknown.
    ASSERT_TRUE(transformer);
    QString reason;
    const QVariant result = transformer->transformedValue(row.input, &reason);
    // This holds for the rows without a result too: having no value to give is a normal answer and
    // must not be reported as an error.
    EXPECT_TRUE(reason.isEmpty()) << reason.toStdString();
    // QVariant compares numbers by value across integer types, so this pins the number and not the
    // exact type that holds it.
    EXPECT_EQ(result, row.expected);
}

// A default-constructed variant is invalid. It serves both as the missing input and as the
// expected lack of a value.
const QVariant None;

// The unsigned id 4294967294 is 2^32 - 2, which read as a signed 32-bit number is -2, the same id
// that the text " -2" gives despite its leading blank. Joining puts a comma and a blank between
// the entries and turns the number 3 into text. The text "no" counts as false, so it gives the
// same kind of answer as a false flag.
INSTANTIATE_TEST_SUITE_P(
    Values, ForwardTransformation,
    testing::Values(
        ForwardCase{"POSIXIdOfUnsignedNobody", "QRVIntegerToPOSIXIDTransformer", QVariant(qulonglong(4294967294u)), QVariant(-2)},
        ForwardCase{"POSIXIdOfLongLong", "QRVIntegerToPOSIXIDTransformer", QVariant(qint64(501)), QVariant(501)},
        ForwardCase{"POSIXIdOfDigits", "QRVIntegerToPOSIXIDTransformer", QVariant(QStringLiteral("12")), QVariant(12)},
        ForwardCase{"POSIXIdOfNegativeText", "QRVIntegerToPOSIXIDTransformer", QVariant(QStringLiteral(" -2")), QVariant(-2)},
        ForwardCase{"POSIXIdOfNothing", "QRVIntegerToPOSIXIDTransformer", None, None},
        ForwardCase{"CautionOfZero", "QRVBoolToCautionImageValueTransformer", QVariant(0), None},
        ForwardCase{"CautionOfNo", "QRVBoolToCautionImageValueTransformer", QVariant(false), None},
        ForwardCase{"CautionOfNothing", "QRVBoolToCautionImageValueTransformer", None, None},
        ForwardCase{"JoinedEmptyList", "QRVArrayToEnumerationStringTransformer", QVariant(QVariantList{}), QVariant(QString(""))},
        ForwardCase{"JoinedNames", "QRVArrayToEnumerationStringTransformer",
                    QVariant(QVariantList{QStringLiteral("alice"), QStringLiteral("bob"), 3}), QVariant(QStringLiteral("alice, bob, 3"))},
        ForwardCase{"ActionOfYes", "QRVAutoMountFlagToActionTitleTransformer", QVariant(true), QVariant(QStringLiteral("Create Desktop icon..."))},
        ForwardCase{"ActionOfNoText", "QRVAutoMountFlagToActionTitleTransformer", QVariant(QStringLiteral("no")), QVariant(QStringLiteral("Unmount"))}),
    [](const testing::TestParamInfo<ForwardCase> &info) { return std::string(info.param.name); });

// True may arrive as a flag, as a number other than zero, or as a word in either case or shortened
// to "y". Each must give a real icon.
TEST(QRVValueTransformerTest, CautionImageForEveryTrueKind)
{
    const auto caution = named("QRVBoolToCautionImageValueTransformer");
    for (const QVariant &yes : {QVariant(true), QVariant(2), QVariant(QStringLiteral("Yes")), QVariant(QStringLiteral("y")),
                                QVariant(QStringLiteral("true"))}) {
        const QVariant image = caution->transformedValue(yes);
        // The type is checked first because value<QIcon>() on a variant of an unrelated type would
        // just give a null icon, hiding which of the two went wrong.
        ASSERT_EQ(image.metaType().id(), QMetaType::QIcon) << yes.toString().toStdString();
        EXPECT_FALSE(image.value<QIcon>().isNull());
    }
    // False gives an invalid variant, not an empty icon.
    EXPECT_FALSE(caution->transformedValue(QStringLiteral("No")).isValid());
    EXPECT_EQ(caution->transformedValueType(), QMetaType::QIcon);
}

TEST(QRVValueTransformerTest, BoldFontForYesRegularForNoOfTheStandardSize)
{
    const auto bold = named("QRVBoolToBoldSystemFontTransformer");
    const QFont yes = bold->transformedValue(true).value<QFont>();
    // The text "0" counts as false, so this is the regular font.
    const QFont no = bold->transformedValue(QStringLiteral("0")).value<QFont>();
    EXPECT_TRUE(yes.bold());
    EXPECT_FALSE(no.bold());
    // Size and family are compared with the application's font instead of fixed values, so the
    // test holds whatever font the platform supplies.
    EXPECT_EQ(yes.pointSizeF(), QApplication::font().pointSizeF());
    EXPECT_EQ(no.family(), QApplication::font().family());
}

TEST(QRVValueTransformerTest, OnlyTheEnumerationTransformerGoesBack)
{
    const auto list = named("QRVArrayToEnumerationStringTransformer");
    ASSERT_TRUE(list->allowsReverseTransformation());
    // Splitting an empty text gives one empty entry, not an empty list. An empty list therefore
    // does not survive the round trip: it joins to "" and comes back with one entry.
    EXPECT_EQ(list->reverseTransformedValue(QString("")).toStringList(), QStringList{QString()});
    // The separator is the comma together with the blank, so a bare comma stays inside the entry.
    EXPECT_EQ(list->reverseTransformedValue(QStringLiteral("alice,bob")).toStringList(), QStringList{QStringLiteral("alice,bob")});
    EXPECT_EQ(list->reverseTransformedValue(QStringLiteral("alice, bob, carol")).toStringList(),
              (QStringList{QStringLiteral("alice"), QStringLiteral("bob"), QStringLiteral("carol")}));
    // No input gives no list at all, unlike the empty text above.
    EXPECT_FALSE(list->reverseTransformedValue(QVariant()).isValid());
    for (const char *other : {"QRVIntegerToPOSIXIDTransformer", "QRVBoolToCautionImageValueTransformer",
                              "QRVBoolToBoldSystemFontTransformer", "QRVAutoMountFlagToActionTitleTransformer"}) {
        // The one-way transformers must both say that they cannot go back and give nothing when
        // asked anyway.
        EXPECT_FALSE(named(other)->allowsReverseTransformation()) << other;
        EXPECT_FALSE(named(other)->reverseTransformedValue(QStringLiteral("1")).isValid()) << other;
    }
    // A name with no transformer behind it gives a null pointer.
    EXPECT_FALSE(named("NSNegateBoolean"));
}

// One input of a kind that the transformer cannot read. The reverse flag picks the direction, and
// the reason is the full expected message, compared word for word.
struct WrongInputCase
{
    const char *name;
    const char *transformer;
    bool reverse;
    QVariant input;
    const char *reason;
};

// A failure names the row.
void PrintTo(const WrongInputCase &row, std::ostream *out)
{
    *out << row.name;
}

class WrongInput : public testing::TestWithParam<WrongInputCase>
{
};

TEST_P(WrongInput, GivesNothingAndTheReasonWhichIsLogged)
{
    const WrongInputCase &row = GetParam();
    // The sink has to be in place before the transformation, which logs while it runs.
    CapturingLogSink log;
    const auto transformer = named(row.transformer);
    QString reason;
    const QVariant result = row.reverse ? transformer->reverseTransformedValue(row.input, &reason)
                                        : transformer->transformedValue(row.input, &reason);
    EXPECT_FALSE(result.isValid());
    EXPECT_EQ(reason, QString::fromUtf8(row.reason));
    // The captured entry is looked up with the reason just returned, so the log and the caller
    // must receive the same text, at fault level.
    EXPECT_TRUE(log.contains(LogLevel::Fault, reason));
}

// The messages name the Foundation counterpart of the Qt type: NSDate for QDateTime, NSArray for a
// variant list, NSData for QByteArray, NSString for QString and NSDictionary for a variant map.
// Using the current time does no harm, because the message holds the class and not the value. The
// read-ahead count refuses even the text "16", whereas the POSIX id transformer reads digits.
INSTANTIATE_TEST_SUITE_P(
    Reasons, WrongInput,
    testing::Values(
        WrongInputCase{"POSIXIdOfDate", "QRVIntegerToPOSIXIDTransformer", false, QVariant(QDateTime::currentDateTimeUtc()),
                       "QRVIntegerToPOSIXIDTransformer: value of class NSDate cannot return an integer value."},
        WrongInputCase{"CautionOfList", "QRVBoolToCautionImageValueTransformer", false, QVariant(QVariantList{true}),
                       "QRVBoolToCautionImageValueTransformer: value of class NSArray cannot hold a boolean value."},
        WrongInputCase{"FontOfData", "QRVBoolToBoldSystemFontTransformer", false, QVariant(QByteArray("1")),
                       "QRVBoolToBoldSystemFontTransformer: value of class NSData cannot hold a boolean value."},
        WrongInputCase{"JoinOfText", "QRVArrayToEnumerationStringTransformer", false, QVariant(QStringLiteral("a, b")),
                       "QRVArrayToEnumerationStringTransformer: value of class NSString is not an array."},
        WrongInputCase{"SplitOfList", "QRVArrayToEnumerationStringTransformer", true, QVariant(QVariantList{}),
                       "QRVArrayToEnumerationStringTransformer: value of class NSArray is not a string."},
        WrongInputCase{"ActionOfDictionary", "QRVAutoMountFlagToActionTitleTransformer", false, QVariant(QVariantMap{}),
                       "QRVAutoMountFlagToActionTitleTransformer: value of class NSDictionary cannot return a Boolean value."},
        WrongInputCase{"ReadAheadOfDate", "NFSReadAheadCountToIndexTransformer", false, QVariant(QDateTime::currentDateTimeUtc()),
                       "NFSReadAheadCountToIndexTransformer: value of class NSDate cannot hold a read-ahead count."},
        WrongInputCase{"ReadAheadOfText", "NFSReadAheadCountToIndexTransformer", false, QVariant(QStringLiteral("16")),
                       "NFSReadAheadCountToIndexTransformer: value of class NSString cannot hold a read-ahead count."},
        WrongInputCase{"ReadAheadIndexOfDate", "NFSReadAheadCountToIndexTransformer", true, QVariant(QDateTime::currentDateTimeUtc()),
                       "NFSReadAheadCountToIndexTransformer: value of class NSDate cannot hold a menu index."},
        WrongInputCase{"BufferSizeOfDate", "NFSBufferSizeToMenuIndexTransformer", false, QVariant(QDateTime::currentDateTimeUtc()),
                       "NFSBufferSizeToMenuIndexTransformer: value of class NSDate cannot hold a buffer size."},
        WrongInputCase{"BufferIndexOfList", "NFSBufferSizeToMenuIndexTransformer", true, QVariant(QVariantList{1}),
                       "NFSBufferSizeToMenuIndexTransformer: value of class NSArray cannot hold a menu index."}),
    [](const testing::TestParamInfo<WrongInputCase> &info) { return std::string(info.param.name); });

// One input with both of its readings. An empty optional means that the kind has no such reading,
// which is different from a reading of 0.
struct NumberCase
{
    const char *name;
    QVariant input;
    std::optional<quint64> unsignedValue;
    std::optional<qint64> integerValue;
};

// A failure names the row.
void PrintTo(const NumberCase &row, std::ostream *out)
{
    *out << row.name;
}

class NumberReading : public testing::TestWithParam<NumberCase>
{
};

// The unsigned and the signed reading of a number are one bit pattern; only the signed reading
// takes texts.
TEST_P(NumberReading, UnsignedAndSignedValuesOfEachKind)
{
    const NumberCase &row = GetParam();
    // Optionals compare equal only if both are empty or both hold equal values, so a 0 returned in
    // place of no reading fails here.
    EXPECT_EQ(QRVValueTransformer::unsignedValueOf(row.input), row.unsignedValue);
    EXPECT_EQ(QRVValueTransformer::integerValueOf(row.input), row.integerValue);
}

// Conversion to unsigned works modulo 2^64, so -2 becomes 18446744073709551614. This lets the rows
// state the expected bit pattern through the signed number.
constexpr quint64 Wrapped(qint64 value)
{
    return quint64(value);
}

// Reals are cut towards zero, so -3.7 gives -3 and not -4, and is then wrapped for the unsigned
// reading. The largest unsigned value has all bits set and so reads as -1 when signed. 4294967294
// stays positive in 64 bits, although the POSIX id transformer gives -2 for that number. A text
// without digits reads as 0, while data has no reading at all.
INSTANTIATE_TEST_SUITE_P(
    Kinds, NumberReading,
    testing::Values(NumberCase{"Yes", QVariant(true), 1, 1},
        NumberCase{"NegativeInt", QVariant(-2), Wrapped(-2), -2},
        NumberCase{"UnsignedIntAbove31Bits", QVariant(4294967294u), 4294967294u, 4294967294},
        NumberCase{"NegativeLongLong", QVariant(qlonglong(-5)), Wrapped(-5), -5},
        NumberCase{"LargestUnsigned", QVariant(std::numeric_limits<qulonglong>::max()),
            std::numeric_limits<quint64>::max(), -1},
        NumberCase{"NegativeRealTruncates", QVariant(-3.7), Wrapped(-3), -3},
        NumberCase{"RealTruncates", QVariant(2.9), 2, 2},
        NumberCase{"SignedText", QVariant(QStringLiteral(" -12")), std::nullopt, -12},
        NumberCase{"WordText", QVariant(QStringLiteral("x")), std::nullopt, 0},
        NumberCase{"Data", QVariant(QByteArray("1")), std::nullopt, std::nullopt},
        NumberCase{"Nothing", QVariant(), std::nullopt, std::nullopt}),
    [](const testing::TestParamInfo<NumberCase> &info) { return std::string(info.param.name); });

} // namespace
