// The restricted formatter: what each character set lets through when typed or pasted, the
// line breaks and NUL that no set lets through, deletions, and the formatter on a line edit.

#include "documents/QRVRestrictedCharSetFormatter.h"

#include "documents/QRVFormatterValidator.h"

#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Picks how formatterFor sets up the formatter under test.
enum class Set { CapitalsOnly, Whitespace, Digits };

// CapitalsOnly has no branch because a freshly built formatter already lets through capitals only,
// and those cases therefore also pin the default. Whitespace names the characters to refuse, while
// Digits names the ones to accept.
QRVRestrictedCharSetFormatter formatterFor(Set set)
{
    QRVRestrictedCharSetFormatter formatter;
    if (set == Set::Whitespace)
        formatter.setInvalidKeyCharacterSet(QRVRestrictedCharSetFormatter::whitespaceCharacterSet());
    else if (set == Set::Digits)
        formatter.setValidCharacterSetUsingString(QStringLiteral("0123456789"));
    return formatter;
}

// One edit, as the text and cursor before it and the text and cursor after it. In these rows the
// typed part is the piece of the proposed text between the two locations: "abcd" at 1 becoming
// "aXd" at 2 means that "X" was typed over "bc". After a backspace the new location lies before
// the old one, so nothing was typed.
struct EditCase
{
    const char *name;
    Set set;
    QString original;
    qsizetype originalLocation;
    QString proposed;
    qsizetype proposedLocation;
    bool valid;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// EditCase. Without it a failure would print the raw bytes of the row.
void PrintTo(const EditCase &row, std::ostream *out)
{
    *out << row.name;
}

class QRVRestrictedCharSetFormatterEditTest : public testing::TestWithParam<EditCase>
{
};

TEST_P(QRVRestrictedCharSetFormatterEditTest, JudgesOnlyTheTypedText)
{
    const EditCase &row = GetParam();
    // The proposed text and location go first, the original ones second. Both pairs have the same
    // types, so swapping them would compile and quietly test the reverse edit.
    EXPECT_EQ(formatterFor(row.set).isPartialStringValid(row.proposed, row.proposedLocation, row.original, row.originalLocation),
              row.valid);
}

// The row names become part of the test names, so each must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Edits, QRVRestrictedCharSetFormatterEditTest,
    testing::Values(EditCase{"CapitalTyped", Set::CapitalsOnly, QStringLiteral("AB"), 2, QStringLiteral("ABC"), 3, true},
        EditCase{"SmallLetterTyped", Set::CapitalsOnly, QStringLiteral("AB"), 2, QStringLiteral("ABc"), 3, false},
        EditCase{"PasteWithADigit", Set::CapitalsOnly, QString(), 0, QStringLiteral("AB1C"), 4, false},
        EditCase{"PasteOfCapitals", Set::CapitalsOnly, QStringLiteral("X"), 0, QStringLiteral("ABCX"), 3, true},
        // Only the typed part counts: what stood there before is not judged again.
        EditCase{"EarlierTextIsNotJudged", Set::CapitalsOnly, QStringLiteral("a b"), 3, QStringLiteral("a bC"), 4, true},
        EditCase{"BackspaceAlwaysStands", Set::CapitalsOnly, QStringLiteral("A1"), 2, QStringLiteral("A"), 1, true},
        EditCase{"NothingTyped", Set::Whitespace, QStringLiteral("a"), 1, QStringLiteral("a"), 1, true},
        EditCase{"BlankTyped", Set::Whitespace, QStringLiteral("ab"), 1, QStringLiteral("a b"), 2, false},
        EditCase{"TabTyped", Set::Whitespace, QStringLiteral("ab"), 1, QStringLiteral("a\tb"), 2, false},
        EditCase{"NoBreakSpaceTyped", Set::Whitespace, QStringLiteral("ab"), 1, QStringLiteral("a\u00A0b"), 2, false},
        EditCase{"WordTyped", Set::Whitespace, QStringLiteral("ab"), 1, QStringLiteral("a=xb"), 3, true},
        EditCase{"SelectionReplaced", Set::Whitespace, QStringLiteral("abcd"), 1, QStringLiteral("aXd"), 2, true},
        // Whatever the set, no line can be added to the file the text goes to.
        EditCase{"LineFeedWithBlanksAllowed", Set::Whitespace, QStringLiteral("a"), 1, QStringLiteral("a\nb"), 3, false},
        EditCase{"CarriageReturn", Set::Whitespace, QStringLiteral("a"), 1, QStringLiteral("a\r"), 2, false},
        EditCase{"LineSeparator", Set::Whitespace, QStringLiteral("a"), 1, QStringLiteral("a\u2028"), 2, false},
        EditCase{"NUL", Set::Whitespace, QStringLiteral("a"), 1, QStringLiteral("a") + QChar(0), 2, false},
        EditCase{"LineFeedAmongDigits", Set::Digits, QStringLiteral("1"), 1, QStringLiteral("1\n2"), 3, false},
        EditCase{"DigitsAmongDigits", Set::Digits, QStringLiteral("1"), 1, QStringLiteral("123"), 3, true}),
    [](const testing::TestParamInfo<EditCase> &info) { return std::string(info.param.name); });

TEST(QRVRestrictedCharSetFormatter, ObjectValuesAndShownTexts)
{
    QRVRestrictedCharSetFormatter formatter;
    QString value;
    QString reason;
    // Small letters, blanks and a digit are accepted here, although the same default formatter
    // refuses them when typed. The character set governs edits, not the value of a finished text.
    EXPECT_TRUE(formatter.getObjectValue(&value, QStringLiteral("any text 1"), &reason));
    EXPECT_EQ(value, QStringLiteral("any text 1"));
    EXPECT_TRUE(reason.isEmpty());
    // A text that would break its line has no value at all.
    value = QStringLiteral("kept");
    // A refusal must leave the output as it was and fill in the reason, so a caller can keep its
    // earlier value.
    EXPECT_FALSE(formatter.getObjectValue(&value, QStringLiteral("a\nb"), &reason));
    EXPECT_EQ(value, QStringLiteral("kept"));
    EXPECT_FALSE(reason.isEmpty());
    // The reason may be left out by callers that need only the answer.
    EXPECT_FALSE(formatter.getObjectValue(&value, QStringLiteral("a") + QChar(0)));

    EXPECT_EQ(formatter.stringForObjectValue(QStringLiteral("Mixed")), QStringLiteral("Mixed"));
    // Upper case is off until asked for, as the line before shows, and it changes the text shown
    // for a value.
    formatter.setEnforcesUpperCase(true);
    EXPECT_EQ(formatter.stringForObjectValue(QStringLiteral("Mixed")), QStringLiteral("MIXED"));
}

TEST(QRVFormatterValidator, TheFieldKeepsItsTextWhenAnEditIsRefused)
{
    QLineEdit field;
    auto formatter = std::make_shared<QRVRestrictedCharSetFormatter>();
    formatter->setInvalidKeyCharacterSet(QRVRestrictedCharSetFormatter::whitespaceCharacterSet());
    QRVFormatterValidator *validator = QRVFormatterValidator::attach(&field, formatter);
    // A text from the model is taken even with blanks, and the next edit is judged against it.
    validator->setText(QStringLiteral("a b"));
    EXPECT_EQ(field.text(), QStringLiteral("a b"));
    // Each key is an edit of its own: "c" goes in, the blank is refused and "d" still follows,
    // giving "a bcd". The blank that came from the model does not block them.
    QTest::keyClicks(&field, QStringLiteral("c d"));
    EXPECT_EQ(field.text(), QStringLiteral("a bcd"));
    // Position 1 lies between "a" and the blank. The refused space must leave the cursor there
    // too, because the backspace that follows has to remove the "a".
    field.setCursorPosition(1);
    QTest::keyClick(&field, Qt::Key_Space);
    EXPECT_EQ(field.text(), QStringLiteral("a bcd"));
    QTest::keyClick(&field, Qt::Key_Backspace);
    EXPECT_EQ(field.text(), QStringLiteral(" bcd"));
    field.selectAll();
    // An insertion is judged as a whole. The line feed refuses the "x" and "y" along with it, and
    // the selected text that they would have replaced stays.
    field.insert(QStringLiteral("x\ny"));
    EXPECT_EQ(field.text(), QStringLiteral(" bcd"));
    field.selectAll();
    field.insert(QStringLiteral("xy"));
    EXPECT_EQ(field.text(), QStringLiteral("xy"));
}

} // namespace
