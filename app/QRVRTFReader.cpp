/*
 * Turns RTF bytes into paragraphs of formatted runs, then gives them out as plain text or as the
 * content of a QTextDocument. read() checks the opening, resets the results and lets a one-use
 * Parser walk the bytes from front to back, writing straight into the reader's paragraph list and
 * tab distance. On the way braces save and restore the format, control words change it, and
 * characters go through append(), which drops them in skipped groups and otherwise sorts them into
 * runs. plainText() and fillDocument() work on what read() stored, so it has to come first.
 */
#include "app/QRVRTFReader.h"

#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cstring>

namespace {

// Groups nested deeper than this are read as if they were not groups at all: no text of ours
// nests that far, and a hostile text must not make the reader hold a state for every brace.
constexpr int MaximumGroupDepth = 512;

// The characters of code page 1252 from 0x80 to 0x9F; the rest of the page is Latin-1.
constexpr char16_t WindowsLatin1High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0xFFFD,
};

// Destinations whose groups hold no text of the document.
constexpr const char *SkippedDestinations[] = {
    "fonttbl",   "colortbl",         "stylesheet", "info",       "pict",         "header",
    "headerl",   "headerr",          "headerf",    "footer",     "footerl",      "footerr",
    "footerf",   "footnote",         "listtable",  "listoverridetable", "expandedcolortbl",
    "generator", "xmlnstbl",         "rsidtbl",    "themedata",  "colorschememapping",
    "latentstyles", "datastore",     "filetbl",    "revtbl",     "pgdsctbl",   "object",
    "nonshppict", "shppict",         "field",      "fldinst",    "bkmkstart",  "bkmkend",
};

// What a group can change for itself. An opening brace saves a copy and the inner group goes on
// with the same values; the closing brace brings the copy back, so a \b inside a group ends with
// it, and so does skipping.
struct GroupState
{
    bool skip = false;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    double pointSize = 0.0;
    // How many characters stand in for each \u character.
    int unicodeSkip = 1;
};

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int hexValue(char c)
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Good for one run(): position, group stack and finished flag are never reset. Nesting lives in
// m_stack, so deep input costs list entries rather than call stack.
class Parser
{
public:
    Parser(const QByteArray &data, QList<QRVRTFReader::Paragraph> *paragraphs, int *defaultTabTwips)
        : m_data(data)
        , m_paragraphs(paragraphs)
        , m_defaultTabTwips(defaultTabTwips)
    {
    }

    // Returns whether the text ended with a paragraph mark.
    bool run();

private:
    void readControl();
    void controlWord(const QByteArray &word, bool hasParameter, long parameter);
    void appendByte(unsigned char byte);
    void append(QChar character);
    void appendText(const QString &text);
    void endParagraph();
    // A character that stands in for the last \u character is dropped; true when one was.
    bool consumeReplacement();

    const QByteArray &m_data;
    qsizetype m_position = 0;
    QList<QRVRTFReader::Paragraph> *m_paragraphs;
    int *m_defaultTabTwips;
    QRVRTFReader::Paragraph m_paragraph;
    QList<GroupState> m_stack;
    GroupState m_state;
    // Open groups beyond MaximumGroupDepth. Their closing braces are counted off here first, so
    // the saved states still meet their own braces.
    int m_uncountedDepth = 0;
    int m_pendingReplacements = 0;
    int m_codePage = 1252;
    bool m_endedWithMark = false;
    bool m_finished = false;
};

bool Parser::run()
{
    while (m_position < m_data.size() && !m_finished) {
        const char c = m_data.at(m_position);
        switch (c) {
        case '{':
            ++m_position;
            // Replacements do not reach across a brace, so a short one cannot eat text of the next
            // group.
            m_pendingReplacements = 0;
            if (m_stack.size() < MaximumGroupDepth)
                m_stack.append(m_state);
            else
                ++m_uncountedDepth;
            break;
        case '}':
            ++m_position;
            m_pendingReplacements = 0;
            if (m_uncountedDepth > 0) {
                --m_uncountedDepth;
            } else if (m_stack.isEmpty()) {
                // A closing brace without an opening one: the text is over.
                m_finished = true;
            } else {
                m_state = m_stack.takeLast();
                // The document's own group has closed.
                if (m_stack.isEmpty())
                    m_finished = true;
            }
            break;
        case '\\':
            readControl();
            break;
        case '\r':
        case '\n':
            ++m_position;
            break;
        default:
            ++m_position;
            appendByte(static_cast<unsigned char>(c));
            break;
        }
    }
    if (!m_paragraph.isEmpty()) {
        m_paragraphs->append(m_paragraph);
        m_endedWithMark = false;
    }
    return m_endedWithMark;
}

// Reads one control from its backslash and leaves the position behind it. In "\fs24 Hi" the word
// is "fs", the parameter 24, and the single space only ends the control, so the text is "Hi"; a
// second space would be text.
void Parser::readControl()
{
    ++m_position; // the backslash
    if (m_position >= m_data.size())
        return;
    const char c = m_data.at(m_position);
    if (isLetter(c)) {
        const qsizetype start = m_position;
        while (m_position < m_data.size() && isLetter(m_data.at(m_position)) && m_position - start < 32)
            ++m_position;
        const QByteArray word = m_data.mid(start, m_position - start);
        bool negative = false;
        bool hasParameter = false;
        long parameter = 0;
        if (m_position < m_data.size() && m_data.at(m_position) == '-') {
            negative = true;
            ++m_position;
        }
        int digits = 0;
        // At most ten digits enter the value, which keeps it within a 64-bit long; further digits
        // are still consumed so that they do not turn into text.
        while (m_position < m_data.size() && isDigit(m_data.at(m_position))) {
            if (digits < 10)
                parameter = parameter * 10 + (m_data.at(m_position) - '0');
            ++digits;
            ++m_position;
        }
        hasParameter = digits > 0;
        if (negative)
            parameter = -parameter;
        if (m_position < m_data.size() && m_data.at(m_position) == ' ')
            ++m_position;
        controlWord(word, hasParameter, parameter);
        return;
    }
    ++m_position;
    switch (c) {
    case '\'': {
        const int high = m_position < m_data.size() ? hexValue(m_data.at(m_position)) : -1;
        const int low = m_position + 1 < m_data.size() ? hexValue(m_data.at(m_position + 1)) : -1;
        if (high < 0 || low < 0) {
            // A broken escape stands for no character; its digits are not text either.
            m_position += high < 0 ? 0 : 1;
            return;
        }
        m_position += 2;
        if (m_state.skip || consumeReplacement())
            return;
        // For \'93 this is 9 * 16 + 3 = 147, or 0x93, which appendByte() turns into U+201C on code
        // page 1252. Its own replacement check cannot drop a second character, as none is pending
        // here.
        appendByte(static_cast<unsigned char>(high * 16 + low));
        return;
    }
    case '*':
        // A destination that a reader may skip when it does not know it; this reader knows none.
        m_state.skip = true;
        return;
    case '\\':
    case '{':
    case '}':
        appendByte(static_cast<unsigned char>(c));
        return;
    case '~':
        if (!consumeReplacement())
            append(QChar(0x00A0));
        return;
    case '_':
        if (!consumeReplacement())
            append(QChar(0x2011));
        return;
    // An escaped line end is a paragraph mark. With CR LF the CR makes the paragraph and run()
    // passes over the LF, so there is one and not two.
    case '\r':
    case '\n':
        controlWord("par", false, 0);
        return;
    default:
        // Optional hyphens, formula marks and anything unknown carry no text.
        consumeReplacement();
        return;
    }
}

void Parser::controlWord(const QByteArray &word, bool hasParameter, long parameter)
{
    // Comes before the skip test because pictures sit in skipped groups, and their raw bytes may
    // hold braces that would upset the nesting. The delimiting space is already consumed, so the
    // count starts at the first data byte; a length past the end stops at the end.
    if (word == "bin") {
        // Binary data of the given length follows; it is never text.
        const qsizetype length = hasParameter && parameter > 0 ? parameter : 0;
        m_position = std::min<qsizetype>(m_data.size(), m_position + length);
        return;
    }
    if (m_state.skip)
        return;
    if (word != "u" && consumeReplacement())
        return;
    for (const char *destination : SkippedDestinations) {
        if (word == destination) {
            m_state.skip = true;
            return;
        }
    }
    // A toggle without a parameter or with a nonzero one switches on: \b and \b1 are bold, \b0 is
    // not.
    const bool on = !hasParameter || parameter != 0;
    if (word == "par" || word == "sect" || word == "page") {
        endParagraph();
    } else if (word == "line") {
        append(QChar(QChar::LineSeparator));
    } else if (word == "tab") {
        append(QLatin1Char('\t'));
    } else if (word == "u") {
        if (!hasParameter)
            return;
        append(QChar(static_cast<char16_t>(parameter < 0 ? parameter + 65536 : parameter)));
        m_pendingReplacements = m_state.unicodeSkip;
    } else if (word == "uc") {
        m_state.unicodeSkip = hasParameter ? static_cast<int>(std::clamp<long>(parameter, 0, 16)) : 1;
    } else if (word == "deftab") {
        // In twentieths of a point, so 720 is 36 points. Zero, negative values and more than ten
        // inches keep the distance already set.
        if (hasParameter && parameter > 0 && parameter <= 14400)
            *m_defaultTabTwips = static_cast<int>(parameter);
    } else if (word == "ansicpg") {
        m_codePage = static_cast<int>(parameter);
    } else if (word == "b") {
        m_state.bold = on;
    } else if (word == "i") {
        m_state.italic = on;
    } else if (word == "ul") {
        m_state.underline = on;
    } else if (word == "ulnone") {
        m_state.underline = false;
    } else if (word == "fs") {
        // Half-points: \fs25 is 12.5 points. A missing or out-of-range size becomes 0, the
        // document's default.
        m_state.pointSize = hasParameter && parameter > 0 && parameter < 4000 ? parameter / 2.0 : 0.0;
    } else if (word == "plain") {
        m_state.bold = m_state.italic = m_state.underline = false;
        m_state.pointSize = 0.0;
    } else if (word == "emdash") {
        append(QChar(0x2014));
    } else if (word == "endash") {
        append(QChar(0x2013));
    } else if (word == "lquote") {
        append(QChar(0x2018));
    } else if (word == "rquote") {
        append(QChar(0x2019));
    } else if (word == "ldblquote") {
        append(QChar(0x201C));
    } else if (word == "rdblquote") {
        append(QChar(0x201D));
    } else if (word == "bullet") {
        append(QChar(0x2022));
    }
}

bool Parser::consumeReplacement()
{
    if (m_pendingReplacements <= 0)
        return false;
    --m_pendingReplacements;
    return true;
}

// Maps one byte to one character: ASCII below 0x80, the table for 0x80 to 0x9F on code page 1252,
// and otherwise the code point of the same value, such as U+00E9 for 0xE9.
void Parser::appendByte(unsigned char byte)
{
    if (m_state.skip || consumeReplacement())
        return;
    if (byte < 0x80) {
        append(QChar(byte));
    } else if (m_codePage == 1252 && byte < 0xA0) {
        append(QChar(WindowsLatin1High[byte - 0x80]));
    } else {
        append(QChar(byte));
    }
}

// Starts a run only when the format differs from the last run's, so format words with no text
// between them leave no empty runs: "a\b\i b" gives two, a plain "a" and a bold italic "b".
void Parser::append(QChar character)
{
    if (m_state.skip)
        return;
    m_endedWithMark = false;
    if (m_paragraph.isEmpty() || m_paragraph.last().bold != m_state.bold ||
        m_paragraph.last().italic != m_state.italic || m_paragraph.last().underline != m_state.underline ||
        m_paragraph.last().pointSize != m_state.pointSize) {
        QRVRTFReader::Run run;
        run.bold = m_state.bold;
        run.italic = m_state.italic;
        run.underline = m_state.underline;
        run.pointSize = m_state.pointSize;
        m_paragraph.append(run);
    }
    m_paragraph.last().text.append(character);
}

// Also called with no runs collected: two marks in a row store an empty paragraph, a blank line.
// The format in m_state carries over into the next paragraph.
void Parser::endParagraph()
{
    m_paragraphs->append(m_paragraph);
    m_paragraph.clear();
    m_endedWithMark = true;
}

} // namespace

bool QRVRTFReader::read(const QByteArray &data)
{
    m_paragraphs.clear();
    m_endsWithParagraphMark = false;
    if (!data.trimmed().startsWith("{\\rtf"))
        return false;
    // Kept in a variable because the parser only holds a reference to it.
    const QByteArray text = data.trimmed();
    m_defaultTabTwips = 720;
    Parser parser(text, &m_paragraphs, &m_defaultTabTwips);
    m_endsWithParagraphMark = parser.run();
    return true;
}

QString QRVRTFReader::plainText() const
{
    QString text;
    for (qsizetype index = 0; index < m_paragraphs.size(); ++index) {
        for (const Run &run : m_paragraphs.at(index))
            text += run.text;
        // "a\par b" gives "a", a line feed and "b"; a final \par adds one more line feed.
        if (index + 1 < m_paragraphs.size() || m_endsWithParagraphMark)
            text += QLatin1Char('\n');
    }
    text.replace(QChar(QChar::LineSeparator), QLatin1Char('\n'));
    return text;
}

void QRVRTFReader::fillDocument(QTextDocument *document) const
{
    document->clear();
    QTextOption option = document->defaultTextOption();
    // Points to the pixels of a screen of the usual 96 dots per inch.
    option.setTabStopDistance(defaultTabStopPoints() * 96.0 / 72.0);
    document->setDefaultTextOption(option);
    QTextCursor cursor(document);
    for (qsizetype index = 0; index < m_paragraphs.size(); ++index) {
        // A cleared document already has one empty block, which takes the first paragraph.
        if (index > 0)
            cursor.insertBlock();
        for (const Run &run : m_paragraphs.at(index)) {
            QTextCharFormat format;
            format.setFontWeight(run.bold ? QFont::Bold : QFont::Normal);
            format.setFontItalic(run.italic);
            format.setFontUnderline(run.underline);
            if (run.pointSize > 0.0)
                format.setFontPointSize(run.pointSize);
            cursor.insertText(run.text, format);
        }
    }
}

// A valid document without text gives an empty string too; ok tells the two cases apart.
QString QRVRTFReader::plainTextOfData(const QByteArray &data, bool *ok)
{
    QRVRTFReader reader;
    const bool read = reader.read(data);
    if (ok)
        *ok = read;
    return read ? reader.plainText() : QString();
}
