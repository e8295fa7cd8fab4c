#pragma once

#include <QString>

class LogSink;

// The levels of the unified log, in rising severity.
enum class LogLevel { Debug, Info, Default, Error, Fault };

struct LogRecord
{
    QString subsystem;
    QString category;
    LogLevel level = LogLevel::Default;
    QString message;
};

// One log channel, named by subsystem and category, standing in for the platform's log objects.
// Messages arrive fully formatted; the texts the system writes are fixed by its design and tests
// assert them exactly. Passwords, salts, keys and tokens are never passed in.
class Log
{
public:
    Log(const QString &subsystem, const QString &category);

    // The process's default channel, used where the system writes "through the default log object".
    static const Log &defaultLog();

    const QString &subsystem() const { return m_subsystem; }
    const QString &category() const { return m_category; }

    void write(LogLevel level, const QString &message) const;
    void debug(const QString &message) const { write(LogLevel::Debug, message); }
    void info(const QString &message) const { write(LogLevel::Info, message); }
    void notice(const QString &message) const { write(LogLevel::Default, message); }
    void error(const QString &message) const { write(LogLevel::Error, message); }
    void fault(const QString &message) const { write(LogLevel::Fault, message); }

    // Sinks receive every record of every channel. Without any sink, records go to standard error.
    static void addSink(LogSink *sink);
    static void removeSink(LogSink *sink);

    static QString levelName(LogLevel level);

private:
    QString m_subsystem;
    QString m_category;
};
