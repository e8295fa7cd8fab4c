#pragma once

#include "platform/Log.h"

#include <QString>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

// Bounds the lines one source writes to a log, such as the refusals of one client's requests,
// which the client could otherwise make as fast as it likes: in each interval the first `burst`
// lines are written and the others only counted. The count is told in a line of its own, at the
// highest level of the lines left out ("<n> more lines about <subject> were left out."), just
// before the next line that is written, or on flush(). May be called from any thread.
class LogThrottle
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr int DefaultBurst = 10;
    static constexpr std::chrono::milliseconds DefaultInterval{1000};

    // subject names the lines in the count's line; the log must outlive the throttle.
    LogThrottle(const Log &log, QString subject, int burst = DefaultBurst,
                std::chrono::milliseconds interval = DefaultInterval, Clock clock = {});

    void write(LogLevel level, const QString &message);
    void error(const QString &message) { write(LogLevel::Error, message); }
    // Tells of the lines left out since the last one written, if any: for a source that ends.
    void flush();

private:
    // With m_mutex held.
    void tellLeftOut();

    const Log &m_log;
    const QString m_subject;
    const int m_burst;
    const std::chrono::milliseconds m_interval;
    const Clock m_clock;
    std::mutex m_mutex;
    std::optional<std::chrono::steady_clock::time_point> m_intervalStart;
    int m_writtenInInterval = 0;
    qint64 m_leftOut = 0;
    LogLevel m_leftOutLevel = LogLevel::Debug;
};
