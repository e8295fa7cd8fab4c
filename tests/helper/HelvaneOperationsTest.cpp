// The utility, privacy-database and service operations through the built helper, as root, on a
// fixture root.

#include "HelvaneTestFixture.h"
#include "PrivacyDatabaseFixture.h"
#include "UtilityFixtures.h"

#include "protocol/QRVPrivacyPolicyEntry.h"
#include "protocol/QRVPrivilegedError.h"
#include "support/MountedNFSFileSystems.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <cerrno>

#include <sys/wait.h>

namespace {

using Set = QRVPrivilegedToolOperationSetNFS;
using Feedback = QRVPrivilegedOperationFeedbackProtocol;

// Paths are written as the helper sees them; root().path() turns one into the real location below
// the fixture root when the test itself has to look at the file.
const QString Bundle = QStringLiteral("/Applications/Tarnwick.app");
const QString OwnDescription = QStringLiteral("/Library/LaunchDaemons/Helvane.plist");
const QString OwnExecutable = QStringLiteral("/Library/PrivilegedHelperTools/Helvane");

QVariantList texts(const QStringList &list)
{
    QVariantList result;
    for (const QString &text : list)
        result.append(text);
    return result;
}

// Adds the utility folders and a client that has already given the root password, so a test body
// can go straight to the operations. The helpers below cover running a utility, putting the
// helper's own files in place, and keeping a second client busy.
class HelvaneOperations : public HelvaneTest
{
protected:
    void SetUp() override
    {
        HelvaneTest::SetUp();
        // A skip or a fatal failure in the base set-up only returns from that function, so it has
        // to be asked for here; going on could use a client that was not set up.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(UtilityFixtures::makeUtilityFolders(root()));
        // Two things can go wrong: an empty optional means that no reply came, and a non-null
        // Error means that the password was refused. Both must be excluded before a test starts.
        const std::optional<Error> authenticated = HelperTestEnvironment::authenticate(*m_client, HelperTestEnvironment::RootPassword);
        ASSERT_TRUE(authenticated.has_value() && authenticated->isNull());
    }

    // Runs a utility through the helper and returns its reply. The arguments are the bundle path,
    // the utility's name and then the utility's own arguments.
    Error execute(const QStringList &arguments, std::shared_ptr<Feedback> feedback = nullptr)
    {
        // One list serves both the token and the request, so the two cannot differ in their
        // arguments.
        const QVariantList list = texts(arguments);
        const std::optional<Error> reply = HelperTestEnvironment::perform(*m_client, Set::ExecuteUtility,
                                                                         token(Set::ExecuteUtility, list), list, feedback);
        EXPECT_TRUE(reply.has_value()) << "no reply";
        // Code -1 stands for a missing reply, so callers can compare codes without touching an
        // empty optional, and a comparison with an expected errno or helper code still fails.
        return reply.value_or(Error(QStringLiteral("no reply"), -1));
    }

    // The helper's installed files, which only an uninstall may remove.
    void installHelperFiles()
    {
        ASSERT_TRUE(root().writeFile(OwnDescription, "<plist/>"));
        ASSERT_TRUE(root().writeFile(OwnExecutable, "helper", 0544));
    }

    // The installed client program as a second registered client: it asks for a launchctl run
    // that lasts until the test releases it, so its process is there meanwhile. Started through
    // a link of another name, the process has that command name.
    std::unique_ptr<QProcess> startWaitingClient(const QString &program = HelperTestEnvironment::ClientProgramPath)
    {
        // The loop gives up after 1000 sleeps of 0.01 s, about 10 s, so the script ends even if a
        // failing test does not release it. This replaces whatever launchctl the root had, so a
        // test that needs another one must install it after this call.
        const bool installed = UtilityFixtures::installScript(
            root(), QStringLiteral("/bin/launchctl"),
            "i=0; while [ ! -e \"$TARNWICK_SYSTEM_ROOT/tmp/release\" ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done");
        EXPECT_TRUE(installed);
        auto process = std::make_unique<QProcess>();
        // setpriv execs the client in its own process, so processId() is also the PID of the
        // client that the helper sees. The operation's arguments follow the password and the
        // operation number in the same order as in execute().
        process->start(QStringLiteral("setpriv"),
                       {QStringLiteral("--reuid=0"), QStringLiteral("--regid=0"), QStringLiteral("--clear-groups"),
                        root().path(program), m_environment.socketLocation(),
                        HelperTestEnvironment::helperProgram(), QStringLiteral("-p"), HelperTestEnvironment::RootPassword,
                        QString::number(Set::ExecuteUtility), Bundle, QStringLiteral("launchctl"), QStringLiteral("bootout"),
                        QStringLiteral("system/com.example.job"), QStringLiteral("/Library/LaunchDaemons/x.plist")});
        // Started only means that setpriv runs. The wait for the argument record, at most 1000
        // times 10 ms, shows that the request has reached launchctl. A record left by an earlier
        // utility run would end this wait too soon.
        EXPECT_TRUE(process->waitForStarted());
        // Running once the utility has noted its arguments.
        for (int wait = 0; wait < 1000 && UtilityFixtures::recordedArguments(root()).isEmpty(); ++wait)
            ::usleep(10000);
        EXPECT_FALSE(UtilityFixtures::recordedArguments(root()).isEmpty());
        return process;
    }

    // Lets the waiting launchctl finish and expects the client to print "nil", its output for a
    // run without an error. The release file stays, so a waiting client started later on the same
    // root would not wait.
    void release(QProcess &client)
    {
        root().writeFile(QStringLiteral("/tmp/release"), "");
        EXPECT_TRUE(client.waitForFinished(10000));
        EXPECT_EQ(client.readAllStandardOutput(), "nil\n");
    }
};

} // namespace

TEST_F(HelvaneOperations, MountedShareShowsUpInTheMountListUntilUnmounted)
{
    ASSERT_TRUE(UtilityFixtures::installStandIn(root(), QStringLiteral("mount"), QStringLiteral("/sbin/mount")));
    ASSERT_TRUE(UtilityFixtures::installStandIn(root(), QStringLiteral("umount"), QStringLiteral("/sbin/umount")));
    ASSERT_TRUE(root().makeFolder(QStringLiteral("/Volumes/share")));

    const Error mounted = execute({Bundle, QStringLiteral("mount"), QStringLiteral("-t"), QStringLiteral("nfs"),
                                   QStringLiteral("-o"), QStringLiteral("ro,resvport"), QStringLiteral("fileserver:/export"),
                                   QStringLiteral("/Volumes/share")});
    EXPECT_TRUE(mounted.isNull()) << qPrintable(mounted.localizedDescription());
    const QList<QRVActiveFileSystem> listed = mountedNFSFileSystems();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].mountPointPath(), QStringLiteral("/Volumes/share"));
    EXPECT_EQ(listed[0].mountSourcePath(), QStringLiteral("fileserver:/export"));
    EXPECT_EQ(listed[0].userIDOfMountOwner(), 0u);

    const Error unmounted = execute({Bundle, QStringLiteral("umount"), QStringLiteral("/Volumes/share")});
    EXPECT_TRUE(unmounted.isNull()) << qPrintable(unmounted.localizedDescription());
    EXPECT_TRUE(mountedNFSFileSystems().isEmpty());
}

TEST_F(HelvaneOperations, UtilityOutputArrivesAsFeedbackBetweenTheOpeningAndTheFinalMessage)
{
    // One line on each stream and a distinctive exit status: 32 must come back as the only
    // parameter of OperationFailed, and the two texts must stay apart in the feedback.
    ASSERT_TRUE(UtilityFixtures::installScript(root(), QStringLiteral("/usr/sbin/automount"),
                                               "echo mounted; echo 'not quite' >&2; exit 32"));
    auto feedback = std::make_shared<CollectedFeedback>();
    const Error failed = execute({Bundle, QStringLiteral("automount"), QStringLiteral("-v")}, feedback);
    EXPECT_EQ(failed.domain(), QRVPrivilegedError::OperationDomain);
    EXPECT_EQ(failed.code(), QRVPrivilegedError::OperationFailed);
    EXPECT_EQ(HelperTestEnvironment::parameters(failed), QStringList{QStringLiteral("32")});

    const QList<QVariantMap> messages = feedback->messages();
    // Four is the least possible: the opening message with both keys empty, one for each stream,
    // and the final one. Output may arrive in more pieces, so the texts are compared through
    // data() and not message by message.
    ASSERT_GE(messages.size(), 4);
    EXPECT_EQ(messages.first(), (QVariantMap{{Feedback::OutputDataKey, QByteArray()}, {Feedback::ErrorDataKey, QByteArray()}}));
    EXPECT_EQ(messages.last(), (QVariantMap{{Feedback::FinalFeedbackMessageKey, true}}));
    EXPECT_EQ(feedback->data(Feedback::OutputDataKey), "mounted\n");
    EXPECT_EQ(feedback->data(Feedback::ErrorDataKey), "not quite\n");
    EXPECT_EQ(UtilityFixtures::recordedArguments(root()), "-v\n");

    // A folder that others may write to: the utility is not run.
    ASSERT_TRUE(QFile::remove(root().path(QStringLiteral("/tmp/arguments"))));
    // Mode 0775 adds write permission for the group. The script is still the one that ran above,
    // so only the folder can be the reason for the refusal, yet the parameter names the utility's
    // path.
    ASSERT_TRUE(root().makeFolder(QStringLiteral("/usr/sbin"), 0775));
    const Error unsafe = execute({Bundle, QStringLiteral("automount")});
    EXPECT_EQ(unsafe.code(), QRVPrivilegedError::UnsafeUtilityPermissions);
    EXPECT_EQ(HelperTestEnvironment::parameters(unsafe), QStringList{QStringLiteral("/usr/sbin/automount")});
    // This says something only because the record of the first run was removed above.
    EXPECT_TRUE(UtilityFixtures::recordedArguments(root()).isEmpty());

    // Names outside the table, and command lines the application does not send.
    for (const QStringList &arguments : {QStringList{Bundle, QStringLiteral("/usr/sbin/automount")},
                                         QStringList{Bundle, QStringLiteral("automount"), QStringLiteral("-f")}})
        EXPECT_EQ(execute(arguments).code(), EINVAL) << qPrintable(arguments.join(QLatin1Char(' ')));
}

TEST_F(HelvaneOperations, PrivacyDatabaseRows)
{
    using namespace PrivacyDatabaseFixture;
    const auto read = [this] { return perform(Set::ReadPrivacyDatabase, {}); };
    // No database has been made yet, so this read shows the reply for a missing one; the same
    // request succeeds once the table exists.
    const Error missing = read();
    EXPECT_EQ(missing.domain(), QRVPrivilegedError::OperationDomain);
    EXPECT_EQ(missing.code(), QRVPrivilegedError::PrivacyDatabaseUnavailable);

    ASSERT_TRUE(makeDatabase(root(), Version1Table + "INSERT INTO access VALUES('kTCCServiceSystemPolicyAllFiles',"
                                                    "'/sbin/nfsd',1,2,4,1,NULL,NULL,0,'UNUSED',NULL,0,1600000000);"));
    const Error rows = read();
    // A result also travels in an Error: code 0 means success, and the rows are in the user info
    // under ResultArrayKey.
    EXPECT_EQ(rows.code(), 0);
    const QVariantList list = rows.userInfoValue(QRVPrivilegedError::ResultArrayKey).toList();
    ASSERT_EQ(list.size(), 1);
    const auto entry = QRVPrivacyPolicyEntry::entryWithPropertyList(list[0].toMap());
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->client(), QStringLiteral("/sbin/nfsd"));
}

TEST_F(HelvaneOperations, SecurityPolicyProbeAndFileDeletion)
{
    ASSERT_TRUE(root().writeFile(QStringLiteral("/var/db/Sandbox/entry"), "x"));
    const Error probe = perform(Set::CheckSecurityPolicy, {});
    EXPECT_EQ(probe.domain(), QRVPrivilegedError::OperationDomain);
    EXPECT_EQ(probe.code(), 0);
    EXPECT_EQ(probe.userInfoValue(QRVPrivilegedError::SecurityPolicyCheckResultKey).toLongLong(),
              qint64(QRVPrivilegedError::PolicyGranted));

    ASSERT_TRUE(root().writeFile(QStringLiteral("/Library/PrivilegedHelperTools/com.example.old"), "x"));
    // The file inside makes /Library/Full a folder that cannot simply be removed, which gives the
    // second path its ENOTEMPTY.
    ASSERT_TRUE(root().writeFile(QStringLiteral("/Library/Full/file"), "x"));
    const Error deletion = perform(Set::DeleteFiles, {QStringLiteral("/Library/PrivilegedHelperTools/com.example.old"),
                                                      QStringLiteral("/Library/Full")});
    EXPECT_EQ(deletion.domain(), Error::POSIXDomain);
    EXPECT_EQ(deletion.code(), ENOTEMPTY);
    // The request as a whole reports an error, but the first path is gone: a later failure does
    // not bring back what was already deleted.
    EXPECT_FALSE(QFile::exists(root().path(QStringLiteral("/Library/PrivilegedHelperTools/com.example.old"))));
    EXPECT_TRUE(m_environment.helperLog().contains(
        QStringLiteral("info: Deleting file system object '/Library/PrivilegedHelperTools/com.example.old'.\n")));
}

TEST_F(HelvaneOperations, UninstallRefusesOtherPathsAndWaitsForOtherClients)
{
    installHelperFiles();
    ASSERT_TRUE(root().writeFile(QStringLiteral("/etc/exports"), "/x\n"));
    // Each row pairs one wrong path with one of the helper's own, so checking only the description
    // or only the executable would let a row through. The second starts in the right folder, but
    // its two ".." steps lead to /etc/exports.
    const QList<QVariantList> foreignPaths{
        {qint64(::getpid()), QStringLiteral("/etc/exports"), OwnExecutable},
        {qint64(::getpid()), OwnDescription, QStringLiteral("/Library/PrivilegedHelperTools/../../etc/exports")},
        {qint64(::getpid()), QString(), OwnExecutable},
    };
    for (const QVariantList &arguments : foreignPaths) {
        const Error refused = perform(Set::PerformUninstall, arguments);
        EXPECT_EQ(refused.domain(), Error::POSIXDomain);
        EXPECT_EQ(refused.code(), EINVAL);
    }
    EXPECT_TRUE(QFile::exists(root().path(QStringLiteral("/etc/exports"))));

    // A command name is the client's own choice: one with placeholders in it stands as it is.
    const QString link = QStringLiteral("/usr/libexec/privileged%3%2client");
    // The process takes its command name from the link's file name, which is how the placeholders
    // get into the helper's message.
    ASSERT_TRUE(QFile::link(root().path(HelperTestEnvironment::ClientProgramPath), root().path(link)));
    std::unique_ptr<QProcess> other = startWaitingClient(link);
    const Error busy = perform(Set::PerformUninstall, {qint64(::getpid()), OwnDescription, OwnExecutable});
    EXPECT_EQ(busy.domain(), QRVPrivilegedError::ToolDomain);
    EXPECT_EQ(busy.code(), QRVPrivilegedError::HelperBusy);
    // The other client is setpriv's program by now; command names are cut to 15 bytes.
    const QString name = QStringLiteral("privileged%3%2c");
    // "privileged" has 10 bytes and "%3%2" has 4, so of "client" only the "c" fits into 15. The
    // parameters are the requester's PID, then the other client's name and PID.
    EXPECT_EQ(HelperTestEnvironment::parameters(busy),
              (QStringList{QString::number(::getpid()), name, QString::number(other->processId())}));
    // The three-argument arg() fills the placeholders in one pass, so the "%3%2" inside the name
    // survives. Chained arg() calls would replace them with later values, and the expected text
    // would be wrong.
    EXPECT_TRUE(m_environment.helperLog().contains(
        QStringLiteral("Uninstall request from PID %1 was rejected because client '%2' with PID %3 is still working with us.")
            .arg(QString::number(::getpid()), name, QString::number(other->processId()))))
        << qPrintable(m_environment.helperLog());
    // The client has to finish before the test ends; the checks after it show that the refused
    // request removed neither file and left the helper running.
    release(*other);
    EXPECT_TRUE(QFile::exists(root().path(OwnDescription)));
    EXPECT_TRUE(QFile::exists(root().path(OwnExecutable)));
    EXPECT_TRUE(m_environment.helper().isRunning());
}

TEST_F(HelvaneOperations, UninstallRemovesTheHelpersFilesAndJobAndEndsIt)
{
    installHelperFiles();
    // The other client has ended: its registration no longer counts.
    std::unique_ptr<QProcess> other = startWaitingClient();
    release(*other);
    // Must follow startWaitingClient(), which installs its own launchctl. Status 3 makes the job's
    // removal fail, to show that the uninstall still goes through.
    ASSERT_TRUE(UtilityFixtures::installScript(root(), QStringLiteral("/bin/launchctl"), "exit 3"));

    std::atomic<bool> replied{false};
    // Called on the client directly because no reply is expected: execute() would report the
    // missing reply as a failure. The handler only notes whether one came.
    m_client->performPrivilegedOperation(
        Set::PerformUninstall, token(Set::PerformUninstall, {qint64(::getpid()), OwnDescription, OwnExecutable}), nullptr,
        QVariantList{qint64(::getpid()), OwnDescription, OwnExecutable}, [&](const Error &) { replied = true; },
        [](const Error &) {});
    EXPECT_TRUE(m_environment.helper().waitUntil([&] { return !m_environment.helper().isRunning(); }, 10000));
    const int status = m_environment.helper().stop();
    // A normal exit with status 0 shows that the helper ended by itself and was not killed by a
    // signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(replied.load());
    EXPECT_FALSE(QFile::exists(root().path(OwnDescription)));
    EXPECT_FALSE(QFile::exists(root().path(OwnExecutable)));
    // The record has one argument per line and holds only this last run, not the bootout of the
    // earlier client.
    EXPECT_EQ(UtilityFixtures::recordedArguments(root()), "remove\nHelvane\n");
    const QString log = m_environment.helperLog();
    EXPECT_TRUE(log.contains(QStringLiteral("info: Processing uninstall request for PID %1. The executable files have been "
                                            "deleted, the point of no return was passed.\n")
                                 .arg(::getpid())))
        << qPrintable(log);
    // By the time launchctl fails the files are already deleted, so its status is only logged and
    // the helper ends all the same.
    EXPECT_TRUE(log.contains(QStringLiteral("error: Removal from Launch Services management failed with error code 3.\n")));
}

TEST_F(HelvaneOperations, UninstallWithTheDescriptionAlreadyGoneKeepsTheHelperRunning)
{
    // Only the executable is written; the missing description is what gives ENOENT below.
    ASSERT_TRUE(root().writeFile(OwnExecutable, "helper", 0544));
    ASSERT_TRUE(UtilityFixtures::installScript(root(), QStringLiteral("/bin/launchctl"), "exit 0"));
    const Error failed = perform(Set::PerformUninstall, {qint64(::getpid()), OwnDescription, OwnExecutable});
    EXPECT_EQ(failed.domain(), Error::POSIXDomain);
    EXPECT_EQ(failed.code(), ENOENT);
    // The missing description does not keep the executable from being deleted, but the error stops
    // the uninstall before launchctl is run and before the helper ends.
    EXPECT_FALSE(QFile::exists(root().path(OwnExecutable)));
    EXPECT_TRUE(UtilityFixtures::recordedArguments(root()).isEmpty());
    EXPECT_TRUE(m_environment.helper().isRunning());

    // An unsafe launchctl refuses before anything is removed.
    ASSERT_TRUE(root().writeFile(OwnExecutable, "helper", 0544));
    // The executable was put back first because the previous request removed it. With /bin
    // writable by everyone, the reply must be about launchctl and not the ENOENT of the still
    // missing description, which shows that this check comes before the deletions.
    ASSERT_TRUE(root().makeFolder(QStringLiteral("/bin"), 0777));
    const Error unsafe = perform(Set::PerformUninstall, {qint64(::getpid()), OwnDescription, OwnExecutable});
    EXPECT_EQ(unsafe.domain(), QRVPrivilegedError::ToolDomain);
    EXPECT_EQ(unsafe.code(), QRVPrivilegedError::UnsafeLaunchControl);
    EXPECT_TRUE(QFile::exists(root().path(OwnExecutable)));
}
