// The file and process operations through the built helper, as root, on a fixture root: their
// results and errors, and that no path a client sends ever reaches outside the root.

#include "HelvaneTestFixture.h"

#include "helper/QRVPrivilegedFileOperations.h"
#include "platform/BlockOperation.h"
#include "platform/SystemLayout.h"
#include "protocol/QRVPrivilegedError.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Set = QRVPrivilegedToolOperationSetNFS;
using Feedback = QRVPrivilegedOperationFeedbackProtocol;

// Gives each string its own argument slot, because a deletion request is one flat list: {"0", "1",
// "/etc/b"} becomes three variants, two flags followed by a path.
QVariantList texts(const QStringList &list)
{
    QVariantList result;
    for (const QString &text : list)
        result.append(text);
    return result;
}

// Feedback messages in the order they arrive.
struct RecordedFeedback : Feedback
{
    // The lock lets a message be appended on one thread while the test reads the list on another;
    // taken() locks the same mutex.
    void processPrivilegedOperationFeedback(const QVariantMap &message) override
    {
        QMutexLocker locker(&mutex);
        messages.append(message);
    }
    // Returns a copy made under the lock, so the caller can walk it without holding the mutex
    // while more messages arrive.
    QList<QVariantMap> taken()
    {
        QMutexLocker locker(&mutex);
        return messages;
    }
    // Progress fractions, -1 for the final message.
    QList<double> fractions()
    {
        // The final message may still be under way when the reply is there, so this polls for up
        // to 100 times 20 ms, about two seconds. On an empty list value(-1) yields an empty map,
        // which counts as not final. After the timeout the messages so far are returned, and the
        // caller's comparison fails instead of the test hanging.
        for (int wait = 0; wait < 100 && !taken().value(taken().size() - 1).contains(FinalFeedbackMessageKey); ++wait)
            QThread::msleep(20);
        QList<double> result;
        for (const QVariantMap &message : taken())
            result.append(message.contains(FinalFeedbackMessageKey) ? -1.0 : message.value(ProgressFractionKey).toDouble());
        return result;
    }
    QMutex mutex;
    QList<QVariantMap> messages;
};

// What lstat tells about one object. The default value, with exists false, stands for an object
// that could not be looked up.
struct Status
{
    bool exists = false;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
};

// Uses lstat so that a link is judged as itself: a dangling link exists here. Any failure of the
// call, not only a missing file, gives the default Status.
Status statusAt(const QString &location)
{
    struct stat status;
    if (::lstat(QFile::encodeName(location).constData(), &status) != 0)
        return {};
    return {true, status.st_mode, status.st_uid, status.st_gid};
}

// Sets or clears the immutable attribute, under which even root cannot change, link, rename or
// remove an object. False means that the object could not be opened or the file system refuses the
// attribute, and the tests then skip the checks that need it. Whoever sets it must clear it again,
// or the fixture root cannot be cleared away.
bool setImmutable(const QString &location, bool immutable)
{
    // Reading access is enough for the attribute calls, and O_NONBLOCK keeps the open from waiting
    // should the object be a pipe.
    const int descriptor = ::open(QFile::encodeName(location).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
    // Only the one bit changes, so the other attributes of the object are written back as they
    // were read. If the read failed, the next line writes nothing.
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ::ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(descriptor);
    return done;
}

// Adds a folder outside the fixture root, holding a known file, to the helper fixture. The tests
// send requests through run() and its short forms, then look at the root directly on disk and
// compare outsideListing() with Untouched.
class HelvaneFileOperations : public HelvaneTest
{
protected:
    void SetUp() override
    {
        // The links out of the root lead here, so the helper must see it to show it keeps out.
        m_environment.keepInView(m_outside.path());
        HelvaneTest::SetUp();
        // A skip or fatal failure in the base set-up only ends that function, so it has to be
        // asked for here; going on would use a client that may not exist.
        if (IsSkipped() || HasFatalFailure())
            return;
        authenticate();
        ASSERT_TRUE(m_outside.isValid());
        ASSERT_TRUE(root().makeFolder(QStringLiteral("/private/etc")));
        ASSERT_TRUE(root().makeFolder(QStringLiteral("/etc")));
        ASSERT_TRUE(writeOutside("victim", "outside content"));
    }

    void authenticate()
    {
        // Two things have to hold: a reply came at all, and the error in it is null. An optional
        // without a value means that no reply arrived.
        const std::optional<Error> authenticated = HelperTestEnvironment::authenticate(*m_client, HelperTestEnvironment::RootPassword);
        ASSERT_TRUE(authenticated.has_value() && authenticated->isNull());
    }

    // A new helper in place of the one there is, registered and authenticated as the first. Each
    // helper sees the mounts of the root as they were when it started.
    void restartHelper()
    {
        m_environment.helper().stop();
        m_client.reset();
        // A killed helper cannot remove its socket file, so the file is removed before the next
        // helper starts. It goes only after the old helper has stopped and the old client has been
        // dropped.
        QFile::remove(m_environment.socketLocation());
        ASSERT_TRUE(m_environment.startHelper()) << m_environment.helperLog().toStdString();
        m_client = m_environment.connect();
        ASSERT_TRUE(m_client);
        // The new helper knows nothing of the earlier registration, so the key is replaced by the
        // one this registration returns, before any further request is made.
        m_key = HelperTestEnvironment::registerClient(*m_client, productSet(), HelperTestEnvironment::helperProgram());
        authenticate();
    }

    // Sends one request with a token made for exactly this code and these arguments, and returns
    // the error of the reply, null on success. A missing reply is recorded as a failure and also
    // returned as an error with code -1, so that a test expecting success fails too. EXPECT is
    // used because the ASSERT macros cannot stand in a function that returns a value.
    Error run(quint64 code, const QVariantList &arguments, std::shared_ptr<Feedback> feedback = nullptr)
    {
        const std::optional<Error> reply = HelperTestEnvironment::perform(*m_client, code, token(code, arguments), arguments,
                                                                         std::move(feedback));
        EXPECT_TRUE(reply.has_value()) << "no reply";
        return reply.value_or(Error(QStringLiteral("no reply"), -1));
    }
    // The flag travels as the integer 1 or 0. With 0 the previous content stays beside the file
    // under the name with ".backup" added.
    Error overwrite(const QString &path, const QByteArray &content, bool removeBackup)
    {
        return run(Set::ModifySystemFile, {path, content, removeBackup ? 1 : 0});
    }
    // The type is a single letter: "F" for a file, "D" for a folder, "X" for an executable file.
    Error create(const QString &path, const QString &type) { return run(Set::CreateFileObject, {path, type}); }
    Error rename(const QString &from, const QString &to) { return run(Set::RenameFileObject, {from, to}); }
    // The first argument switches recursion, the second stopping at the first failure, and the
    // rest are paths. They are passed as raw strings so that tests can also send malformed flags.
    Error remove(const QStringList &arguments, std::shared_ptr<Feedback> feedback = nullptr)
    {
        return run(Set::DeleteFileObjects, texts(arguments), std::move(feedback));
    }

    bool writeOutside(const char *name, const QByteArray &content)
    {
        QFile file(m_outside.filePath(QString::fromLatin1(name)));
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }
    // What lies outside the root, by name, with the victim's content.
    QStringList outsideListing() const
    {
        // Hidden and System are needed to list dot files, dangling links and special files too, so
        // that nothing left outside goes unnoticed.
        QStringList listing = QDir(m_outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        QFile victim(m_outside.filePath(QStringLiteral("victim")));
        // The content goes last, after the names. A file "new" created outside would give {"new",
        // "victim", "outside content"}, and a deleted victim gives {"<gone>"}; both differ from
        // Untouched.
        listing.append(victim.open(QIODevice::ReadOnly) ? QString::fromUtf8(victim.readAll()) : QStringLiteral("<gone>"));
        return listing;
    }
    // Only the place of the link is mapped into the root. The target is stored as given, so
    // "/private/etc" means the root's folder to a helper that resolves inside the root, but the
    // machine's own folder to anyone following the link directly.
    bool makeLink(const QString &target, const QString &systemPath)
    {
        return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(root().path(systemPath)).constData()) == 0;
    }
    bool existsInRoot(const QString &systemPath) { return statusAt(root().path(systemPath)).exists; }

    // A temporary folder apart from the fixture root. Tests compare its contents to find out
    // whether a request got out.
    QTemporaryDir m_outside;

    // Flips /etc/swap, a folder holding "victim", and /etc/link, a link out of the root, until
    // stopped.
    class FolderSwapper
    {
    public:
        explicit FolderSwapper(HelvaneFileOperations &test)
        {
            EXPECT_TRUE(test.root().writeFile(QStringLiteral("/etc/swap/victim"), "inside"));
            EXPECT_TRUE(test.makeLink(test.m_outside.path(), QStringLiteral("/etc/link")));
            // Both names are encoded before the thread starts, so the thread shares nothing with
            // the test but the stop flag.
            m_thread = std::thread([this, swap = QFile::encodeName(test.root().path(QStringLiteral("/etc/swap"))),
                                    link = QFile::encodeName(test.root().path(QStringLiteral("/etc/link")))] {
                // RENAME_EXCHANGE swaps the two names in one atomic step. Neither name is ever
                // missing, so a request always meets either the folder or the link, and can meet
                // one while checking and the other while acting.
                while (!m_stop.load())
                    ::renameat2(AT_FDCWD, swap.constData(), AT_FDCWD, link.constData(), RENAME_EXCHANGE);
            });
        }
        // The thread has to be joined before the members go: it reads m_stop, and destroying a
        // running std::thread ends the program.
        ~FolderSwapper() { stop(); }
        // May be called more than once: after the first join the thread is no longer joinable, so
        // the destructor's call does nothing after an explicit one.
        void stop()
        {
            m_stop.store(true);
            if (m_thread.joinable())
                m_thread.join();
        }

    private:
        std::atomic<bool> m_stop{false};
        std::thread m_thread;
    };
};

// What outsideListing() returns as long as nothing outside has been added, removed or changed: the
// one name, then its content.
const QStringList Untouched{QStringLiteral("victim"), QStringLiteral("outside content")};

TEST_F(HelvaneFileOperations, OverwritesAFileKeepingItsOwnerModeAndABackup)
{
    ASSERT_TRUE(root().writeFile(QStringLiteral("/etc/exports"), "old\n", 0640));
    // The ids differ from root's 0 and from each other, so a file recreated by the helper without
    // restoring its ownership, or with owner and group mixed up, would show.
    ASSERT_EQ(::chown(QFile::encodeName(root().path(QStringLiteral("/etc/exports"))).constData(), 4242, 4300), 0);

    EXPECT_TRUE(overwrite(QStringLiteral("/etc/exports"), "new\n", false).isNull());
    EXPECT_EQ(root().readFile(QStringLiteral("/etc/exports")), "new\n");
    EXPECT_EQ(root().readFile(QStringLiteral("/etc/exports.backup")), "old\n");
    const Status status = statusAt(root().path(QStringLiteral("/etc/exports")));
    // st_mode holds the file type as well as the permissions, so this also checks that a regular
    // file is still there.
    EXPECT_EQ(status.mode, mode_t(S_IFREG | 0640));
    EXPECT_EQ(status.owner, 4242u);
    EXPECT_EQ(status.group, 4300u);

    // The next overwrite replaces the earlier backup; with the flag none stays.
    EXPECT_TRUE(overwrite(QStringLiteral("/etc/exports"), "newer\n", false).isNull());
    // The backup holds the content just replaced, "new\n", and no longer the "old\n" of the first
    // overwrite.
    EXPECT_EQ(root().readFile(QStringLiteral("/etc/exports.backup")), "new\n");
    // Empty content is a valid overwrite, not a missing argument. The backup left by the call
    // before has to go as well, not just one made by this call.
    EXPECT_TRUE(overwrite(QStringLiteral("/etc/exports"), "", true).isNull());
    EXPECT_EQ(root().readFile(QStringLiteral("/etc/exports")), "");
    EXPECT_FALSE(existsInRoot(QStringLiteral("/etc/exports.backup")));
    // Nothing but the file is left in its folder.
    EXPECT_EQ(QDir(root().path(QStringLiteral("/etc"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("exports")});
}

// The link itself stays a link: the new content goes to its target, and the backup is put beside
// the target, not beside the link.
TEST_F(HelvaneFileOperations, OverwritesTheTargetOfALinkInsideTheRoot)
{
    ASSERT_TRUE(root().writeFile(QStringLiteral("/private/etc/exports"), "old\n"));
    struct Case
    {
        const char *what;
        QString link;
    } cases[] = {
        {"absolute link", QStringLiteral("/private/etc/exports")},
        {"relative link", QStringLiteral("../private/etc/exports")},
    };
    for (const Case &c : cases) {
        // Clears the link of the previous case, since symlink fails if the name is taken. In the
        // first case nothing is there, so the result is not checked.
        QFile::remove(root().path(QStringLiteral("/etc/exports")));
        ASSERT_TRUE(makeLink(c.link, QStringLiteral("/etc/exports")));
        // The name of the case serves as the new content, so the second case cannot pass on what
        // the first one wrote.
        EXPECT_TRUE(overwrite(QStringLiteral("/etc/exports"), c.what, false).isNull()) << c.what;
        EXPECT_EQ(root().readFile(QStringLiteral("/private/etc/exports")), c.what);
        EXPECT_TRUE(QFileInfo(root().path(QStringLiteral("/etc/exports"))).isSymLink()) << c.what;
        EXPECT_TRUE(existsInRoot(QStringLiteral("/private/etc/exports.backup"))) << c.what;
        EXPECT_FALSE(existsInRoot(QStringLiteral("/etc/exports.backup"))) << c.what;
    }
}

TEST_F(HelvaneFileOperations, OverwriteErrors)
{
    ASSERT_TRUE(root().writeFile(QStringLiteral("/etc/exports"), "old\n"));
    // A folder in the place of the backup cannot simply be replaced by a file, which forces the
    // blocked case below.
    ASSERT_TRUE(root().makeFolder(QStringLiteral("/etc/exports.backup")));
    ASSERT_TRUE(makeLink(QStringLiteral("/etc/nowhere"), QStringLiteral("/etc/dangling")));

    // The backup is asked to be removed, yet its blocked place still stops the overwrite: the flag
    // only decides what happens to the backup afterwards. The file itself must keep its old
    // content.
    const Error blocked = overwrite(QStringLiteral("/etc/exports"), "new\n", true);
    EXPECT_EQ(blocked.domain(), QRVPrivilegedError::OperationDomain);
    EXPECT_EQ(blocked.code(), QRVPrivilegedError::BackupLocationBlocked);
    EXPECT_EQ(HelperTestEnvironment::parameters(blocked), QStringList{QStringLiteral("/etc/exports.backup")});
    EXPECT_EQ(blocked.filePath(), QStringLiteral("/etc/exports.backup"));
    EXPECT_EQ(root().readFile(QStringLiteral("/etc/exports")), "old\n");

    struct Case
    {
        QString path;
        int error;
    } cases[] = {
        {QString(), EINVAL},
        {QStringLiteral("/etc/missing"), ENOENT},
        {QStringLiteral("/etc/dangling"), ENOENT},
        {QStringLiteral("/etc"), EISDIR},
        {QStringLiteral("/"), EISDIR},
    };
    // Each case compares the whole error. The dangling link gives ENOENT because an overwrite goes
    // to the target, unlike creation, where the link itself counts as existing.
    for (const Case &c : cases)
        EXPECT_EQ(overwrite(c.path, "new\n", false), Error::posix(c.error)) << c.path.toStdString();

    // A file protected by the immutable attribute cannot get a second name for its backup.
    ASSERT_TRUE(root().writeFile(QStringLiteral("/etc/locked"), "locked\n"));
    if (!setImmutable(root().path(QStringLiteral("/etc/locked")), true))
        GTEST_SKIP() << "the fixture's file system has no immutable attribute";
    const Error protectedFile = overwrite(QStringLiteral("/etc/locked"), "new\n", false);
    // The attribute is lifted before the results are checked, so that the file can be removed with
    // the root whatever the checks say.
    setImmutable(root().path(QStringLiteral("/etc/locked")), false);
    EXPECT_EQ(protectedFile.code(), QRVPrivilegedError::ObjectProtected);
    EXPECT_EQ(HelperTestEnvironment::parameters(protectedFile), QStringList{QStringLiteral("/etc/locked")});
    EXPECT_EQ(protectedFile.underlyingError(), Error::posix(EPERM));
    EXPECT_EQ(root().readFile(QStringLiteral("/etc/locked")), "locked\n");
}

TEST_F(HelvaneFileOperations, CreatesFilesAndFoldersOwnedByRootWithExactModes)
{
    // The parent folder gets another owner and group, so that objects taking over either of them
    // would be told from objects owned by root, 0 and 0.
    ASSERT_EQ(::chown(QFile::encodeName(root().path(QStringLiteral("/etc"))).constData(), 4242, 4300), 0);
    struct Case
    {
        QString path;
        QString type;
        mode_t mode;
    } cases[] = {
        {QStringLiteral("/etc/file"), QStringLiteral("F"), S_IFREG | 0644},
        {QStringLiteral("/etc/folder"), QStringLiteral("D"), S_IFDIR | 0755},
        {QStringLiteral("/etc/program"), QStringLiteral("X"), S_IFREG | 0755},
    };
    for (const Case &c : cases) {
        EXPECT_TRUE(create(c.path, c.type).isNull()) << c.path.toStdString();
        const Status status = statusAt(root().path(c.path));
        // The expected modes include the type bits, so "X" must give a regular file with 0755 and
        // not a folder, which has the same permissions.
        EXPECT_EQ(status.mode, c.mode) << c.path.toStdString();
        EXPECT_EQ(status.owner, 0u) << c.path.toStdString();
        EXPECT_EQ(status.group, 0u) << c.path.toStdString();
    }
    EXPECT_EQ(root().readFile(QStringLiteral("/etc/file")), QByteArray());
}

TEST_F(HelvaneFileOperations, CreateErrors)
{
    ASSERT_TRUE(makeLink(QStringLiteral("/etc/nowhere"), QStringLiteral("/etc/dangling")));
    struct Case
    {
        QString path;
        QString type;
        Error error;
    } cases[] = {
        {QString(), QStringLiteral("F"), Error::posix(EINVAL)},
        {QStringLiteral("/etc/new"), QStringLiteral("d"), Error::posix(EINVAL)},
        {QStringLiteral("/etc/new"), QStringLiteral("FF"), Error::posix(EINVAL)},
        {QStringLiteral("/etc/new"), QString(), Error::posix(EINVAL)},
        {QStringLiteral("/etc"), QStringLiteral("D"), Error::posix(EEXIST)},
        // A dangling link is an object of its own: nothing is created where it points.
        {QStringLiteral("/etc/dangling"), QStringLiteral("F"), Error::posix(EEXIST)},
        {QStringLiteral("/missing/folder"), QStringLiteral("D"), Error::posix(ENOENT)},
        {QStringLiteral("/missing/file"), QStringLiteral("F"), Error::posix(ENOENT)},
    };
    // The type must match exactly: "d" fails for its case and "FF" for its length, both with
    // EINVAL. A taken name gives EEXIST, and a missing parent gives ENOENT since parents are not
    // created on the way.
    for (const Case &c : cases)
        EXPECT_EQ(create(c.path, c.type), c.error) << c.path.toStdString() << " " << c.type.toStdString();
    EXPECT_FALSE(existsInRoot(QStringLiteral("/etc/nowhere")));

    // The folder exists but refuses new entries.
    ASSERT_TRUE(root().makeFolder(QStringLiteral("/etc/sealed")));
    // An immutable folder refuses new entries even from root, which makes a creation fail for a
    // reason other than a missing or taken name.
    if (!setImmutable(root().path(QStringLiteral("/etc/sealed")), true))
        GTEST_SKIP() << "the fixture's file system has no immutable attribute";
    const Error refused = create(QStringLiteral("/etc/sealed/file"), QStringLiteral("F"));
    setImmutable(root().path(QStringLiteral("/etc/sealed")), false);
    EXPECT_EQ(refused.code(), QRVPrivilegedError::CannotCreateObject);
    EXPECT_EQ(HelperTestEnvironment::parameters(refused), QStringList{QStringLiteral("/etc/sealed/file")});
}

TEST_F(HelvaneFileOperations, RenamesWithoutEverReplacingTheDestination)
{
    ASSERT_TRUE(root().writeFile(QStringLiteral("/etc/exports"), "current\n"));
    ASSERT_TRUE(root().writeFile(QStringLiteral("/etc/exports.cleared"), "earlier backup\n"));

    // A plain rename would silently replace the destination. Here the call must fail with EEXIST
    // and leave both files with their own content.
    EXPECT_EQ(rename(QStringLiteral("/etc/exports"), QStringLiteral("/etc/exports.cleared")), Error::posix(EEXIST));
    EXPECT_EQ(root().readFile(QStringLiteral("/etc/exports")), "current\n");
    EXPECT_EQ(root().readFile(QStringLiteral("/etc/exports.cleared")), "earlier backup\n");

    // Renaming also moves between folders, as long as the new name is free.
    EXPECT_TRUE(rename(QStringLiteral("/etc/exports"), QStringLiteral("/private/etc/exports.moved")).isNull());
    EXPECT_EQ(root().readFile(QStringLiteral("/private/etc/exports.moved")), "current\n");
    EXPECT_FALSE(existsInRoot(QStringLiteral("/etc/exports")));

    EXPECT_EQ(rename(QStringLiteral("/etc/missing"), QStringLiteral("/etc/other")), Error::posix(ENOENT));
    EXPECT_EQ(rename(QString(), QStringLiteral("/etc/other")), Error::posix(EINVAL));
}

TEST_F(HelvaneFileOperations, DeletesPathsWithProgressAndReportsTheLastFailure)
{
    // With n paths the fractions are 0.0 at the start, k/n after the k-th path, 1.0 once more at
    // the end, then the final message. Two paths thus give 0.0, 0.5, 1.0, 1.0, -1. Stopping at the
    // first failure, or arguments refused as a whole, leaves just 0.0 and -1.
    struct Case
    {
        const char *what;
        QStringList arguments;
        // When deletion goes on after failures, the last one is reported: "/etc/missing" and then
        // "/etc/full" gives ENOTEMPTY, not ENOENT. A missing path is an error without recursion
        // but counts as done with it.
        Error error;
        QList<double> fractions; // -1: the final message
        QStringList remaining;
    } cases[] = {
        {"going on after a failure", {"0", "0", "/etc/full", "/etc/b"}, Error::posix(ENOTEMPTY), {0.0, 0.5, 1.0, 1.0, -1},
         {"/etc/full"}},
        {"stopping at the first failure", {"0", "1", "/etc/full", "/etc/b"}, Error::posix(ENOTEMPTY), {0.0, -1},
         {"/etc/full", "/etc/b"}},
        {"the last of two failures", {"0", "0", "/etc/missing", "/etc/full"}, Error::posix(ENOTEMPTY),
         {0.0, 0.5, 1.0, 1.0, -1}, {"/etc/full", "/etc/b"}},
        {"missing without recursion", {"0", "0", "/etc/b", "/etc/missing"}, Error::posix(ENOENT), {0.0, 0.5, 1.0, 1.0, -1},
         {"/etc/full"}},
        {"missing with recursion", {"1", "0", "/etc/missing", "/etc/b"}, Error(), {0.0, 0.5, 1.0, 1.0, -1}, {"/etc/full"}},
        {"recursive", {"1", "1", "/etc/full", "/etc/b"}, Error(), {0.0, 0.5, 1.0, 1.0, -1}, {}},
        {"an empty folder without recursion", {"0", "1", "/etc/full/empty"}, Error(), {0.0, 1.0, 1.0, -1},
         {"/etc/full", "/etc/b"}},
        {"flag yes", {"yes", "0", "/etc/b"}, Error::posix(EINVAL), {0.0, -1}, {"/etc/full", "/etc/b"}},
        {"second flag 2", {"0", "2", "/etc/b"}, Error::posix(EINVAL), {0.0, -1}, {"/etc/full", "/etc/b"}},
        {"no path", {"0", "0"}, Error::posix(EINVAL), {0.0, -1}, {"/etc/full", "/etc/b"}},
        {"empty path", {"0", "0", ""}, Error::posix(EINVAL), {0.0, 1.0, 1.0, -1}, {"/etc/full", "/etc/b"}},
    };
    for (const Case &c : cases) {
        // Each case starts from the same tree, whatever the one before has left. Both removals are
        // tried on both names, one for a folder and one for a file, and whichever does not apply
        // has no effect.
        for (const QString &path : {QStringLiteral("/etc/full"), QStringLiteral("/etc/b")})
            QDir(root().path(path)).removeRecursively(), QFile::remove(root().path(path));
        // The empty subfolder and the deeper file make "/etc/full" fail without recursion, while
        // "/etc/full/empty" can be removed by itself.
        ASSERT_TRUE(root().makeFolder(QStringLiteral("/etc/full/empty")));
        ASSERT_TRUE(root().writeFile(QStringLiteral("/etc/full/deeper/file"), "x"));
        ASSERT_TRUE(root().writeFile(QStringLiteral("/etc/b"), "b"));
        auto feedback = std::make_shared<RecordedFeedback>();
        EXPECT_EQ(remove(c.arguments, feedback), c.error) << c.what;
        EXPECT_EQ(feedback->fractions(), c.fractions) << c.what;
        QStringList remaining;
        for (const QString &path : {QStringLiteral("/etc/full"), QStringLiteral("/etc/b")})
            if (existsInRoot(path))
                remaining.append(path);
        // Remaining paths are listed in a fixed order, so the expected lists must name "/etc/full"
        // before "/etc/b".
        EXPECT_EQ(remaining, c.remaining) << c.what;
    }
}

TEST_F(HelvaneFileOperations, DeletionLeavesLinksUnfollowedAndImmutableObjectsInPlace)
{
    // Links below a removed folder and a removed link itself go, never what they point to,
    // inside the root or outside it.
    ASSERT_TRUE(root().writeFile(QStringLiteral("/private/etc/kept"), "kept"));
    ASSERT_TRUE(root().makeFolder(QStringLiteral("/etc/tree/sub")));
    ASSERT_TRUE(makeLink(m_outside.path(), QStringLiteral("/etc/tree/sub/outside")));
    ASSERT_TRUE(makeLink(QStringLiteral("/private/etc"), QStringLiteral("/etc/tree/inside")));
    ASSERT_TRUE(makeLink(m_outside.path(), QStringLiteral("/etc/outside")));
    // Recursion is on for both paths, so a deletion that followed any of the three links would
    // empty a folder checked below.
    EXPECT_TRUE(remove({"1", "1", "/etc/tree", "/etc/outside"}).isNull());
    EXPECT_FALSE(existsInRoot(QStringLiteral("/etc/tree")));
    EXPECT_FALSE(existsInRoot(QStringLiteral("/etc/outside")));
    EXPECT_EQ(root().readFile(QStringLiteral("/private/etc/kept")), "kept");
    EXPECT_EQ(outsideListing(), Untouched);

    ASSERT_TRUE(root().writeFile(QStringLiteral("/etc/locked"), "locked"));
    if (!setImmutable(root().path(QStringLiteral("/etc/locked")), true))
        GTEST_SKIP() << "the fixture's file system has no immutable attribute";
    // The same protected file is tried both ways because the errors differ: without recursion a
    // special error names the path, with recursion the plain EPERM comes back.
    const Error single = remove({"0", "1", "/etc/locked"});
    const Error recursive = remove({"1", "1", "/etc/locked"});
    setImmutable(root().path(QStringLiteral("/etc/locked")), false);
    EXPECT_EQ(single.code(), QRVPrivilegedError::SingleUserModeRequired);
    EXPECT_EQ(HelperTestEnvironment::parameters(single), QStringList{QStringLiteral("/etc/locked")});
    EXPECT_EQ(recursive, Error::posix(EPERM));
    EXPECT_TRUE(existsInRoot(QStringLiteral("/etc/locked")));
}

TEST_F(HelvaneFileOperations, RecursiveDeletionStopsAtAnotherFileSystem)
{
    // Writing this file also creates the folder that serves as the mount point. The mount then
    // hides it.
    ASSERT_TRUE(root().writeFile(QStringLiteral("/etc/tree/mounted/file"), "on the other file system"));
    const QByteArray mountPoint = QFile::encodeName(root().path(QStringLiteral("/etc/tree/mounted")));
    QProcess mount;
    mount.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("tmpfs"),
                                          QString::fromLocal8Bit(mountPoint)});
    if (!mount.waitForFinished(10000) || mount.exitCode() != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    // Unmounts on every way out of the test, including a failed assertion, so that the mount is
    // gone before the fixture clears the root. It is declared only after the mount has succeeded.
    struct Unmount
    {
        QString mountPoint;
        ~Unmount() { QProcess::execute(QStringLiteral("umount"), {mountPoint}); }
    } unmount{QString::fromLocal8Bit(mountPoint)};
    ASSERT_TRUE(root().writeFile(QStringLiteral("/etc/tree/mounted/other"), "other"));
    // The running helper does not see the new mount, so another is started. The macro is needed
    // because a fatal failure inside restartHelper() ends only that function.
    ASSERT_NO_FATAL_FAILURE(restartHelper());

    // The recursion must fail with EXDEV at the mount point, and the file on the mounted file
    // system must still be there.
    EXPECT_EQ(remove({"1", "1", "/etc/tree"}), Error::posix(EXDEV));
    EXPECT_EQ(root().readFile(QStringLiteral("/etc/tree/mounted/other")), "other");
}

TEST_F(HelvaneFileOperations, SignalsOnlyProcessesAboveInit)
{
    QProcess sleeper;
    sleeper.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(sleeper.waitForStarted());
    // Kept in a variable because QProcess reports 0 once the process has ended, and the identifier
    // is needed again after that.
    const qint64 sleeperIdentifier = sleeper.processId();
    // For kill(2), 0 means the caller's own process group and -1 every process it may signal, so a
    // request let through with either would hit far more than one process. The real process comes
    // last, as its case ends it.
    struct Case
    {
        // A variant lets each case choose the integer type that is sent, such as the unsigned
        // 0xFFFFFFFF, which read as a signed 32-bit number is -1.
        QVariant processIdentifier;
        Error error;
    } cases[] = {
        {0, Error::posix(EINVAL)},
        {-1, Error::posix(EINVAL)},
        {quint64(0xFFFFFFFFu), Error::posix(EINVAL)}, // -1 sent as its unsigned form
        {1, Error::posix(EINVAL)},
        {sleeperIdentifier, Error()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(run(Set::SignalProcess, {c.processIdentifier, int(SIGTERM)}), c.error)
            << c.processIdentifier.toString().toStdString();
    // Waiting also reaps the child. Until then its identifier would still exist, and the ESRCH
    // check below depends on it being gone.
    ASSERT_TRUE(sleeper.waitForFinished(5000));
    EXPECT_EQ(sleeper.exitStatus(), QProcess::CrashExit);

    // A process that has ended and been reaped no longer exists.
    EXPECT_EQ(run(Set::SignalProcess, {sleeperIdentifier, 0}), Error::posix(ESRCH));
}

TEST_F(HelvaneFileOperations, NoPathReachesOutsideTheRoot)
{
    const QString outside = m_outside.path();
    // Going up from "/" stays at "/", so surplus ".." steps do no harm. With an outside folder
    // "/tmp/x", the path taken on the real machine ends at "/tmp/x".
    const QString climb = QStringLiteral("/../../../../../..") + outside;
    ASSERT_TRUE(makeLink(outside, QStringLiteral("/etc/absolute")));
    // Relative to the link's folder, with enough steps up to pass the fixture root and arrive at
    // the machine's "/" when followed without confinement.
    ASSERT_TRUE(makeLink(QStringLiteral("../../../../../../..") + outside, QStringLiteral("/etc/relative")));
    ASSERT_TRUE(makeLink(outside + QStringLiteral("/victim"), QStringLiteral("/etc/exports")));
    ASSERT_TRUE(root().writeFile(QStringLiteral("/etc/inside"), "inside"));

    struct Case
    {
        const char *what;
        quint64 code;
        QVariantList arguments;
    };
    QList<Case> cases;
    // Four ways to name the outside folder: climbing, an absolute link, a relative link, and a
    // link followed by "..". The last goes up from the link's target and back into it by name, so
    // it leads outside only if the link is really followed.
    for (const QString &folder : {climb, QStringLiteral("/etc/absolute"), QStringLiteral("/etc/relative"),
                                  QStringLiteral("/etc/absolute/../") + QFileInfo(outside).fileName()}) {
        const QString victim = folder + QStringLiteral("/victim");
        cases += {
            {"overwrite", Set::ModifySystemFile, {victim, QByteArray("changed"), 1}},
            {"create file", Set::CreateFileObject, {folder + QStringLiteral("/new"), QStringLiteral("F")}},
            {"create folder", Set::CreateFileObject, {folder + QStringLiteral("/new"), QStringLiteral("D")}},
            {"rename out of", Set::RenameFileObject, {victim, QStringLiteral("/etc/taken")}},
            {"rename into", Set::RenameFileObject, {QStringLiteral("/etc/inside"), folder + QStringLiteral("/new")}},
            {"delete", Set::DeleteFileObjects, {QStringLiteral("0"), QStringLiteral("0"), victim}},
            {"delete recursively", Set::DeleteFileObjects, {QStringLiteral("1"), QStringLiteral("0"), folder}},
        };
    }
    // Here the last part of the path is itself the link, so a check of the folders on the way
    // alone would not stop it.
    cases += {{"overwrite through a link to a file outside", Set::ModifySystemFile,
               {QStringLiteral("/etc/exports"), QByteArray("changed"), 0}}};

    for (const Case &c : cases) {
        const Error error = run(c.code, c.arguments);
        // Found nowhere, or, for the deletions, nothing there to delete: either way the outside
        // is as it was.
        EXPECT_TRUE(error == Error::posix(ENOENT) || (c.code == Set::DeleteFileObjects && error.isNull()))
            << c.what << " " << c.arguments.value(0).toString().toStdString() << " gave " << error.code();
        EXPECT_EQ(outsideListing(), Untouched) << c.what << " " << c.arguments.value(0).toString().toStdString();
        // Renaming into an outside folder must also leave the source where it was.
        EXPECT_EQ(root().readFile(QStringLiteral("/etc/inside")), "inside");
    }
    // The error texts name the paths as sent.
    ASSERT_TRUE(root().writeFile(QStringLiteral("/etc/locked"), "locked"));
    // No skip here, unlike in the other tests: the main checks have already run, and only this
    // last one needs the attribute.
    if (setImmutable(root().path(QStringLiteral("/etc/locked")), true)) {
        const Error single = remove({"0", "0", "/etc/../etc/locked"});
        setImmutable(root().path(QStringLiteral("/etc/locked")), false);
        EXPECT_EQ(HelperTestEnvironment::parameters(single), QStringList{QStringLiteral("/etc/../etc/locked")});
    }
}

TEST_F(HelvaneFileOperations, AFolderSwappedForALinkMeanwhileLeadsNowhereOutside)
{
    // While the requests run, /etc/swap flips between a real folder and a link out of the root.
    // A fixed number of rounds, however long a busy machine takes for them.
    FolderSwapper swapper(*this);
    for (int round = 0; round < 8; ++round) {
        // At any moment one of the two names is the folder and the other the link, so both are
        // tried.
        for (const QString &name : {QStringLiteral("/etc/swap"), QStringLiteral("/etc/link")}) {
            // The replies are not compared, as each depends on which object the name stood for at
            // that moment. Only a missing reply fails, inside run(). Once the inner victim is
            // deleted, the only file of that name left is the one outside, which must stay
            // unchanged.
            run(Set::ModifySystemFile, {name + QStringLiteral("/victim"), QByteArray("changed"), 1});
            run(Set::CreateFileObject, {name + QStringLiteral("/new"), QStringLiteral("F")});
            run(Set::DeleteFileObjects, {QStringLiteral("1"), QStringLiteral("0"), name + QStringLiteral("/new")});
            run(Set::DeleteFileObjects, {QStringLiteral("0"), QStringLiteral("0"), name + QStringLiteral("/victim")});
        }
    }
    swapper.stop();
    EXPECT_EQ(outsideListing(), Untouched);
}

// Operation 9996 finds its paths as the file operations do: relative paths, links on the way and
// "/proc/self/root" all stay inside the root.
TEST_F(HelvaneFileOperations, DeletionByOperation9996NeverLeavesTheRoot)
{
    const QString outside = m_outside.path();
    ASSERT_TRUE(makeLink(outside, QStringLiteral("/etc/absolute")));
    ASSERT_TRUE(makeLink(QStringLiteral("../../../../../../..") + outside, QStringLiteral("/etc/relative")));
    // A link to the real "/proc" in the root: followed outside the root, "/proc/self/root" is the
    // machine's own "/".
    ASSERT_TRUE(makeLink(QStringLiteral("/proc"), QStringLiteral("/proc")));
    // There is no leading slash, so this path is relative and would start from the helper's
    // working directory if it were used as it stands.
    const QString climb = QStringLiteral("../../../../../../../../..") + outside + QStringLiteral("/victim");
    struct Case
    {
        const char *what;
        QString path;
    };
    const Case cases[] = {
        {"relative path", climb},
        {"climb above the root", QStringLiteral("/../../../../../../..") + outside + QStringLiteral("/victim")},
        {"absolute link on the way", QStringLiteral("/etc/absolute/victim")},
        {"relative link on the way", QStringLiteral("/etc/relative/victim")},
        {"link on the way, then up", QStringLiteral("/etc/absolute/../") + QFileInfo(outside).fileName() + QStringLiteral("/victim")},
        {"/proc/self/root", QStringLiteral("/proc/self/root") + outside + QStringLiteral("/victim")},
        {"/proc/self/cwd", QStringLiteral("/proc/self/cwd/") + climb},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Error error = run(Set::DeleteFiles, {c.path});
        // The number of the error is left open, as the paths fail for different reasons. It must
        // be a POSIX error that carries the path exactly as sent.
        EXPECT_FALSE(error.isNull());
        EXPECT_EQ(error.domain(), Error::POSIXDomain);
        EXPECT_EQ(error.userInfoValue(Error::FilePathKey).toString(), c.path);
        EXPECT_EQ(outsideListing(), Untouched);
    }
    // What lies inside is still removed, through a link inside the root too.
    ASSERT_TRUE(root().writeFile(QStringLiteral("/private/etc/inside"), "inside"));
    // Confinement must not mean refusing links altogether: "/etc/private/inside" leads to
    // "/private/etc/inside" and has to be removed there.
    ASSERT_TRUE(makeLink(QStringLiteral("/private/etc"), QStringLiteral("/etc/private")));
    EXPECT_TRUE(run(Set::DeleteFiles, {QStringLiteral("/etc/private/inside")}).isNull());
    EXPECT_FALSE(existsInRoot(QStringLiteral("/private/etc/inside")));
}

TEST_F(HelvaneFileOperations, DeletionByOperation9996OfAFolderSwappedForALinkStaysInside)
{
    FolderSwapper swapper(*this);
    // Counted outside the loop so that the failure message can tell how many requests it took. The
    // loop ends early as soon as anything outside has changed.
    int served = 0;
    // Whichever name is the folder at the moment, the request's removal stays in it.
    for (; served < 300 && outsideListing() == Untouched; ++served)
        run(Set::DeleteFiles, {QStringLiteral("/etc/swap/victim"), QStringLiteral("/etc/link/victim")});
    swapper.stop();
    EXPECT_EQ(outsideListing(), Untouched) << "after " << served << " requests";
}

TEST_F(HelvaneFileOperations, AKilledOverwriteLeavesTheWholeOldOrTheWholeNewContent)
{
    const QString path = QStringLiteral("/etc/exports");
    // Four mebibytes make the write take long enough for a kill to fall into the middle of it.
    const qsizetype size = 4 * 1024 * 1024;
    // The contents have the same size but differ in every byte, so a mixture or a shortened file
    // equals neither.
    const QByteArray contents[2] = {QByteArray(size, 'a'), QByteArray(size, 'b')};
    ASSERT_TRUE(root().writeFile(path, contents[0]));

    // One uninterrupted run tells how long the window is in which to kill.
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(overwrite(path, contents[1], true).isNull());
    // Half as much again as the measured time, and at least 5 ms: 20 ms gives 30, while 2 ms gives
    // 5. Kills can therefore fall before, during and after the overwrite.
    const qint64 window = std::max<qint64>(timer.elapsed() * 3 / 2, 5);

    // The index of the content now in the file, 1 after the timed overwrite.
    int newer = 1;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        // Always the content that is not in the file, so a round in which the overwrite took
        // effect can be told from one in which it did not.
        const QByteArray content = contents[1 - newer];
        // The local variable hides the fixture's function of the same name, even in its own
        // initializer, hence the explicit this.
        const QByteArray token = this->token(Set::ModifySystemFile, {path, content, 1});
        // Sent without waiting for the reply, since the helper is to be killed while it works. The
        // empty callback ignores whatever comes back.
        m_client->performPrivilegedOperation(Set::ModifySystemFile, token, nullptr, QVariantList{path, content, 1},
                                             [](const Error &) {});
        // A random delay in microseconds from 0 up to, but not including, the window: 30 ms gives
        // 0 to 29999.
        QThread::usleep(QRandomGenerator::global()->bounded(quint32(window * 1000)));
        ::kill(m_environment.helper().pid(), SIGKILL);
        m_environment.helper().stop();
        m_client.reset();

        const QByteArray found = root().readFile(path);
        ASSERT_TRUE(found == contents[0] || found == contents[1]) << "a file of " << found.size() << " bytes";
        // The kill decides which content survived, so the next round starts from what was found
        // rather than from what was sent.
        newer = found == contents[1] ? 1 : 0;

        // Each round needs a live helper, which must also start and serve again after whatever the
        // kill left behind.
        ASSERT_NO_FATAL_FAILURE(restartHelper());
    }
}

// Cancellation is looked at between paths; the operation object is driven here directly, as the
// exact moment cannot be chosen through the service.
TEST(QRVPrivilegedFileOperations, ACancelledDeletionLeavesTheRemainingPaths)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the operations run as root";
    TemporarySystemRoot root;
    ASSERT_TRUE(root.writeFile(QStringLiteral("/etc/a"), "a"));
    ASSERT_TRUE(root.writeFile(QStringLiteral("/etc/b"), "b"));
    // The layout root is a setting of the whole test process, so it is set back right after the
    // call and before any check.
    SystemLayout::setRoot(root.location());
    // The empty block is never meant to do any work; the operation only carries the cancelled
    // state that the deletion looks at.
    auto operation = std::make_shared<BlockOperation>([] {});
    struct CancellingFeedback : RecordedFeedback
    {
        std::shared_ptr<BlockOperation> operation;
        void processPrivilegedOperationFeedback(const QVariantMap &message) override
        {
            // Recorded before cancelling, so the message that triggers the cancellation is itself
            // part of the result.
            RecordedFeedback::processPrivilegedOperationFeedback(message);
            operation->cancel();
        }
    };
    auto feedback = std::make_shared<CancellingFeedback>();
    feedback->operation = operation;
    const Error error = QRVPrivilegedFileOperations(operation)
                            .deleteFileSystemObjectsAtPaths({QStringLiteral("/etc/a"), QStringLiteral("/etc/b")}, false, true,
                                                            feedback);
    SystemLayout::setRoot(QString());
    EXPECT_EQ(error, Error::posix(ECANCELED));
    // One of two paths was done when the cancellation took effect, hence a single 0.5. The opening
    // 0.0 seen through the service does not appear in this direct call. taken() is used because no
    // final message comes, and fractions() would wait its full two seconds for one.
    EXPECT_EQ(feedback->taken(), (QList<QVariantMap>{{{Feedback::ProgressFractionKey, 0.5}}}));
    // The path finished before the cancellation stays deleted; nothing is rolled back.
    EXPECT_FALSE(QFileInfo::exists(root.path(QStringLiteral("/etc/a"))));
    EXPECT_EQ(root.readFile(QStringLiteral("/etc/b")), "b");
}

} // namespace
