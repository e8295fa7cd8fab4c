#include "platform/Log.h"
#include "support/CapturingLogSink.h"

#include <QThread>

#include <gtest/gtest.h>

TEST(Log, SinkCapturesExactTextsWithChannelAndLevel)
{
    CapturingLogSink sink;
    const Log log(QStringLiteral("com.quorvel.system.privilegedtool-qz4"), QStringLiteral("standard"));
    log.error(QStringLiteral("%1: permissions are too unsafe to communicate with RPC utilities.")
                  .arg(QStringLiteral("QRVRPCExportFetcher")));
    Log::defaultLog().notice(QStringLiteral("Running external program."));

    const QList<LogRecord> records = sink.records();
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
    thread->wait();
    delete thread;
    EXPECT_EQ(sink.messages(LogLevel::Debug).size(), 100);
}

TEST(Log, ARemovedSinkHearsNothing)
{
    auto *sink = new CapturingLogSink;
    CapturingLogSink other;
    delete sink; // removes itself
    Log::defaultLog().error(QStringLiteral("after"));
    EXPECT_EQ(other.messages(), QStringList{QStringLiteral("after")});
}
