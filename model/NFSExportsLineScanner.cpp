#include "model/NFSExportsLineScanner.h"

#include "platform/Utf16Search.h"

void NFSExportsLineScanner::skipWhiteSpace()
{
    const char16_t *const text = m_line.utf16();
    const qsizetype size = m_line.size();
    qsizetype position = m_position;
    while (position < size && isWhiteSpace(text[position]))
        ++position;
    m_position = position;
}

bool NFSExportsLineScanner::getPath(QString *path)
{
    skipWhiteSpace();
    char16_t unit = 0;
    if (!getChar(&unit))
        return false;
    char16_t delimiter = 0;
    if (unit == u'"' || unit == u'\'')
        delimiter = unit;
    else
        ungetChar();

    // Runs without a backslash are taken whole, so a plain path costs one copy. The units are
    // read straight from the line: every line of a long file passes through here.
    const char16_t *const text = m_line.utf16();
    const qsizetype size = m_line.size();
    qsizetype position = m_position;
    // An element of one run, as most are, is copied once at its size; the runs of an element with
    // escapes are joined in a buffer first, so that it too is copied once.
    QStringView firstRun;
    qsizetype runs = 0;
    QVarLengthArray<char16_t, 256> joined;
    const auto take = [&](QStringView run) {
        if (runs++ == 0) {
            firstRun = run;
            return;
        }
        if (runs == 2)
            joined.append(firstRun.utf16(), firstRun.size());
        joined.append(run.utf16(), run.size());
    };
    qsizetype runStart = position;
    while (position < size) {
        // Every unit that can end the element or escape one lies below "(" or is the backslash;
        // the units between them are passed over several at a time.
        position += Utf16Search::indexOfUnitBelowOr(m_line.sliced(position), u'(', u'\\', u'\\');
        if (position >= size)
            break;
        unit = text[position++];
        if (unit == u'\\') {
            take(m_line.sliced(runStart, position - 1 - runStart));
            // A backslash at the end of the line escapes nothing and is dropped.
            if (position >= size) {
                runStart = position;
                break;
            }
            // The escaped unit begins the next run.
            runStart = position++;
            continue;
        }
        // Both quotes lie above the blanks, so a unit above them can only end the element as its
        // closing quote (never when there is no delimiter, which is 0).
        if (unit <= u' ' ? isWhiteSpace(unit) : unit == delimiter) {
            take(m_line.sliced(runStart, position - 1 - runStart));
            runStart = -1;
            // The blank is left for the next element; the closing quote is not.
            if (unit != delimiter)
                --position;
            break;
        }
    }
    m_position = position;
    if (runStart >= 0)
        take(m_line.sliced(runStart, position - runStart));
    const QStringView element = runs > 1 ? QStringView(joined.constData(), joined.size()) : firstRun;
    // An empty element is still a path that was there.
    *path = element.isEmpty() ? QStringView(u"").toString() : element.toString();
    return true;
}

bool NFSExportsLineScanner::isPathBeginningWith(char16_t wanted) const
{
    // The first unit getPath would put into the element, found as it finds it.
    const char16_t *const text = m_line.utf16();
    const qsizetype size = m_line.size();
    qsizetype position = m_position;
    if (position >= size)
        return false;
    // A blank or the closing quote first would end an empty element, and the wanted unit is
    // neither.
    if (text[position] == u'"' || text[position] == u'\'')
        ++position;
    if (position >= size)
        return false;
    const char16_t unit = text[position];
    if (unit == u'\\')
        return position + 1 < size && text[position + 1] == wanted;
    return unit == wanted;
}

bool NFSExportsLineScanner::getToken(QStringView *token)
{
    skipWhiteSpace();
    if (isAtEnd())
        return false;
    const char16_t *const text = m_line.utf16();
    const qsizetype size = m_line.size();
    const qsizetype start = m_position;
    qsizetype position = start;
    while (position < size) {
        // An "=" ends the token and belongs to it, a blank ends it and is left unread; the units
        // between them are passed over eight or four at a time.
        position += Utf16Search::indexOfUnitBelowOr(m_line.sliced(position), u'!', u'=', u'=');
        if (position >= size)
            break;
        const char16_t unit = text[position];
        if (unit == u'=') {
            ++position;
            break;
        }
        if (isWhiteSpace(unit))
            break;
        // A control unit that is no blank belongs to the token.
        ++position;
    }
    m_position = position;
    *token = m_line.sliced(start, position - start);
    return true;
}

bool NFSExportsLineScanner::getColonSeparatedList(ColonSeparatedList *list)
{
    QStringView token;
    if (!getToken(&token))
        return false;
    list->clear();
    // Lists are a few short names or numbers, looked through unit by unit.
    const char16_t *const text = token.utf16();
    qsizetype start = 0;
    for (qsizetype index = 0; index < token.size(); ++index) {
        if (text[index] != u':')
            continue;
        list->append(token.sliced(start, index - start));
        start = index + 1;
    }
    list->append(token.sliced(start));
    return true;
}
