#include "platform/Log.h"

#include "platform/LogSink.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>

#include <cstdio>

namespace {

QMutex &sinkMutex()
{
    static QMutex mutex;
    return mutex;
}

QList<LogSink *> &sinks()
{
    static QList<LogSink *> list;
    return list;
}

} // namespace

Log::Log(const QString &subsystem, const QString &category)
    : m_subsystem(subsystem)
    , m_category(category)
{
}

const Log &Log::defaultLog()
{
    static const Log log(QString(), QStringLiteral("default"));
    return log;
}

void Log::write(LogLevel level, const QString &message) const
{
    const LogRecord record{m_subsystem, m_category, level, message};
    QMutexLocker locker(&sinkMutex());
    if (sinks().isEmpty()) {
        const QByteArray line = QStringLiteral("[%1%2%3] %4: %5\n")
                                    .arg(m_subsystem, m_subsystem.isEmpty() ? QString() : QStringLiteral(":"),
                                         m_category, levelName(level), message)
                                    .toUtf8();
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        return;
    }
    for (LogSink *sink : sinks())
        sink->write(record);
}

void Log::addSink(LogSink *sink)
{
    QMutexLocker locker(&sinkMutex());
    if (!sinks().contains(sink))
        sinks().append(sink);
}

void Log::removeSink(LogSink *sink)
{
    QMutexLocker locker(&sinkMutex());
    sinks().removeAll(sink);
}

QString Log::levelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug: return QStringLiteral("debug");
    case LogLevel::Info: return QStringLiteral("info");
    case LogLevel::Default: return QStringLiteral("default");
    case LogLevel::Error: return QStringLiteral("error");
    case LogLevel::Fault: return QStringLiteral("fault");
    }
    return QString();
}
