#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

// Reads the text that "launchctl print" writes: lines "key = value", groups "key = {" ... "}"
// holding either such lines or records of words, nested. White space and line breaks between
// tokens are skipped.
class QRVLaunchControlPrintScanner
{
public:
    explicit QRVLaunchControlPrintScanner(const QString &text, int maximumDepth);

    // Looks at the next non-empty line without consuming it: a key-value line when it holds "=",
    // otherwise a record line of *columnCount words. False when no line is left.
    bool isNextLineInScanner(bool *keyValuePair, int *columnCount) const;
    // True when the next token is "}" (not consumed).
    bool isEndOfGroupInScanner() const;
    // One "key = value" line, or a group with its contents; on failure the scanner is back where
    // the pair began.
    bool scanKey(QString *key, QVariant *value);
    // count words, taken across line breaks; false for count 0 or at "}".
    bool scanRecord(QStringList *record, int withColumnCount);

    bool isAtEnd() const;

private:
    void skipWhiteSpace();
    static void skipWhiteSpace(const QString &text, qsizetype *position);
    QString nextWord();
    bool scanGroup(QVariant *value);

    QString m_text;
    qsizetype m_position = 0;
    int m_depth = 0;
    int m_maximumDepth = 0;
};
