#include "model/NFSExportsLineScanner.h"

void NFSExportsLineScanner::skipWhiteSpace()
{
    char16_t unit = 0;
    while (getChar(&unit)) {
        if (!isWhiteSpace(unit)) {
            ungetChar();
            return;
        }
    }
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

    // Runs without a backslash are taken whole, so a plain path costs one copy.
    QString element;
    qsizetype runStart = m_position;
    while (getChar(&unit)) {
        if (unit == u'\\') {
            element.append(m_line.sliced(runStart, m_position - 1 - runStart));
            // A backslash at the end of the line escapes nothing and is dropped.
            if (!getChar(&unit)) {
                runStart = m_position;
                break;
            }
            runStart = m_position - 1;
        } else if ((delimiter && unit == delimiter) || isWhiteSpace(unit)) {
            element.append(m_line.sliced(runStart, m_position - 1 - runStart));
            runStart = -1;
            if (!delimiter || unit != delimiter)
                ungetChar();
            break;
        }
    }
    if (runStart >= 0)
        element.append(m_line.sliced(runStart, m_position - runStart));
    // An empty element is still a path that was there.
    *path = element.isNull() ? QStringView(u"").toString() : element;
    return true;
}

bool NFSExportsLineScanner::getToken(QString *token)
{
    QStringView view;
    if (!getToken(&view))
        return false;
    *token = view.toString();
    return true;
}

bool NFSExportsLineScanner::getToken(QStringView *token)
{
    skipWhiteSpace();
    if (isAtEnd())
        return false;
    const qsizetype start = m_position;
    char16_t unit = 0;
    while (getChar(&unit)) {
        if (unit == u'=')
            break;
        if (isWhiteSpace(unit)) {
            ungetChar();
            break;
        }
    }
    *token = m_line.sliced(start, m_position - start);
    return true;
}

bool NFSExportsLineScanner::getColonSeparatedList(ColonSeparatedList *list)
{
    QStringView token;
    if (!getToken(&token))
        return false;
    list->clear();
    for (qsizetype start = 0;;) {
        const qsizetype colon = token.indexOf(u':', start);
        list->append(token.sliced(start, (colon < 0 ? token.size() : colon) - start));
        if (colon < 0)
            return true;
        start = colon + 1;
    }
}
