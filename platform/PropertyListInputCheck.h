#pragma once

#include <QByteArray>
#include <QString>

// Screens property-list bytes before libplist 2.2 parses them. That version of the library
// recurses without a limit (deeply nested XML or binary containers overflow the stack while it
// parses or frees them), expands a binary object that is referenced many times into as many
// copies (a small file can ask for billions of nodes), and aborts on an assertion for a binary
// dictionary key with a NUL character. It also cuts strings short at a NUL, so a string that holds
// one would come back as another string. Files from outside must not be able to do any of that to
// us, so what could is refused here with a reason.
class PropertyListInputCheck
{
public:
    // What a list may expand to once parsed. Both budgets count a shared object as often as it is
    // referenced, since that is how often the parser builds it.
    struct Limits
    {
        int maximumDepth = 256;
        // Nodes of the tree; negative: nodeLimit() of the input's size.
        qint64 maximumNodes = -1;
        // Bytes of all strings and data together; negative: expandedSizeLimit() of the input's size.
        qint64 maximumExpandedSize = -1;
    };

    // Nesting deeper than the limit, more nodes or string and data bytes than the limits once shared
    // objects are expanded, or a string holding NUL, is refused.
    static bool isSafeToParse(const QByteArray &data, const Limits &limits, QString *reason);

    // The node budget for a binary list of this size: a list written without sharing containers,
    // as every writer does, holds at most about one node per byte.
    static qint64 nodeLimit(qsizetype size) { return qMin<qint64>(16 * qint64(size) + 4096, 4 * 1024 * 1024); }
    // The string and data budget of a file of this size: writers share equal strings, so a file
    // may expand some, never by orders of magnitude.
    static qint64 expandedSizeLimit(qsizetype size) { return qMin<qint64>(64 * qint64(size) + (1 << 20), qint64(1) << 30); }
};
