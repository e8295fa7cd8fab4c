#pragma once

#include <QByteArray>

#include <functional>

#include <sys/wait.h>
#include <unistd.h>

// Runs work in a child made by fork and gives back the bytes it returned there, once the child
// has ended; empty when no child could be made. The child does nothing else (it ends at once,
// without running this process's exit handlers).
inline QByteArray bytesOfForkedChild(const std::function<QByteArray()> &work)
{
    int answer[2];
    if (::pipe(answer) != 0)
        return QByteArray();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(answer[0]);
        const QByteArray bytes = work();
        qsizetype written = 0;
        while (written < bytes.size()) {
            const ssize_t count = ::write(answer[1], bytes.constData() + written, size_t(bytes.size() - written));
            if (count <= 0)
                ::_exit(1);
            written += count;
        }
        ::_exit(0);
    }
    ::close(answer[1]);
    QByteArray bytes;
    char room[256];
    for (ssize_t count = 0; child > 0 && (count = ::read(answer[0], room, sizeof room)) > 0;)
        bytes.append(room, count);
    ::close(answer[0]);
    if (child > 0)
        ::waitpid(child, nullptr, 0);
    return bytes;
}
