/*
 * Runs QRVSimpleCustomerSiteLogger on temporary desktop folders and compares the report files it
 * leaves there with the expected lines. An activation, from the user defaults or from a property
 * list on the desktop, decides which subsystems and categories are logged. A caller then gets a
 * tag from beginLoggingForSubsystem(), passes it to log(), and the lines are numbered per channel.
 * The report file is made with the first line and closed at termination, so tests that read it
 * terminate or synchronize the logger first. CapturingLogSink shows what reaches the unified log
 * next to the file.
 */
#include "app/QRVApplicationDelegate.h"
#include "app/QRVSimpleCustomerSiteLogger.h"
#include "platform/NotificationCenter.h"
#include "platform/PropertyList.h"
#include "support/CapturingLogSink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Also the base name of the property list that the logger looks for on the desktop.
const QString Identifier = QStringLiteral("com.quorvel.system.tarnwick");

// An invalid QVariant leaves its key out, which is not the same as an empty list: subsystems with
// an empty category list switch the logger on, subsystems without the categories key do not.
QVariantMap activation(const QVariant &subsystems, const QVariant &categories, const QVariant &disableFile = {})
{
    QVariantMap map;
    if (subsystems.isValid())
        map.insert(QRVSimpleCustomerSiteLogger::SubsystemsKey, subsystems);
    if (categories.isValid())
        map.insert(QRVSimpleCustomerSiteLogger::CategoriesKey, categories);
    if (disableFile.isValid())
        map.insert(QRVSimpleCustomerSiteLogger::DisableReportFileKey, disableFile);
    return map;
}

// A desktop folder of its own for each test or case, removed with the object. Declare it before
// the logger that writes into it, so that the folder outlives the logger.
struct Desktop
{
    QTemporaryDir dir;

    QRVSimpleCustomerSiteLogger::Environment environment(const QVariant &userDefaults) const
    {
        QRVSimpleCustomerSiteLogger::Environment environment;
        environment.desktopFolder = dir.path();
        environment.bundleIdentifier = Identifier;
        environment.userDefaultsActivation = userDefaults;
        // The report's name is made from this one: "Tarnwick" gives "Tarnwick-Report.txt".
        environment.applicationName = [] { return QStringLiteral("Tarnwick"); };
        environment.isRunningInSandbox = [] { return false; };
        return environment;
    }
    QStringList reportLines(const QString &name = QStringLiteral("Tarnwick-Report.txt")) const
    {
        QFile file(dir.filePath(name));
        // A missing report gives an empty list. Callers take its first line with value(0), which
        // then is an empty string and fails the comparison instead of reading past the end.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // The last line ends with a line feed too, and without SkipEmptyParts that would add an
        // empty entry.
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    // The lines without their time stamps.
    QStringList reportMessages(const QString &name = QStringLiteral("Tarnwick-Report.txt")) const
    {
        QStringList messages;
        const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d "));
        // Each line is a copy, because remove() below changes it.
        for (QString line : reportLines(name)) {
            EXPECT_TRUE(stamp.match(line).hasMatch()) << line.toStdString();
            messages.append(line.remove(stamp));
        }
        return messages;
    }
};

} // namespace

TEST(QRVSimpleCustomerSiteLogger, ActivationShapes)
{
    const QVariantList application{QStringLiteral("Application")};
    // The logger is on when both keys hold lists and at least one of the two lists names something
    // as a string. Numbers and booleans in them count for nothing. The switch for the report file
    // is read on its own, even when the logger stays off.
    const struct
    {
        const char *name;
        QVariant activation;
        bool enabled;
        bool fileDisabled;
    } cases[] = {
        {"none", QVariant(), false, false},
        {"not a dictionary", QVariant(QStringLiteral("yes")), false, false},
        {"subsystem with empty categories", activation(application, QVariantList()), true, false},
        {"only subsystems", activation(application, QVariant()), false, false},
        {"categories not an array", activation(application, QStringLiteral("startup")), false, false},
        {"only non-string names", activation(QVariantList{1, true}, QVariantList{2}), false, false},
        {"both empty", activation(QVariantList(), QVariantList()), false, false},
        {"category only", activation(QVariantList(), QVariantList{QStringLiteral("startup")}), true, false},
        {"report file disabled", activation(application, QVariantList(), true), true, true},
        {"disable honoured while off", activation(QVariant(), QVariant(), true), false, true},
    };
    for (const auto &c : cases) {
        Desktop desktop;
        QRVSimpleCustomerSiteLogger logger(desktop.environment(c.activation));
        EXPECT_EQ(logger.isEnabled(), c.enabled) << c.name;
        EXPECT_EQ(logger.isLogFileDisabled(), c.fileDisabled) << c.name;
        // Each case has a new logger, so the first tag handed out is 1.
        EXPECT_EQ(logger.beginLoggingForSubsystem(QStringLiteral("Application"), QStringLiteral("startup")),
                  c.enabled ? 1 : QRVSimpleCustomerSiteLogger::NoTag)
            << c.name;
    }
}

TEST(QRVSimpleCustomerSiteLogger, DesktopFileWinsOnlyWithItsKey)
{
    // The two sources name different subsystems, so the active set tells which of them was used.
    const QVariant userDefaults = activation(QVariantList{QStringLiteral("Defaults")}, QVariantList());
    const QVariant fromFile = activation(QVariantList{QStringLiteral("File")}, QVariantList());
    const struct
    {
        const char *name;
        QVariant file; // invalid: no file
        QString enabledSubsystem;
    } cases[] = {
        {"no file", QVariant(), QStringLiteral("Defaults")},
        {"file with the key", QVariantMap{{QRVSimpleCustomerSiteLogger::ActivationKey, fromFile}}, QStringLiteral("File")},
        {"file without the key", QVariantMap{{QStringLiteral("Other"), fromFile}}, QStringLiteral("Defaults")},
    };
    for (const auto &c : cases) {
        Desktop desktop;
        // The file is in place before the logger is made, so it is there whenever the logger looks
        // for it.
        if (c.file.isValid()) {
            QFile file(desktop.dir.filePath(Identifier + QStringLiteral(".plist")));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(PropertyList::toData(c.file, PropertyList::Format::XML));
        }
        QRVSimpleCustomerSiteLogger logger(desktop.environment(userDefaults));
        // Comparing the whole set also shows that the sources are not merged: with "File" active,
        // "Defaults" must be absent.
        EXPECT_EQ(logger.activeSubsystems(), QSet<QString>{c.enabledSubsystem}) << c.name;
    }
}

TEST(QRVSimpleCustomerSiteLogger, WritesNumberedLinesAndTheTerminationLine)
{
    Desktop desktop;
    CapturingLogSink sink;
    QRVSimpleCustomerSiteLogger logger(desktop.environment(activation(QVariantList{QStringLiteral("Application")}, QVariantList())));
    // Making the logger opens no file; the first line does.
    EXPECT_EQ(logger.logFile(), nullptr);

    const qint64 startup = logger.beginLoggingForSubsystem(QStringLiteral("Application"), QStringLiteral("startup"));
    EXPECT_EQ(startup, 1);
    // A channel that is still open keeps its tag, and asking again writes no second begin line.
    EXPECT_EQ(logger.beginLoggingForSubsystem(QStringLiteral("Application"), QStringLiteral("startup")), 1);
    EXPECT_EQ(logger.beginLoggingForSubsystem(QStringLiteral("Other"), QStringLiteral("startup")),
              QRVSimpleCustomerSiteLogger::NoTag);
    logger.log(startup, QStringLiteral("First stage of startup passed successfully."));
    // An empty message writes no line and uses up no number: the end line of this channel is
    // 00003, right after the message numbered 00002.
    logger.log(startup, QString());
    // No channel has the tag 42, so the line goes nowhere.
    logger.log(42, QStringLiteral("dropped"));
    // The general channel is there without a begin call and gets no begin line in the report.
    logger.log(QRVSimpleCustomerSiteLogger::GeneralTag, QStringLiteral("general line"));
    const qint64 install = logger.beginLoggingForSubsystem(QStringLiteral("Application"), QStringLiteral("install"));
    EXPECT_EQ(install, 2);
    logger.endLoggingWithTag(install);
    // Tags are never handed out twice.
    EXPECT_EQ(logger.beginLoggingForSubsystem(QStringLiteral("Application"), QStringLiteral("install")), 3);

    // The delegate's termination notification closes the file.
    NotificationCenter::defaultCenter().post(QRVApplicationDelegate::WillTerminateNotification);
    // No event loop runs here, so the logger must have dealt with the notification before post()
    // returned.
    EXPECT_EQ(logger.logFile(), nullptr);

    // Termination ends the channels still open, tag 1 before tag 3, and each end line takes the
    // next number of its channel. The general channel comes last: its one line was 00001, so the
    // closing line is 00002.
    EXPECT_EQ(desktop.reportMessages(),
              (QStringList{
                  QStringLiteral("00001 [Application-startup]: --- Begin of log Application-startup ---"),
                  QStringLiteral("00002 [Application-startup]: First stage of startup passed successfully."),
                  QStringLiteral("00001 [General]: general line"),
                  QStringLiteral("00001 [Application-install]: --- Begin of log Application-install ---"),
                  QStringLiteral("00002 [Application-install]: --- End of log Application-install ---"),
                  QStringLiteral("00001 [Application-install]: --- Begin of log Application-install ---"),
                  QStringLiteral("00003 [Application-startup]: --- End of log Application-startup ---"),
                  QStringLiteral("00002 [Application-install]: --- End of log Application-install ---"),
                  QStringLiteral("00002 [General]: Application entered termination phase. [2] EOF."),
              }));
    // The unified log gets the same messages on the log's own channel.
    bool found = false;
    for (const LogRecord &record : sink.records()) {
        if (record.message == QStringLiteral("First stage of startup passed successfully.")) {
            found = true;
            EXPECT_EQ(record.subsystem, QStringLiteral("Application"));
            EXPECT_EQ(record.category, QStringLiteral("startup"));
            EXPECT_EQ(record.level, LogLevel::Debug);
        }
    }
    // Without this the test would pass when the message never reached the sink, as the checks in
    // the loop would not run.
    EXPECT_TRUE(found);
}

TEST(QRVSimpleCustomerSiteLogger, ReportFileNamesAndDisabledFile)
{
    Desktop desktop;
    const QVariant on = activation(QVariantList{QStringLiteral("Application")}, QVariantList());
    // Each turn stands for one launch of the application on the same desktop. A name already taken
    // is left alone and the next number tried, so the reports of earlier launches are kept.
    for (int launch = 0; launch < 3; ++launch) {
        QRVSimpleCustomerSiteLogger logger(desktop.environment(on));
        logger.log(QRVSimpleCustomerSiteLogger::GeneralTag, QStringLiteral("launch %1").arg(launch));
        // Called directly here, in place of the notification that the delegate posts.
        logger.applicationWillTerminate();
    }
    EXPECT_EQ(desktop.reportMessages(QStringLiteral("Tarnwick-Report.txt")).value(0), QStringLiteral("00001 [General]: launch 0"));
    EXPECT_EQ(desktop.reportMessages(QStringLiteral("Tarnwick-Report 1.txt")).value(0), QStringLiteral("00001 [General]: launch 1"));
    EXPECT_EQ(desktop.reportMessages(QStringLiteral("Tarnwick-Report 2.txt")).value(0), QStringLiteral("00001 [General]: launch 2"));

    // A second, empty desktop, because the check below expects no file at all.
    Desktop quiet;
    CapturingLogSink sink;
    QRVSimpleCustomerSiteLogger logger(quiet.environment(activation(QVariantList{QStringLiteral("Application")}, QVariantList(), true)));
    logger.log(QRVSimpleCustomerSiteLogger::GeneralTag, QStringLiteral("unified only"));
    logger.applicationWillTerminate();
    // Disabling the report file does not silence the logger: the line still goes to the unified
    // log.
    EXPECT_TRUE(sink.contains(LogLevel::Debug, QStringLiteral("unified only")));
    EXPECT_TRUE(QDir(quiet.dir.path()).entryList(QDir::Files).isEmpty());
}

// A desktop folder whose name holds a placeholder keeps it: the numbered report lies in it.
TEST(QRVSimpleCustomerSiteLogger, ANumberedReportLiesInAFolderWhoseNameHoldsAPlaceholder)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // QString::arg() replaces the lowest placeholder it finds, including one that came in with an
    // earlier argument. A path put together by chained arg() calls could therefore lose the "%3"
    // of its folder.
    const QString folder = home.filePath(QStringLiteral("50%3 done"));
    ASSERT_TRUE(QDir().mkpath(folder));
    QRVSimpleCustomerSiteLogger::Environment environment;
    environment.desktopFolder = folder;
    environment.bundleIdentifier = Identifier;
    environment.userDefaultsActivation = activation(QVariantList{QStringLiteral("Application")}, QVariantList());
    environment.applicationName = [] { return QStringLiteral("Tarnwick"); };
    environment.isRunningInSandbox = [] { return false; };
    // Two launches are needed, since only the second report has a number in its name.
    for (int launch = 0; launch < 2; ++launch) {
        QRVSimpleCustomerSiteLogger logger(environment);
        logger.log(QRVSimpleCustomerSiteLogger::GeneralTag, QStringLiteral("launch %1").arg(launch));
        logger.applicationWillTerminate();
    }
    // Sorted by name, the numbered report comes first, because a blank sorts before a full stop.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("Tarnwick-Report 1.txt"), QStringLiteral("Tarnwick-Report.txt")}));
}

TEST(QRVSimpleCustomerSiteLogger, UncreatableReportFileIsTriedAgain)
{
    Desktop desktop;
    // Only the path is made up here. The folder does not exist yet, so no file can be created in
    // it.
    const QString blocked = desktop.dir.filePath(QStringLiteral("missing"));
    auto environment = desktop.environment(activation(QVariantList{QStringLiteral("Application")}, QVariantList()));
    environment.desktopFolder = blocked;
    QRVSimpleCustomerSiteLogger logger(environment);
    logger.log(QRVSimpleCustomerSiteLogger::GeneralTag, QStringLiteral("lost"));
    // The failed attempt leaves no file behind in the logger, and the next line tries again.
    EXPECT_EQ(logger.logFile(), nullptr);
    ASSERT_TRUE(QDir().mkpath(blocked));
    logger.log(QRVSimpleCustomerSiteLogger::GeneralTag, QStringLiteral("kept"));
    // The logger still has the file open, so its lines must be written out before the test reads
    // them through a second QFile.
    logger.synchronizeLog();
    QFile file(blocked + QStringLiteral("/Tarnwick-Report.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The lost line took no number, so the first line that reaches the file is 00001. The blank in
    // front stands between the time stamp and the number.
    EXPECT_TRUE(file.readAll().endsWith(" 00001 [General]: kept\n"));
}

// A link planted under the report's name, dangling or to a file of someone else, is never followed:
// the victim keeps its contents and the report goes to the next free name, readable by the user only.
TEST(QRVSimpleCustomerSiteLogger, PlantedLinksAreNeverFollowed)
{
    struct Case
    {
        const char *name;
        bool victimExists;
    };
    // The dangling link is the harder case: QFile::exists() follows links and reports false for
    // it, so its name would look free to a check that relies on that call alone.
    for (const Case c : {Case{"link to an existing file", true}, Case{"dangling link", false}}) {
        SCOPED_TRACE(c.name);
        Desktop desktop;
        QTemporaryDir elsewhere;
        const QString victim = elsewhere.filePath(QStringLiteral("victim"));
        if (c.victimExists) {
            QFile file(victim);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("precious\n");
        }
        ASSERT_TRUE(QFile::link(victim, desktop.dir.filePath(QStringLiteral("Tarnwick-Report.txt"))));
        {
            QRVSimpleCustomerSiteLogger logger(
                desktop.environment(activation(QVariantList{QStringLiteral("Application")}, QVariantList())));
            // The name is already passed over when the logger looks for a free one, before
            // anything is written.
            EXPECT_EQ(logger.pathOfNewLogFile(), desktop.dir.filePath(QStringLiteral("Tarnwick-Report 1.txt")));
            logger.log(QRVSimpleCustomerSiteLogger::GeneralTag, QStringLiteral("line"));
            logger.applicationWillTerminate();
        }
        QFile file(victim);
        if (c.victimExists) {
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), QByteArray("precious\n"));
        } else {
            // Opening the dangling link for writing would have created its target.
            EXPECT_FALSE(file.exists());
        }
        EXPECT_EQ(desktop.reportMessages(QStringLiteral("Tarnwick-Report 1.txt")).value(0), QStringLiteral("00001 [General]: line"));
        // Masks out the read and write bits of group and others; none of them may be set.
        EXPECT_EQ(QFileInfo(desktop.dir.filePath(QStringLiteral("Tarnwick-Report 1.txt"))).permissions()
                      & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther),
                  QFileDevice::Permissions());
    }
}

// A link planted between the look for a free name and the open (here: before the first line, after
// the logger was made) is not followed either.
TEST(QRVSimpleCustomerSiteLogger, ALinkPlantedAfterTheNameWasChosenIsNotFollowed)
{
    Desktop desktop;
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.filePath(QStringLiteral("victim"));
    QRVSimpleCustomerSiteLogger logger(desktop.environment(activation(QVariantList{QStringLiteral("Application")}, QVariantList())));
    // Makes sure that the plain name was free before the link took it. Otherwise the numbered name
    // at the end would prove nothing.
    ASSERT_EQ(logger.pathOfNewLogFile(), desktop.dir.filePath(QStringLiteral("Tarnwick-Report.txt")));
    ASSERT_TRUE(QFile::link(victim, desktop.dir.filePath(QStringLiteral("Tarnwick-Report.txt"))));
    // The file is opened only now, when the name is taken. The logger has to notice this while
    // opening and move on to the next name.
    logger.log(QRVSimpleCustomerSiteLogger::GeneralTag, QStringLiteral("line"));
    logger.applicationWillTerminate();
    // The target never existed, so finding it here would mean that the report was written through
    // the link.
    EXPECT_FALSE(QFile::exists(victim));
    EXPECT_EQ(desktop.reportMessages(QStringLiteral("Tarnwick-Report 1.txt")).value(0), QStringLiteral("00001 [General]: line"));
}

TEST(QRVSimpleCustomerSiteLogger, LinesFromSeveralThreadsAreAllWrittenWhole)
{
    Desktop desktop;
    // One logger serves all the threads, so handing out tags, numbering and writing all happen at
    // the same time.
    QRVSimpleCustomerSiteLogger logger(desktop.environment(activation(QVariantList{QStringLiteral("Application")}, QVariantList())));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The number is captured by value, because the loop changes it while the threads run.
        threads.emplace_back([&logger, t] {
            for (int i = 0; i < 200; ++i) {
                // Asked for on each turn on purpose: the first call opens the thread's channel,
                // the other 199 must find it again and add no begin line.
                const qint64 tag = logger.beginLoggingForSubsystem(QStringLiteral("Application"), QStringLiteral("T%1").arg(t));
                logger.log(tag, QStringLiteral("thread %1 line %2").arg(t).arg(i));
            }
        });
    }
    // Termination closes the channels and the file, so no thread may still be logging then.
    for (std::thread &thread : threads)
        thread.join();
    logger.applicationWillTerminate();
    // Reading the messages also checks that each line starts with a time stamp, which a line torn
    // apart by another thread would fail.
    const QStringList messages = desktop.reportMessages();
    // Per thread: the begin line, 200 lines and the end line; then the termination line.
    EXPECT_EQ(messages.size(), 4 * 202 + 1);
    for (int t = 0; t < 4; ++t)
        EXPECT_TRUE(messages.contains(QStringLiteral("00201 [Application-T%1]: thread %1 line 199").arg(t)));
}
