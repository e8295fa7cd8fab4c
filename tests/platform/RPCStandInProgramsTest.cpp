// The stand-in rpcinfo and showmount against the real rpcbind and NFS server on loopback.

#include "support/LoopbackRPCServerTest.h"
#include "support/StandInProgram.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>

#include <sys/socket.h>
#include <unistd.h>

namespace {

using ProgramResult = StandInProgram::Result;

ProgramResult runProgram(const QString &name, const QStringList &arguments)
{
    return StandInProgram::run(name, arguments);
}

// The timeout of 1 is the limit that the test of a silent port mapper measures. The "--" ends the
// options, so what follows is read by position: host, program, version.
const QStringList MountDaemonLookup{QStringLiteral("--timeout"), QStringLiteral("1"), QStringLiteral("--getaddr"),
                                    QStringLiteral("--"), QStringLiteral("127.0.0.1"), QStringLiteral("100005"),
                                    QStringLiteral("0")};
const QStringList ExportListing{QStringLiteral("-e"), QStringLiteral("--"), QStringLiteral("127.0.0.1")};

using RPCStandInProgramsWithNFSServer = LoopbackRPCServerTest<RPCServerSet::PortMapperAndNFSServer>;
using RPCStandInProgramsWithPortMapperOnly = LoopbackRPCServerTest<RPCServerSet::PortMapper>;
using RPCStandInProgramsWithoutServers = LoopbackRPCServerTest<RPCServerSet::None>;

} // namespace

TEST_F(RPCStandInProgramsWithNFSServer, RpcinfoGivesTheMountDaemonsUniversalAddress)
{
    const ProgramResult result = runProgram(QStringLiteral("rpcinfo"), MountDaemonLookup);
    EXPECT_EQ(result.status, 0) << qPrintable(result.errors);
    // A universal address is the host's four numbers followed by the port's high and low bytes:
    // 127.0.0.1.3.82 would mean port 3 * 256 + 82 = 850. The host is fixed by the loopback server,
    // the port is left open.
    const QRegularExpression form(QStringLiteral("^program 100005 version 0 is available at 127\\.0\\.0\\.1\\.(\\d+)\\.(\\d+)\\n$"));
    const QRegularExpressionMatch match = form.match(result.output);
    // This has to end the test, since the captures of a failed match are empty and would read as
    // port 0 below.
    ASSERT_TRUE(match.hasMatch()) << qPrintable(result.output);
    EXPECT_NE(match.captured(1).toInt() * 256 + match.captured(2).toInt(), 0);
}

// Each export is a line: the path in 35 columns, or longer, then its client from column 36.
// Blanks inside a path are written as "\\040", so the first blank after the path ends it.
TEST_F(RPCStandInProgramsWithNFSServer, ShowmountListsTheExportsWithTheirClientsFromColumn36)
{
    const ProgramResult result = runProgram(QStringLiteral("showmount"), ExportListing);
    EXPECT_EQ(result.status, 0) << qPrintable(result.errors);
    // Builds the line from the path as printed: "/a b" becomes "/a\040b", 7 characters, and gets
    // 28 blanks to fill 35. leftJustified does not cut a longer text, so such a path stays whole,
    // with one blank before its client.
    const auto line = [](const QString &path) {
        const QString written = QString(path).replace(u' ', QStringLiteral("\\040"));
        return written.leftJustified(35) + QStringLiteral(" 127.0.0.1/32\n");
    };
    // Checks the fixture: only a path over 35 characters shows that a long one is neither cut nor
    // run together with its client.
    ASSERT_GT(servers().exportedPathWithBlanks().size(), 35);
    EXPECT_EQ(result.output, QStringLiteral("Exports list on 127.0.0.1:\n") + line(servers().exportedPath())
                                 + line(servers().exportedPathWithBlanks()));
}

TEST_F(RPCStandInProgramsWithPortMapperOnly, NeitherFindsAMountDaemon)
{
    const ProgramResult lookup = runProgram(QStringLiteral("rpcinfo"), MountDaemonLookup);
    EXPECT_EQ(lookup.status, 1);
    EXPECT_TRUE(lookup.output.isEmpty());
    EXPECT_EQ(lookup.errors, QStringLiteral("rpcinfo: program 100005 version 0 is not available\n"));
    const ProgramResult listing = runProgram(QStringLiteral("showmount"), ExportListing);
    EXPECT_EQ(listing.status, 1);
    EXPECT_TRUE(listing.output.isEmpty());
}

TEST_F(RPCStandInProgramsWithoutServers, RpcinfoFailsWhenNoPortMapperListens)
{
    const ProgramResult result = runProgram(QStringLiteral("rpcinfo"), MountDaemonLookup);
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.output.isEmpty());
    EXPECT_TRUE(result.errors.startsWith(QStringLiteral("rpcinfo: "))) << qPrintable(result.errors);
}

TEST_F(RPCStandInProgramsWithoutServers, RpcinfoGivesUpOnASilentPortMapperAtItsTimeLimit)
{
    // The socket stays open until the program has ended. Were the port closed, the request could
    // be refused at once and the time limit never reached.
    const int silent = LoopbackRPCServers::openSilentPortMapper(SOCK_DGRAM);
    ASSERT_GE(silent, 0);
    QElapsedTimer timer;
    timer.start();
    const ProgramResult result = runProgram(QStringLiteral("rpcinfo"), MountDaemonLookup);
    const qint64 elapsed = timer.elapsed();
    ::close(silent);
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.errors.contains(QStringLiteral("Timed out"))) << qPrintable(result.errors);
    // The limit is one second: 900 ms allows for a timer that fires a little early, and 5000 ms
    // for starting the process while still showing that the wait ends.
    EXPECT_GE(elapsed, 900);
    EXPECT_LT(elapsed, 5000);
}

TEST(RPCStandInProgramCommandLines, RefuseWhatTheyDoNotAnswer)
{
    struct Case
    {
        const char *program;
        QStringList arguments;
    };
    // The rows for rpcinfo include a missing version, a zero limit, a number with a letter behind
    // it, a negative program, a missing --getaddr and an unknown option. Status 2 sets such
    // refusals apart from the 1 of a lookup that ran and failed.
    const Case cases[] = {
        {"rpcinfo", {}},
        {"rpcinfo", {"--getaddr", "host", "100005"}},
        {"rpcinfo", {"--timeout", "0", "--getaddr", "host", "100005", "0"}},
        {"rpcinfo", {"--timeout", "1x", "--getaddr", "host", "100005", "0"}},
        {"rpcinfo", {"--getaddr", "host", "-5", "0"}},
        {"rpcinfo", {"--timeout", "1", "host", "100005", "0"}},
        {"rpcinfo", {"--getaddr", "--bogus", "host", "100005", "0"}},
        {"showmount", {}},
        {"showmount", {"host"}},
        {"showmount", {"-e"}},
        {"showmount", {"-e", "host", "other"}},
        {"showmount", {"-a", "host"}},
    };
    for (const Case &item : cases) {
        const ProgramResult result = runProgram(QString::fromLatin1(item.program), item.arguments);
        EXPECT_EQ(result.status, 2) << item.program << " " << qPrintable(item.arguments.join(' '));
        EXPECT_TRUE(result.output.isEmpty());
    }
}
