/*
 * The scanner walks one text with a single position that moves forward as tokens are read. scanKey
 * reads a pair and calls scanGroup when the value is "{"; scanGroup calls scanKey or scanRecord
 * until the group's "}", so nested groups are read by recursion. The const look-ahead methods work
 * on a copy of the position. A scanKey or scanRecord that fails puts the position back to where it
 * began.
 */
#include "app/QRVLaunchControlPrintScanner.h"

#include <QRegularExpression>
#include <QVariantList>
#include <QVariantMap>

QRVLaunchControlPrintScanner::QRVLaunchControlPrintScanner(const QString &text, int maximumDepth)
    : m_text(text)
    , m_maximumDepth(maximumDepth)
{
}

void QRVLaunchControlPrintScanner::skipWhiteSpace(const QString &text, qsizetype *position)
{
    while (*position < text.size() && text.at(*position).isSpace())
        ++*position;
}

void QRVLaunchControlPrintScanner::skipWhiteSpace()
{
    skipWhiteSpace(m_text, &m_position);
}

bool QRVLaunchControlPrintScanner::isAtEnd() const
{
    qsizetype position = m_position;
    skipWhiteSpace(m_text, &position);
    return position >= m_text.size();
}

bool QRVLaunchControlPrintScanner::isNextLineInScanner(bool *keyValuePair, int *columnCount) const
{
    qsizetype position = m_position;
    skipWhiteSpace(m_text, &position);
    if (position >= m_text.size())
        return false;
    qsizetype end = m_text.indexOf(QLatin1Char('\n'), position);
    if (end < 0)
        end = m_text.size();
    const QString line = m_text.mid(position, end - position);
    *keyValuePair = line.contains(QLatin1Char('='));
    *columnCount = *keyValuePair ? 0 : int(line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts).size());
    return true;
}

bool QRVLaunchControlPrintScanner::isEndOfGroupInScanner() const
{
    qsizetype position = m_position;
    skipWhiteSpace(m_text, &position);
    if (position >= m_text.size() || m_text.at(position) != QLatin1Char('}'))
        return false;
    // A "}" counts as the end only as a word of its own, so a word such as "}x" inside a record
    // does not close the group.
    return position + 1 >= m_text.size() || m_text.at(position + 1).isSpace();
}

QString QRVLaunchControlPrintScanner::nextWord()
{
    skipWhiteSpace();
    const qsizetype start = m_position;
    while (m_position < m_text.size() && !m_text.at(m_position).isSpace())
        ++m_position;
    return m_text.mid(start, m_position - start);
}

bool QRVLaunchControlPrintScanner::scanKey(QString *key, QVariant *value)
{
    if (isEndOfGroupInScanner())
        return false;
    const qsizetype start = m_position;
    // White space goes first, so that the line end found next belongs to the pair's line and not
    // to the rest of the line before it.
    skipWhiteSpace();
    qsizetype lineEnd = m_text.indexOf(QLatin1Char('\n'), m_position);
    if (lineEnd < 0)
        lineEnd = m_text.size();
    const qsizetype equals = m_text.indexOf(QLatin1Char('='), m_position);
    // An "=" beyond the line end belongs to a later line, so this line is no pair.
    if (equals < 0 || equals > lineEnd) {
        m_position = start;
        return false;
    }
    // The first "=" splits the line: "a = b = c" gives the key "a" and the value "b = c".
    const QString scannedKey = m_text.mid(m_position, equals - m_position).trimmed();
    const QString scannedValue = m_text.mid(equals + 1, lineEnd - equals - 1).trimmed();
    m_position = lineEnd;
    skipWhiteSpace();
    if (scannedValue == QLatin1String("{")) {
        QVariant group;
        if (!scanGroup(&group)) {
            m_position = start;
            return false;
        }
        *key = scannedKey;
        *value = group;
        return true;
    }
    // A line such as "key =" is refused; inside a group this ends the pair loop before "}" and so
    // fails the whole group.
    if (scannedKey.isEmpty() || scannedValue.isEmpty()) {
        m_position = start;
        return false;
    }
    *key = scannedKey;
    *value = scannedValue;
    return true;
}

bool QRVLaunchControlPrintScanner::scanGroup(QVariant *value)
{
    if (m_depth >= m_maximumDepth)
        return false;
    ++m_depth;
    bool keyValuePair = false;
    int columnCount = 0;
    // The group's first line decides how all of it is read, and for records also how many words
    // each has. An empty group has "}" as its first line and becomes an empty list.
    const bool hasLine = isNextLineInScanner(&keyValuePair, &columnCount);
    if (hasLine && keyValuePair) {
        QVariantMap pairs;
        QString key;
        QVariant pairValue;
        while (scanKey(&key, &pairValue))
            pairs.insert(key, pairValue);
        *value = pairs;
    } else {
        QVariantList records;
        QStringList record;
        while (scanRecord(&record, columnCount))
            records.append(record);
        *value = records;
    }
    // The depth is lowered before the check for "}", so it is balanced on both ways out.
    --m_depth;
    if (!isEndOfGroupInScanner())
        return false;
    nextWord(); // the "}"
    return true;
}

bool QRVLaunchControlPrintScanner::scanRecord(QStringList *record, int withColumnCount)
{
    if (withColumnCount <= 0 || isEndOfGroupInScanner())
        return false;
    const qsizetype start = m_position;
    QStringList words;
    while (words.size() < withColumnCount) {
        if (isEndOfGroupInScanner())
            break;
        const QString word = nextWord();
        if (word.isEmpty())
            break;
        words.append(word);
    }
    // A short record is given back. With three columns and four words, the fourth stays unread,
    // and scanGroup then fails because it does not stand at "}".
    if (words.size() != withColumnCount) {
        m_position = start;
        return false;
    }
    *record = words;
    return true;
}
