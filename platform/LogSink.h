#pragma once

struct LogRecord;

// Receives log records; may be called from any thread.
class LogSink
{
public:
    virtual ~LogSink() = default;
    virtual void write(const LogRecord &record) = 0;
};
