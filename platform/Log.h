#pragma once

#include <QString>

class LogSink;
class QLoggingCategory;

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
//
// Each channel is the Qt logging category "subsystem.category" (just the category without a
// subsystem), so QT_LOGGING_RULES filters it as usual; debug lines are off unless a rule turns
// them on, as the platform keeps them only on request. A line reads "<level>: <message>" and goes
// to the system journal when one runs and standard error is no terminal, otherwise to standard
// error; QT_FORCE_STDERR_LOGGING=1 keeps it on standard error, as for Qt's own messages.
class Log
{
public:
    Log(const QString &subsystem, const QString &category);

    // The process's default channel, used where the system writes "through the default log object".
    static const Log &defaultLog();

    const QString &subsystem() const { return m_subsystem; }
    const QString &category() const { return m_category; }
    // The Qt category of this channel; it lives as long as the process.
    const QLoggingCategory &loggingCategory() const { return *m_loggingCategory; }

    void write(LogLevel level, const QString &message) const;
    // Whether a record of that level would be written anywhere now: a sink is set or the channel's
    // rules let the level through. Lines made for every request ask first, so that their text is
    // not put together for nothing.
    bool isWriting(LogLevel level) const;
    void debug(const QString &message) const { write(LogLevel::Debug, message); }
    void info(const QString &message) const { write(LogLevel::Info, message); }
    void notice(const QString &message) const { write(LogLevel::Default, message); }
    void error(const QString &message) const { write(LogLevel::Error, message); }
    void fault(const QString &message) const { write(LogLevel::Fault, message); }

    // While sinks are set they take every record of every channel, whatever the rules, in place
    // of the system log: tests assert the exact texts, and a program that turns records into
    // messages of its own does not see them a second time on its terminal.
    static void addSink(LogSink *sink);
    static void removeSink(LogSink *sink);

    // Whether records written now would land on standard error: no sink is set and the lines do
    // not go to the journal. A program that has already written a text to standard error uses it
    // not to write the same text there twice.
    static bool writesToStandardError();

    static QString levelName(LogLevel level);

private:
    QString m_subsystem;
    QString m_category;
    const QLoggingCategory *m_loggingCategory;
};
