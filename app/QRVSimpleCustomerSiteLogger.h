#pragma once

#include "platform/Log.h"
#include "platform/NotificationCenter.h"

#include <QHash>
#include <QMap>
#include <QRecursiveMutex>
#include <QSet>
#include <QString>
#include <QVariant>

#include <cstdio>
#include <functional>
#include <memory>

// The opt-in diagnostic report log for support cases. It stays off unless the user activates it,
// with a property list on the Desktop named after the application's bundle identifier or with
// the user-defaults entry "SCSLEnable". When on, callers open a log for a subsystem and category,
// write lines under the tag they got, and end it; the lines go to the unified log and, unless
// the activation says otherwise, to a numbered report file that a user can mail to support.
//
// Callers pass only lines free of personal data and secrets; the logger writes them as given.
// Any thread may use it: one lock guards its state and the report file.
class QRVSimpleCustomerSiteLogger
{
public:
    static inline const QString ActivationKey = QStringLiteral("SCSLEnable");
    static inline const QString SubsystemsKey = QStringLiteral("Subsystems");
    static inline const QString CategoriesKey = QStringLiteral("Categories");
    static inline const QString DisableReportFileKey = QStringLiteral("DisableReportFile");
    static inline const QString GeneralIdentifier = QStringLiteral("General");

    static constexpr qint64 GeneralTag = 0;
    static constexpr qint64 NoTag = -1;

    // Where the logger looks and writes; the defaults are the user's Desktop, the user defaults,
    // the main bundle and the application delegate.
    struct Environment
    {
        // Empty when the user has no Desktop folder.
        QString desktopFolder;
        QString bundleIdentifier;
        // The user-defaults value under ActivationKey (invalid when there is none).
        QVariant userDefaultsActivation;
        std::function<QString()> applicationName;
        std::function<bool()> isRunningInSandbox;

        static Environment standard();
    };

    explicit QRVSimpleCustomerSiteLogger(Environment environment = Environment::standard());
    ~QRVSimpleCustomerSiteLogger();

    QRVSimpleCustomerSiteLogger(const QRVSimpleCustomerSiteLogger &) = delete;
    QRVSimpleCustomerSiteLogger &operator=(const QRVSimpleCustomerSiteLogger &) = delete;

    static QRVSimpleCustomerSiteLogger &sharedLogger();
    // Replaces the process's logger (tests give it an environment of their own); null returns to
    // a standard one at the next use.
    static void setSharedLogger(std::unique_ptr<QRVSimpleCustomerSiteLogger> logger);

    // Where the name of the report file comes from: the application delegate, once it has one.
    void setApplicationNameSource(std::function<QString()> source) { m_environment.applicationName = std::move(source); }

    bool isEnabled() const { return m_isEnabled; }
    bool isLogFileDisabled() const { return m_isLogFileDisabled; }
    const QSet<QString> &activeSubsystems() const { return m_activeSubsystems; }
    const QSet<QString> &activeCategories() const { return m_activeCategories; }
    qint64 lastTag() const { return m_lastTag; }
    void setLastTag(qint64 tag) { m_lastTag = tag; }
    std::FILE *logFile() const { return m_logFile; }

    bool isLoggingActiveForSubsystem(const QString &subsystem) const;
    bool isLoggingActiveForCategory(const QString &category) const;
    // "<subsystem>-<category>"; empty when either is empty.
    static QString logIdentifierForSubsystem(const QString &subsystem, const QString &category);

    // A new tag (1, 2, 3 ..., never reused), the open log's tag, or NoTag when the pair is off.
    qint64 beginLoggingForSubsystem(const QString &subsystem, const QString &category);
    void endLoggingWithTag(qint64 tag);
    void log(qint64 tag, const QString &privacySafeMessageLine);
    void synchronizeLog();
    // Ends every open log and closes the report file with its last line.
    void applicationWillTerminate();

    // The first report file's path that is not taken yet. The file itself is made only if no
    // file or link of its name is there, else under the next number.
    QString pathOfNewLogFile() const;
    QString pathOfActivationFile() const;

private:
    void readActivation();
    bool takeActivation(const QVariant &activation);
    std::FILE *createNewLogFile() const;
    // "<folder>/<name>-Report.txt" for 0, "<folder>/<name>-Report <number>.txt" after it.
    QString pathOfLogFileNumbered(quint64 number) const;
    void writeReportLine(const QString &identifier, const QString &message);

    // Taken again inside: a log line may begin and end logs, and they write lines.
    mutable QRecursiveMutex m_mutex;
    Environment m_environment;
    bool m_isEnabled = false;
    bool m_isLogFileDisabled = false;
    QSet<QString> m_activeSubsystems;
    QSet<QString> m_activeCategories;
    // Ordered by tag, so that termination ends the logs in the order they were opened.
    QMap<qint64, QString> m_identifiersByLogTags;
    QHash<QString, qint64> m_logTagsByIdentifiers;
    QHash<QString, quint64> m_linesByIdentifiers;
    QHash<QString, Log> m_osLogsByIdentifiers;
    qint64 m_lastTag = 0;
    std::FILE *m_logFile = nullptr;
    NotificationCenter::Token m_terminationObservation = 0;
};
