/*
 * Checks how raw NFS statistics buffers become export lists, user lists and counters, for an older
 * and a newer record layout. The usual path is that a test builds bytes, stores them in a fake
 * kernel source under a selector, gives that source to a statistics object, calls an update method
 * and then reads the resulting list. Nothing is read before the first update, so that order
 * matters. The buffers are partly built by a shared writer and then damaged at chosen byte
 * offsets, which makes header and record sizes part of what is tested. The last tests cover
 * timers, notifications and the shared object.
 */
#include "model/NFSKernelStatisticsOS10.h"
#include "model/NFSKernelStatisticsOS11.h"
#include "platform/NFSStatisticsRecords.h"
#include "platform/NotificationCenter.h"
#include "support/BlobKernelNFSSource.h"
#include "support/CapturingLogSink.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

namespace {

using Layout = KernelNFSSource::RecordLayout;
using Records = NFSStatisticsRecords;

// Picks the reader that matches the layout, so one test body can run for both. The object keeps
// using the source it is given, so callers declare the source first and it is destroyed last. A
// null source will do for calls that only convert bytes already at hand.
std::unique_ptr<NFSKernelStatistics> statistics(Layout layout, KernelNFSSource *source)
{
    if (layout == Layout::OS11)
        return std::make_unique<NFSKernelStatisticsOS11>(source);
    return std::make_unique<NFSKernelStatisticsOS10>(source);
}

const char *layoutName(Layout layout)
{
    return layout == Layout::OS11 ? "OS11" : "OS10";
}

// Paths are numbered from 0, so a lost or reordered record shows in the path list. The value 1 <<
// 40 needs more than 32 bits. A count of 0 gives an empty list, which the writer turns into a bare
// header.
QList<Records::ExportRecord> exports(int count)
{
    QList<Records::ExportRecord> records;
    for (int index = 0; index < count; ++index)
        records.append({"/Volumes/Data/export" + QByteArray::number(index), uint64_t(index) * 10, 1ull << 40, 7});
    return records;
}

// Gives one path for each entry, in list order. An entry without a readable path still adds an
// empty string, so the length of the result tells how many entries there were.
QStringList exportPaths(const QVariantList &list)
{
    QStringList paths;
    for (const QVariant &entry : list)
        paths.append(entry.toMap().value(QStringLiteral("ExportPath")).toString());
    return paths;
}

Records::UserRecord user(uint32_t userID, int64_t lastUse)
{
    Records::UserRecord record;
    record.userID = userID;
    record.family = Records::IPv4Family;
    record.address = QByteArray("\x7f\x00\x00\x01", 4);
    record.operations = userID * 100;
    record.lastUseTime = lastUse;
    return record;
}

// Joins path and user id into words such as "/B:6", so one comparison checks both the order of the
// entries and which export each user was assigned to.
QStringList userIDs(const QVariantList &list)
{
    QStringList ids;
    for (const QVariant &entry : list)
        ids.append(entry.toMap().value(QStringLiteral("ExportPath")).toString() + QLatin1Char(':')
                   + entry.toMap().value(QStringLiteral("UserID")).toString());
    return ids;
}

// Copies the value in the machine's own byte order. It uses memcpy because the offsets need not be
// aligned: 12 + 1025 is odd. The offset is not checked, so the array must already hold sizeof(T)
// bytes from there on.
template<typename T>
void put(QByteArray *data, qsizetype offset, T value)
{
    std::memcpy(data->data() + offset, &value, sizeof value);
}

} // namespace

TEST(NFSKernelStatistics, ExportListsOfBothLayouts)
{
    struct Case
    {
        const char *name;
        std::function<QByteArray(Layout)> blob;
        QStringList paths;
    };
    const QStringList two{QStringLiteral("/Volumes/Data/export0"), QStringLiteral("/Volumes/Data/export1")};
    // An empty expectation means no entry, while a list holding one QString() means one entry with
    // an empty path: a record whose path cannot be decoded is still listed. Six bytes are too few
    // for either header, which takes 8 bytes in the older layout and 12 in the newer one.
    const Case cases[] = {
        {"all records", [](Layout layout) { return Records::exportBuffer(layout, exports(2)); }, two},
        // Exports added after the kernel measured: counted, not returned.
        {"count above the data",
         [](Layout layout) {
             // The header still counts three exports, but the third record lacks its last 10
             // bytes. The reader has to stop at the last complete record instead of trusting the
             // count.
             QByteArray blob = Records::exportBuffer(layout, exports(3));
             return blob.left(blob.size() - 10);
         },
         two},
        {"wrong record version",
         [](Layout layout) {
             QByteArray blob = Records::exportBuffer(layout, exports(2));
             // The first word is the record version, and 1 is the accepted value. With 2 there,
             // two otherwise good records must give no entries.
             put<uint32_t>(&blob, 0, 2);
             return blob;
         },
         {}},
        {"shorter than the header", [](Layout layout) { return Records::exportBuffer(layout, {}).left(6); }, {}},
        {"no exports", [](Layout layout) { return Records::exportBuffer(layout, {}); }, {}},
        {"path that is no UTF-8",
         [](Layout layout) { return Records::exportBuffer(layout, {{"/bad\xff\xfe", 1, 2, 3}}); },
         {QString()}},
    };
    for (Layout layout : {Layout::OS10, Layout::OS11}) {
        for (const Case &test : cases) {
            SCOPED_TRACE(std::string(layoutName(layout)) + ": " + test.name);
            BlobKernelNFSSource source(layout);
            source.setBlob(KernelNFSSource::ExportStatisticsSelector, test.blob(layout));
            auto stats = statistics(layout, &source);
            stats->updateExportStatistics();
            EXPECT_EQ(exportPaths(stats->exportStatistics()), test.paths);
        }
    }
}

TEST(NFSKernelStatistics, ExportRecordFieldsAtTheKernelsOffsets)
{
    // Built by hand, so a wrong offset shared by the writer and the reader cannot hide.
    QByteArray blob(12 + 1049, '\0');
    // The newer header is a 32-bit version at byte 0 and a 64-bit count at byte 4, so the first
    // record starts at byte 12. A record is a path field of 1025 bytes and three 64-bit numbers:
    // 1025 + 3 * 8 = 1049.
    put<uint32_t>(&blob, 0, 1);
    put<uint64_t>(&blob, 4, 1);
    std::memcpy(blob.data() + 12, "/export", 7);
    put<uint64_t>(&blob, 12 + 1025, 11);
    // This needs 40 bits, so a reader that took only 32 bits of the number would return
    // 0xFFFFFFFF.
    put<uint64_t>(&blob, 12 + 1033, 0xFFFFFFFFFFull);
    put<uint64_t>(&blob, 12 + 1041, 33);
    BlobKernelNFSSource source(Layout::OS11);
    source.setBlob(KernelNFSSource::ExportStatisticsSelector, blob);
    NFSKernelStatisticsOS11 stats(&source);
    stats.updateExportStatistics();
    ASSERT_EQ(stats.exportStatistics().size(), 1);
    const QVariantMap entry = stats.exportStatistics()[0].toMap();
    EXPECT_EQ(entry.value(QStringLiteral("ExportPath")).toString(), QStringLiteral("/export"));
    EXPECT_EQ(entry.value(QStringLiteral("Operations")).toULongLong(), 11u);
    EXPECT_EQ(entry.value(QStringLiteral("ReadBytes")).toULongLong(), 0xFFFFFFFFFFull);
    EXPECT_EQ(entry.value(QStringLiteral("WrittenBytes")).toULongLong(), 33u);

    // The same bytes read as the older layout: an 8-byte header, so the count is the low word.
    BlobKernelNFSSource older(Layout::OS10);
    older.setBlob(KernelNFSSource::ExportStatisticsSelector, blob);
    NFSKernelStatisticsOS10 olderStats(&older);
    // The low word of the count is 1, so one record is read. It now starts at byte 8, on the high
    // word of the count, which is zero. The path therefore ends before its first character and
    // comes out empty, although "/export" lies four bytes further on.
    olderStats.updateExportStatistics();
    ASSERT_EQ(olderStats.exportStatistics().size(), 1);
    EXPECT_EQ(olderStats.exportStatistics()[0].toMap().value(QStringLiteral("ExportPath")).toString(), QString());
}

TEST(NFSKernelStatistics, RetriesOnceWithTheReportedLengthAndRoomToGrow)
{
    for (Layout layout : {Layout::OS10, Layout::OS11}) {
        SCOPED_TRACE(layoutName(layout));
        // 40 exports do not fit the first 32768 bytes.
        const QByteArray big = Records::exportBuffer(layout, exports(40));
        BlobKernelNFSSource source(layout);
        source.setBlob(KernelNFSSource::ExportStatisticsSelector, big);
        auto stats = statistics(layout, &source);
        stats->updateExportStatistics();
        EXPECT_EQ(stats->exportStatistics().size(), 40);
        EXPECT_EQ(source.bufferSizes(KernelNFSSource::ExportStatisticsSelector),
                  (QList<std::size_t>{32768, std::size_t(big.size()) + 4196}));

        // Users: the room is one path record and four user records of the layout.
        QList<Records::ExportUsers> users{{"/export", {}}};
        // 800 users are enough to pass the first 131072 bytes in both layouts. The older one is
        // the tighter case: 8 header bytes, 1026 for the path record and 800 * 165 for the users
        // make 133034.
        for (uint32_t index = 0; index < 800; ++index)
            users[0].users.append(user(index, 100));
        const QByteArray userBlob = Records::userBuffer(layout, users);
        source.setBlob(KernelNFSSource::UserStatisticsSelector, userBlob);
        stats->updateUserStatistics();
        EXPECT_EQ(stats->userStatistics().size(), 800);
        // A path record takes 1026 bytes, and a user record 173 in the newer layout or 165 in the
        // older one. The extra room is thus 1026 + 4 * 173 = 1718 or 1026 + 4 * 165 = 1686.
        EXPECT_EQ(source.bufferSizes(KernelNFSSource::UserStatisticsSelector),
                  (QList<std::size_t>{131072, std::size_t(userBlob.size()) + (layout == Layout::OS11 ? 1718 : 1686)}));

        // Data that outgrew even the second buffer is not read in part, and there is no third call.
        BlobKernelNFSSource growing(layout);
        growing.setBlob(KernelNFSSource::ExportStatisticsSelector, big);
        // The second call meets 60 exports, which take 62952 bytes in the newer layout, against
        // the 46168 that were offered after the first call reported 40. The list must stay empty
        // rather than show some of the exports.
        growing.setLaterBlob(KernelNFSSource::ExportStatisticsSelector, Records::exportBuffer(layout, exports(60)));
        auto growingStats = statistics(layout, &growing);
        growingStats->updateExportStatistics();
        EXPECT_TRUE(growingStats->exportStatistics().isEmpty());
        EXPECT_EQ(growing.bufferSizes(KernelNFSSource::ExportStatisticsSelector).size(), 2);
    }
}

TEST(NFSKernelStatistics, KernelFailuresLeaveTheListsEmptyWithoutALogLine)
{
    CapturingLogSink log;
    BlobKernelNFSSource withoutServer; // never started: no data at all
    NFSKernelStatisticsOS11 stats(&withoutServer);
    stats.lowPriorityUpdate();
    EXPECT_TRUE(stats.exportStatistics().isEmpty());
    EXPECT_TRUE(stats.userStatistics().isEmpty());

    BlobKernelNFSSource failing;
    // The data are valid on purpose: the empty list below then comes from the error code and not
    // from a lack of records.
    failing.setBlob(KernelNFSSource::ExportStatisticsSelector, Records::exportBuffer(Layout::OS11, exports(1)));
    failing.setError(KernelNFSSource::ExportStatisticsSelector, EPERM);
    NFSKernelStatisticsOS11 failingStats(&failing);
    failingStats.updateExportStatistics();
    EXPECT_TRUE(failingStats.exportStatistics().isEmpty());
    EXPECT_TRUE(log.messages().isEmpty());
}

TEST(NFSKernelStatistics, UsersOfTheLastExportFirstAndLatestUseFirst)
{
    struct Case
    {
        Layout layout;
        QList<Records::ExportUsers> exports;
        QStringList expected;
    };
    // In the first case export /B comes before /A because it is last in the buffer. Within /B,
    // user 6 leads with time 60, and users 4 and 5, both at 50, keep their buffer order. The sort
    // therefore has to be stable for equal times.
    const Case cases[] = {
        {Layout::OS11,
         {{"/A", {user(1, 100), user(2, 300), user(3, 200)}}, {"/B", {user(4, 50), user(5, 50), user(6, 60)}}},
         {"/B:6", "/B:4", "/B:5", "/A:2", "/A:3", "/A:1"}},
        // Times of the older layout are unsigned 32-bit: 0x90000000 is the later one.
        {Layout::OS10, {{"/A", {user(1, 0x10000000), user(2, 0x90000000)}}}, {"/A:2", "/A:1"}},
        // Times of the newer layout are signed: a time before 1970 is the earlier one.
        {Layout::OS11, {{"/A", {user(1, -5), user(2, 10)}}}, {"/A:2", "/A:1"}},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.expected.join(QLatin1Char(' ')).toStdString());
        BlobKernelNFSSource source(test.layout);
        source.setBlob(KernelNFSSource::UserStatisticsSelector, Records::userBuffer(test.layout, test.exports));
        auto stats = statistics(test.layout, &source);
        stats->updateUserStatistics();
        EXPECT_EQ(userIDs(stats->userStatistics()), test.expected);
    }
}

TEST(NFSKernelStatistics, MalformedUserBuffers)
{
    struct Case
    {
        const char *name;
        Layout layout;
        std::function<QByteArray()> blob;
        QStringList expected;
        QString logLine;
    };
    const Case cases[] = {
        {"user before any path", Layout::OS11,
         [] {
             // The header words are version 1 and a count of 2. The user record comes before the
             // path record that should name its export, so there is nothing to assign it to, and
             // it must be dropped without a log line.
             QByteArray blob;
             Records::appendValue<uint32_t>(&blob, 1);
             Records::appendValue<uint32_t>(&blob, 2);
             Records::appendUserRecord(&blob, Layout::OS11, user(1, 1));
             Records::appendPathRecord(&blob, "/A");
             return blob;
         },
         {}, {}},
        {"record of type 2", Layout::OS10,
         [] {
             QByteArray blob = Records::userBuffer(Layout::OS10, {{"/A", {user(1, 1), user(2, 2)}}});
             // Byte 8 + 1026 + 165 = 1199 lies after the header, the path record and the first
             // user record, so it is the type byte of the second user. An unknown type discards
             // the whole list, even user 1, who was read correctly. That differs from a record
             // that is merely cut off, where the earlier users stay.
             blob[8 + 1026 + 165] = 2;
             return blob;
         },
         {}, QStringLiteral("NFSKernelStatisticsOS10: found unexpected user record of type 0x02.")},
        // A record cut off by the end of the data ends the walk; what came before stays.
        {"cut in a user record", Layout::OS11,
         [] { return Records::userBuffer(Layout::OS11, {{"/A", {user(1, 1), user(2, 2)}}}).chopped(1); },
         {"/A:1"}, {}},
        {"count of zero", Layout::OS11,
         [] {
             QByteArray blob = Records::userBuffer(Layout::OS11, {{"/A", {user(1, 1)}}});
             // Byte 4 holds the record count. With zero there, the path and user records that
             // follow must not be read at all.
             put<uint32_t>(&blob, 4, 0);
             return blob;
         },
         {}, {}},
        {"count beyond the records", Layout::OS11,
         [] {
             QByteArray blob = Records::userBuffer(Layout::OS11, {{"/A", {user(1, 1)}}});
             // The walk has to be bounded by the bytes as well as by the count. Here it ends after
             // the one user that is really present.
             put<uint32_t>(&blob, 4, 0xFFFFFFFF);
             return blob;
         },
         {"/A:1"}, {}},
        {"wrong record version", Layout::OS11,
         [] {
             QByteArray blob = Records::userBuffer(Layout::OS11, {{"/A", {user(1, 1)}}});
             put<uint32_t>(&blob, 0, 0);
             return blob;
         },
         {}, {}},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        CapturingLogSink log;
        BlobKernelNFSSource source(test.layout);
        source.setBlob(KernelNFSSource::UserStatisticsSelector, test.blob());
        auto stats = statistics(test.layout, &source);
        stats->updateUserStatistics();
        EXPECT_EQ(userIDs(stats->userStatistics()), test.expected);
        // Malformed data are mostly ignored silently, so a case without an expected line allows no
        // message of whatever level. The other branch wants exactly one error.
        if (test.logLine.isEmpty())
            EXPECT_TRUE(log.messages().isEmpty()) << log.messages().join(QLatin1Char('\n')).toStdString();
        else
            EXPECT_EQ(log.messages(LogLevel::Error), QStringList{test.logLine});
    }
}

TEST(NFSKernelStatistics, OneUsersDictionary)
{
    constexpr qint64 Now = 1700000000;
    struct Case
    {
        const char *name;
        Records::UserRecord record;
        QVariantMap expected;
    };
    auto record = [](uint32_t userID, int64_t lastUse, uint8_t family, const QByteArray &address) {
        Records::UserRecord result = user(userID, lastUse);
        result.family = family;
        result.address = address;
        result.readBytes = 5;
        result.writtenBytes = 6;
        return result;
    };
    // The explicit length of 16 keeps the zero bytes in the middle, where a plain C string would
    // stop after the fourth byte.
    const QByteArray documentationIPv6("\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x01", 16);
    // The idle time is Now minus the last use, written as h:mm:ss: 3661 seconds are 1:01:01 and
    // 307 seconds are 0:05:07. A last use after Now counts as zero instead of going negative.
    // Where no host or user name is found, the text is empty and does not fall back to the number.
    // A family other than IPv4 and IPv6 gives no address either.
    const Case cases[] = {
        {"loopback client of root, used an hour, a minute and a second ago",
         record(0, Now - 3661, Records::IPv4Family, QByteArray("\x7f\0\0\x01", 4)),
         {{"IdleTime", "1:01:01"}, {"HostName", "localhost"}, {"Address", "127.0.0.1"}, {"UserName", "root"}, {"UserID", "0"}}},
        {"IPv6 client without a reverse entry and a user id without an account",
         record(3999999, Now - 307, Records::IPv6Family, documentationIPv6),
         {{"IdleTime", "0:05:07"}, {"HostName", ""}, {"Address", "2001:db8::1"}, {"UserName", ""}, {"UserID", "3999999"}}},
        {"last use in the future, another address family",
         record(0, Now + 100, 7, QByteArray()),
         {{"IdleTime", "0:00:00"}, {"HostName", ""}, {"Address", ""}, {"UserName", "root"}, {"UserID", "0"}}},
    };
    for (Layout layout : {Layout::OS10, Layout::OS11}) {
        // Turning one record into a dictionary asks the kernel for nothing, so no source is
        // needed.
        auto stats = statistics(layout, nullptr);
        for (const Case &test : cases) {
            SCOPED_TRACE(std::string(layoutName(layout)) + ": " + test.name);
            QByteArray bytes;
            Records::appendUserRecord(&bytes, layout, test.record);
            QByteArray path;
            Records::appendPathField(&path, "/export");
            // The path is a separate argument because in the kernel's buffer one path record
            // applies to the users that follow it. The current time is passed in too, which keeps
            // the idle times fixed.
            const QVariantMap dictionary = stats->userStatisticsFromRecord(bytes, path, Now);
            // The values are compared as text. An absent key also reads as an empty string, so an
            // expectation of "" holds for a missing entry as well.
            for (auto it = test.expected.cbegin(); it != test.expected.cend(); ++it)
                EXPECT_EQ(dictionary.value(it.key()).toString(), it.value().toString()) << it.key().toStdString();
            EXPECT_EQ(dictionary.value(QStringLiteral("ExportPath")).toString(), QStringLiteral("/export"));
            EXPECT_EQ(dictionary.value(QStringLiteral("Operations")).toULongLong(), test.record.operations);
            EXPECT_EQ(dictionary.value(QStringLiteral("ReadBytes")).toULongLong(), 5u);
            EXPECT_EQ(dictionary.value(QStringLiteral("WrittenBytes")).toULongLong(), 6u);
            // A record shorter than its layout's, or no path, gives no dictionary.
            EXPECT_TRUE(stats->userStatisticsFromRecord(QByteArrayView(bytes).chopped(1), path, Now).isEmpty());
            EXPECT_TRUE(stats->userStatisticsFromRecord(bytes, QByteArrayView(), Now).isEmpty());
        }
    }
}

TEST(NFSKernelStatistics, CountersRefreshOnlyFromAWholeBlock)
{
    // Word n holds 1000 + n, so a value names the word it was read from. RPCRetries is word 39 and
    // gives 1039; clientCalls(3) gives 1019, so the client calls start at word 16; serverCalls(22)
    // gives 1062, so the server calls start at word 40.
    QByteArray block(NFSStats::Size, '\0');
    for (int word = 0; word < NFSStats::WordCount; ++word)
        put<uint64_t>(&block, word * 8, 1000 + word);
    BlobKernelNFSSource source;
    // Only one counter is marked as available. The mask is just a statement about the counters and
    // does not filter the values: PageOuts is reported as unavailable below, yet its word is still
    // filled in.
    KernelNFSSource::CounterMask available;
    available.set(NFSStats::RPCRetries);
    source.setAvailableCounters(available);
    source.setBlob(KernelNFSSource::CountersSelector, block);
    NFSKernelStatisticsOS11 stats(&source);
    EXPECT_EQ(stats.currentCounters()->words[NFSStats::RPCRetries], 0u); // not read before the first refresh
    stats.updateNFSStatistics();
    EXPECT_EQ(stats.currentCounters()->words[NFSStats::RPCRetries], 1039u);
    EXPECT_EQ(stats.currentCounters()->clientCalls(3), 1019u);
    EXPECT_EQ(stats.currentCounters()->serverCalls(22), 1062u);
    EXPECT_EQ(stats.currentCounters()->words[NFSStats::PageOuts], 1075u);
    EXPECT_TRUE(stats.isCounterAvailable(NFSStats::RPCRetries));
    EXPECT_FALSE(stats.isCounterAvailable(NFSStats::PageOuts));

    // 600 bytes are 75 words, which ends just before PageOuts at word 75; the other block is one
    // word too long. Both are refused as a whole. The 7 written into RPCRetries lies inside both
    // blocks, so a partial copy would show up in place of 1039.
    for (const QByteArray &bad : {block.left(600), block + QByteArray(8, '\x01')}) {
        QByteArray changed = bad;
        put<uint64_t>(&changed, NFSStats::RPCRetries * 8, 7);
        source.setBlob(KernelNFSSource::CountersSelector, changed);
        stats.updateNFSStatistics();
        EXPECT_EQ(stats.currentCounters()->words[NFSStats::RPCRetries], 1039u);
    }
    source.setError(KernelNFSSource::CountersSelector, EIO);
    // A failed query must leave the previous counters standing and not reset them to zero.
    stats.updateNFSStatistics();
    EXPECT_EQ(stats.currentCounters()->words[NFSStats::RPCRetries], 1039u);
}

TEST(NFSKernelStatistics, TimerPostsTheUpdateWithFreshCounters)
{
    QByteArray block(NFSStats::Size, '\0');
    put<uint64_t>(&block, NFSStats::RPCRequests * 8, 42);
    BlobKernelNFSSource source;
    source.setBlob(KernelNFSSource::CountersSelector, block);
    source.setBlob(KernelNFSSource::ExportStatisticsSelector, Records::exportBuffer(Layout::OS11, exports(1)));
    // Nothing in this test starts a timer, so the object has to start its own when it is
    // constructed.
    NFSKernelStatisticsOS11 stats(&source);
    QEventLoop loop;
    QObject context;
    uint64_t seen = 0;
    NotificationCenter::defaultCenter().addObserver(NFSKernelStatistics::updateNotificationName(), &stats, &context,
                                                    [&](const Notification &) {
                                                        seen = stats.currentCounters()->words[NFSStats::RPCRequests];
                                                        loop.quit();
                                                    });
    // Ends the loop if the notification never arrives. The test then fails with seen still 0
    // instead of hanging.
    QTimer::singleShot(2500, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    loop.exec();
    EXPECT_EQ(seen, 42u);
    // The lower bound shows that the update came from the timer and was not posted at once. The
    // clock starts a little after the object was made, so the measured time can be somewhat
    // shorter than the timer's interval.
    EXPECT_GE(clock.elapsed(), 900);

    // Starting at -1 tells an observer that was never called from one that saw an empty list.
    qsizetype exportsSeen = -1;
    NotificationCenter::defaultCenter().addObserver(NFSKernelStatistics::lowPriorityUpdateNotificationName(), &stats,
                                                    &context,
                                                    [&](const Notification &) { exportsSeen = stats.exportStatistics().size(); });
    // No event loop runs between this call and the check, so the notification has to be posted
    // before the method returns, and after the export list was refreshed.
    stats.lowPriorityUpdate();
    EXPECT_EQ(exportsSeen, 1);
}

TEST(NFSKernelStatistics, SharedObjectReadsTheLayoutItsSourceSupplies)
{
    BlobKernelNFSSource source(Layout::OS10);
    // The source must be in place before the shared object is first asked for, because the layout
    // of the source decides which class is created. Later calls return the same object.
    KernelNFSSource::setShared(&source);
    NFSKernelStatistics *shared = NFSKernelStatistics::sharedNFSKernelStatistics();
    EXPECT_NE(dynamic_cast<NFSKernelStatisticsOS10 *>(shared), nullptr);
    EXPECT_EQ(NFSKernelStatistics::sharedNFSKernelStatistics(), shared);
    // The shared object lives on; it must not keep reading a source that is gone.
    shared->updateTimer()->stop();
    shared->updateTimer2()->stop();
    // The source is a local variable, so the shared pointer has to be cleared before the function
    // ends.
    KernelNFSSource::setShared(nullptr);
}
