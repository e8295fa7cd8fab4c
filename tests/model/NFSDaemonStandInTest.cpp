// The nfsd stand-in: its check of exports files with the project's grammar and the server-side
// rules, and the running server rereading "/etc/exports" on a hangup signal.

#include "foundation/NSProcessInfoQRVAdditions.h"
#include "support/DaemonProcess.h"
#include "support/StandInProgram.h"
#include "support/TemporarySystemRoot.h"

#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace {

struct CheckCase
{
    // Also becomes the suffix of the generated test's name, so it must be unique and consist of
    // letters, digits and underscores.
    const char *name;
    QByteArray contents;
    int status;
    QString errors;
};

// A failure names the row.
void PrintTo(const CheckCase &row, std::ostream *out)
{
    *out << row.name;
}

class NFSDaemonCheck : public testing::TestWithParam<CheckCase>
{
};

TEST_P(NFSDaemonCheck, ReportsEachProblemWithItsLine)
{
    TemporarySystemRoot root(QStringLiteral("10.14.6"));
    // The rows name these folders. "/srv/missing" and "/srv/b/gone" are left out on purpose, for
    // the rows that expect a missing path.
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/srv/a")));
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/srv/b/sub")));
    // Exists but is a plain file, which separates "is not a folder" from "does not exist".
    ASSERT_TRUE(root.writeFile(QStringLiteral("/srv/file"), "not a folder\n"));
    ASSERT_TRUE(root.writeFile(QStringLiteral("/tmp/checked"), GetParam().contents));

    const StandInProgram::Result result = StandInProgram::run(QStringLiteral("nfsd"),
        {QStringLiteral("-F"), QStringLiteral("/tmp/checked"), QStringLiteral("checkexports")}, root.location());
    EXPECT_EQ(result.status, GetParam().status);
    EXPECT_EQ(result.errors, GetParam().errors);
    // Problems go to the error stream only, and an accepted file is passed without a word.
    EXPECT_EQ(result.output, QString());
}

INSTANTIATE_TEST_SUITE_P(Files, NFSDaemonCheck,
    testing::Values(
        CheckCase{"Accepted",
            "# shares\n\n/srv/a -ro localhost\n/srv/b /srv/b/sub 127.0.0.1 ::1\n"
            "/srv/a -network 192.0.2.0 -mask 255.255.255.0\n/srv/b\n",
            0, QString()},
        CheckCase{"Empty", "", 0, QString()},
        CheckCase{"LineThatDoesNotScan", "/srv/a -bogus\n", 1,
            QStringLiteral("nfsd: line 1: the option '-bogus' is unknown.\n")},
        CheckCase{"RelativePath", "# fine\nsrv/a\n", 1,
            QStringLiteral("nfsd: line 2: 'srv/a' is not a valid export path.\n")},
        CheckCase{"MissingFolder", "/srv/missing localhost\n", 1,
            QStringLiteral("nfsd: line 1: the path '/srv/missing' does not exist\n")},
        CheckCase{"NotAFolder", "/srv/a\n/srv/file\n", 1,
            QStringLiteral("nfsd: line 2: the path '/srv/file' is not a folder\n")},
        CheckCase{"MissingSubFolder", "/srv/b /srv/b/gone\n", 1,
            QStringLiteral("nfsd: line 1: the path '/srv/b/gone' does not exist\n")},
        CheckCase{"UnknownHost", "/srv/a localhost no-such-host.invalid\n", 1,
            QStringLiteral("nfsd: line 1: unknown host or netgroup 'no-such-host.invalid'\n")},
        CheckCase{"SameFolderTwiceToOneClient", "/srv/a localhost\n/srv/b localhost\n/srv/a/ -ro LOCALHOST\n", 1,
            QStringLiteral("nfsd: line 3: '/srv/a' is already exported to 'localhost' on line 1\n")},
        CheckCase{"SameFolderTwiceToEveryone", "/srv/a\n/srv/a -ro\n", 1,
            QStringLiteral("nfsd: line 2: '/srv/a' is already exported to everyone on line 1\n")},
        CheckCase{"SameNetworkTwice",
            "/srv/a -network 192.0.2.0 -mask 255.255.255.0\n/srv/a -ro -network 192.0.2.0 -mask 255.255.255.0\n", 1,
            QStringLiteral("nfsd: line 2: '/srv/a' is already exported to 'network 192.0.2.0 mask 255.255.255.0' on line 1\n")},
        CheckCase{"EveryProblemInLineOrder", "/srv/missing\n# comment\n/srv/a -bogus\n", 1,
            QStringLiteral("nfsd: line 1: the path '/srv/missing' does not exist\n"
                           "nfsd: line 3: the option '-bogus' is unknown.\n")}),
    [](const testing::TestParamInfo<CheckCase> &info) { return std::string(info.param.name); });

TEST(NFSDaemonStandIn, MissingFileAndWrongCommandLineAreRefused)
{
    TemporarySystemRoot root;
    const StandInProgram::Result missing = StandInProgram::run(QStringLiteral("nfsd"),
        {QStringLiteral("-F"), QStringLiteral("/etc/none"), QStringLiteral("checkexports")}, root.location());
    // Status 1 stands for a file that fails, as in the table above; a wrong command line gets 64
    // instead.
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.errors.startsWith(QStringLiteral("nfsd: /etc/none: cannot be read"))) << qPrintable(missing.errors);

    // In turn: -F without its file, a command other than "checkexports", and a file without a
    // command.
    for (const QStringList &arguments : {QStringList{QStringLiteral("-F")}, QStringList{QStringLiteral("check")},
             QStringList{QStringLiteral("-F"), QStringLiteral("/etc/exports")}}) {
        EXPECT_EQ(StandInProgram::run(QStringLiteral("nfsd"), arguments, root.location()).status, 64)
            << qPrintable(arguments.join(u' '));
    }
}

TEST(NFSDaemonStandIn, RunningServerRereadsTheFileOnEachHangup)
{
    TemporarySystemRoot root(QStringLiteral("10.14.6"));
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/srv/a")));
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/var/run")));
    ASSERT_TRUE(root.writeFile(QStringLiteral("/etc/exports"), "/srv/a -ro\n"));

    // Declared after the root and therefore destroyed before it.
    DaemonProcess server;
    // Started under another file name, as a test or an installation might: the process table
    // must still show the server's name.
    const QString copy = root.path(QStringLiteral("/sbin/nfsd-copy"));
    // QFile::copy does not create the target's folder.
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/sbin")));
    ASSERT_TRUE(QFile::copy(StandInProgram::path(QStringLiteral("nfsd")), copy));
    ASSERT_TRUE(server.start(copy, {}, {QStringLiteral("TARNWICK_SYSTEM_ROOT=") + root.location()},
                             root.path(QStringLiteral("/nfsd.log"))));
    const QString pidFile = root.path(QStringLiteral("/var/run/nfsd.pid"));
    // The default action of SIGHUP ends a process, so no signal may be sent until the server has
    // shown that it is up.
    ASSERT_TRUE(server.waitUntil([&] { return QFile::exists(pidFile); }));
    EXPECT_EQ(root.readFile(QStringLiteral("/var/run/nfsd.pid")).trimmed().toInt(), server.pid());
    const auto named = NSProcessInfoQRVAdditions::identifiersForRunningProcessesNamed(QStringLiteral("nfsd"));
    ASSERT_TRUE(named);
    // Other processes of that name may be running on the machine, so the list is searched, not
    // compared as a whole.
    EXPECT_TRUE(named->contains(server.pid()));
    // Reading the file at the start does not count as a reload.
    EXPECT_TRUE(root.readFile(QStringLiteral("/var/run/nfsd.reloads")).isEmpty());

    const auto reloads = [&] { return root.readFile(QStringLiteral("/var/run/nfsd.reloads")); };
    ASSERT_EQ(::kill(server.pid(), SIGHUP), 0);
    // Waiting for the whole line matters twice: the first reload must not see the contents written
    // next, and a second SIGHUP sent while one is pending would merge with it.
    ASSERT_TRUE(server.waitUntil([&] { return reloads().count('\n') == 1; }));
    // One good and one bad line: the record then shows the reload rejected as a whole, with no
    // count of shares.
    ASSERT_TRUE(root.writeFile(QStringLiteral("/etc/exports"), "/srv/a -ro\n/srv/a -bogus\n"));
    ASSERT_EQ(::kill(server.pid(), SIGHUP), 0);
    ASSERT_TRUE(server.waitUntil([&] { return reloads().count('\n') == 2; }));
    EXPECT_EQ(reloads(), QByteArray("reload 1: accepted, 1 shares\nreload 2: rejected, 1 problems\n"));

    // The log is read after the server has ended, when nothing more can be added to it.
    EXPECT_EQ(server.stop(), 0);
    EXPECT_FALSE(QFile::exists(pidFile));
    // On the machine's own network it never starts the NFS server, and says so once.
    EXPECT_EQ(root.readFile(QStringLiteral("/nfsd.log")),
              QByteArray("nfsd: not serving through nfs-ganesha: this is the machine's own network\n"
                         "nfsd: line 2: the option '-bogus' is unknown.\n"));
}

} // namespace
