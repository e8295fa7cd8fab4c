/*
 * Marks a folder for fanotify permission events, which leave the opener blocked in the kernel
 * until a reply is written. waitForHeldOpening() reads the events, lets other processes through
 * and keeps the descriptors of the chosen one's; open() answers those and closes the listener.
 * After that the gate is spent, as nothing marks the folder again.
 */
#include "support/FolderOpenGate.h"

#include <QElapsedTimer>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <unistd.h>

namespace {

void answer(int gate, int event, unsigned int response)
{
    // The kernel finds the waiting opener by the event's descriptor, so the reply goes out before
    // that is closed.
    const fanotify_response reply{event, response};
    (void)::write(gate, &reply, sizeof reply);
    ::close(event);
}

} // namespace

FolderOpenGate::FolderOpenGate(const QString &folder, pid_t process)
    : m_process(process)
{
    m_descriptor = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_CLOEXEC);
    if (m_descriptor < 0) {
        m_problem = QStringLiteral("fanotify: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    // Without FAN_ONDIR the opening of a directory raises no event.
    if (::fanotify_mark(m_descriptor, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_ONDIR, AT_FDCWD,
                        QFile::encodeName(folder).constData())
        != 0) {
        m_problem = QStringLiteral("fanotify on %1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
        ::close(m_descriptor);
        m_descriptor = -1;
    }
}

FolderOpenGate::~FolderOpenGate()
{
    open();
}

bool FolderOpenGate::isValid(QString *problem) const
{
    *problem = m_problem;
    return m_descriptor >= 0;
}

bool FolderOpenGate::waitForHeldOpening(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (m_descriptor >= 0 && m_held.empty()) {
        // Events of other processes do not restart the timeout: of 20000 ms with 5000 gone, the
        // next poll waits at most 15000.
        const qint64 left = timeoutMs - timer.elapsed();
        if (left <= 0)
            return false;
        pollfd ready{m_descriptor, POLLIN, 0};
        if (::poll(&ready, 1, int(left)) <= 0)
            continue;
        alignas(fanotify_event_metadata) char buffer[4096];
        const ssize_t length = ::read(m_descriptor, buffer, sizeof buffer);
        if (length <= 0)
            continue;
        auto *event = reinterpret_cast<fanotify_event_metadata *>(buffer);
        // One read can return several events, and each opener stays blocked until its own is
        // answered, so the whole buffer is walked.
        for (ssize_t rest = length; FAN_EVENT_OK(event, rest); event = FAN_EVENT_NEXT(event, rest)) {
            // An event without a descriptor, such as a queue overflow, has no opener to answer.
            if (event->fd < 0)
                continue;
            if (event->pid == m_process && (event->mask & FAN_OPEN_PERM))
                m_held.push_back(event->fd);
            else
                answer(m_descriptor, event->fd, FAN_ALLOW);
        }
    }
    return !m_held.empty();
}

void FolderOpenGate::open()
{
    for (const int event : m_held)
        answer(m_descriptor, event, FAN_ALLOW);
    m_held.clear();
    // Without a listener the kernel asks no more.
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    m_descriptor = -1;
}
