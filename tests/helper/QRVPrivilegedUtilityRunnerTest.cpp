#include "helper/QRVPrivilegedUtilityRunner.h"

#include "PrivacyDatabaseFixture.h"
#include "UtilityFixtures.h"
#include "foundation/QRVActiveFileSystem.h"
#include "platform/Log.h"
#include "protocol/QRVPrivilegedError.h"
#include "protocol/QRVPrivilegedOperationFeedbackProtocol.h"
#include "support/CapturingLogSink.h"
#include "support/MountedNFSFileSystems.h"
#include "support/TemporarySystemRoot.h"

#include <QFile>
#include <QMutex>

#include <gtest/gtest.h>

#include <cerrno>

#include <unistd.h>

namespace {

using Feedback = QRVPrivilegedOperationFeedbackProtocol;

// A system root whose utilities belong to root and lie in folders only root may change.
class UtilityRoot : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Skipping in SetUp makes googletest leave out the test body too, so without root nothing
        // is installed or run.
        if (::geteuid() != 0)
            GTEST_SKIP() << "the helper's utilities must belong to root";
        ASSERT_TRUE(UtilityFixtures::makeUtilityFolders(m_root));
    }

    // The assertion sits in a void helper, so a failure is recorded and ends this helper, but the
    // calling test still goes on to its next line.
    void installStandIn(const QString &name, const QString &systemPath)
    {
        ASSERT_TRUE(UtilityFixtures::installStandIn(m_root, name, systemPath));
    }

    void installScript(const QString &systemPath, const QByteArray &body)
    {
        ASSERT_TRUE(UtilityFixtures::installScript(m_root, systemPath, body));
    }

    // One argument per line, read from a file in the root. The result is empty when no program has
    // run, or when the file was removed and none has run since.
    QByteArray recordedArguments() const { return UtilityFixtures::recordedArguments(m_root); }

    // Wraps the strings as variants and hands them to a new runner on each call, so no runner is
    // reused between requests. Without a feedback object only the returned Error tells how the run
    // went.
    Error execute(const QStringList &arguments, const std::shared_ptr<Feedback> &feedback = nullptr)
    {
        QVariantList list;
        for (const QString &argument : arguments)
            list.append(argument);
        QRVPrivilegedUtilityRunner runner(Log::defaultLog());
        return runner.performOperationExecuteUtilityWithArguments(list, feedback);
    }

    TemporarySystemRoot m_root;
    const QString m_bundle = QStringLiteral("/Applications/Tarnwick.app");
};


} // namespace

TEST_F(UtilityRoot, MountAndUnmountThroughTheStandIns)
{
    installStandIn(QStringLiteral("mount"), QStringLiteral("/sbin/mount"));
    installStandIn(QStringLiteral("umount"), QStringLiteral("/sbin/umount"));
    ASSERT_TRUE(m_root.makeFolder(QStringLiteral("/Volumes/share")));

    const Error mounted = execute({m_bundle, QStringLiteral("mount"), QStringLiteral("-t"), QStringLiteral("nfs"),
                                   QStringLiteral("-o"), QStringLiteral("ro,resvport"), QStringLiteral("server:/export"),
                                   QStringLiteral("/Volumes/share")});
    EXPECT_TRUE(mounted.isNull()) << qPrintable(mounted.localizedDescription());
    // The mount is confirmed from the list of mounted file systems, not just from the runner's
    // result. The size is asserted because the lines after it index element 0; the read-only flag
    // comes from "ro" in the option text.
    const QList<QRVActiveFileSystem> listed = mountedNFSFileSystems();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].mountPointPath(), QStringLiteral("/Volumes/share"));
    EXPECT_EQ(listed[0].mountSourcePath(), QStringLiteral("server:/export"));
    EXPECT_TRUE(listed[0].mountFlags() & QRVActiveFileSystem::ReadOnly);

    const Error unmounted = execute({m_bundle, QStringLiteral("umount"), QStringLiteral("/Volumes/share")});
    EXPECT_TRUE(unmounted.isNull()) << qPrintable(unmounted.localizedDescription());
    EXPECT_TRUE(mountedNFSFileSystems().isEmpty());

    // The stand-in's own refusal comes back as the exit-status error, its message as error output.
    auto feedback = std::make_shared<CollectedFeedback>();
    // The same request succeeded a moment ago; it fails now because the mount point is no longer
    // mounted.
    const Error again = execute({m_bundle, QStringLiteral("umount"), QStringLiteral("/Volumes/share")}, feedback);
    EXPECT_EQ(again.domain(), QRVPrivilegedError::OperationDomain);
    EXPECT_EQ(again.code(), QRVPrivilegedError::OperationFailed);
    EXPECT_EQ(feedback->data(Feedback::ErrorDataKey), "umount: /Volumes/share: not currently mounted\n");
}

TEST_F(UtilityRoot, ForwardsOutputOfBothChannelsWhileTheUtilityRuns)
{
    // The second line is written only after the first has been forwarded: output is live.
    installScript(QStringLiteral("/bin/launchctl"),
                  "echo first\n"
                  "echo problem >&2\n"
                  "i=0; while [ ! -e \"$TARNWICK_SYSTEM_ROOT/tmp/go\" ] && [ $i -lt 500 ]; do sleep 0.01; i=$((i+1)); done\n"
                  "[ -e \"$TARNWICK_SYSTEM_ROOT/tmp/go\" ] || echo 'not forwarded while running'\n"
                  // Whether PATH came with the environment (the shell would supply its own).
                  "tr '\\0' '\\n' < /proc/$$/environ | grep -c '^PATH=' || true");
    auto feedback = std::make_shared<CollectedFeedback>();
    // Passes each message on to the collector and, on seeing "first" in the output, creates the
    // file the script waits for. This closes the loop between the running script and the
    // forwarding under test.
    struct Releaser : Feedback
    {
        std::shared_ptr<CollectedFeedback> collected;
        QString goFile;
        void processPrivilegedOperationFeedback(const QVariantMap &message) override
        {
            collected->processPrivilegedOperationFeedback(message);
            // A message of the error channel has no output key, which yields an empty byte array
            // and so no match. Opening for writing creates the file, and its existence is all the
            // script looks at.
            if (message.value(OutputDataKey).toByteArray().startsWith("first"))
                QFile(goFile).open(QIODevice::WriteOnly);
        }
    };
    auto releaser = std::make_shared<Releaser>();
    releaser->collected = feedback;
    // Must name the same file as the script's "$TARNWICK_SYSTEM_ROOT/tmp/go", and must be set
    // before the run starts.
    releaser->goFile = m_root.path(QStringLiteral("/tmp/go"));

    const Error result = execute({m_bundle, QStringLiteral("launchctl"), QStringLiteral("bootout"),
                                  QStringLiteral("system/com.example.job"),
                                  QStringLiteral("/Library/LaunchDaemons/com.example.job.plist")},
                                 releaser);
    EXPECT_TRUE(result.isNull()) << qPrintable(result.localizedDescription());
    // The "0" is the count of PATH entries in the environment the script was started with. With no
    // match grep prints 0 but exits with 1; the script's "|| true" keeps that from becoming an
    // exit-status error.
    EXPECT_EQ(feedback->data(Feedback::OutputDataKey), "first\n0\n");
    EXPECT_EQ(feedback->data(Feedback::ErrorDataKey), "problem\n");
    for (const QVariantMap &message : feedback->messages())
        EXPECT_EQ(message.size(), 1) << "one chunk of one channel per message";
    // The bundle path and the utility's name are used up by the runner; the program sees just what
    // follows them.
    EXPECT_EQ(recordedArguments(), "bootout\nsystem/com.example.job\n/Library/LaunchDaemons/com.example.job.plist\n");
}

TEST_F(UtilityRoot, ExitStatusAndSafetyFailures)
{
    installScript(QStringLiteral("/usr/sbin/automount"), "exit 32");
    const Error failed = execute({m_bundle, QStringLiteral("automount"), QStringLiteral("-v")});
    EXPECT_EQ(failed.domain(), QRVPrivilegedError::OperationDomain);
    EXPECT_EQ(failed.code(), QRVPrivilegedError::OperationFailed);
    // The exit status travels as the sole parameter of the recovery suggestion, here 32 as text.
    EXPECT_EQ(failed.userInfo().value(QRVPrivilegedError::LocalizedRecoverySuggestionParametersKey).toList(),
              QVariantList{QStringLiteral("32")});

    // A folder that others may write to could have had the program swapped: it is not run.
    installScript(QStringLiteral("/sbin/umount"), "exit 0");
    // The automount run above left its arguments behind. They must go first, or the check for an
    // empty record below could not show that umount was never started.
    ASSERT_TRUE(QFile::remove(m_root.path(QStringLiteral("/tmp/arguments"))));
    // Mode 0775 adds write permission for the group. The script itself would exit with 0, so the
    // error can come only from the check made before the start.
    ASSERT_TRUE(m_root.makeFolder(QStringLiteral("/sbin"), 0775));
    const Error unsafe = execute({m_bundle, QStringLiteral("umount"), QStringLiteral("/Volumes/share")});
    EXPECT_EQ(unsafe.domain(), QRVPrivilegedError::OperationDomain);
    EXPECT_EQ(unsafe.code(), QRVPrivilegedError::UnsafeUtilityPermissions);
    EXPECT_TRUE(recordedArguments().isEmpty());

    // A folder where the program belongs, or nothing at all.
    ASSERT_TRUE(m_root.makeFolder(QStringLiteral("/sbin/mount")));
    const Error folder = execute({m_bundle, QStringLiteral("mount"), QStringLiteral("-t"), QStringLiteral("nfs"),
                                  QStringLiteral("s:/x"), QStringLiteral("/x")});
    EXPECT_EQ(folder.code(), QRVPrivilegedError::MissingComponent);
    // The parameters give the utility's name and its path on the system, without the folder of the
    // temporary root.
    EXPECT_EQ(folder.userInfo().value(QRVPrivilegedError::LocalizedRecoverySuggestionParametersKey).toList(),
              (QVariantList{QStringLiteral("mount"), QStringLiteral("/sbin/mount")}));
    // No launchctl is installed in this test. The request has an accepted form, so it gets past
    // the argument check and fails on the absent program.
    const Error missing = execute({m_bundle, QStringLiteral("launchctl"), QStringLiteral("bootout"),
                                   QStringLiteral("system/x"), QStringLiteral("/x.plist")});
    EXPECT_EQ(missing.code(), QRVPrivilegedError::MissingComponent);
}

TEST_F(UtilityRoot, RefusesRequestsThatNameNoUtilityOrAnotherCommandLine)
{
    // With a working mount in place, the refusals below cannot be put down to a missing program.
    installScript(QStringLiteral("/sbin/mount"), "exit 0");
    CapturingLogSink log;
    const QList<QStringList> refused{
        {},
        {m_bundle},
        {QString(), QStringLiteral("mount"), QStringLiteral("-t"), QStringLiteral("nfs"), QStringLiteral("s:/x"),
         QStringLiteral("/x")},
        {m_bundle, QStringLiteral("/sbin/mount"), QStringLiteral("-t"), QStringLiteral("nfs"), QStringLiteral("s:/x"),
         QStringLiteral("/x")},
        {m_bundle, QStringLiteral("nfsd")},
        {m_bundle, QStringLiteral("mount"), QStringLiteral("-t"), QStringLiteral("nfs"), QStringLiteral("-o"),
         QStringLiteral("ro"), QStringLiteral("-F"), QStringLiteral("s:/x"), QStringLiteral("/x")},
    };
    for (const QStringList &arguments : refused) {
        const Error error = execute(arguments);
        EXPECT_EQ(error.domain(), Error::POSIXDomain) << qPrintable(arguments.join(QLatin1Char(' ')));
        EXPECT_EQ(error.code(), EINVAL) << qPrintable(arguments.join(QLatin1Char(' ')));
    }
    EXPECT_TRUE(recordedArguments().isEmpty());
    // Six requests are refused but one error is logged: the last one, which names a known utility
    // with an extra "-F". The other five are turned down without a message at this level.
    EXPECT_EQ(log.messages(LogLevel::Error),
              QStringList{QStringLiteral("Request to run utility 'mount' was rejected because its arguments do not have "
                                         "a form that the application sends.")});

    // The operands reach the program behind "--".
    EXPECT_TRUE(execute({m_bundle, QStringLiteral("mount"), QStringLiteral("-t"), QStringLiteral("nfs"),
                         QStringLiteral("-x"), QStringLiteral("/x")}).isNull());
    // This run also proves that the script records its arguments, which gives the empty record
    // above its meaning.
    EXPECT_EQ(recordedArguments(), "-t\nnfs\n--\n-x\n/x\n");
}

TEST(QRVPrivilegedUtilityRunner, ReadsThePrivacyDatabase)
{
    using namespace PrivacyDatabaseFixture;
    // The inserts name no columns, so the number of values must match the table: twelve here,
    // thirteen in the next row.
    const QString row0 = QStringLiteral("INSERT INTO access VALUES('kTCCServiceSystemPolicyAllFiles','/sbin/nfsd',1,1,0,"
                                        "NULL,NULL,0,'UNUSED',NULL,0,1600000000);");
    const QString row1 = QStringLiteral("INSERT INTO access VALUES('kTCCServiceSystemPolicyAllFiles','/sbin/nfsd',1,2,4,1,"
                                        "NULL,NULL,0,'UNUSED',NULL,0,1600000000);");
    const struct
    {
        const char *name;
        QString sql; // empty: no database
        // The number of entries expected back; -1 means that the read itself must fail.
        qsizetype rows;
    } cases[] = {
        {"twelve columns", Version0Table + row0 + row0, 2},
        {"thirteen columns", Version1Table + row1, 1},
        {"unknown layout", QStringLiteral("CREATE TABLE access (service TEXT, client TEXT);"
                                          "INSERT INTO access VALUES('a','b');"), 0},
        {"no rows", Version1Table, 0},
        {"missing", QString(), -1},
    };
    for (const auto &test : cases) {
        // A fresh root for each case, so that "missing" cannot find the database of an earlier
        // case.
        TemporarySystemRoot root;
        if (!test.sql.isEmpty()) {
            ASSERT_TRUE(makeDatabase(root, test.sql)) << test.name;
        }
        const Error result = QRVPrivilegedUtilityRunner(Log::defaultLog()).performOperationReadPrivacydatabaseWithArguments({});
        EXPECT_EQ(result.domain(), QRVPrivilegedError::OperationDomain) << test.name;
        if (test.rows < 0) {
            EXPECT_EQ(result.code(), QRVPrivilegedError::PrivacyDatabaseUnavailable) << test.name;
            continue;
        }
        // A successful read also returns an Error of the operation domain, with code 0 and the
        // rows in its user info. An unknown table layout counts as success with no rows, unlike a
        // missing database.
        EXPECT_EQ(result.code(), 0) << test.name;
        const QVariantList rows = result.userInfo().value(QRVPrivilegedError::ResultArrayKey).toList();
        ASSERT_EQ(rows.size(), test.rows) << test.name;
        for (const QVariant &row : rows) {
            // Each row has to survive conversion into a policy entry; the pointer is asserted
            // before it is used.
            const auto entry = QRVPrivacyPolicyEntry::entryWithPropertyList(row.toMap());
            ASSERT_TRUE(entry) << test.name;
            EXPECT_EQ(entry->client(), QStringLiteral("/sbin/nfsd"));
        }
    }
}
