/*
 * Checks that log lines reach a capturing sink with channel, level and text intact, and that
 * without a sink they go through Qt's logging categories to standard error. The in-process tests
 * construct a CapturingLogSink, write through Log objects and read the sink back; a sink hears
 * lines for as long as it lives, so its scope decides what is captured. The rule tests start a
 * separate writer program for each rule set, since the rules come from the process environment,
 * and compare its whole standard error. The last test changes the process-wide filter rules and
 * puts them back.
 */
#include "platform/Log.h"
#include "support/CapturingLogSink.h"

#include <QLoggingCategory>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <gtest/gtest.h>

TEST(Log, SinkCapturesExactTextsWithChannelAndLevel)
{
    CapturingLogSink sink;
    const Log log(QStringLiteral("com.quorvel.system.privilegedtool-qz4"), QStringLiteral("standard"));
    log.error(QStringLiteral("%1: permissions are too unsafe to communicate with RPC utilities.")
                  .arg(QStringLiteral("QRVRPCExportFetcher")));
    // A notice is recorded at LogLevel::Default, which the contains checks below rely on.
    Log::defaultLog().notice(QStringLiteral("Running external program."));

    const QList<LogRecord> records = sink.records();
    // Asserted rather than expected, because the indexing below needs both records.
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].subsystem, QStringLiteral("com.quorvel.system.privilegedtool-qz4"));
    EXPECT_EQ(records[0].category, QStringLiteral("standard"));
    EXPECT_EQ(records[0].level, LogLevel::Error);
    EXPECT_EQ(records[0].message,
              QStringLiteral("QRVRPCExportFetcher: permissions are too unsafe to communicate with RPC utilities."));
    EXPECT_TRUE(sink.contains(LogLevel::Default, QStringLiteral("Running external program.")));
    EXPECT_FALSE(sink.contains(LogLevel::Error, QStringLiteral("Running external program.")));
}

TEST(Log, RecordsFromOtherThreadsAreCaptured)
{
    CapturingLogSink sink;
    QThread *thread = QThread::create([] {
        for (int i = 0; i < 100; ++i)
            Log::defaultLog().debug(QString::number(i));
    });
    thread->start();
    // Waiting makes sure that all 100 lines are written before they are counted, and that the
    // thread has ended before it is deleted.
    thread->wait();
    delete thread;
    EXPECT_EQ(sink.messages(LogLevel::Debug).size(), 100);
}

TEST(Log, ARemovedSinkHearsNothing)
{
    // On the heap so that the older sink can go while the newer one stays, an order that scopes
    // alone would not give.
    auto *sink = new CapturingLogSink;
    CapturingLogSink other;
    delete sink; // removes itself
    Log::defaultLog().error(QStringLiteral("after"));
    EXPECT_EQ(other.messages(), QStringList{QStringLiteral("after")});
}

namespace {

struct WriterRun
{
    // Stays -1 when the writer did not start or finish in time, so a check for 0 fails.
    int status = -1;
    QString errors;
};

// The writer program with the given logging rules, its lines kept on standard error as the tests'
// environment asks.
WriterRun runLogWriter(const QString &rules, const QString &subsystem = QStringLiteral("com.quorvel.test"))
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // An inherited pattern would change the "category: text" form that the tests compare.
    environment.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
    environment.insert(QStringLiteral("QT_FORCE_STDERR_LOGGING"), QStringLiteral("1"));
    // Without rules the variable is removed, so that rules in the caller's own environment cannot
    // change the outcome.
    if (rules.isEmpty())
        environment.remove(QStringLiteral("QT_LOGGING_RULES"));
    else
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), rules);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(TARNWICK_BINARY_DIR "/test-programs/log-writer"), {subsystem, QStringLiteral("writer")});
    if (!process.waitForFinished(10000))
        return {};
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardError())};
}

struct RulesCase
{
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char *name;
    const char *rules;
    QStringList levels; // the levels whose lines pass, in writing order
};

// A failure names the row.
void PrintTo(const RulesCase &row, std::ostream *out)
{
    *out << row.name;
}

class LogRules : public testing::TestWithParam<RulesCase>
{
};

} // namespace

// Without a sink, each line goes through the Qt category "subsystem.category" to standard error,
// and QT_LOGGING_RULES decides which levels pass.
TEST_P(LogRules, LinesOfTheChannelPassAsTheRulesSay)
{
    const WriterRun run = runLogWriter(QString::fromUtf8(GetParam().rules));
    EXPECT_EQ(run.status, 0);
    QString expected;
    // Both places of %1 are filled: "error" gives "com.quorvel.test.writer: error: line at error".
    for (const QString &level : GetParam().levels)
        expected += QStringLiteral("com.quorvel.test.writer: %1: line at %1\n").arg(level);
    EXPECT_EQ(run.errors, expected);
}

// Together the rows pin which Qt switch governs each level: info and default follow info, error
// follows warning, fault follows critical, and debug is off until a rule turns it on.
INSTANTIATE_TEST_SUITE_P(Rules, LogRules,
    testing::Values(
        RulesCase{"NoRulesLeaveOutDebugLines", "", {"info", "default", "error", "fault"}},
        RulesCase{"DebugOfTheChannelTurnedOn", "com.quorvel.test.writer.debug=true",
            {"debug", "info", "default", "error", "fault"}},
        RulesCase{"OtherChannelsRulesDoNotApply", "com.quorvel.other.*=false", {"info", "default", "error", "fault"}},
        RulesCase{"TheWholeSubsystemOff", "com.quorvel.test.*=false", {}},
        RulesCase{"InfoOffSilencesDefaultToo", "*.info=false", {"error", "fault"}},
        RulesCase{"WarningsOffLeaveFaults", "*.warning=false", {"info", "default", "fault"}},
        RulesCase{"CriticalOffLeavesErrors", "com.quorvel.test.writer.critical=false", {"info", "default", "error"}}),
    [](const testing::TestParamInfo<RulesCase> &info) { return std::string(info.param.name); });

TEST(Log, ASinkTakesEveryLevelWhateverTheRulesInsteadOfStandardError)
{
    EXPECT_TRUE(Log::writesToStandardError()); // the tests keep lines on standard error
    QLoggingCategory::setFilterRules(QStringLiteral("com.quorvel.test.sink=false"));
    {
        CapturingLogSink sink;
        EXPECT_FALSE(Log::writesToStandardError());
        const Log log(QStringLiteral("com.quorvel.test"), QStringLiteral("sink"));
        EXPECT_STREQ(log.loggingCategory().categoryName(), "com.quorvel.test.sink");
        // Proves that the rule took hold, so the lines captured below got through in spite of it.
        EXPECT_FALSE(log.loggingCategory().isInfoEnabled());
        log.debug(QStringLiteral("quiet"));
        log.fault(QStringLiteral("loud"));
        EXPECT_EQ(sink.messages(), (QStringList{QStringLiteral("quiet"), QStringLiteral("loud")}));
    }
    // The rules hold for the whole process and would otherwise reach later tests.
    QLoggingCategory::setFilterRules(QString());
    EXPECT_TRUE(Log::writesToStandardError());
    // One category per channel name, shared by every log object of that name.
    EXPECT_EQ(&Log(QStringLiteral("com.quorvel.test"), QStringLiteral("sink")).loggingCategory(),
              &Log(QStringLiteral("com.quorvel.test"), QStringLiteral("sink")).loggingCategory());
    EXPECT_STREQ(Log::defaultLog().loggingCategory().categoryName(), "default");
}
