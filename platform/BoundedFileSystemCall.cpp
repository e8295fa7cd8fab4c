#include "platform/BoundedFileSystemCall.h"

#include <QHash>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

struct BoundedFileSystemCall::Registry
{
    // One mutex for the hung locations and for every call's end, so that a call that ends just as
    // its caller gives up on it never leaves its location marked hung.
    std::mutex mutex;
    std::condition_variable ended;
    // Each location with the number of its calls that hung and are still running.
    QHash<QByteArray, int> hung;
};

namespace {

struct CallState
{
    bool finished = false;
    bool gaveUp = false;
};

} // namespace

BoundedFileSystemCall::BoundedFileSystemCall(std::chrono::milliseconds limit)
    : m_limit(limit)
    , m_registry(std::make_shared<Registry>())
{
}

BoundedFileSystemCall::~BoundedFileSystemCall() = default;

BoundedFileSystemCall &BoundedFileSystemCall::shared()
{
    static BoundedFileSystemCall calls(std::chrono::seconds(2));
    return calls;
}

bool BoundedFileSystemCall::isHung(const QByteArray &location) const
{
    std::lock_guard lock(m_registry->mutex);
    return m_registry->hung.contains(location);
}

bool BoundedFileSystemCall::runDetached(const QByteArray &location, std::function<void()> work)
{
    const std::shared_ptr<Registry> registry = m_registry;
    auto state = std::make_shared<CallState>();
    {
        std::lock_guard lock(registry->mutex);
        if (registry->hung.contains(location))
            return false;
    }
    try {
        std::thread([registry, state, location, work = std::move(work)] {
            // A call that throws (out of memory) has no answer; it must not end the process.
            try {
                work();
            } catch (...) {
            }
            std::lock_guard lock(registry->mutex);
            state->finished = true;
            if (state->gaveUp) {
                auto found = registry->hung.find(location);
                if (found != registry->hung.end() && --found.value() <= 0)
                    registry->hung.erase(found);
            }
            registry->ended.notify_all();
        }).detach();
    } catch (const std::system_error &) {
        return false;
    }
    std::unique_lock lock(registry->mutex);
    if (registry->ended.wait_for(lock, m_limit, [&] { return state->finished; }))
        return true;
    state->gaveUp = true;
    ++registry->hung[location];
    return false;
}
