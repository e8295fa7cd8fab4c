#pragma once

#include <avahi-common/watch.h>

// Avahi's polling interface on the Qt event loop of the thread that makes it: descriptor watches
// become socket notifiers and time-outs single-shot timers, so that the client library's D-Bus
// traffic is read and written while the run loop turns, and its callbacks arrive on that thread
// like any other event. No thread of its own, no nested loop.
//
// Avahi may free a watch or a time-out from inside its own callback; the adapter defers the
// deletion until the callback has returned.
class AvahiQtPoll
{
public:
    AvahiQtPoll();
    ~AvahiQtPoll() = default;

    AvahiQtPoll(const AvahiQtPoll &) = delete;
    AvahiQtPoll &operator=(const AvahiQtPoll &) = delete;

    // What avahi_client_new() takes. Valid while the adapter lives; the client must be freed first.
    const AvahiPoll *poll() const { return &m_poll; }

private:
    AvahiPoll m_poll{};
};
