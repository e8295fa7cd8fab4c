#pragma once

#include <QString>

#include <functional>

// The formatter of text fields and table cells whose text goes into a configuration file: it
// refuses typed or pasted text holding a character of its invalid set (the field keeps what it
// had), and may show its texts in upper case.
//
// Whatever the set, a line break or a NUL is never accepted: both files are written as root and
// read line by line, so such a character would add a line of its own making to a root-owned file
// (or cut one short).
class QRVRestrictedCharSetFormatter
{
public:
    using CharacterSet = std::function<bool(char32_t)>;

    // Only the capital letters A to Z are valid.
    QRVRestrictedCharSetFormatter();

    // Space, tab and the other horizontal blanks.
    static CharacterSet whitespaceCharacterSet();
    // The characters that end or cut a line: line feed, carriage return, vertical tab, form feed,
    // the next-line, line and paragraph separators, and NUL.
    static bool isLineBreakOrNUL(char32_t character);

    const CharacterSet &invalidKeyCharacterSet() const { return m_invalidKeyCharacterSet; }
    void setInvalidKeyCharacterSet(CharacterSet set) { m_invalidKeyCharacterSet = std::move(set); }
    bool enforcesUpperCase() const { return m_enforcesUpperCase; }
    void setEnforcesUpperCase(bool enforces) { m_enforcesUpperCase = enforces; }

    // Every character but those of the text becomes invalid; the text must not be empty.
    void setValidCharacterSetUsingString(const QString &text);

    // The object value of a text is the text itself. Only a text holding a line break or a NUL
    // has none (with the reason in errorDescription).
    bool getObjectValue(QString *objectValue, const QString &forString, QString *errorDescription = nullptr) const;
    // The shown text; upper case when enforced.
    QString stringForObjectValue(const QString &objectValue) const;
    // Whether an edit may stand. The typed text is what lies in the proposed string between the
    // place of the selection before the edit and the place of the proposed selection; an edit that
    // typed nothing (a deletion) always stands, one that typed an invalid character never does.
    // No error text is ever given: a refused keystroke is simply not taken.
    bool isPartialStringValid(const QString &partialString, qsizetype proposedSelectionLocation,
                              const QString &originalString, qsizetype originalSelectionLocation) const;

    // Whether a text holds a character of the invalid set, or a line break or NUL.
    bool containsInvalidCharacter(const QString &text) const;

private:
    CharacterSet m_invalidKeyCharacterSet;
    bool m_enforcesUpperCase = false;
};
