/*
 * Passes the first lines of each interval to the log and counts the rest, telling the count before
 * the next line that passes or on flush; one mutex guards the counting state.
 */
#include "platform/LogThrottle.h"

#include <algorithm>

LogThrottle::LogThrottle(const Log &log, QString subject, int burst, std::chrono::milliseconds interval, Clock clock)
    : m_log(log)
    , m_subject(std::move(subject))
    , m_burst(std::max(burst, 1))
    , m_interval(interval)
    , m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); }))
{
}

void LogThrottle::write(LogLevel level, const QString &message)
{
    const auto now = m_clock();
    // Written under the lock, so that the count comes just before the line it precedes.
    std::lock_guard lock(m_mutex);
    // An interval starts with a line, not on a fixed grid: at 1000 ms, one begun at 0 still holds
    // a line at 999, and a line at 1000 begins the next.
    if (!m_intervalStart || now - *m_intervalStart >= m_interval) {
        m_intervalStart = now;
        m_writtenInInterval = 0;
    }
    if (m_writtenInInterval >= m_burst) {
        ++m_leftOut;
        m_leftOutLevel = std::max(m_leftOutLevel, level);
        return;
    }
    ++m_writtenInInterval;
    tellLeftOut();
    m_log.write(level, message);
}

void LogThrottle::flush()
{
    std::lock_guard lock(m_mutex);
    tellLeftOut();
}

void LogThrottle::tellLeftOut()
{
    if (m_leftOut == 0)
        return;
    m_log.write(m_leftOutLevel,
                QStringLiteral("%1 more lines about %2 were left out.").arg(QString::number(m_leftOut), m_subject));
    m_leftOut = 0;
    m_leftOutLevel = LogLevel::Debug;
}
