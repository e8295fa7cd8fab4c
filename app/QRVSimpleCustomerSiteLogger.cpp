/*
 * Writes opt-in support logs to the unified log and a report file. The constructor reads the
 * activation once; beginLoggingForSubsystem() then gives a tag to a pair whose subsystem or
 * category is active, log() turns the tag back into its identifier and channel, and
 * endLoggingWithTag() forgets it. The report file is made at the first line that needs it.
 * Termination, by notification or direct call, ends the open logs before it closes the file. The
 * lock is recursive because these methods call one another while holding it.
 */
#include "app/QRVSimpleCustomerSiteLogger.h"

#include "app/ApplicationBundle.h"
#include "app/QRVApplicationDelegate.h"
#include "platform/PropertyList.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QSettings>
#include <QMutexLocker>
#include <QStandardPaths>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {

std::unique_ptr<QRVSimpleCustomerSiteLogger> &sharedInstance()
{
    static std::unique_ptr<QRVSimpleCustomerSiteLogger> logger;
    return logger;
}

QString reportTime()
{
    // One locale object per process; the format is fixed so that support can sort the lines.
    static const QLocale posix(QLocale::C);
    return posix.toString(QDateTime::currentDateTime(), QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
}

} // namespace

QRVSimpleCustomerSiteLogger::Environment QRVSimpleCustomerSiteLogger::Environment::standard()
{
    Environment environment;
    environment.desktopFolder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    environment.bundleIdentifier = ApplicationBundle::mainBundle().bundleIdentifier();
    environment.userDefaultsActivation = QSettings().value(ActivationKey);
    // The delegate names the application once it knows its name (setApplicationNameSource).
    environment.applicationName = [] { return QRVApplicationDelegate::DefaultApplicationName; };
    environment.isRunningInSandbox = [] { return QRVApplicationDelegate::isRunningInSandbox(); };
    return environment;
}

QRVSimpleCustomerSiteLogger::QRVSimpleCustomerSiteLogger(Environment environment)
    : m_environment(std::move(environment))
{
    m_activeSubsystems.reserve(10);
    m_activeCategories.reserve(10);
    // The general identifier has a line count but no entry in the tag maps; log() treats its tag
    // apart, so it works without a begin.
    m_linesByIdentifiers.insert(GeneralIdentifier, 0);
    readActivation();
    // The callback captures this, so the observation must not outlive the object:
    // applicationWillTerminate() removes it, or else the destructor does.
    m_terminationObservation = NotificationCenter::defaultCenter().addObserver(
        QRVApplicationDelegate::WillTerminateNotification, nullptr, nullptr, [this](const Notification &) { applicationWillTerminate(); });
}

QRVSimpleCustomerSiteLogger::~QRVSimpleCustomerSiteLogger()
{
    if (m_terminationObservation)
        NotificationCenter::defaultCenter().removeObserver(m_terminationObservation);
    if (m_logFile)
        std::fclose(m_logFile);
}

QRVSimpleCustomerSiteLogger &QRVSimpleCustomerSiteLogger::sharedLogger()
{
    if (!sharedInstance())
        sharedInstance() = std::make_unique<QRVSimpleCustomerSiteLogger>();
    return *sharedInstance();
}

void QRVSimpleCustomerSiteLogger::setSharedLogger(std::unique_ptr<QRVSimpleCustomerSiteLogger> logger)
{
    sharedInstance() = std::move(logger);
}

QString QRVSimpleCustomerSiteLogger::pathOfActivationFile() const
{
    if (m_environment.desktopFolder.isEmpty())
        return QString();
    return QStringLiteral("%1/%2.plist").arg(m_environment.desktopFolder, m_environment.bundleIdentifier);
}

// A file that holds the activation key wins outright: even when takeActivation() rejects its
// value, the user defaults are not consulted.
void QRVSimpleCustomerSiteLogger::readActivation()
{
    const QString path = pathOfActivationFile();
    if (!path.isEmpty()) {
        const QVariant file = PropertyList::readFile(path);
        if (file.typeId() == QMetaType::QVariantMap && file.toMap().contains(ActivationKey)) {
            takeActivation(file.toMap().value(ActivationKey));
            return;
        }
    }
    takeActivation(m_environment.userDefaultsActivation);
}

bool QRVSimpleCustomerSiteLogger::takeActivation(const QVariant &activation)
{
    if (activation.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariantMap settings = activation.toMap();
    // Taken before the lists are checked, so it holds even when they are rejected. A value that is
    // not a number leaves the report file enabled.
    const QVariant disable = settings.value(DisableReportFileKey);
    if (PropertyList::isNumber(disable))
        m_isLogFileDisabled = disable.toBool();
    const QVariant subsystems = settings.value(SubsystemsKey);
    const QVariant categories = settings.value(CategoriesKey);
    // Both lists must be there: half an activation is more likely a typing error than a wish.
    if (subsystems.typeId() != QMetaType::QVariantList || categories.typeId() != QMetaType::QVariantList)
        return false;
    for (const QVariant &name : subsystems.toList()) {
        if (name.typeId() == QMetaType::QString)
            m_activeSubsystems.insert(name.toString());
    }
    for (const QVariant &name : categories.toList()) {
        if (name.typeId() == QMetaType::QString)
            m_activeCategories.insert(name.toString());
    }
    m_isEnabled = !m_activeSubsystems.isEmpty() || !m_activeCategories.isEmpty();
    return m_isEnabled;
}

bool QRVSimpleCustomerSiteLogger::isLoggingActiveForSubsystem(const QString &subsystem) const
{
    return !subsystem.isEmpty() && m_activeSubsystems.contains(subsystem);
}

bool QRVSimpleCustomerSiteLogger::isLoggingActiveForCategory(const QString &category) const
{
    return !category.isEmpty() && m_activeCategories.contains(category);
}

QString QRVSimpleCustomerSiteLogger::logIdentifierForSubsystem(const QString &subsystem, const QString &category)
{
    if (subsystem.isEmpty() || category.isEmpty())
        return QString();
    return QStringLiteral("%1-%2").arg(subsystem, category);
}

// One active name is enough to open the pair. With subsystem "net" active, "net" and "http" open
// as "net-http" and get tag 1 in a new logger; the same call again returns 1 and writes no second
// begin line.
qint64 QRVSimpleCustomerSiteLogger::beginLoggingForSubsystem(const QString &subsystem, const QString &category)
{
    QMutexLocker locker(&m_mutex);
    const QString identifier = logIdentifierForSubsystem(subsystem, category);
    if (identifier.isEmpty() || (!isLoggingActiveForSubsystem(subsystem) && !isLoggingActiveForCategory(category)))
        return NoTag;
    const auto open = m_logTagsByIdentifiers.constFind(identifier);
    if (open != m_logTagsByIdentifiers.cend())
        return *open;
    const qint64 tag = m_lastTag + 1;
    m_lastTag = tag;
    m_logTagsByIdentifiers.insert(identifier, tag);
    m_identifiersByLogTags.insert(tag, identifier);
    m_linesByIdentifiers.insert(identifier, 0);
    m_osLogsByIdentifiers.insert(identifier, Log(subsystem, category));
    // Comes after the inserts because log() looks the tag up and ignores one it does not know.
    log(tag, QStringLiteral("--- Begin of log %1 ---").arg(identifier));
    return tag;
}

void QRVSimpleCustomerSiteLogger::endLoggingWithTag(qint64 tag)
{
    QMutexLocker locker(&m_mutex);
    const auto open = m_identifiersByLogTags.constFind(tag);
    if (tag == GeneralTag || open == m_identifiersByLogTags.cend())
        return;
    // A copy, because removing the entry invalidates the iterator while the name is still needed.
    const QString identifier = *open;
    // Written while the entries still exist, since log() would drop the line after their removal.
    log(tag, QStringLiteral("--- End of log %1 ---").arg(identifier));
    m_identifiersByLogTags.remove(tag);
    m_logTagsByIdentifiers.remove(identifier);
    m_linesByIdentifiers.remove(identifier);
    m_osLogsByIdentifiers.remove(identifier);
}

// Needs logging enabled, a line that is not empty, and the general or an open tag; otherwise the
// line is silently dropped. The unified log gets it even when the report file is disabled.
void QRVSimpleCustomerSiteLogger::log(qint64 tag, const QString &privacySafeMessageLine)
{
    QMutexLocker locker(&m_mutex);
    if (!m_isEnabled || privacySafeMessageLine.isEmpty())
        return;
    QString identifier = GeneralIdentifier;
    const Log *channel = &Log::defaultLog();
    if (tag != GeneralTag) {
        const auto open = m_identifiersByLogTags.constFind(tag);
        if (open == m_identifiersByLogTags.cend())
            return;
        identifier = *open;
        channel = &*m_osLogsByIdentifiers.constFind(identifier);
    }
    channel->debug(privacySafeMessageLine);
    if (!m_isLogFileDisabled)
        writeReportLine(identifier, privacySafeMessageLine);
}

void QRVSimpleCustomerSiteLogger::writeReportLine(const QString &identifier, const QString &message)
{
    // A failed creation leaves the pointer null, so the next line tries again; the current one is
    // neither written to the file nor counted.
    if (!m_logFile)
        m_logFile = createNewLogFile();
    if (!m_logFile)
        return;
    // Each identifier has its own count, padded to five digits: its seventh line carries 00007.
    // Identifier and message are filled in by one call, so a "%4" in the identifier stays as it
    // is.
    const quint64 number = m_linesByIdentifiers.value(identifier) + 1;
    const QByteArray line = QStringLiteral("%1 %2 [%3]: %4\n")
                                .arg(reportTime())
                                .arg(number, 5, 10, QLatin1Char('0'))
                                .arg(identifier, message)
                                .toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), m_logFile);
    m_linesByIdentifiers.insert(identifier, number);
}

void QRVSimpleCustomerSiteLogger::synchronizeLog()
{
    QMutexLocker locker(&m_mutex);
    if (m_logFile)
        std::fflush(m_logFile);
}

QString QRVSimpleCustomerSiteLogger::pathOfNewLogFile() const
{
    QMutexLocker locker(&m_mutex);
    quint64 number = 0;
    // exists() follows links and is false for one that leads nowhere, so links are tested on their
    // own.
    while (QFileInfo::exists(pathOfLogFileNumbered(number)) || QFileInfo(pathOfLogFileNumbered(number)).isSymLink())
        ++number;
    return pathOfLogFileNumbered(number);
}

QString QRVSimpleCustomerSiteLogger::pathOfLogFileNumbered(quint64 number) const
{
    // Used in a sandbox or when there is no Desktop folder.
    QString folder = QStringLiteral("/tmp");
    const bool sandboxed = m_environment.isRunningInSandbox && m_environment.isRunningInSandbox();
    if (!sandboxed && !m_environment.desktopFolder.isEmpty())
        folder = m_environment.desktopFolder;
    const QString name = m_environment.applicationName ? m_environment.applicationName() : QString();
    if (number == 0)
        return QStringLiteral("%1/%2-Report.txt").arg(folder, name);
    // One substitution: a folder or name holding "%3" stays as it is.
    return QStringLiteral("%1/%2-Report %3.txt").arg(folder, name, QString::number(number));
}

std::FILE *QRVSimpleCustomerSiteLogger::createNewLogFile() const
{
    // The folder may be "/tmp" and the program may run as root: whatever another user put there
    // under the report's name, a link above all, is never opened, truncated or followed. Only a
    // file made here, for the user alone, is written; a taken name moves on to the next number.
    for (quint64 number = 0; number < 10000; ++number) {
        const QByteArray path = pathOfLogFileNumbered(number).toLocal8Bit();
        // O_EXCL fails with EEXIST when the name is taken, even by a dangling link, so testing and
        // creating are one step with no gap between them.
        const int descriptor =
            ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (descriptor < 0) {
            if (errno == EEXIST)
                continue;
            return nullptr;
        }
        // On success the stream owns the descriptor and fclose() closes it; on failure it has to
        // be closed here.
        if (std::FILE *file = ::fdopen(descriptor, "w"))
            return file;
        ::close(descriptor);
        return nullptr;
    }
    return nullptr;
}

void QRVSimpleCustomerSiteLogger::applicationWillTerminate()
{
    QMutexLocker locker(&m_mutex);
    // A separate list of the tags, which the loop needs because endLoggingWithTag() removes
    // entries from the map.
    const QList<qint64> tags = m_identifiersByLogTags.keys();
    for (qint64 tag : tags)
        endLoggingWithTag(tag);
    if (m_logFile) {
        const quint64 number = m_linesByIdentifiers.value(GeneralIdentifier) + 1;
        log(GeneralTag, QStringLiteral("Application entered termination phase. [%1] EOF.").arg(number));
        std::fclose(m_logFile);
        // Null keeps the destructor from closing the file a second time.
        m_logFile = nullptr;
    }
    // Zero marks the observation as removed, so neither the destructor nor another call removes it
    // again.
    if (m_terminationObservation) {
        NotificationCenter::defaultCenter().removeObserver(m_terminationObservation);
        m_terminationObservation = 0;
    }
}
