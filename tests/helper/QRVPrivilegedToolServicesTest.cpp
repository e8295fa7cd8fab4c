/*
 * Runs the helper's removal and policy services against real files in a temporary system root and
 * checks both the results and what is left on disk. Paths are handed to the services as the system
 * would name them, while the tests use root.path() to reach the same objects directly. Removal
 * reports failures as POSIX errors; the policy probe returns its finding inside an Error that
 * serves as a carrier. The tests that need inode flags, device nodes or a change of user are
 * skipped unless run as root.
 */
#include "helper/QRVPrivilegedToolServices.h"

#include "platform/Log.h"
#include "protocol/QRVPrivilegedError.h"
#include "support/CapturingLogSink.h"
#include "support/TemporarySystemRoot.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Replaces the whole set of inode flags, so passing 0 clears the protection again. False also
// covers a file system without such flags, which lets the caller skip its test.
bool setInodeFlags(const QString &location, int flags)
{
    // Read-only access is enough for the ioctl, and it is needed for clearing: an immutable file
    // cannot be opened for writing, not even by root.
    const int descriptor = ::open(QFile::encodeName(location).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    const bool set = ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(descriptor);
    return set;
}

// lstat() looks at a link itself, so a link whose target is gone still counts as existing, and a
// removed link is not confused with its surviving target.
bool exists(const TemporarySystemRoot &root, const QString &path)
{
    struct stat status;
    return ::lstat(QFile::encodeName(root.path(path)).constData(), &status) == 0;
}

// Unpacks the probe's finding: code 0 in the operation domain marks a carrier, not a failure, and
// the value is in the user info. A carrier without the key reads as -1. The checks are EXPECT
// because ASSERT cannot be used in a function that returns a value.
qint64 policyResult(const Error &carrier)
{
    EXPECT_EQ(carrier.domain(), QRVPrivilegedError::OperationDomain);
    EXPECT_EQ(carrier.code(), 0);
    return carrier.userInfo().value(QRVPrivilegedError::SecurityPolicyCheckResultKey, -1).toLongLong();
}

} // namespace

TEST(QRVPrivilegedToolServices, RemovesOneObjectWithoutFollowingLinksOrEmptyingFolders)
{
    TemporarySystemRoot root;
    ASSERT_TRUE(root.writeFile(QStringLiteral("/target"), "kept"));
    const struct
    {
        const char *name;
        // Run in the loop just before the removal, not when the table is built; it refers to root,
        // which must outlive the table.
        std::function<bool()> make;
        QString path;
        int error; // 0 for a removal
    } cases[] = {
        {"file", [&] { return root.writeFile(QStringLiteral("/a/file"), "x"); }, QStringLiteral("/a/file"), 0},
        {"empty folder", [&] { return root.makeFolder(QStringLiteral("/a/empty")); }, QStringLiteral("/a/empty"), 0},
        {"link", [&] { return QFile::link(root.path(QStringLiteral("/target")), root.path(QStringLiteral("/a/link"))); },
         QStringLiteral("/a/link"), 0},
        {"folder with a file", [&] { return root.writeFile(QStringLiteral("/a/full/file"), "x"); },
         QStringLiteral("/a/full"), ENOTEMPTY},
        {"missing", [] { return true; }, QStringLiteral("/a/missing"), ENOENT},
        {"empty path", [] { return true; }, QString(), EINVAL},
    };
    // The order of the cases matters: QFile::link() makes no folders, so the link case needs the
    // folder /a left by the cases before it.
    for (const auto &test : cases) {
        ASSERT_TRUE(test.make()) << test.name;
        Error error;
        const bool removed = QRVPrivilegedToolServices::enforceRemovalOfFileSystemObjectAtPath(test.path, &error);
        EXPECT_EQ(removed, test.error == 0) << test.name;
        if (test.error == 0) {
            EXPECT_FALSE(exists(root, test.path)) << test.name;
        } else {
            EXPECT_EQ(error.domain(), Error::POSIXDomain) << test.name;
            EXPECT_EQ(error.code(), test.error) << test.name;
            // The error names the path as the caller gave it, without the temporary root in front.
            EXPECT_EQ(error.userInfo().value(Error::FilePathKey).toString(), test.path) << test.name;
        }
    }
    // Had the removal followed the link, the target would be gone.
    EXPECT_EQ(root.readFile(QStringLiteral("/target")), "kept");
    EXPECT_TRUE(exists(root, QStringLiteral("/a/full/file")));
}

TEST(QRVPrivilegedToolServices, LeavesProtectedObjectsAndWhiteouts)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "setting protection flags and making device nodes needs root";
    TemporarySystemRoot root;
    ASSERT_TRUE(root.writeFile(QStringLiteral("/immutable"), "x"));
    ASSERT_TRUE(root.writeFile(QStringLiteral("/append-only"), "x"));
    if (!setInodeFlags(root.path(QStringLiteral("/immutable")), FS_IMMUTABLE_FL)
        || !setInodeFlags(root.path(QStringLiteral("/append-only")), FS_APPEND_FL))
        GTEST_SKIP() << "the file system of the temporary folder has no inode flags";
    // A character device with the number 0/0 is what overlayfs uses as a whiteout.
    ASSERT_EQ(::mknod(QFile::encodeName(root.path(QStringLiteral("/whiteout"))).constData(), S_IFCHR | 0600, makedev(0, 0)), 0);
    for (const QString &path : {QStringLiteral("/immutable"), QStringLiteral("/append-only"), QStringLiteral("/whiteout")}) {
        Error error;
        EXPECT_FALSE(QRVPrivilegedToolServices::enforceRemovalOfFileSystemObjectAtPath(path, &error)) << qPrintable(path);
        EXPECT_EQ(error.domain(), Error::POSIXDomain);
        // The kernel would answer EPERM for the two flagged files and would simply unlink the
        // whiteout. EIO therefore shows that the service itself recognises these objects and
        // refuses them.
        EXPECT_EQ(error.code(), EIO) << qPrintable(path);
        EXPECT_TRUE(exists(root, path)) << qPrintable(path);
    }
    // The temporary folder cannot go while they are protected.
    setInodeFlags(root.path(QStringLiteral("/immutable")), 0);
    setInodeFlags(root.path(QStringLiteral("/append-only")), 0);
}

TEST(QRVPrivilegedToolServices, DeletingSeveralPathsTriesEachAndReportsTheLastFailure)
{
    TemporarySystemRoot root;
    ASSERT_TRUE(root.writeFile(QStringLiteral("/one"), "x"));
    ASSERT_TRUE(root.writeFile(QStringLiteral("/full/file"), "x"));
    ASSERT_TRUE(root.writeFile(QStringLiteral("/two"), "x"));
    CapturingLogSink log;
    // The number 7 is not a path: it gets no log line below and does not stop the paths after it.
    // /two stands last to show that the failure on /full does not end the loop either.
    const Error result = QRVPrivilegedToolServices::deleteFileSystemObjectsWithPaths(
        {QStringLiteral("/missing"), QStringLiteral("/one"), qint64(7), QStringLiteral("/full"), QStringLiteral("/two")},
        Log::defaultLog());
    EXPECT_EQ(result.domain(), Error::POSIXDomain);
    EXPECT_EQ(result.code(), ENOTEMPTY); // the missing path failed first; the later failure is kept
    EXPECT_FALSE(exists(root, QStringLiteral("/one")));
    EXPECT_FALSE(exists(root, QStringLiteral("/two")));
    EXPECT_EQ(log.messages(LogLevel::Info),
              (QStringList{QStringLiteral("Deleting file system object '/missing'."),
                           QStringLiteral("Deleting file system object '/one'."),
                           QStringLiteral("Deleting file system object '/full'."),
                           QStringLiteral("Deleting file system object '/two'.")}));
    // The file is still there because the first call refused its non-empty folder. A null Error
    // means that nothing failed.
    EXPECT_TRUE(QRVPrivilegedToolServices::deleteFileSystemObjectsWithPaths({QStringLiteral("/full/file")},
                                                                            Log::defaultLog()).isNull());
}

TEST(QRVPrivilegedToolServices, SecurityPolicyProbe)
{
    using E = QRVPrivilegedError;
    // The version selects the folder that is judged: /.Spotlight-V100 for 10.14.6, /var/db/Sandbox
    // for 10.15.7, and none for 10.13.6, which is granted outright. An entry found in the folder
    // proves access, while an empty or missing folder proves nothing either way.
    const struct
    {
        const char *name;
        QString version;          // empty: no version file
        QString entryOfFolder;    // a file made in the system root
        QString emptyFolder;      // a folder made empty
        qint64 result;
    } cases[] = {
        {"before the protection", QStringLiteral("10.13.6"), QString(), QString(), E::PolicyGranted},
        {"readable guarded folder", QStringLiteral("10.15.7"), QStringLiteral("/var/db/Sandbox/entry"), QString(), E::PolicyGranted},
        {"empty guarded folder", QStringLiteral("10.15.7"), QString(), QStringLiteral("/var/db/Sandbox"), E::PolicyUndetermined},
        {"missing guarded folder", QStringLiteral("11.2"), QString(), QString(), E::PolicyUndetermined},
        {"the older system's folder", QStringLiteral("10.14.6"), QStringLiteral("/.Spotlight-V100/Store-V2"),
         QStringLiteral("/var/db/Sandbox"), E::PolicyGranted},
        {"the newer system's folder on the older system", QStringLiteral("10.14.6"), QStringLiteral("/var/db/Sandbox/entry"),
         QString(), E::PolicyUndetermined},
        {"no version file", QString(), QStringLiteral("/var/db/Sandbox/entry"), QString(), E::PolicyUndetermined},
        {"unreadable version", QStringLiteral("ten"), QString(), QString(), E::PolicyUndetermined},
    };
    for (const auto &test : cases) {
        // A new root for each case, so that no folder of an earlier case can decide a later one.
        TemporarySystemRoot root(test.version);
        if (!test.entryOfFolder.isEmpty()) {
            ASSERT_TRUE(root.writeFile(test.entryOfFolder, "x"));
        }
        if (!test.emptyFolder.isEmpty()) {
            ASSERT_TRUE(root.makeFolder(test.emptyFolder));
        }
        EXPECT_EQ(policyResult(QRVPrivilegedToolServices::checkSecurityPolicyWithArguments({})), test.result) << test.name;
    }
}

TEST(QRVPrivilegedToolServices, SecurityPolicyProbeRefusedAListing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the probe runs in a child that gives up root";
    TemporarySystemRoot root(QStringLiteral("10.15.7"));
    // With an entry present, a listing that succeeded would give PolicyGranted, so the expected
    // denial can come only from the refusal.
    ASSERT_TRUE(root.writeFile(QStringLiteral("/var/db/Sandbox/entry"), "x"));
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/var/db/Sandbox"), 0700));
    // A process without root's right to read every folder gets its listing refused, as root
    // without the privacy grant would.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, because after setuid() the process no longer has the right to
        // change it.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(100);
        // The finding travels back as the exit status, which holds 0 to 255; 99 stands for a
        // carrier without a result and 100 for a failed change of user. Leaving by _exit() skips
        // the destructors, so the child does not clean up the parent's temporary root.
        const Error carrier = QRVPrivilegedToolServices::checkSecurityPolicyWithArguments({});
        ::_exit(int(carrier.userInfo().value(QRVPrivilegedError::SecurityPolicyCheckResultKey, 99).toLongLong()));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // WEXITSTATUS has a meaning only after a normal exit; a child ended by a signal fails here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), int(QRVPrivilegedError::PolicyDenied));
}
