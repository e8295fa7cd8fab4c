#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVarLengthArray>

// Reads the elements of one exports line: path elements (with quotes and backslash escapes),
// tokens (ending at a blank, or right after their first "=") and colon-separated lists. It works
// on the line's UTF-16 units, so a character outside the Basic Multilingual Plane is two units
// that pass through unchanged. The line must outlive the scanner.
class NFSExportsLineScanner
{
public:
    explicit NFSExportsLineScanner(QStringView line)
        : m_line(line)
    { }

    // Tab, line feed, carriage return and space; vertical tab and form feed are not blanks.
    static bool isWhiteSpace(char16_t unit) { return unit == u'\t' || unit == u'\n' || unit == u'\r' || unit == u' '; }

    bool isAtEnd() const { return m_position >= m_line.size(); }
    // At the end NO; otherwise stores the next unit through unit when given and advances.
    bool getChar(char16_t *unit = nullptr)
    {
        if (isAtEnd())
            return false;
        if (unit)
            *unit = m_line[m_position].unicode();
        ++m_position;
        return true;
    }
    // Steps back one unit, never before the start of the line.
    void ungetChar()
    {
        if (m_position > 0)
            --m_position;
    }
    // Reads up to the next unit that is not a blank, which it leaves unread.
    void skipWhiteSpace();

    // A path element; NO when only blanks remain. An opening quote (single or double) is dropped
    // and its match ends the element; a backslash takes the next unit literally; a blank ends the
    // element, also inside quotes. The element may be empty ("" gives an empty path).
    bool getPath(QString *path);
    // Whether the path element that begins at the current position, which must be no blank,
    // begins with unit (after its opening quote, and taken literally after a backslash); reads
    // nothing. unit must be no blank, quote or backslash.
    bool isPathBeginningWith(char16_t unit) const;
    // A token, never empty, as a view into the line, so that the options need no copies of their
    // own; NO when only blanks remain. Quotes and backslashes are ordinary.
    bool getToken(QStringView *token);
    // One token split at every ":", empty elements kept, as views into the line; NO when only
    // blanks remain.
    using ColonSeparatedList = QVarLengthArray<QStringView, 8>;
    bool getColonSeparatedList(ColonSeparatedList *list);

    qsizetype currentPosition() const { return m_position; }
    void setCurrentPosition(qsizetype position) { m_position = position; }

private:
    QStringView m_line;
    qsizetype m_position = 0;
};
