#pragma once

#include <QString>

#include <optional>

// The find pasteboard: the one search text that every find command of the process shares, so
// that the text searched for in one window is the text Find Next uses in another. The desktop
// keeps no such buffer on Linux (only the clipboard and the X selection, which belong to copy and
// paste), so the process keeps its own.
//
// Whoever writes the text declares itself the owner; the change count grows with every write, so
// that a reader can tell a newer text from the one it wrote itself.
//
// Main thread only.
class FindPasteboard
{
public:
    static FindPasteboard &findPasteboard();

    // Replaces the contents with the string, owned by owner; returns the new change count.
    qint64 setString(const QString &string, const void *owner = nullptr);
    // Empties the pasteboard (no string on offer); returns the new change count.
    qint64 clearContents();

    // The string on offer; nothing when the pasteboard holds none.
    std::optional<QString> string() const { return m_string; }
    const void *owner() const { return m_owner; }
    qint64 changeCount() const { return m_changeCount; }

private:
    FindPasteboard() = default;

    std::optional<QString> m_string;
    const void *m_owner = nullptr;
    qint64 m_changeCount = 0;
};
