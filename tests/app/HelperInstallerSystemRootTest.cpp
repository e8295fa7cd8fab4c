// The installer of the built bundle takes a system root as its argument (pkexec leaves it no
// environment) only when nobody but root could have laid that root out.

#include "platform/LaunchControlChannel.h"
#include "support/DaemonProcess.h"
#include "support/TemporarySystemRoot.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A bare number is enough for chown; no account with this identifier has to exist.
constexpr uid_t OtherUser = 4343;
const QString Helper = QStringLiteral("/Library/PrivilegedHelperTools/Helvane");

struct Installation
{
    // Stays -1 when the installer did not start or finish, which matches neither the 0 nor the 1
    // the tests expect.
    int status = -1;
    QString errorOutput;
};

// Runs the built installer as root with the argument and an environment naming no root.
Installation install(const QString &root)
{
    QProcess installer;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With the variable gone, the argument is the only way the installer can learn of the root,
    // even if the test run itself has the variable set.
    environment.remove(QStringLiteral("TARNWICK_SYSTEM_ROOT"));
    installer.setProcessEnvironment(environment);
    installer.start(QStringLiteral(TARNWICK_BINARY_DIR "/Tarnwick.app/Contents/MacOS/HelvaneInstaller"), {root});
    // False after 30 seconds, and also when the program could not be started; both give the
    // default Installation.
    if (!installer.waitForFinished(30000))
        return {};
    // Trimming drops the final newline, without which the comparisons with the end of the message
    // would fail.
    return {installer.exitCode(), QString::fromLocal8Bit(installer.readAllStandardError()).trimmed()};
}

TEST(HelperInstallerSystemRoot, AcceptsOnlyATreeThatIsRootsAlone)
{
    // Root is also needed by the test itself, which gives folders away with chown.
    if (::geteuid() != 0)
        GTEST_SKIP() << "the installer runs as root";
    // Each case breaks one property of one folder and leaves the rest sound, so a refusal can be
    // traced to that property. The chown cases keep group 0 and change only the owner; the chmod
    // cases keep the owner and add write permission, 0775 for the group and 0777 for everyone.
    const struct
    {
        const char *name;
        std::function<void(const TemporarySystemRoot &)> spoil;
        // The expected end of the error output, not all of it. The last case begins with a space
        // because the text before it is not fixed here.
        QString refusal;
    } cases[] = {
        {"daemons folder of another user",
         [](const TemporarySystemRoot &root) {
             ::chown(QFile::encodeName(root.path(QStringLiteral("/Library/LaunchDaemons"))).constData(), OtherUser, 0);
         },
         QStringLiteral("/Library/LaunchDaemons of the system root does not belong to root alone.")},
        {"helper folder writable by its group",
         [](const TemporarySystemRoot &root) {
             ::chmod(QFile::encodeName(root.path(QStringLiteral("/Library/PrivilegedHelperTools"))).constData(), 0775);
         },
         QStringLiteral("/Library/PrivilegedHelperTools of the system root does not belong to root alone.")},
        {"library folder writable by others",
         [](const TemporarySystemRoot &root) {
             ::chmod(QFile::encodeName(root.path(QStringLiteral("/Library"))).constData(), 0777);
         },
         QStringLiteral("/Library of the system root does not belong to root alone.")},
        {"root folder of another user",
         [](const TemporarySystemRoot &root) { ::chown(QFile::encodeName(root.location()).constData(), OtherUser, 0); },
         QStringLiteral(" of the system root does not belong to root alone.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new tree for each case, so that the damage of one does not carry over into the next.
        TemporarySystemRoot root;
        ASSERT_TRUE(root.makeFolder(QStringLiteral("/Library/LaunchDaemons")));
        ASSERT_TRUE(root.makeFolder(QStringLiteral("/Library/PrivilegedHelperTools")));
        // Comes after the folders are made, because the cases change the owner or mode of folders
        // that must already exist.
        c.spoil(root);
        const Installation result = install(root.location());
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(result.errorOutput.endsWith(c.refusal)) << result.errorOutput.toStdString();
        // The refusal has to come before anything is installed: an exit status of 1 with the
        // helper already in place would still fail.
        EXPECT_FALSE(QFile::exists(root.path(Helper)));
    }

    {
        SCOPED_TRACE("a tree that another user may move");
        QTemporaryDir parent;
        // The tree below is created by root and left sound; only its parent belongs to someone
        // else. The owner of a directory can rename or replace its entries, so checking the root
        // folder and what lies under it would not be enough.
        ASSERT_EQ(::chown(QFile::encodeName(parent.path()).constData(), OtherUser, 0), 0);
        const QString location = parent.filePath(QStringLiteral("root"));
        ASSERT_TRUE(QDir().mkpath(location + QStringLiteral("/Library/LaunchDaemons")));
        const Installation result = install(location);
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(result.errorOutput.endsWith(QStringLiteral("above the system root does not belong to root alone.")))
            << result.errorOutput.toStdString();
    }
    {
        SCOPED_TRACE("missing root");
        const Installation result = install(QStringLiteral("/nonexistent/root"));
        EXPECT_EQ(result.status, 1);
        // Compared in full, since the path in the message is known here.
        EXPECT_EQ(result.errorOutput, QStringLiteral("The system root /nonexistent/root does not exist."));
    }
}

TEST(HelperInstallerSystemRoot, InstallsIntoASoundTreeReachedThroughALink)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the installer and the supervisor run as root";
    TemporarySystemRoot root;
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/Library/LaunchDaemons")));
    DaemonProcess supervisor;
    // The supervisor gets the real location of the root through its environment, while the
    // installer is given the link later. Both must arrive at the same tree for the installation to
    // succeed.
    ASSERT_TRUE(supervisor.start(QStringLiteral(TARNWICK_BINARY_DIR "/programs/launchd"), {},
                                 {QStringLiteral("TARNWICK_SYSTEM_ROOT=") + root.location()},
                                 root.location() + QStringLiteral("/supervisor.log")));
    // The socket file shows that the supervisor has come up; without this wait the installer could
    // run before there is anything to talk to.
    ASSERT_TRUE(supervisor.waitUntil([&] { return QFile::exists(root.path(LaunchControlChannel::SocketPath)); }));
    QTemporaryDir links;
    const QString link = links.filePath(QStringLiteral("root"));
    // The link lies in a temporary folder of its own, outside the tree it points to.
    ASSERT_TRUE(QFile::link(root.location(), link));

    const Installation result = install(link);
    EXPECT_EQ(result.status, 0) << result.errorOutput.toStdString();
    struct stat helper;
    // Looked up through the real root, not the link, which proves that the files landed in the
    // tree behind it. The test makes no PrivilegedHelperTools folder itself.
    ASSERT_EQ(::stat(QFile::encodeName(root.path(Helper)).constData(), &helper), 0);
    // The mask drops the file type and keeps the permission, set-ID and sticky bits, so 0544 also
    // demands that no set-ID bit is on: read and execute for the owner, read for the others.
    EXPECT_EQ(helper.st_mode & 07777, 0544u);
    EXPECT_TRUE(QFile::exists(root.path(QStringLiteral("/Library/LaunchDaemons/Helvane.plist"))));
}

} // namespace
