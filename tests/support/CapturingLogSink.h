#pragma once

#include "platform/Log.h"
#include "platform/LogSink.h"

#include <QList>
#include <QMutex>
#include <QStringList>

// Records every log record while it exists, so that tests can assert the system's exact texts.
class CapturingLogSink : public LogSink
{
public:
    CapturingLogSink();
    ~CapturingLogSink() override;

    void write(const LogRecord &record) override;

    QList<LogRecord> records() const;
    QStringList messages() const;
    QStringList messages(LogLevel level) const;
    bool contains(const QString &message) const;
    bool contains(LogLevel level, const QString &message) const;
    void clear();

private:
    mutable QMutex m_mutex;
    QList<LogRecord> m_records;
};
