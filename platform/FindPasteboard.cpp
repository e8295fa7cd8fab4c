/*
 * Keeps one string and its owner in a process-wide object; setting and clearing both advance the
 * same change count.
 */
#include "platform/FindPasteboard.h"

FindPasteboard &FindPasteboard::findPasteboard()
{
    static FindPasteboard pasteboard;
    return pasteboard;
}

qint64 FindPasteboard::setString(const QString &string, const void *owner)
{
    m_string = string;
    m_owner = owner;
    return ++m_changeCount;
}

qint64 FindPasteboard::clearContents()
{
    m_string.reset();
    m_owner = nullptr;
    return ++m_changeCount;
}
