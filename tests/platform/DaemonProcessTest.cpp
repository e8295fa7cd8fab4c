/*
 * Runs real programs through DaemonProcess and checks from outside how they end, when waiting for
 * them gives up, and what they see and leave behind in a private "/tmp". The private folder is
 * asked for before start(). The longer scripts then create a file once their work is done,
 * waitUntil() looks for that file, and stop() ends the program.
 */
#include "support/DaemonProcess.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <memory>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

TEST(DaemonProcess, StartsAndStopsAProgramByItsPid)
{
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")}));
    const pid_t pid = daemon.pid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(daemon.isRunning());
    // Signal 0 delivers nothing; it succeeds only while the process exists and may be signalled.
    EXPECT_EQ(::kill(pid, 0), 0);
    // The result is a raw wait status, so it has to be read with the W... macros.
    const int status = daemon.stop();
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_FALSE(daemon.isRunning());
}

TEST(DaemonProcess, OneThatIgnoresTerminationIsKilled)
{
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("trap '' TERM; sleep 60 & wait")}));
    // The shell needs time to run its trap. A SIGTERM that came earlier would end it at once, and
    // the status would name SIGTERM instead of SIGKILL.
    QThread::msleep(100);
    const int status = daemon.stop(200);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST(DaemonProcess, WaitUntilGivesUpWhenTheDaemonEnds)
{
    DaemonProcess daemon;
    ASSERT_TRUE(daemon.start(QStringLiteral("/bin/false"), {}));
    // The condition never holds, so true is impossible here and the wait can end only by the
    // program's exit or by its time running out.
    EXPECT_FALSE(daemon.waitUntil([] { return false; }, 5000));
    EXPECT_FALSE(daemon.isRunning());
}

// A daemon with a private "/tmp" sees there only the folders kept in view, keeps its own process
// id (tests stop it by that id) and gets its variables; what it writes in "/tmp" stays its own.
TEST(DaemonProcess, APrivateTemporaryFolderShowsOnlyTheFoldersKeptInView)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a mount namespace needs root";
    QTemporaryDir kept(QStringLiteral("/tmp/daemon-kept-XXXXXX"));
    QTemporaryDir hidden(QStringLiteral("/tmp/daemon-hidden-XXXXXX"));
    ASSERT_TRUE(kept.isValid() && hidden.isValid());
    // Named through a link, as a test's root may be.
    const QString link = hidden.filePath(QStringLiteral("to-kept"));
    // The link itself lies in the hidden folder, so the path has to be followed to its target:
    // "/tmp" must show the target's name and not the folder of the link.
    ASSERT_TRUE(QFile::link(kept.path(), link));
    const QString probe = QStringLiteral("/tmp/") + QFileInfo(hidden.path()).fileName() + QStringLiteral("-probe");
    const QString report = kept.filePath(QStringLiteral("report"));

    DaemonProcess daemon;
    daemon.setPrivateTemporaryFolder({link + QStringLiteral("/report")});
    // The report is written under another name and then renamed, so it is complete as soon as it
    // exists. The probe is touched before the rename, so its absence outside means something by
    // then. The final exec keeps the shell's pid for stop().
    ASSERT_TRUE(daemon.start(QStringLiteral("/bin/sh"),
                             {QStringLiteral("-c"),
                              QStringLiteral("{ echo \"$$ $MARK\"; ls /tmp; [ -e \"$1\" ] && echo hidden seen; } > \"$2.part\"; "
                                             "touch \"$3\"; mv \"$2.part\" \"$2\"; exec sleep 60"),
                              QStringLiteral("private-tmp-test"), hidden.path(), report, probe},
                             {QStringLiteral("MARK=given")}));
    ASSERT_TRUE(daemon.waitUntil([&] { return QFile::exists(report); })) << "the daemon did not start";
    QFile file(report);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QStringList expectedFolders{QFileInfo(kept.path()).fileName()};
    // A build or source tree under "/tmp" is expected in view too, by its top folder:
    // "/tmp/work/build" gives "work".
    for (const QString &folder : {QStringLiteral(TARNWICK_BINARY_DIR), QStringLiteral(TARNWICK_SOURCE_DIR)}) {
        if (folder.startsWith(QStringLiteral("/tmp/")))
            expectedFolders << folder.mid(5).section(QLatin1Char('/'), 0, 0);
    }
    expectedFolders.removeDuplicates();
    expectedFolders.sort();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first(), QStringLiteral("%1 given").arg(daemon.pid()));
    QStringList listed = lines.mid(1);
    listed.sort();
    EXPECT_EQ(listed, expectedFolders);
    EXPECT_FALSE(QFile::exists(probe)) << "the daemon's /tmp is the machine's";
    daemon.stop();
}

// However many folders are kept in view, and whatever their names hold, each stays where it is:
// the daemon writes into every one of them.
TEST(DaemonProcess, APrivateTemporaryFolderKeepsEveryFolderNamed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a mount namespace needs root";
    std::vector<std::unique_ptr<QTemporaryDir>> folders;
    for (int index = 0; index < 12; ++index)
        folders.push_back(std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/daemon-kept-%1-XXXXXX").arg(index)));
    // Spaces and pattern characters would split or expand the name if a shell saw it unquoted.
    folders.push_back(std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/daemon kept * [a]-XXXXXX")));
    QStringList kept;
    QStringList arguments{QStringLiteral("-c"),
                          QStringLiteral("for folder in \"$@\"; do echo seen > \"$folder/mark\"; done; exec sleep 60"),
                          QStringLiteral("private-tmp-test")};
    for (const auto &folder : folders) {
        ASSERT_TRUE(folder->isValid());
        kept.append(folder->filePath(QStringLiteral("mark")));
        arguments.append(folder->path());
    }
    DaemonProcess daemon;
    daemon.setPrivateTemporaryFolder(kept);
    ASSERT_TRUE(daemon.start(QStringLiteral("/bin/sh"), arguments));
    // The script goes through the folders in this order, so once the last mark exists the earlier
    // ones have had their turn.
    const QString last = kept.last();
    ASSERT_TRUE(daemon.waitUntil([&] { return QFile::exists(last); })) << "the daemon did not reach every folder";
    for (const QString &mark : kept)
        EXPECT_TRUE(QFile::exists(mark)) << qPrintable(mark);
    daemon.stop();
}
