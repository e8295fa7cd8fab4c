/*
 * Implements Avahi's poll table with Qt notifiers and timers. The constructor fills the table with
 * the functions below; the library creates watches and time-outs through it, and Qt's signals
 * reach dispatchWatch() or fireTimeout(), which call back into the library. Two flags on each
 * object settle who deletes it: the free function when no callback is running, otherwise the
 * dispatcher once the callback returns.
 */
#include "foundation/AvahiQtPoll.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <limits>

#include <sys/time.h>

// The two types Avahi leaves to the poll implementation.
struct AvahiWatch
{
    int fd = -1;
    AvahiWatchEvent wanted = AvahiWatchEvent(0);
    // Set only while the callback runs; watchGetEvents() reports 0 at other times.
    AvahiWatchEvent happened = AvahiWatchEvent(0);
    AvahiWatchCallback callback = nullptr;
    void *userdata = nullptr;
    QSocketNotifier *reader = nullptr;
    QSocketNotifier *writer = nullptr;
    bool dispatching = false;
    bool freed = false;
};

struct AvahiTimeout
{
    QTimer *timer = nullptr;
    AvahiTimeoutCallback callback = nullptr;
    void *userdata = nullptr;
    bool dispatching = false;
    bool freed = false;
};

namespace {

void applyWantedEvents(AvahiWatch *watch)
{
    watch->reader->setEnabled(watch->wanted & (AVAHI_WATCH_IN | AVAHI_WATCH_HUP | AVAHI_WATCH_ERR));
    // A socket is writable most of the time, so a write notifier left enabled with nothing to send
    // would wake the loop again and again.
    watch->writer->setEnabled(watch->wanted & AVAHI_WATCH_OUT);
}

void dispatchWatch(AvahiWatch *watch, AvahiWatchEvent event)
{
    // A watch that wants only input ignores an output event, because the two flags share no bit.
    if (watch->freed || !(watch->wanted & event))
        return;
    watch->dispatching = true;
    watch->happened = event;
    watch->callback(watch, watch->fd, event, watch->userdata);
    watch->happened = AvahiWatchEvent(0);
    watch->dispatching = false;
    // watchFree() leaves the struct alive during the callback, which keeps the writes above valid.
    // It has already scheduled the notifiers' deletion, so only the struct remains.
    if (watch->freed)
        delete watch;
}

AvahiWatch *watchNew(const AvahiPoll *, int fd, AvahiWatchEvent event, AvahiWatchCallback callback, void *userdata)
{
    auto *watch = new AvahiWatch;
    watch->fd = fd;
    watch->wanted = event;
    watch->callback = callback;
    watch->userdata = userdata;
    watch->reader = new QSocketNotifier(fd, QSocketNotifier::Read);
    watch->writer = new QSocketNotifier(fd, QSocketNotifier::Write);
    // A hang-up or an error shows as readable; the library learns which when it reads.
    QObject::connect(watch->reader, &QSocketNotifier::activated, watch->reader,
                     [watch] { dispatchWatch(watch, AVAHI_WATCH_IN); });
    QObject::connect(watch->writer, &QSocketNotifier::activated, watch->writer,
                     [watch] { dispatchWatch(watch, AVAHI_WATCH_OUT); });
    // A new QSocketNotifier starts enabled, so the wanted events must be applied before the loop
    // turns.
    applyWantedEvents(watch);
    return watch;
}

void watchUpdate(AvahiWatch *watch, AvahiWatchEvent event)
{
    watch->wanted = event;
    applyWantedEvents(watch);
}

AvahiWatchEvent watchGetEvents(AvahiWatch *watch)
{
    return watch->happened;
}

void watchFree(AvahiWatch *watch)
{
    watch->freed = true;
    // With no callback on the stack, nothing uses the watch any more and all three objects can go
    // at once.
    if (!watch->dispatching) {
        delete watch->reader;
        delete watch->writer;
        delete watch;
        return;
    }
    // Freed from inside its own callback: a disabled notifier emits nothing more, and it is
    // deleted once the loop has left its signal.
    watch->reader->setEnabled(false);
    watch->writer->setEnabled(false);
    watch->reader->deleteLater();
    watch->writer->deleteLater();
}

// Avahi gives absolute times of the wall clock (gettimeofday); the timer wants an interval.
void armTimeout(AvahiTimeout *timeout, const timeval *when)
{
    // Without a time the time-out stays allocated but disarmed until an update gives it one.
    if (!when) {
        timeout->timer->stop();
        return;
    }
    timeval now{};
    ::gettimeofday(&now, nullptr);
    // The microsecond part may be negative and still adds up: from 98 s 700000 µs to 100 s 200000
    // µs is 2 * 1000 - 500 = 1500 ms.
    const qint64 remainingMs = (qint64(when->tv_sec) - now.tv_sec) * 1000 + (qint64(when->tv_usec) - now.tv_usec) / 1000;
    // A time already past becomes 0 and fires on the next turn of the loop; a very distant one is
    // capped to what int holds. Starting a running timer restarts it, which is how an update moves
    // the deadline.
    timeout->timer->start(int(std::clamp<qint64>(remainingMs, 0, std::numeric_limits<int>::max())));
}

void fireTimeout(AvahiTimeout *timeout)
{
    if (timeout->freed)
        return;
    timeout->dispatching = true;
    // The callback may re-arm this time-out or free it, so the freed flag is read again
    // afterwards.
    timeout->callback(timeout, timeout->userdata);
    timeout->dispatching = false;
    if (timeout->freed)
        delete timeout;
}

AvahiTimeout *timeoutNew(const AvahiPoll *, const timeval *when, AvahiTimeoutCallback callback, void *userdata)
{
    auto *timeout = new AvahiTimeout;
    timeout->callback = callback;
    timeout->userdata = userdata;
    timeout->timer = new QTimer;
    timeout->timer->setSingleShot(true);
    timeout->timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timeout->timer, &QTimer::timeout, timeout->timer, [timeout] { fireTimeout(timeout); });
    armTimeout(timeout, when);
    return timeout;
}

void timeoutUpdate(AvahiTimeout *timeout, const timeval *when)
{
    armTimeout(timeout, when);
}

void timeoutFree(AvahiTimeout *timeout)
{
    timeout->freed = true;
    if (!timeout->dispatching) {
        delete timeout->timer;
        delete timeout;
        return;
    }
    // The timer is still emitting its signal here, so its deletion waits for the loop, and
    // fireTimeout() deletes the struct.
    timeout->timer->stop();
    timeout->timer->deleteLater();
}

} // namespace

AvahiQtPoll::AvahiQtPoll()
{
    // The table holds this object's address, which a copy would carry over unchanged.
    m_poll.userdata = this;
    m_poll.watch_new = watchNew;
    m_poll.watch_update = watchUpdate;
    m_poll.watch_get_events = watchGetEvents;
    m_poll.watch_free = watchFree;
    m_poll.timeout_new = timeoutNew;
    m_poll.timeout_update = timeoutUpdate;
    m_poll.timeout_free = timeoutFree;
}
