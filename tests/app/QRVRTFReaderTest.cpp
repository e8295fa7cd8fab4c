/*
 * Feeds RTF bytes to QRVRTFReader and checks what comes out at three stages: the plain text, the
 * paragraphs with their formatted runs, and a QTextDocument filled from them. A reader object is
 * given its data with read() first, and its paragraphs, tab stop and document are asked for only
 * after that succeeded. The static plainTextOfData() does it in one call and reports through its
 * flag whether the data was RTF at all. Damaged RTF still counts as RTF and yields the text read
 * so far, while data without the opening signature is refused.
 */
#include "app/QRVRTFReader.h"

#include <QFile>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace {

// A fixture that cannot be opened fails the test here without ending it; the caller then gets
// empty bytes, which the reader refuses.
QByteArray fixture(const char *name)
{
    QFile file(QStringLiteral(TARNWICK_SOURCE_DIR "/tests/app/fixtures/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

} // namespace

TEST(QRVRTFReader, ReadsTheTextOfAnEditorsDocument)
{
    QRVRTFReader reader;
    ASSERT_TRUE(reader.read(fixture("ReleaseNotes-de.rtf")));
    // Tables, document information and pictures leave no text; the code page's characters, the
    // Unicode characters and their replacements (one, then two of them) are read as written.
    EXPECT_EQ(reader.plainText(),
              QString::fromUtf8("Neu in Version 2.3\n"
                                "\u2022\tGrößere Freigabelisten werden schneller gelesen.\n"
                                "\u2022\tDer DNS-Test zeigt \u201Ealle\u201C Namen \u2013 auch IPv6.\n"
                                "Preis: 5\u20AC Ende"));
    // This has to stop the test on failure, because at() below must not be called with an index
    // the list does not have.
    ASSERT_EQ(reader.paragraphs().size(), 4);
    EXPECT_EQ(reader.defaultTabStopPoints(), 14.0) << "the document's \\deftab";
    const QRVRTFReader::Run &heading = reader.paragraphs().at(0).at(0);
    EXPECT_TRUE(heading.bold);
    EXPECT_EQ(heading.pointSize, 14.0);
    const QRVRTFReader::Run &item = reader.paragraphs().at(1).at(0);
    EXPECT_FALSE(item.bold);
    EXPECT_EQ(item.pointSize, 12.0);
}

TEST(QRVRTFReader, TheSubsetTable)
{
    struct Case
    {
        const char *name;
        QByteArray rtf;
        QString text;
    };
    const Case cases[] = {
        {"plain text and a final paragraph mark", "{\\rtf1 Hello\\par}", "Hello\n"},
        {"no final paragraph mark", "{\\rtf1 a\\par b}", "a\nb"},
        {"line breaks of the source are no text", "{\\rtf1 a\nb\r\nc}", "abc"},
        {"the delimiting blank belongs to the control word", "{\\rtf1\\b bold\\b0  plain}", "bold plain"},
        {"escaped braces and backslash", "{\\rtf1 \\{x\\}\\\\}", "{x}\\"},
        {"a backslash before a line feed is a paragraph", "{\\rtf1 a\\\nb}", "a\nb"},
        {"tabs and line breaks", "{\\rtf1 a\\tab b\\line c}", "a\tb\nc"},
        {"hex escapes in code page 1252", "{\\rtf1\\ansi\\ansicpg1252 \\'80 \\'e9\\'FC}", QString::fromUtf8("€ éü")},
        {"a cut-off hex escape is dropped", "{\\rtf1 a\\'4", "a"},
        {"negative Unicode values", "{\\rtf1 \\u-3913 ?}", QString(QChar(0xF0B7))},
        {"Unicode without replacement", "{\\rtf1\\uc0 \\u955\\u8730 x}", QString::fromUtf8("λ√x")},
        {"a surrogate pair", "{\\rtf1 \\u-10179?\\u-8704?}", QString::fromUtf8("\U0001F600")},
        {"a replacement is never carried out of its group", "{\\rtf1 {\\uc3 \\u955}xyz}", QString::fromUtf8("λxyz")},
        {"skipped destinations", "{\\rtf1{\\fonttbl{\\f0 Helvetica;}}{\\colortbl;\\red0;}{\\stylesheet{x}}a}", "a"},
        {"unknown skippable destinations", "{\\rtf1 a{\\*\\unknownthing b{c}}d}", "ad"},
        {"a known group that is not skippable keeps its text", "{\\rtf1 a{\\i b}c}", "abc"},
        {"binary data is not text", "{\\rtf1 a\\bin3 }}}b}", "ab"},
        {"typographic words", "{\\rtf1 \\ldblquote x\\rdblquote \\emdash \\bullet}", QString::fromUtf8("“x”—•")},
        {"non-breaking space", "{\\rtf1 a\\~b}", QString::fromUtf8("a\u00A0b")},
        {"text after the document's group is ignored", "{\\rtf1 a}b", "a"},
        {"unbalanced groups end with what was read", "{\\rtf1 a{b{c", "abc"},
        {"leading blank lines", "\n  {\\rtf1 a}", "a"},
    };
    for (const Case &c : cases) {
        // Starts as the opposite of the expected result, so a call that leaves the flag untouched
        // fails.
        bool ok = false;
        EXPECT_EQ(QRVRTFReader::plainTextOfData(c.rtf, &ok), c.text) << c.name;
        EXPECT_TRUE(ok) << c.name;
    }
}

TEST(QRVRTFReader, RefusesWhatIsNoRTF)
{
    // RTF further inside the data does not count, nor does a signature cut off before its end.
    for (const QByteArray &data : {QByteArray(), QByteArray("plain text"), QByteArray("<html>{\\rtf1}</html>"),
                                   QByteArray("{\\rt")}) {
        bool ok = true;
        EXPECT_TRUE(QRVRTFReader::plainTextOfData(data, &ok).isEmpty());
        EXPECT_FALSE(ok) << data.constData();
    }
}

TEST(QRVRTFReader, DeepNestingNeitherRecursesNorLosesText)
{
    // One call per level would need 100000 stack frames. The text after the closing braces shows
    // that the reader finds its way back to the outer group.
    QByteArray rtf = "{\\rtf1 ";
    rtf += QByteArray(100000, '{');
    rtf += "deep";
    rtf += QByteArray(100000, '}');
    rtf += " after}";
    EXPECT_EQ(QRVRTFReader::plainTextOfData(rtf), QStringLiteral("deep after"));
}

TEST(QRVRTFReader, FillsADocumentWithItsFormats)
{
    QRVRTFReader reader;
    ASSERT_TRUE(reader.read("{\\rtf1 {\\b\\fs36 Title}\\par plain {\\i slanted} {\\ul under}\\ulnone  end}"));
    // The text sets no \deftab, so this is the reader's default of half an inch.
    EXPECT_EQ(reader.defaultTabStopPoints(), 36.0);
    QTextDocument document;
    reader.fillDocument(&document);
    // Points become pixels at 96 per inch: 36 * 96 / 72 = 48.
    EXPECT_EQ(document.defaultTextOption().tabStopDistance(), 48.0);
    EXPECT_EQ(document.blockCount(), 2);
    EXPECT_EQ(document.toPlainText(), QStringLiteral("Title\nplain slanted under end"));
    const QTextBlock title = document.firstBlock();
    const QTextCharFormat titleFormat = title.begin().fragment().charFormat();
    EXPECT_EQ(titleFormat.fontWeight(), QFont::Bold);
    // \fs counts half points, so \fs36 is 18 points.
    EXPECT_EQ(titleFormat.fontPointSize(), 18.0);
    QStringList italic, underlined;
    // A block's text is split into fragments wherever the character format changes, so each
    // formatted word is expected as a fragment of its own, without the blanks around it.
    for (auto it = title.next().begin(); !it.atEnd(); ++it) {
        if (it.fragment().charFormat().fontItalic())
            italic << it.fragment().text();
        if (it.fragment().charFormat().fontUnderline())
            underlined << it.fragment().text();
    }
    EXPECT_EQ(italic, QStringList{"slanted"});
    EXPECT_EQ(underlined, QStringList{"under"});
}
