#include "foundation/QRVRPCExportFetcher.h"

#include "support/CapturingLogSink.h"
#include "support/LoopbackRPCServerTest.h"
#include "support/RPCUtilityStandIns.h"
#include "support/TemporarySystemRoot.h"

#include <QFile>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>

namespace {

// This log line names the address that is passed to showmount, so counting it tells how often a
// fetch got that far.
const QString TryingPrefix = QStringLiteral("Trying to fetch export list from ");
const QString UnsafeMessage =
    QStringLiteral("QRVRPCExportFetcher: permissions are too unsafe to communicate with RPC utilities.");

int countOf(const CapturingLogSink &log, const QString &prefix)
{
    int count = 0;
    for (const QString &message : log.messages())
        count += message.startsWith(prefix) ? 1 : 0;
    return count;
}

// The clients become a QVariantList because a QVariant holding a QStringList has another type and
// would not compare equal.
QVariantMap exportOf(const QString &path, const QStringList &clients)
{
    return QVariantMap{{QRVRPCExportFetcher::ExportedPathKey, path},
                       {QRVRPCExportFetcher::ClientListKey, QVariant(clients).toList()}};
}

} // namespace

// What follows the marker is taken as it stands, including a trailing newline, which the
// extraction of the host part copes with later. Nothing after the marker counts as no address.
TEST(QRVRPCExportFetcherParsing, UniversalAddressIsTheRestAfterTheMarker)
{
    struct Case
    {
        QByteArray response;
        bool parses;
        QString address;
    };
    const Case cases[] = {
        {"program 100005 version 0 is available at 192.168.1.20.3.235", true, "192.168.1.20.3.235"},
        {"program 100005 version 0 is available at fe80::1.3.235\n", true, "fe80::1.3.235\n"},
        {"program 100005 version 0 is available at ", false, {}},
        {"program 100005 version 0 is not available", false, {}},
        {"", false, {}},
    };
    for (const Case &item : cases) {
        QString address = QStringLiteral("untouched");
        EXPECT_EQ(QRVRPCExportFetcher::getFromRPCInfoResponse(item.response, &address), item.parses) << item.response.constData();
        if (item.parses) {
            EXPECT_EQ(address, item.address);
        }
    }
}

TEST(QRVRPCExportFetcherParsing, TransferAddressIsTheHostPartOfAValidAddressOnly)
{
    struct Case
    {
        const char *universal;
        const char *transfer; // empty: no address
    };
    const Case cases[] = {
        {"192.168.1.20.3.235", "192.168.1.20"},
        {"192.168.1.20.3.235\n", "192.168.1.20"},
        {"10.0.0.1.0.111 and more", "10.0.0.1"}, // text after the sixth number is not looked at
        {"192.168.1.256.3.235", ""},
        {"192.168.1.20.3.256", ""},
        {"192.168.1.20.3", ""},
        {"192.168.1.20", ""},
        {"-1.168.1.20.3.235", ""},
        {"a.b.c.d.e.f", ""},
        {"", ""},
        {"fe80::1.3.235", "fe80::1"},
        {"fe80::1.3.235\n", "fe80::1"},
        {"::1.8.1", "::1"},
        {"::ffff:192.0.2.1.3.235", "::ffff:192.0.2.1"},
        {"fe80::1", ""},                // no port
        {"fe80::1.3.999", ""},          // no port byte
        {"-o:ProxyCommand.3.235", ""},  // a remote mapper's text that is no address
        {"fe80::1%eth0.3.235", ""},
        {"x:y.1.2", ""},
    };
    for (const Case &item : cases) {
        EXPECT_EQ(QRVRPCExportFetcher::transferAddressForUniversalAddress(QString::fromLatin1(item.universal)),
                  QString::fromLatin1(item.transfer))
            << item.universal;
    }
}

// The path is padded to 35 characters and followed by a space and the clients. The split is at the
// first space from index 35 on, so a path of exactly 35 characters fits and a 41-character one
// ends at the space behind it. Without such a space the line does not parse. Clients are split at
// single spaces, so two in a row give an empty name.
TEST(QRVRPCExportFetcherParsing, ShowMountLinesSplitAtColumn35AndTurnEscapesBack)
{
    const QString shortPath = QStringLiteral("/export");
    const QString exactPath = QStringLiteral("/").repeated(1) + QStringLiteral("e").repeated(34); // 35 characters
    const QString longPath = QStringLiteral("/Volumes/Data/a/rather/long/exported/path");
    struct Case
    {
        QString line;
        bool parses;
        QString path;
        QStringList clients;
    };
    // An escape is a backslash and three octal digits for one byte: \040 is 4 * 8 = 32, a space.
    // Decoding takes a single pass, so \134040 becomes a backslash followed by 040 and not a
    // space. \400 would be 256, too much for a byte, and stays as written. The bytes are read as
    // UTF-8 afterwards: \303\255 is C3 AD, which is U+00ED.
    const Case cases[] = {
        {shortPath.leftJustified(35) + QStringLiteral(" 127.0.0.1/32"), true, shortPath, {"127.0.0.1/32"}},
        {shortPath.leftJustified(35) + QStringLiteral(" host1 host2 @group"), true, shortPath,
         {"host1", "host2", "@group"}},
        {exactPath + QStringLiteral(" Everyone"), true, exactPath, {"Everyone"}},
        {longPath + QStringLiteral(" 10.0.0.0/8"), true, longPath, {"10.0.0.0/8"}},
        // A space at column 35 ends the path even when the text before it runs on.
        {QStringLiteral("/with space").leftJustified(35) + QStringLiteral(" a"), true, QStringLiteral("/with space"),
         {"a"}},
        {shortPath.leftJustified(35) + QStringLiteral(" a  b"), true, shortPath, {"a", "", "b"}},
        // Blanks inside a path come escaped as the kernel's mount table writes them, so a long
        // path with blanks ends at the first blank after it, and a short one keeps its blanks.
        {QStringLiteral("/Volumes/Shared\\040Disk/Projects\\040and\\040Plans 10.0.0.0/8 lab"), true,
         QStringLiteral("/Volumes/Shared Disk/Projects and Plans"), {"10.0.0.0/8", "lab"}},
        {QStringLiteral("/My\\040Files").leftJustified(35) + QStringLiteral(" Everyone"), true, QStringLiteral("/My Files"),
         {"Everyone"}},
        {QStringLiteral("/tab\\011line\\012back\\134slash\\134040").leftJustified(35) + QStringLiteral(" a"), true,
         QStringLiteral("/tab\tline\nback\\slash\\040"), {"a"}},
        // A backslash that starts no escape stands for itself.
        {QStringLiteral("/odd\\9\\04\\400").leftJustified(35) + QStringLiteral(" a"), true,
         QStringLiteral("/odd\\9\\04\\400"), {"a"}},
        {QStringLiteral("/Mus\\303\\255k").leftJustified(35) + QStringLiteral(" a"), true, QStringLiteral("/Mus\u00EDk"),
         {"a"}},
        {longPath, false, {}, {}},
        {shortPath.leftJustified(35), false, {}, {}},
        {QString(), false, {}, {}},
    };
    for (const Case &item : cases) {
        QString path;
        QStringList clients;
        ASSERT_EQ(QRVRPCExportFetcher::getFromShowMountLine(item.line, &path, &clients), item.parses)
            << qPrintable(item.line);
        if (item.parses) {
            EXPECT_EQ(path, item.path);
            EXPECT_EQ(clients, item.clients);
        }
    }
}

// Without the exact heading the whole text is rejected, even if its lines would parse. With it, a
// line that does not parse, such as garbage, is skipped and the lines around it are kept.
TEST(QRVRPCExportFetcherParsing, ShowMountTextNeedsItsHeading)
{
    const QString body = QStringLiteral("/export").leftJustified(35) + QStringLiteral(" a b\n") + QStringLiteral("garbage\n")
                         + QStringLiteral("/other").leftJustified(35) + QStringLiteral(" Everyone\n");
    const QList<QVariantMap> expected{exportOf(QStringLiteral("/export"), {"a", "b"}),
                                      exportOf(QStringLiteral("/other"), {"Everyone"})};
    EXPECT_EQ(QRVRPCExportFetcher::exportDescriptionsFromShowMountText(QStringLiteral("Exports list on nas:\n") + body),
              expected);
    // The heading line is never read as an export, however long it is.
    EXPECT_EQ(QRVRPCExportFetcher::exportDescriptionsFromShowMountText(
                  QStringLiteral("Exports list on a-host-with-a-very-long-name.example:\n") + body),
              expected);
    EXPECT_TRUE(QRVRPCExportFetcher::exportDescriptionsFromShowMountText(QStringLiteral("Export list for nas:\n") + body)
                    .isEmpty());
    EXPECT_TRUE(QRVRPCExportFetcher::exportDescriptionsFromShowMountText(QString()).isEmpty());
}

// Scripts in the place of the utilities, to see the command lines the fetcher builds.
class QRVRPCExportFetcherCommandLines : public testing::Test
{
protected:
    void SetUp() override
    {
        // A QTemporaryFile gets its name when it is opened. Closing it leaves the file in place
        // for the scripts to append to until the fixture is destroyed.
        ASSERT_TRUE(m_record.open());
        m_record.close();
    }

    // rpcinfo prints response; showmount lists one export. Both append their arguments to the
    // record, one line per run.
    void installScripts(const QByteArray &response)
    {
        // The file name and the response end up between single quotes in the scripts, so neither
        // may contain one. printf '%s' prints the response without interpreting % signs and adds
        // no newline.
        const QByteArray record = QFile::encodeName(m_record.fileName());
        ASSERT_TRUE(m_root.writeFile(QRVRPCExportFetcher::RPCInfoPath,
                                     "#!/bin/sh\necho \"rpcinfo $*\" >> '" + record + "'\nprintf '%s' '" + response
                                         + "'\n",
                                     0755));
        ASSERT_TRUE(m_root.writeFile(QRVRPCExportFetcher::ShowMountPath,
                                     "#!/bin/sh\necho \"showmount $*\" >> '" + record
                                         + "'\necho 'Exports list on x:'\necho '" + QByteArray("/export").leftJustified(35)
                                         + " a'\n",
                                     0755));
    }
    QStringList record() const
    {
        QFile file(m_record.fileName());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    TemporarySystemRoot m_root;
    QTemporaryFile m_record;
    CapturingLogSink m_log;
};

// Text after -- is not read as an option. rpcinfo gets the host as given, while showmount gets the
// address from the answer without its port bytes: 192.0.2.10.3.235 becomes 192.0.2.10.
TEST_F(QRVRPCExportFetcherCommandLines, HostAndAddressComeAfterTheEndOfOptions)
{
    installScripts("program 100005 version 0 is available at 192.0.2.10.3.235");
    QRVRPCExportFetcher fetcher;
    EXPECT_EQ(fetcher.liveExportDescriptionsForHostWithString(QStringLiteral("nas.example")),
              QList<QVariantMap>{exportOf(QStringLiteral("/export"), {"a"})});
    EXPECT_EQ(record(), (QStringList{"rpcinfo --timeout 1 --getaddr -- nas.example 100005 0",
                                     "showmount -e -- 192.0.2.10"}));
    EXPECT_TRUE(m_log.contains(LogLevel::Default,
                               QStringLiteral("Trying to fetch export list from 'nas.example' via address 192.0.2.10.")));
}

// The host text is checked before anything runs, so not even rpcinfo may leave a line. The texts
// include a leading hyphen, a blank, a newline, a shell separator, an empty label, a label
// starting with a hyphen and an address with a zone.
TEST_F(QRVRPCExportFetcherCommandLines, HostTextsThatAreNoHostNeverReachACommandLine)
{
    installScripts("program 100005 version 0 is available at 192.0.2.10.3.235");
    QRVRPCExportFetcher fetcher;
    for (const char *host : {"-e", "--help", "-oProxyCommand=x", "nas example", "nas;reboot", "nas.-x", "nas..example",
                             "fe80::1%eth0", "a\nb"}) {
        EXPECT_TRUE(fetcher.liveExportDescriptionsForHostWithString(QString::fromLatin1(host)).isEmpty()) << host;
    }
    EXPECT_TRUE(record().isEmpty()) << qPrintable(record().join('\n'));
}

TEST_F(QRVRPCExportFetcherCommandLines, AnAnswerThatIsNoAddressNeverReachesShowmount)
{
    for (const QByteArray &response : {QByteArray("program 100005 version 0 is available at -oBad:x.3.235"),
                                       QByteArray("program 100005 version 0 is available at 300.0.0.1.3.235"),
                                       QByteArray("program 100005 version 0 is not available")}) {
        installScripts(response);
        // Each answer needs a new fetcher: a shared one would return the empty list it keeps for
        // nas and not run rpcinfo again.
        QRVRPCExportFetcher fetcher;
        EXPECT_TRUE(fetcher.liveExportDescriptionsForHostWithString(QStringLiteral("nas")).isEmpty())
            << response.constData();
    }
    for (const QString &line : record())
        EXPECT_TRUE(line.startsWith(QStringLiteral("rpcinfo "))) << qPrintable(line);
}

// At first no utility is installed; later both exist, but showmount is writable by everyone. The
// two cases log the same fault.
TEST_F(QRVRPCExportFetcherCommandLines, UnsafeOrMissingUtilitiesAreNotRun)
{
    QRVRPCExportFetcher fetcher;
    EXPECT_TRUE(fetcher.liveExportDescriptionStringForHostWithString(QStringLiteral("nas")).isEmpty());
    EXPECT_TRUE(m_log.contains(LogLevel::Fault, UnsafeMessage));

    installScripts("program 100005 version 0 is available at 192.0.2.10.3.235");
    ASSERT_EQ(::chmod(QFile::encodeName(m_root.path(QRVRPCExportFetcher::ShowMountPath)).constData(), 0777), 0);
    // Drops the fault logged by the first call, which would otherwise satisfy the next check.
    m_log.clear();
    EXPECT_TRUE(fetcher.liveExportDescriptionStringForHostWithString(QStringLiteral("nas")).isEmpty());
    EXPECT_TRUE(m_log.contains(LogLevel::Fault, UnsafeMessage));
    // The rpcinfo script kept its 0755 permissions and still must not run, so both utilities have
    // to be checked before the first one starts.
    EXPECT_TRUE(record().isEmpty());
}

TEST_F(QRVRPCExportFetcherCommandLines, ShowmountFailureIsLoggedWithItsStatus)
{
    installScripts("program 100005 version 0 is available at 192.0.2.10.3.235");
    // Replaces just the showmount script. It prints a valid heading before it fails, so the exit
    // status has to be what makes the result empty.
    ASSERT_TRUE(m_root.writeFile(QRVRPCExportFetcher::ShowMountPath, "#!/bin/sh\necho 'Exports list on x:'\nexit 3\n",
                                 0755));
    QRVRPCExportFetcher fetcher;
    EXPECT_TRUE(fetcher.liveExportDescriptionStringForHostWithString(QStringLiteral("nas")).isEmpty());
    EXPECT_TRUE(m_log.contains(LogLevel::Error, QStringLiteral("QRVRPCExportFetcher: showmount utility return error code 3.")));
}

// The clock counts milliseconds and is moved by hand, and a fetch adds two lines to the record,
// one per utility. An entry fetched at 100000 still serves at 104999 and has expired at 105000, so
// it lasts while its age is below 5000. Reading it at 104999 does not extend its life.
TEST_F(QRVRPCExportFetcherCommandLines, ResultsAreKeptFiveSecondsPerHostText)
{
    installScripts("program 100005 version 0 is available at 192.0.2.10.3.235");
    qint64 now = 100000;
    QRVRPCExportFetcher fetcher;
    fetcher.setClock([&now] { return now; });
    const QList<QVariantMap> first = fetcher.liveExportDescriptionsForHostWithString(QStringLiteral("nas"));
    ASSERT_EQ(first.size(), 1);
    ASSERT_EQ(record().size(), 2);

    now += 4999;
    EXPECT_EQ(fetcher.liveExportDescriptionsForHostWithString(QStringLiteral("nas")), first);
    EXPECT_EQ(record().size(), 2);
    // Another text for the same server is another entry.
    fetcher.liveExportDescriptionsForHostWithString(QStringLiteral("nas.local"));
    EXPECT_EQ(record().size(), 4);

    now += 1;
    fetcher.liveExportDescriptionsForHostWithString(QStringLiteral("nas"));
    EXPECT_EQ(record().size(), 6);
}

// With no address found, a fetch leaves one line instead of two, and the call a second later adds
// none. An empty host text runs nothing.
TEST_F(QRVRPCExportFetcherCommandLines, AnEmptyResultIsKeptToo)
{
    installScripts("program 100005 version 0 is not available");
    qint64 now = 0;
    QRVRPCExportFetcher fetcher;
    fetcher.setClock([&now] { return now; });
    EXPECT_TRUE(fetcher.liveExportDescriptionsForHostWithString(QStringLiteral("nas")).isEmpty());
    now += 1000;
    EXPECT_TRUE(fetcher.liveExportDescriptionsForHostWithString(QStringLiteral("nas")).isEmpty());
    EXPECT_EQ(record().size(), 1);
    EXPECT_TRUE(fetcher.liveExportDescriptionsForHostWithString(QString()).isEmpty());
    EXPECT_EQ(record().size(), 1);
}

// The stand-in utilities against the real servers on loopback, one set of servers per suite.
template<RPCServerSet Servers>
class QRVRPCExportFetcherServers : public LoopbackRPCServerTest<Servers>
{
protected:
    void SetUp() override
    {
        LoopbackRPCServerTest<Servers>::SetUp();
        // A skip or fatal failure in the base SetUp ends that function alone, so it has to be
        // checked here. this-> is needed because the base class depends on the template parameter.
        if (this->IsSkipped() || this->HasFatalFailure())
            return;
        ASSERT_TRUE(installRPCUtilityStandIns(m_root)) << "the stand-in programs are not built";
    }

    TemporarySystemRoot m_root;
    CapturingLogSink m_log;
};

using QRVRPCExportFetcherWithNFSServer = QRVRPCExportFetcherServers<RPCServerSet::PortMapperAndNFSServer>;
using QRVRPCExportFetcherWithPortMapperOnly = QRVRPCExportFetcherServers<RPCServerSet::PortMapper>;
using QRVRPCExportFetcherWithoutServers = QRVRPCExportFetcherServers<RPCServerSet::None>;

TEST_F(QRVRPCExportFetcherWithNFSServer, ReturnsTheExportAndItsClients)
{
    QRVRPCExportFetcher fetcher;
    // The long path with blanks comes through the stand-in whole.
    EXPECT_EQ(fetcher.liveExportDescriptionsForHostWithString(QStringLiteral("127.0.0.1")),
              (QList<QVariantMap>{exportOf(servers().exportedPath(), {"127.0.0.1/32"}),
                                  exportOf(servers().exportedPathWithBlanks(), {"127.0.0.1/32"})}));
    EXPECT_TRUE(m_log.contains(LogLevel::Default,
                               QStringLiteral("Trying to fetch export list from '127.0.0.1' via address 127.0.0.1.")));
    // Within five seconds the same host text runs no utility again.
    fetcher.liveExportDescriptionsForHostWithString(QStringLiteral("127.0.0.1"));
    EXPECT_EQ(countOf(m_log, TryingPrefix), 1);
}

// localhost may resolve to an IPv4 or an IPv6 loopback address, so the check is on the paths and
// not on the address used.
TEST_F(QRVRPCExportFetcherWithNFSServer, ReachesTheServerByName)
{
    QRVRPCExportFetcher fetcher;
    const QList<QVariantMap> exports = fetcher.liveExportDescriptionsForHostWithString(QStringLiteral("localhost"));
    ASSERT_EQ(exports.size(), 2);
    EXPECT_EQ(exports[0].value(QRVRPCExportFetcher::ExportedPathKey).toString(), servers().exportedPath());
    EXPECT_EQ(exports[1].value(QRVRPCExportFetcher::ExportedPathKey).toString(), servers().exportedPathWithBlanks());
}

// The port mapper answers, but without the NFS server it has no address to give for the mount
// service, so the fetch ends after rpcinfo.
TEST_F(QRVRPCExportFetcherWithPortMapperOnly, ListIsEmptyAndShowmountIsNotRun)
{
    QRVRPCExportFetcher fetcher;
    EXPECT_TRUE(fetcher.liveExportDescriptionsForHostWithString(QStringLiteral("127.0.0.1")).isEmpty());
    EXPECT_EQ(countOf(m_log, TryingPrefix), 0);
}

// Here rpcinfo finds nobody to ask. For the caller this looks the same as a host without exports:
// an empty list.
TEST_F(QRVRPCExportFetcherWithoutServers, ListIsEmptyWhenNothingListens)
{
    QRVRPCExportFetcher fetcher;
    EXPECT_TRUE(fetcher.liveExportDescriptionsForHostWithString(QStringLiteral("127.0.0.1")).isEmpty());
    EXPECT_EQ(countOf(m_log, TryingPrefix), 0);
}
