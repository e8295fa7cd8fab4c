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

    QString element;
    element.reserve(m_line.size() - m_position);
    while (getChar(&unit)) {
        if (unit == u'\\') {
            // A backslash at the end of the line escapes nothing and is dropped.
            if (!getChar(&unit))
                break;
            element.append(QChar(unit));
        } else if (delimiter && unit == delimiter) {
            break;
        } else if (isWhiteSpace(unit)) {
            ungetChar();
            break;
        } else {
            element.append(QChar(unit));
        }
    }
    *path = element;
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

bool NFSExportsLineScanner::getColonSeparatedList(QStringList *list)
{
    QString token;
    if (!getToken(&token))
        return false;
    *list = token.split(u':');
    return true;
}
