// The two statistics topics over a kernel source of the test's own: every row against the
// counter it names (each counter holding a value of its own, so a row showing the wrong one
// cannot pass), the difference rows, counters this kernel does not keep, short name lists, the
// user rows' switches, the shared immediate refresh, and pictures of both topics.

#include "documents/NFSClientStatsTopic.h"
#include "documents/NFSServerStatsTopic.h"

#include "app/ApplicationBundle.h"
#include "documents/QRVArrayController.h"
#include "model/NFSKernelStatistics.h"
#include "platform/NFSStatisticsRecords.h"
#include "platform/NFSStats.h"
#include "support/BlobKernelNFSSource.h"
#include "support/CapturingLogSink.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>

namespace {

using Layout = KernelNFSSource::RecordLayout;

// Every word a value of its own, falling with the word so that each difference row (a counter
// minus the one after it) is positive and different from every counter.
uint64_t distinctValue(int word)
{
    // Word 0 holds 1,000,000 and word 1 holds 999,899, so their difference is 101; in general word
    // w minus word w + 1 gives 200w + 101. The square is what makes neighbouring differences
    // unlike one another. The arithmetic is unsigned and stays above zero up to word 99, which
    // gives 19,801; from word 100 on it would wrap.
    return 1'000'000 - uint64_t(word) * uint64_t(word) * 100 - uint64_t(word);
}

// Builds the raw counter block a kernel source hands out, asking the function for the value of one
// word after another. Tests pass distinctValue itself or a lambda that changes some words of it.
QByteArray counterBlock(const std::function<uint64_t(int)> &value)
{
    NFSStats block;
    for (int word = 0; word < NFSStats::WordCount; ++word)
        block.words[word] = value(word);
    // This constructor copies the bytes, so the array outlives the local block. The words go out
    // in the byte order of the machine running the test.
    return QByteArray(reinterpret_cast<const char *>(block.words), NFSStats::Size);
}

// Looks up the value that the default block holds for a field name. An unknown name is reported
// but does not end the test, since a fatal assertion cannot stand in a function that returns a
// value.
uint64_t valueNamed(const QByteArray &name)
{
    const int word = NFSStats::wordForName(QString::fromLatin1(name));
    EXPECT_GE(word, 0) << name.constData();
    return distinctValue(word);
}

// What each row shows, in the kernel's own field names: one counter, or one minus another.
struct ExpectedRow
{
    QByteArray counter;
    // Empty means the row shows the counter alone; otherwise this counter is taken away from the
    // first one.
    QByteArray subtracted = {};
};

// The order is that of the rows, not of the procedure numbers: row 3 shows procedure 5, and
// procedure 4 comes only at row 15. Procedure 0 has no row. With 21 entries here, the rows of the
// other counters start at index 21 in both topics.
const char *const ProcedureNames[] = {"rpccnt[1]", "rpccnt[2]", "rpccnt[3]", "rpccnt[5]", "rpccnt[6]", "rpccnt[7]",
    "rpccnt[8]", "rpccnt[12]", "rpccnt[14]", "rpccnt[15]", "rpccnt[10]", "rpccnt[9]", "rpccnt[13]", "rpccnt[16]",
    "rpccnt[17]", "rpccnt[4]", "rpccnt[11]", "rpccnt[18]", "rpccnt[19]", "rpccnt[20]", "rpccnt[21]"};

QList<ExpectedRow> procedureRows(const char *prefix)
{
    QList<ExpectedRow> rows;
    // Dropping the six characters of "rpccnt" leaves the index, so "rpccnt[7]" with the prefix
    // "srvrpccnt" becomes "srvrpccnt[7]". One table thus serves the client and the server rows.
    for (const char *procedure : ProcedureNames)
        rows.append({QByteArray(prefix) + QByteArray(procedure).mid(6)});
    return rows;
}

QList<ExpectedRow> expectedClientRows()
{
    // The 19 rows after the procedures bring the client list to 40. The rows tests address by
    // number follow from this order: 21 is rpctimeouts, 30 is biocache_reads minus read_bios, and
    // 31 is read_bios itself. A row put in before them shifts those numbers.
    return procedureRows("rpccnt")
        + QList<ExpectedRow>{{"rpctimeouts"}, {"rpcinvalid"}, {"rpcunexpected"}, {"rpcretries"}, {"rpcrequests"},
            {"attrcache_hits"}, {"attrcache_misses"}, {"lookupcache_hits"}, {"lookupcache_misses"},
            {"biocache_reads", "read_bios"}, {"read_bios"}, {"biocache_writes", "write_bios"}, {"write_bios"},
            {"biocache_readlinks", "readlink_bios"}, {"readlink_bios"}, {"biocache_readdirs", "readdir_bios"},
            {"readdir_bios"}, {"direofcache_hits"}, {"direofcache_misses"}};
}

QList<ExpectedRow> expectedServerRows()
{
    // Nine more rows make 30. The last three belong together: srvvop_writes, the calls of
    // procedure 7, and the calls minus srvvop_writes, so srvrpccnt[7] rightly appears twice as a
    // first counter.
    return procedureRows("srvrpccnt")
        + QList<ExpectedRow>{{"srvrpc_errs"}, {"srv_errs"}, {"srvcache_inproghits"}, {"srvcache_idemdonehits"},
            {"srvcache_nonidemdonehits"}, {"srvcache_misses"}, {"srvvop_writes"}, {"srvrpccnt[7]"},
            {"srvrpccnt[7]", "srvvop_writes"}};
}

qint64 expectedCount(const ExpectedRow &row)
{
    // The subtraction runs on unsigned 64-bit values and the result is then read as signed, so a
    // larger second counter gives a negative count instead of a huge one.
    return qint64(valueNamed(row.counter) - (row.subtracted.isEmpty() ? 0 : valueNamed(row.subtracted)));
}

QByteArray address(int family, const char *text)
{
    QByteArray bytes(family == AF_INET ? 4 : 16, '\0');
    inet_pton(family, text, bytes.data());
    return bytes;
}

// The topics read the process-wide statistics object, which is made once, for the record layout
// the kernel source had then: an earlier test of the program (one on the sample system, whose
// simulated kernel hands out the older records) may have made it for either layout. The blobs
// are built in the layout that object reads; a source of the newer layout makes it where no test
// did.
Layout layoutOfTheStatisticsObject()
{
    BlobKernelNFSSource newer(Layout::OS11);
    // The source has to be in place before the statistics object is asked for, because a first
    // request creates that object and fixes its layout from the source it finds.
    KernelNFSSource::setShared(&newer);
    const Layout layout = NFSKernelStatistics::sharedNFSKernelStatistics()->recordLayout();
    // The local source ends with this function, so the shared pointer must not go on naming it.
    // SetUp installs the fixture's own source afterwards.
    KernelNFSSource::setShared(nullptr);
    return layout;
}

// GoogleTest makes a new fixture for each test, so blobs and counter masks set by one test do not
// reach the next through the source. The statistics object is shared by the whole process and does
// carry over, which is why the source adapts to its layout.
class NFSStatisticsTopicTest : public testing::Test
{
public:
    void SetUp() override
    {
        // The three blobs are filled before the source is made the shared one, so a topic created
        // in a test body finds counters, exports and users already there.
        source.setBlob(KernelNFSSource::CountersSelector, counterBlock(distinctValue));
        setExports({{"/srv/a", 11, 22, 33}, {"/srv/b", 44, 55, 66}});
        const int64_t now = QDateTime::currentSecsSinceEpoch();
        // The user ID 0 and the loopback address are chosen because both can be turned into names,
        // which the test of the switches needs. Both times are taken relative to the current time,
        // so the record looks recently used whenever the test runs.
        NFSStatisticsRecords::UserRecord root{0, NFSStatisticsRecords::IPv4Family, address(AF_INET, "127.0.0.1"), 7, 8, 9, now - 100, now - 5};
        source.setBlob(KernelNFSSource::UserStatisticsSelector,
                       NFSStatisticsRecords::userBuffer(source.recordLayout(), {{"/srv/a", {root}}}));
        KernelNFSSource::setShared(&source);
    }
    // Runs after the test body, when its topics are gone, and before the source member is
    // destroyed, so the shared pointer does not outlast what it points to.
    void TearDown() override { KernelNFSSource::setShared(nullptr); }

    void setExports(const QList<NFSStatisticsRecords::ExportRecord> &exports)
    {
        // The buffer is encoded in the layout the source reports, so the reader and the records
        // agree whichever layout was found. A second call replaces the earlier exports.
        source.setBlob(KernelNFSSource::ExportStatisticsSelector,
                       NFSStatisticsRecords::exportBuffer(source.recordLayout(), exports));
    }

    // Initialised while the fixture is constructed, so the layout is settled, and the shared
    // source cleared again, before SetUp runs.
    BlobKernelNFSSource source{layoutOfTheStatisticsObject()};
};

template<class Topic>
void expectRows(const Topic &topic, const NFSStatisticsCounters::RowList &rows, const QList<ExpectedRow> &expected)
{
    Q_UNUSED(topic);
    // A fatal failure leaves this helper, not the calling test. It guards the loop, which would
    // otherwise index past the end of the shorter list.
    ASSERT_EQ(rows.size(), expected.size());
    for (qsizetype index = 0; index < rows.size(); ++index) {
        const ExpectedRow &row = expected.at(index);
        // Adds the row number and counter names to any failure below, since the two checks alone
        // would not tell which row went wrong.
        SCOPED_TRACE(testing::Message() << "row " << index << " " << row.counter.constData() << " "
                                        << row.subtracted.constData());
        EXPECT_TRUE(rows.at(index)->isAvailable());
        EXPECT_EQ(rows.at(index)->count(), expectedCount(row));
    }
}

TEST_F(NFSStatisticsTopicTest, ClientRowsShowTheirCountersAfterTheFirstRefresh)
{
    const auto topic = ConfigurationTopic::create<NFSClientStatsTopic>();
    ASSERT_TRUE(topic);
    EXPECT_EQ(topic->localizedName(), QStringLiteral("Statistics"));
    ASSERT_EQ(topic->clientStatistics().size(), 40);
    EXPECT_EQ(topic->clientStatistics().at(0)->name(), QStringLiteral("Getattr"));
    EXPECT_EQ(topic->clientStatistics().at(39)->name(), QStringLiteral("Directory End Cache Misses"));
    // Nothing is shown before the statistics object refreshed.
    for (const auto &row : topic->clientStatistics())
        EXPECT_EQ(row->count(), 0) << row->name().toStdString();

    // The client topic does not refresh on creation, so the test asks the statistics object to
    // read the source and tell its observers. The server topic needs no such call.
    topic->statisticsCenter()->update();
    expectRows(*topic, topic->clientStatistics(), expectedClientRows());
    // The table shows what the rows hold.
    QRVArrayController *table = topic->countersController();
    EXPECT_EQ(table->data(table->index(30, 0)).toString(), QStringLiteral("Read Cache Hits"));
    // Column 0 holds the name and column 1 the count. Row 30 is picked because it is a difference,
    // which shows that the table takes the computed count and not the plain counter.
    EXPECT_EQ(table->data(table->index(30, 1)).toLongLong(), expectedCount({"biocache_reads", "read_bios"}));
}

TEST_F(NFSStatisticsTopicTest, ServerRowsShowTheirCountersAtOnce)
{
    const auto topic = ConfigurationTopic::create<NFSServerStatsTopic>();
    ASSERT_TRUE(topic);
    ASSERT_EQ(topic->serverStatistics().size(), 30);
    // No update comes before this check: creating a server topic is enough to fill its counters,
    // exports and users.
    expectRows(*topic, topic->serverStatistics(), expectedServerRows());
    ASSERT_EQ(topic->exportStatistics().size(), 2);
    EXPECT_EQ(topic->exportsController()->rowCount(), 2);
    EXPECT_EQ(topic->exportsController()->data(topic->exportsController()->index(1, 0)).toString(), QStringLiteral("/srv/b"));
    ASSERT_EQ(topic->userStatistics().size(), 1);
    EXPECT_EQ(topic->userStatistics().at(0).value(QStringLiteral("UserID")).toString(), QStringLiteral("0"));
}

TEST_F(NFSStatisticsTopicTest, DifferencesAreTakenOnTheUnsignedCountersAndShownSigned)
{
    const int reads = NFSStats::wordForName(QStringLiteral("biocache_reads"));
    const int bios = NFSStats::wordForName(QStringLiteral("read_bios"));
    source.setBlob(KernelNFSSource::CountersSelector, counterBlock([&](int word) -> uint64_t {
        // With 5 reads and 7 read_bios the unsigned result is 2^64 - 2, which read as signed is
        // -2. The other words keep their usual values.
        return word == reads ? 5 : word == bios ? 7 : distinctValue(word);
    }));
    const auto topic = ConfigurationTopic::create<NFSClientStatsTopic>();
    ASSERT_TRUE(topic);
    topic->statisticsCenter()->update();
    EXPECT_EQ(topic->clientStatistics().at(30)->count(), -2);
    EXPECT_EQ(topic->clientStatistics().at(31)->count(), 7);
}

TEST_F(NFSStatisticsTopicTest, CountersTheKernelDoesNotKeepShowAsUnavailable)
{
    // A kernel that keeps the calls per procedure and the read buffer misses, nothing else.
    KernelNFSSource::CounterMask kept;
    // The mask is indexed by counter word, so the procedure counters are marked from RPCCount
    // upwards, one bit for each procedure.
    for (int procedure = 0; procedure < NFSStats::ProcedureCount; ++procedure)
        kept.set(size_t(NFSStats::RPCCount + procedure));
    kept.set(size_t(NFSStats::wordForName(QStringLiteral("read_bios"))));
    source.setAvailableCounters(kept);
    const auto topic = ConfigurationTopic::create<NFSClientStatsTopic>();
    ASSERT_TRUE(topic);
    topic->statisticsCenter()->update();
    const auto &rows = topic->clientStatistics();
    EXPECT_TRUE(rows.at(0)->isAvailable());
    EXPECT_EQ(rows.at(0)->count(), qint64(valueNamed("rpccnt[1]")));
    EXPECT_FALSE(rows.at(21)->isAvailable()) << "timeouts";
    EXPECT_TRUE(rows.at(31)->isAvailable()) << "read_bios";
    // The row subtracts read_bios, which is kept, from biocache_reads, which is not. One missing
    // half is enough to make the whole row unavailable, although row 31 still shows read_bios.
    EXPECT_FALSE(rows.at(30)->isAvailable()) << "a difference needs both counters";
    QRVArrayController *table = topic->countersController();
    // An unavailable row shows a text in the count column, while row 0 in the same column still
    // gives a number.
    EXPECT_EQ(table->data(table->index(21, 1)).toString(), NFSStatisticsCounters::unavailableText());
    EXPECT_EQ(table->data(table->index(0, 1)).toLongLong(), qint64(valueNamed("rpccnt[1]")));
}

// A bundle of the test's own whose resources hold the name lists given.
class NameListBundle
{
public:
    // The keys are file names without the ending and the values are the files' contents. The
    // former main bundle is saved in the initialiser list, before the body replaces it.
    explicit NameListBundle(const QHash<QString, QByteArray> &lists)
        : m_previous(ApplicationBundle::mainBundle())
    {
        const QString resources = m_folder.path() + QStringLiteral("/Tarnwick.app/Contents/Resources");
        // Opening a file for writing does not create its folders, so the path has to exist first.
        QDir().mkpath(resources);
        for (auto it = lists.cbegin(); it != lists.cend(); ++it) {
            QFile file(resources + u'/' + it.key() + QStringLiteral(".plist"));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(it.value());
        }
        // Done last, once the loop has closed and thereby flushed its files, so that whoever loads
        // from the new bundle finds complete lists.
        ApplicationBundle::setMainBundle(ApplicationBundle(m_folder.path() + QStringLiteral("/Tarnwick.app")));
    }
    // Puts the former bundle back before the temporary folder is deleted with its member, so the
    // main bundle never names a removed folder.
    ~NameListBundle() { ApplicationBundle::setMainBundle(m_previous); }

private:
    QTemporaryDir m_folder;
    ApplicationBundle m_previous;
};

TEST_F(NFSStatisticsTopicTest, AShortNameListFillsTheRowsItHas)
{
    // Has to exist before the topic is created, since the topic loads its names then. Its three
    // names take the first three counters by position, so "C" shows rpccnt[3].
    const NameListBundle bundle({{QStringLiteral("NFSClientItems"),
        "<plist version=\"1.0\"><array><string>A</string><string>B</string><string>C</string></array></plist>"}});
    const auto topic = ConfigurationTopic::create<NFSClientStatsTopic>();
    ASSERT_TRUE(topic);
    ASSERT_EQ(topic->clientStatistics().size(), 3);
    topic->statisticsCenter()->update();
    EXPECT_EQ(topic->clientStatistics().at(2)->name(), QStringLiteral("C"));
    EXPECT_EQ(topic->clientStatistics().at(2)->count(), qint64(valueNamed("rpccnt[3]")));
}

TEST_F(NFSStatisticsTopicTest, ANameListThatIsNoListOfTextsLeavesTheTopicOut)
{
    // Two ways to be wrong: the client file is a dictionary rather than an array, and the server
    // file is an array whose element is a number rather than a text.
    const NameListBundle bundle({{QStringLiteral("NFSClientItems"), "<plist version=\"1.0\"><dict/></plist>"},
        {QStringLiteral("NFSServerItems"), "<plist version=\"1.0\"><array><integer>1</integer></array></plist>"}});
    CapturingLogSink log;
    EXPECT_FALSE(ConfigurationTopic::create<NFSClientStatsTopic>());
    EXPECT_FALSE(ConfigurationTopic::create<NFSServerStatsTopic>());
    EXPECT_TRUE(log.contains(LogLevel::Error,
        QStringLiteral("NFSClientStatsTopic: could not load localized client statistics counter names.")));
    EXPECT_TRUE(log.contains(LogLevel::Error,
        QStringLiteral("NFSServerStatsTopic: could not load localized server statistics counter names.")));
}

TEST_F(NFSStatisticsTopicTest, ASecondServerTopicRefreshesTheFirst)
{
    const auto first = ConfigurationTopic::create<NFSServerStatsTopic>();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->serverStatistics().at(0)->count(), qint64(valueNamed("srvrpccnt[1]")));
    // Adding one to the counters makes an unrefreshed row visible: row 0 of the first topic would
    // still show the old value. The exports likewise shrink from two to one.
    source.setBlob(KernelNFSSource::CountersSelector, counterBlock([](int word) { return distinctValue(word) + 1; }));
    setExports({{"/srv/c", 1, 2, 3}});
    const auto second = ConfigurationTopic::create<NFSServerStatsTopic>();
    ASSERT_TRUE(second);
    // The first topic is never told to update. Creating the second refreshes the statistics object
    // they share, and the first follows as its observer, in its rows as well as in its table.
    for (const NFSServerStatsTopic *topic : {first.get(), second.get()}) {
        EXPECT_EQ(topic->serverStatistics().at(0)->count(), qint64(valueNamed("srvrpccnt[1]") + 1));
        ASSERT_EQ(topic->exportsController()->rowCount(), 1);
        EXPECT_EQ(topic->exportsController()->data(topic->exportsController()->index(0, 0)).toString(), QStringLiteral("/srv/c"));
    }
}

// One case gives the two switches, the names the statistics hold, and the texts expected in the
// two cells. An empty host or user name stands for a lookup that found nothing.
struct UserRowCase
{
    const char *name;
    bool numericAddress;
    bool numericUser;
    const char *hostName;
    const char *userName;
    const char *shownHost;
    const char *shownUser;
};

// GoogleTest calls this to describe a parameter, so failures show the case's name instead of its
// raw bytes.
void PrintTo(const UserRowCase &row, std::ostream *out)
{
    *out << row.name;
}

class NFSServerStatsUserRowTest : public testing::TestWithParam<UserRowCase>
{
};

TEST_P(NFSServerStatsUserRowTest, ShowsNamesUnlessNumbersAreAskedForOrThereAreNone)
{
    const UserRowCase &row = GetParam();
    const QVariantMap statistics{{QStringLiteral("ExportPath"), QStringLiteral("/srv/a")},
        {QStringLiteral("Operations"), 4}, {QStringLiteral("HostName"), QString::fromLatin1(row.hostName)},
        {QStringLiteral("Address"), QStringLiteral("192.0.2.7")}, {QStringLiteral("UserName"), QString::fromLatin1(row.userName)},
        {QStringLiteral("UserID"), QStringLiteral("501")}, {QStringLiteral("IdleTime"), QStringLiteral("0:05:07")}};
    // The host name, when shown, goes into the "Address" entry, and the user ID, when asked for,
    // into "UserName". The table can so read the same two keys whatever the switches say.
    const QVariantMap shown = NFSServerStatsTopic::userRowFromStatistics(statistics, row.numericAddress, row.numericUser);
    EXPECT_EQ(shown.value(QStringLiteral("Address")).toString(), QString::fromLatin1(row.shownHost));
    EXPECT_EQ(shown.value(QStringLiteral("UserName")).toString(), QString::fromLatin1(row.shownUser));
    // Everything else stays as the statistics have it.
    for (const char *key : {"ExportPath", "Operations", "HostName", "UserID", "IdleTime"})
        EXPECT_EQ(shown.value(QString::fromLatin1(key)), statistics.value(QString::fromLatin1(key))) << key;
}

// The first three cases leave the switches off and take away one name at a time, the next three
// turn the switches on with names present, and the last has neither names nor a wish for them. In
// "NoAccount" the empty user name gives way to "501" while the host keeps its name. The case names
// become part of the test names, so they must be unique and hold no spaces.
INSTANTIATE_TEST_SUITE_P(Switches, NFSServerStatsUserRowTest,
    testing::Values(UserRowCase{"NamesOfBoth", false, false, "client.example", "jane", "client.example", "jane"},
        UserRowCase{"NoReverseEntry", false, false, "", "jane", "192.0.2.7", "jane"},
        UserRowCase{"NoAccount", false, false, "client.example", "", "client.example", "501"},
        UserRowCase{"NumericAddresses", true, false, "client.example", "jane", "192.0.2.7", "jane"},
        UserRowCase{"NumericUsers", false, true, "client.example", "jane", "client.example", "501"},
        UserRowCase{"NumbersOfBoth", true, true, "client.example", "jane", "192.0.2.7", "501"},
        UserRowCase{"NumbersWithoutNames", true, true, "", "", "192.0.2.7", "501"}),
    [](const testing::TestParamInfo<UserRowCase> &info) { return std::string(info.param.name); });

TEST_F(NFSStatisticsTopicTest, TheSwitchesRebuildTheUserRowsAtOnce)
{
    const auto topic = ConfigurationTopic::create<NFSServerStatsTopic>();
    ASSERT_TRUE(topic);
    ASSERT_EQ(topic->userStatistics().size(), 1);
    // A copy, so that it keeps the row from before the switches are touched.
    const QVariantMap before = topic->userStatistics().at(0);
    // Root has an account and loopback a name on every system.
    EXPECT_EQ(before.value(QStringLiteral("UserName")).toString(), QStringLiteral("root"));
    // The name of the loopback address differs between systems, so the test only asks that
    // something other than the number is shown.
    EXPECT_NE(before.value(QStringLiteral("Address")).toString(), QStringLiteral("127.0.0.1"));
    topic->numericUserSwitch()->setChecked(true);
    // The row is fetched anew after each switch because the list is rebuilt. No refresh is asked
    // for: the change of the switch alone has to do it.
    EXPECT_EQ(topic->userStatistics().at(0).value(QStringLiteral("UserName")).toString(), QStringLiteral("0"));
    topic->numericAddressSwitch()->setChecked(true);
    EXPECT_EQ(topic->userStatistics().at(0).value(QStringLiteral("Address")).toString(), QStringLiteral("127.0.0.1"));
    QRVArrayController *users = topic->usersController();
    // In this table column 1 is the address and column 2 the user, so the switches are followed
    // through to the cells.
    EXPECT_EQ(users->data(users->index(0, 1)).toString(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(users->data(users->index(0, 2)).toString(), QStringLiteral("0"));
}

// These are static questions asked of the class, so the test needs neither the fixture's kernel
// source nor a topic.
TEST(NFSStatisticsTopicRelevance, OnlyDocumentsOfTheLocalComputerHaveThem)
{
    for (const qint64 mode : {ConfigurationTopic::DirectoryServerMode, ConfigurationTopic::FileMode}) {
        EXPECT_FALSE(NFSClientStatsTopic::isRelevantInConfigurationMode(mode)) << mode;
        EXPECT_FALSE(NFSServerStatsTopic::isRelevantInConfigurationMode(mode)) << mode;
    }
    EXPECT_TRUE(NFSClientStatsTopic::isRelevantInConfigurationMode(ConfigurationTopic::LocalComputerMode));
    EXPECT_TRUE(NFSServerStatsTopic::isRelevantInConfigurationMode(ConfigurationTopic::LocalComputerMode));
    EXPECT_FALSE(NFSClientStatsTopic::isRelevantForServer());
    EXPECT_TRUE(NFSServerStatsTopic::isRelevantForServer());
    EXPECT_FALSE(NFSClientStatsTopic::isKeepingDocumentData());
    EXPECT_FALSE(NFSServerStatsTopic::isKeepingDocumentData());
}

// Not a check: pictures of both topics as a user sees them, written to the build folder.
TEST_F(NFSStatisticsTopicTest, Pictures)
{
    KernelNFSSource::CounterMask kept;
    // Marks the whole set as kept and then takes out one counter, so the client picture also shows
    // how an unavailable row looks among filled ones.
    kept.set();
    kept.reset(size_t(NFSStats::wordForName(QStringLiteral("rpctimeouts"))));
    source.setAvailableCounters(kept);
    const auto client = ConfigurationTopic::create<NFSClientStatsTopic>();
    const auto server = ConfigurationTopic::create<NFSServerStatsTopic>();
    ASSERT_TRUE(client && server);
    client->statisticsCenter()->update();
    const QDir build(QStringLiteral(TARNWICK_BINARY_DIR));
    // The view is never shown in a window, so it needs a size of its own before it is grabbed.
    client->controlView()->resize(640, 720);
    EXPECT_TRUE(client->controlView()->grab().save(build.filePath(QStringLiteral("NFSClientStatsTopic.png"))));
    server->controlView()->resize(720, 420);
    auto *tabs = server->controlView()->findChild<QTabWidget *>(QStringLiteral("statisticsTabs"));
    ASSERT_TRUE(tabs);
    // The tab is changed before the grab because a picture holds just the page in front. Index 2
    // is the page with the users, and index 0 gives the last picture.
    tabs->setCurrentIndex(2);
    EXPECT_TRUE(server->controlView()->grab().save(build.filePath(QStringLiteral("NFSServerStatsTopicUsers.png"))));
    tabs->setCurrentIndex(0);
    EXPECT_TRUE(server->controlView()->grab().save(build.filePath(QStringLiteral("NFSServerStatsTopic.png"))));
}

} // namespace
