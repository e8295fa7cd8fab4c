/*
 * Stays registered with the log for its whole lifetime and appends each record to a list under a
 * mutex; the message queries filter a copy of that list.
 */
#include "support/CapturingLogSink.h"

#include <QMutexLocker>

CapturingLogSink::CapturingLogSink()
{
    Log::addSink(this);
}

CapturingLogSink::~CapturingLogSink()
{
    Log::removeSink(this);
}

void CapturingLogSink::write(const LogRecord &record)
{
    QMutexLocker locker(&m_mutex);
    m_records.append(record);
}

QList<LogRecord> CapturingLogSink::records() const
{
    QMutexLocker locker(&m_mutex);
    return m_records;
}

QStringList CapturingLogSink::messages() const
{
    QStringList result;
    // The loop keeps the copy from records() alive and the mutex is already released, so logging
    // from another thread is not held up meanwhile.
    for (const LogRecord &record : records())
        result.append(record.message);
    return result;
}

QStringList CapturingLogSink::messages(LogLevel level) const
{
    QStringList result;
    for (const LogRecord &record : records()) {
        if (record.level == level)
            result.append(record.message);
    }
    return result;
}

bool CapturingLogSink::contains(const QString &message) const
{
    // This is the list's contains, so the whole text must match, not a part of it.
    return messages().contains(message);
}

bool CapturingLogSink::contains(LogLevel level, const QString &message) const
{
    return messages(level).contains(message);
}

void CapturingLogSink::clear()
{
    QMutexLocker locker(&m_mutex);
    m_records.clear();
}
