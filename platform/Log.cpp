/*
 * Hands each record to the registered sinks or, when there are none, to a Qt logging category
 * whose rules may drop it. Qt then calls the message handler installed here, which sends the line
 * to the journal or, if that is not chosen or fails, to the handler set before it. A thread-local
 * pointer carries the original record past Qt to that handler. The sink list is process-wide and
 * guarded by one mutex, with an atomic count beside it for checks without the lock.
 */
#include "platform/Log.h"

#include "platform/LogSink.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <cerrno>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <syslog.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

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

// How many sinks are set, readable without the lock.
std::atomic<qsizetype> sinkCount{0};

QtMsgType qtTypeOfLevel(LogLevel level)
{
    // The platform has five levels and Qt four that pass: the default level shares info's switch,
    // and errors are Qt's warnings, so that "*.warning=false" leaves faults alone.
    switch (level) {
    case LogLevel::Debug: return QtDebugMsg;
    case LogLevel::Info:
    case LogLevel::Default: return QtInfoMsg;
    case LogLevel::Error: return QtWarningMsg;
    case LogLevel::Fault: return QtCriticalMsg;
    }
    return QtInfoMsg;
}

// Qt keeps only a pointer to a category's name, and rules are applied to every category alive,
// so each channel name gets one category for the rest of the process.
const QLoggingCategory *loggingCategoryNamed(const QString &subsystem, const QString &category)
{
    static QMutex mutex;
    static QHash<QString, const QLoggingCategory *> categories;
    // Subsystem "a.b" with category "c" and subsystem "a" with category "b.c" both give "a.b.c"
    // and so share one Qt category.
    const QString name = subsystem.isEmpty() ? category : subsystem + QLatin1Char('.') + category;
    QMutexLocker locker(&mutex);
    if (const QLoggingCategory *known = categories.value(name))
        return known;
    const char *storedName = qstrdup(name.toUtf8().constData());
    const auto *made = new QLoggingCategory(storedName, QtInfoMsg);
    categories.insert(name, made);
    return made;
}

// The record being written on this thread, so that the message handler can give the journal the
// exact level and text of a line of ours.
thread_local const LogRecord *recordInFlight = nullptr;

QtMessageHandler previousHandler = nullptr;

// As Qt decides for its own journal support (which this platform's Qt is built without): standard
// error when asked to, or when it reaches a terminal; the journal otherwise, when one runs.
bool standardErrorHasConsole()
{
    if (qEnvironmentVariableIntValue("QT_LOGGING_TO_CONSOLE") || qEnvironmentVariableIntValue("QT_ASSUME_STDERR_HAS_CONSOLE"))
        return true;
    // This open succeeds only with a controlling terminal, even when standard error itself is
    // redirected.
    const int terminal = ::open("/dev/tty", O_RDONLY | O_CLOEXEC);
    if (terminal >= 0) {
        ::close(terminal);
        return true;
    }
    // With these errors there is no controlling terminal to be had, so standard error itself is
    // asked; any other error counts as no console.
    if (errno == ENOENT || errno == EPERM || errno == ENXIO)
        return ::isatty(STDERR_FILENO) == 1;
    return false;
}

// Needed because sd_journal_sendv also reports success when the journal's socket is absent; the
// line would then be lost instead of reaching the previous handler.
bool journalRuns()
{
    struct stat status{};
    return ::stat("/run/systemd/journal/socket", &status) == 0 && S_ISSOCK(status.st_mode);
}

bool linesGoToJournal()
{
    // Decided once, at first use; later changes to the environment or to standard error have no
    // effect.
    static const bool journal = !qEnvironmentVariableIntValue("QT_FORCE_STDERR_LOGGING") && !standardErrorHasConsole()
        && journalRuns();
    return journal;
}

// A record's own level wins because Qt's type has lost detail: Default and Info both travel as
// QtInfoMsg but become LOG_NOTICE and LOG_INFO, and Error travels as QtWarningMsg but becomes
// LOG_ERR. Messages without a record are judged by their type.
int journalPriority(QtMsgType type, const LogRecord *record)
{
    if (record) {
        switch (record->level) {
        case LogLevel::Debug: return LOG_DEBUG;
        case LogLevel::Info: return LOG_INFO;
        case LogLevel::Default: return LOG_NOTICE;
        case LogLevel::Error: return LOG_ERR;
        case LogLevel::Fault: return LOG_CRIT;
        }
    }
    switch (type) {
    case QtDebugMsg: return LOG_DEBUG;
    case QtInfoMsg: return LOG_INFO;
    case QtWarningMsg: return LOG_WARNING;
    case QtCriticalMsg: return LOG_CRIT;
    case QtFatalMsg: return LOG_ALERT;
    }
    return LOG_NOTICE;
}

bool sendToJournal(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const LogRecord *record = recordInFlight;
    QList<QByteArray> fields{
        "MESSAGE=" + (record ? record->message : message).toUtf8(),
        "PRIORITY=" + QByteArray::number(journalPriority(type, record)),
        QByteArray("QT_CATEGORY=") + (context.category ? context.category : "default"),
    };
    if (record && !record->subsystem.isEmpty())
        fields.append("LOG_SUBSYSTEM=" + record->subsystem.toUtf8());
    if (record)
        fields.append("LOG_CATEGORY=" + record->category.toUtf8());
    if (context.file) {
        fields.append(QByteArray("CODE_FILE=") + context.file);
        fields.append("CODE_LINE=" + QByteArray::number(context.line));
    }
    if (context.function)
        fields.append(QByteArray("CODE_FUNC=") + context.function);
    QList<iovec> vectors;
    // The vectors point into the byte arrays, so fields must stay alive and unchanged until the
    // send returns.
    for (QByteArray &field : fields)
        vectors.append(iovec{field.data(), size_t(field.size())});
    return sd_journal_sendv(vectors.constData(), int(vectors.size())) == 0;
}

void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (linesGoToJournal() && sendToJournal(type, context, message))
        return;
    if (previousHandler)
        previousHandler(type, context, message);
}

// Installing twice would return messageHandler itself as the previous handler, and the fallback
// would then call itself without end.
void installMessageHandler()
{
    static std::once_flag once;
    std::call_once(once, [] { previousHandler = qInstallMessageHandler(messageHandler); });
}

} // namespace

Log::Log(const QString &subsystem, const QString &category)
    : m_subsystem(subsystem)
    , m_category(category)
    , m_loggingCategory(loggingCategoryNamed(subsystem, category))
{
    installMessageHandler();
}

const Log &Log::defaultLog()
{
    static const Log log(QString(), QStringLiteral("default"));
    return log;
}

void Log::write(LogLevel level, const QString &message) const
{
    const LogRecord record{m_subsystem, m_category, level, message};
    {
        // The lock is held while the sinks run, so once removeSink returns, no write to that sink
        // is still under way. A sink must not log, add or remove sinks from its write, as the
        // mutex is not recursive.
        QMutexLocker locker(&sinkMutex());
        if (!sinks().isEmpty()) {
            for (LogSink *sink : sinks())
                sink->write(record);
            return;
        }
    }
    const QtMsgType type = qtTypeOfLevel(level);
    if (!m_loggingCategory->isEnabled(type))
        return;
    const QString line = levelName(level) + QStringLiteral(": ") + message;
    const QByteArray text = line.toUtf8();
    const QMessageLogger logger;
    // Qt runs the handler on this thread before the logger call returns, so a pointer to the local
    // record is enough. It is cleared afterwards, or the next message from other Qt code on this
    // thread would go out with this record's text and level.
    recordInFlight = &record;
    switch (type) {
    case QtDebugMsg: logger.debug(*m_loggingCategory, "%s", text.constData()); break;
    case QtInfoMsg: logger.info(*m_loggingCategory, "%s", text.constData()); break;
    case QtWarningMsg: logger.warning(*m_loggingCategory, "%s", text.constData()); break;
    default: logger.critical(*m_loggingCategory, "%s", text.constData()); break;
    }
    recordInFlight = nullptr;
}

bool Log::isWriting(LogLevel level) const
{
    // Another thread may change the sinks right after this answer; write decides again for itself.
    return sinkCount.load() > 0 || m_loggingCategory->isEnabled(qtTypeOfLevel(level));
}

void Log::addSink(LogSink *sink)
{
    QMutexLocker locker(&sinkMutex());
    // Adding a sink twice changes nothing, so it gets each record once.
    if (!sinks().contains(sink))
        sinks().append(sink);
    sinkCount.store(sinks().size());
}

void Log::removeSink(LogSink *sink)
{
    QMutexLocker locker(&sinkMutex());
    sinks().removeAll(sink);
    sinkCount.store(sinks().size());
}

bool Log::writesToStandardError()
{
    {
        QMutexLocker locker(&sinkMutex());
        if (!sinks().isEmpty())
            return false;
    }
    return !linesGoToJournal();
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
