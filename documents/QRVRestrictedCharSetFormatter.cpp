/*
 * Checks text at two moments. While the user edits, only the newly typed stretch is tested,
 * against both the invalid set and the fixed line-break rule; when the text is turned into a
 * value, the line-break rule alone applies. The invalid set is a predicate over whole code points,
 * and the constructor installs one, so a new formatter is usable at once.
 */
#include "documents/QRVRestrictedCharSetFormatter.h"

#include "platform/StringTable.h"

#include <QChar>
#include <QSet>

QRVRestrictedCharSetFormatter::QRVRestrictedCharSetFormatter()
{
    setValidCharacterSetUsingString(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ"));
}

QRVRestrictedCharSetFormatter::CharacterSet QRVRestrictedCharSetFormatter::whitespaceCharacterSet()
{
    // The no-break space U+00A0 is in the separator category too, so it counts as a blank here.
    return [](char32_t character) {
        // The blanks of a line: tab and the space separators, not the characters that end it.
        return character == U'\t' || QChar::category(character) == QChar::Separator_Space;
    };
}

bool QRVRestrictedCharSetFormatter::isLineBreakOrNUL(char32_t character)
{
    switch (character) {
    case U'\0':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U'\u0085':
    case U'\u2028':
    case U'\u2029':
        return true;
    default:
        return false;
    }
}

void QRVRestrictedCharSetFormatter::setValidCharacterSetUsingString(const QString &text)
{
    Q_ASSERT_X(!text.isEmpty(), "QRVRestrictedCharSetFormatter", "character set must not be empty");
    QSet<char32_t> valid;
    for (const char32_t character : text.toUcs4())
        valid.insert(character);
    // The set is captured by value, since the predicate outlives this call.
    m_invalidKeyCharacterSet = [valid](char32_t character) { return !valid.contains(character); };
}

bool QRVRestrictedCharSetFormatter::containsInvalidCharacter(const QString &text) const
{
    for (const char32_t character : text.toUcs4()) {
        // The predicate may be an empty function, and calling that would throw; without one, only
        // line breaks and NUL are refused.
        if (isLineBreakOrNUL(character) || (m_invalidKeyCharacterSet && m_invalidKeyCharacterSet(character)))
            return true;
    }
    return false;
}

bool QRVRestrictedCharSetFormatter::getObjectValue(QString *objectValue, const QString &forString,
                                                   QString *errorDescription) const
{
    for (const char32_t character : forString.toUcs4()) {
        if (isLineBreakOrNUL(character)) {
            if (errorDescription)
                *errorDescription = StringTable::localizedString("The text must not contain line breaks.");
            return false;
        }
    }
    // The output is written on success only, and the error text on failure only; either pointer
    // may be null.
    if (objectValue)
        *objectValue = forString;
    return true;
}

QString QRVRestrictedCharSetFormatter::stringForObjectValue(const QString &objectValue) const
{
    // Only the shown text changes; the object value keeps its case.
    return m_enforcesUpperCase ? objectValue.toUpper() : objectValue;
}

bool QRVRestrictedCharSetFormatter::isPartialStringValid(const QString &partialString, qsizetype proposedSelectionLocation,
                                                         const QString &, qsizetype originalSelectionLocation) const
{
    if (proposedSelectionLocation <= originalSelectionLocation)
        return true;
    // Both ends are clamped to the string before the cut. With B and C selected in "ABCD", typing
    // x proposes "AxD" with the selection moving from 1 to 2, so just "x" is tested. Characters
    // outside that stretch do not block the edit.
    const qsizetype start = qBound<qsizetype>(0, originalSelectionLocation, partialString.size());
    const qsizetype end = qBound<qsizetype>(start, proposedSelectionLocation, partialString.size());
    return !containsInvalidCharacter(partialString.mid(start, end - start));
}
