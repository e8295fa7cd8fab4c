#pragma once

#include "platform/Error.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

// Hands one reply of the helper from the connection's thread to the main thread that waits for
// it, as the waiting calls of the delegate do. Shared with the reply, which may still come after
// the waiter gave up; only the first result counts.
class QRVReplyHandOver
{
public:
    void finish(const Error &error)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_result)
                return;
            m_result = error;
        }
        m_arrived.notify_all();
    }

    bool hasArrived()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_result.has_value();
    }

    // The result, once it arrived within the time; none otherwise.
    std::optional<Error> waitFor(std::chrono::milliseconds time)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_arrived.wait_for(lock, time, [this] { return m_result.has_value(); });
        return m_result;
    }

    Error wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_arrived.wait(lock, [this] { return m_result.has_value(); });
        return *m_result;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::optional<Error> m_result;
};
