#pragma once

#include <QByteArray>
#include <QString>

// Screens property-list bytes before libplist 2.2 parses them. That version of the library
// recurses without a limit (deeply nested XML or binary containers overflow the stack while it
// parses or frees them), expands a binary object that is referenced many times into as many
// copies (a small file can ask for billions of nodes), and aborts on an assertion for a binary
// dictionary key with a NUL character. Files from outside must not be able to do any of that to
// us, so what could is refused here with a reason.
class PropertyListInputCheck
{
public:
    // Nesting deeper than maximumDepth containers, or (binary) more than nodeLimit nodes once
    // shared objects are expanded, is refused.
    static bool isSafeToParse(const QByteArray &data, int maximumDepth, QString *reason);

    // The node budget for a binary list of this size: a list written without sharing containers,
    // as every writer does, holds at most about one node per byte.
    static qint64 nodeLimit(qsizetype size) { return qMin<qint64>(16 * qint64(size) + 4096, 4 * 1024 * 1024); }
};
