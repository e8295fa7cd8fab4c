// The share definitions topic on temporary system roots: regeneration of "/etc/exports", the
// write decision and the reload as a recording client sees them, the server's check against the
// nfsd stand-in and small scripts in its place, validation, and the status of the file on disk.

#include "documents/NFSExportDefsTopic.h"

#include "app/QRVAlertPresenter.h"
#include "app/QRVPrivilegedOperationPerformer.h"
#include "app/ScriptedAlertPresenter.h"
#include "documents/QRVArrayController.h"
#include "model/QRVTarnwickError.h"
#include "platform/NotificationCenter.h"
#include "support/CapturingLogSink.h"
#include "support/DaemonProcess.h"
#include "support/SettingsFolderScope.h"
#include "support/StandInProgram.h"
#include "support/TemporarySystemRoot.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "RecordingPerformer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include <unistd.h>

namespace {

using Call = RecordedOperation;

// A path as the system sees it, which the helpers place inside the temporary root. The expected
// operations carry it in this form too, so the privileged side is handed the system path and not
// the real location under the temporary folder. A test has to write the file before it creates the
// topic, because creation already reads it.
const QString Exports = QStringLiteral("/etc/exports");

// The performer installed for each test keeps pointers to the two members at the end of this
// class. A test can therefore empty the call list or add a failure halfway through and the next
// operation notices. SetUp and TearDown have to stay a pair, since both the performer and the
// lookup pause are shared by the whole process.
class NFSExportDefsTopicTest : public testing::Test
{
public:
    void SetUp() override
    {
        QRVPrivilegedOperationPerformer::setSharedPerformer(std::make_unique<RecordingPerformer>(&calls, &failures));
        // A reload that finds no server looks eleven times with a pause after each look. At 10 ms
        // that adds up to about 110 ms, where the usual second would cost 11 s.
        NFSExportDefsTopic::setDaemonLookupInterval(10);
    }
    void TearDown() override
    {
        // The recording performer points into this fixture, so it has to be replaced before the
        // fixture's members are destroyed, or a later operation would write through dangling
        // pointers.
        QRVPrivilegedOperationPerformer::setSharedPerformer(nullptr);
        NFSExportDefsTopic::setDaemonLookupInterval(NFSExportDefsTopic::DaemonLookupIntervalMs);
    }

    // The check is an EXPECT because an ASSERT returns without a value and does not compile in a
    // function that returns something. A failed creation is reported here and the null pointer
    // still reaches the caller.
    static std::unique_ptr<NFSExportDefsTopic> makeTopic()
    {
        auto topic = ConfigurationTopic::create<NFSExportDefsTopic>();
        EXPECT_TRUE(topic);
        return topic;
    }
    // Returns the first share with this path, so with duplicates the later ones cannot be reached
    // through it. A miss is recorded as a failure and answered with a share that belongs to no
    // topic, which lets callers chain a setter onto the result without dereferencing null.
    static std::shared_ptr<NFSExport> shareAt(const NFSExportDefsTopic &topic, const QString &path)
    {
        for (const auto &share : topic.exportDefinitions()) {
            if (share->exportPath() == path)
                return share;
        }
        ADD_FAILURE() << "no share " << path.toStdString();
        return std::make_shared<NFSExport>();
    }
    static void removeShare(NFSExportDefsTopic &topic, const QString &path)
    {
        // The comparison is between shared pointers, so this removes the very object that was
        // found and not another share that happens to have the same path. If the path is unknown,
        // the placeholder matches nothing and the list stays as it was.
        topic.mutableExportDefinitions().removeAll(shareAt(topic, path));
    }
    // The path is set before the share enters the list, so whoever observes the list never sees
    // this share without one. Cases that compare exact file text also set the read-only flag
    // themselves and do not lean on its initial value.
    static std::shared_ptr<NFSExport> addShare(NFSExportDefsTopic &topic, const QString &path)
    {
        auto share = std::make_shared<NFSExport>();
        share->setExportPath(path);
        topic.mutableExportDefinitions().append(share);
        return share;
    }
    // Puts a program in place of the server: the built stand-in, or a script.
    static void installDaemon(const TemporarySystemRoot &root, const QByteArray &script = QByteArray())
    {
        // A failed ASSERT leaves this helper and not the test that called it. The test goes on
        // with whatever is installed, and the failure is still recorded.
        ASSERT_TRUE(root.makeFolder(QStringLiteral("/sbin")));
        const QString target = root.path(NFSExportDefsTopic::DaemonPath);
        // QFile::copy refuses to replace an existing file, so the old program has to go first.
        // Removing it also lets a server already started from this path keep running from its
        // unlinked file while a new program takes the name, which the 10.16 test depends on.
        QFile::remove(target);
        // An empty script selects the built server program, so a script that does nothing has to
        // be written as "exit 0".
        if (script.isEmpty()) {
            ASSERT_TRUE(QFile::copy(StandInProgram::path(QStringLiteral("nfsd")), target));
        } else {
            ASSERT_TRUE(root.writeFile(NFSExportDefsTopic::DaemonPath, "#!/bin/sh\n" + script + "\n", 0755));
        }
    }

    // Operations in the order they were sent. Creating a topic or an earlier step may already have
    // added some, so tests empty the list just before the action they measure.
    QList<Call> calls;
    // Keyed by the operation's number, the same number that comes first in an expected call: an
    // entry under 1 makes the creation of the file fail, 2 the rename, 3 the removal and 4 the
    // signal. Numbers without an entry succeed.
    QHash<quint64, Error> failures;
};

using Edit = std::function<void(NFSExportDefsTopicTest &, NFSExportDefsTopic &)>;

struct RegenerationCase
{
    const char *name;
    QByteArray file; // empty: no file
    // Runs between reading the file and regenerating it. It is handed the fixture as well as the
    // topic, because the table is built outside any test and its lambdas reach the share helpers
    // through that argument.
    Edit edit;
    QByteArray expected;
};

// A failure names the row.
void PrintTo(const RegenerationCase &row, std::ostream *out)
{
    *out << row.name;
}

class NFSExportDefsRegeneration : public NFSExportDefsTopicTest, public testing::WithParamInterface<RegenerationCase>
{
};

TEST_P(NFSExportDefsRegeneration, KeepsLinesAndUnchangedSharesInPlace)
{
    TemporarySystemRoot root(QStringLiteral("10.14.6"));
    if (!GetParam().file.isEmpty()) {
        ASSERT_TRUE(root.writeFile(Exports, GetParam().file));
    }
    auto topic = makeTopic();
    GetParam().edit(*this, *topic);
    // Nothing is written to disk here. The regenerated text is compared byte for byte, including
    // the final newline, which is missing only when the whole text is empty.
    EXPECT_EQ(topic->regeneratedExportsFile(), GetParam().expected);
}

// Lines that are no shares survive even when they cannot be parsed, and an untouched share stays
// in its place but is written in canonical form, so "-maproot=root" comes back as "-maproot=0".
// Blank lines left at the end are dropped: without "/Data" the first file would end in an empty
// line, yet the result stops after "/Users -ro".
INSTANTIATE_TEST_SUITE_P(Files, NFSExportDefsRegeneration,
    testing::Values(
        RegenerationCase{"DeletedShareGoesWithItsLine", "# shares\n/Users -ro\n\n/Data -alldirs\n",
            [](auto &test, auto &topic) { test.removeShare(topic, QStringLiteral("/Data")); },
            "# shares\n/Users -ro\n"},
        RegenerationCase{"ChangedShareMovesBehindTheKeptLines", "/Users -ro\n# end of the shares\nnot a share\n",
            [](auto &test, auto &topic) { test.shareAt(topic, QStringLiteral("/Users"))->setIsReadOnly(false); },
            "# end of the shares\nnot a share\n/Users\n"},
        RegenerationCase{"UnchangedShareIsWrittenCanonically", "/Users   -maproot=root\n# kept\n",
            [](auto &, auto &) {}, "/Users -maproot=0\n# kept\n"},
        RegenerationCase{"NewSharesComeLast", "/a\n/b\n/c\n",
            [](auto &test, auto &topic) {
                // The edits run in the order new, "/c", "/a", but the result is "/b", "/a", "/c",
                // "/new". The untouched "/b" keeps its line, and the changed and new shares follow
                // in the order of the list, not in the order they were edited.
                test.addShare(topic, QStringLiteral("/new"))->setIsReadOnly(false);
                test.shareAt(topic, QStringLiteral("/c"))->setIsReadOnly(true);
                test.shareAt(topic, QStringLiteral("/a"))->setIsReadOnly(true);
            },
            "/b\n/a -ro\n/c -ro\n/new\n"},
        RegenerationCase{"EverythingDeleted", "/a\n\n/b -ro\n\n",
            [](auto &, auto &topic) { topic.mutableExportDefinitions().clear(); }, ""},
        RegenerationCase{"NoFileAndNoShares", "", [](auto &, auto &) {}, ""},
        RegenerationCase{"NoFileButNewShares", "",
            [](auto &test, auto &topic) { test.addShare(topic, QStringLiteral("/x"))->setIsReadOnly(false); }, "/x\n"}),
    [](const testing::TestParamInfo<RegenerationCase> &info) { return std::string(info.param.name); });

TEST_F(NFSExportDefsTopicTest, SharesFromADocumentCountAsNew)
{
    TemporarySystemRoot root(QStringLiteral("10.14.6"));
    ASSERT_TRUE(root.writeFile(Exports, "/a -ro\n# kept\n"));
    auto topic = makeTopic();
    // The round trip through a property list gives equal shares that are different objects, with
    // no tie to a line of the file. That is why the topic counts as edited although no setting
    // differs.
    const QVariant saved = topic->rootObjectForDocumentAsPropertyList(true);
    topic->setContentUsingRootObject(saved, true);
    EXPECT_TRUE(topic->isEdited());
    EXPECT_EQ(topic->exportDefinitions().size(), 1);
    // The share read back from the document has no line: the file's line goes, the share comes last.
    EXPECT_EQ(topic->regeneratedExportsFile(), QByteArray("# kept\n/a -ro\n"));

    // The merged list holds a share the topic already has and a string that is no share at all.
    // Neither adds an entry, so the count stays at one.
    topic->mergeWithContentFromPropertyListRootObject(QVariantList{saved.toList().first(), QStringLiteral("junk")});
    EXPECT_EQ(topic->exportDefinitions().size(), 1);
}

struct WriteCase
{
    const char *name;
    QByteArray file; // empty: no file
    Edit edit;
    // The order matters as well as the content: a file that does not exist yet has to be created
    // before its text can be sent.
    QList<Call> expected;
};

// A failure names the row.
void PrintTo(const WriteCase &row, std::ostream *out)
{
    *out << row.name;
}

class NFSExportDefsWrite : public NFSExportDefsTopicTest, public testing::WithParamInterface<WriteCase>
{
};

TEST_P(NFSExportDefsWrite, SendsTheOperationsTheFileNeeds)
{
    TemporarySystemRoot root(QStringLiteral("10.14.6"));
    if (!GetParam().file.isEmpty()) {
        ASSERT_TRUE(root.writeFile(Exports, GetParam().file));
    }
    auto topic = makeTopic();
    GetParam().edit(*this, *topic);
    // Drops whatever creation and the edit have sent, so that the comparison below sees the write
    // alone.
    calls.clear();
    const Error reply = topic->writeToConfigurationStore();
    EXPECT_TRUE(reply.isNull());
    EXPECT_EQ(calls, GetParam().expected);
    // A successful write clears the edited flag, also when there was nothing to send.
    EXPECT_FALSE(topic->isEdited());
}

// What counts is the text left after the edit, not the number of shares. Clearing "/a\n\n/b\n"
// leaves nothing, so the file is deleted; clearing "# mine\n/a\n" leaves the comment, so the file
// is rewritten with "# mine\n". The last case has neither file nor shares and sets the edited flag
// by hand, so that the write has a flag to clear while sending no operation.
INSTANTIATE_TEST_SUITE_P(Decisions, NFSExportDefsWrite,
    testing::Values(
        WriteCase{"EmptiedFileIsDeleted", "/a\n\n/b\n",
            [](auto &, auto &topic) { topic.mutableExportDefinitions().clear(); },
            {{3, {QStringLiteral("0"), QStringLiteral("1"), Exports}}}},
        WriteCase{"CommentsKeepTheFile", "# mine\n/a\n",
            [](auto &, auto &topic) { topic.mutableExportDefinitions().clear(); },
            {{0, {Exports, QByteArray("# mine\n"), true}}}},
        WriteCase{"ExistingFileIsOverwritten", "/a\n",
            [](auto &test, auto &topic) { test.shareAt(topic, QStringLiteral("/a"))->setIsReadOnly(true); },
            {{0, {Exports, QByteArray("/a -ro\n"), true}}}},
        WriteCase{"MissingFileIsCreatedFirst", "",
            [](auto &test, auto &topic) { test.addShare(topic, QStringLiteral("/x"))->setIsReadOnly(false); },
            {{1, {Exports, QStringLiteral("F")}}, {0, {Exports, QByteArray("/x\n"), true}}}},
        WriteCase{"NothingToWrite", "", [](auto &, auto &topic) { topic.setIsEdited(true); }, {}}),
    [](const testing::TestParamInfo<WriteCase> &info) { return std::string(info.param.name); });

struct UnreadableFileCase
{
    const char *name;
    // Puts the unreadable item at the exports path. It has to run before the topic is created,
    // since creation is expected to find the problem already.
    std::function<void(const TemporarySystemRoot &)> prepare;
    qint64 code;
};

// A failure names the row.
void PrintTo(const UnreadableFileCase &row, std::ostream *out)
{
    *out << row.name;
}

class NFSExportDefsUnreadableFile : public NFSExportDefsTopicTest, public testing::WithParamInterface<UnreadableFileCase>
{
};

// A file that is there but cannot be read holds lines the topic cannot keep: Apply stops at the
// validation with the reader's error, a write on its own sends nothing, and the status says why.
TEST_P(NFSExportDefsUnreadableFile, ApplyStopsWithTheFilesErrorAndWritesNothing)
{
    TemporarySystemRoot root(QStringLiteral("10.14.6"));
    // The shared folder exists, the temporary folder is there and the server accepts everything,
    // so the unreadable file is the one thing left that can stop the validation.
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/srv/a")));
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/tmp"), 01777));
    installDaemon(root, "exit 0");
    GetParam().prepare(root);
    const QByteArray before = root.readFile(Exports);
    auto topic = makeTopic();
    EXPECT_FALSE(topic->isExportsFileOK());
    addShare(*topic, QStringLiteral("/srv/a"));
    // Without a pending edit the later check that the topic is still edited would prove nothing
    // about the refused write.
    ASSERT_TRUE(topic->isEdited());
    calls.clear();

    bool hasWarning = false;
    Error error;
    EXPECT_FALSE(topic->documentDataIsValidHasWarning(&hasWarning, &error));
    EXPECT_EQ(error.code(), GetParam().code);
    EXPECT_EQ(error.filePath(), Exports);
    EXPECT_TRUE(error.localizedDescription().contains(u"'/etc/exports'")) << qPrintable(error.localizedDescription());

    // Validation, regeneration and the write have to agree on one error. If the write treated the
    // unreadable file as an empty one, it would replace lines the topic has never seen, so it
    // returns the error before any operation is sent and the edit stays pending.
    Error regenerationError;
    EXPECT_FALSE(topic->regeneratedExportsFile(&regenerationError));
    EXPECT_EQ(regenerationError, error);
    EXPECT_EQ(topic->writeToConfigurationStore(), error);
    EXPECT_EQ(calls, QList<Call>());
    EXPECT_TRUE(topic->isEdited());
    EXPECT_EQ(root.readFile(Exports), before);

    // The status reaches the same error by its own route. Its message holds one problem per line,
    // hence the newline after the description.
    topic->updateExportsFileStatus();
    EXPECT_FALSE(topic->isExportsFileOK());
    EXPECT_EQ(topic->longFailureMessage(), error.localizedDescription() + u'\n');
}

// In UTF-8 the byte E9 opens a sequence of three bytes and needs two continuation bytes. Here a
// newline follows, so the text cannot be decoded even though the share line after it is plain
// ASCII. The folder fails earlier, because it cannot be read as a file at all, and gets the
// general read error.
INSTANTIATE_TEST_SUITE_P(Files, NFSExportDefsUnreadableFile,
    testing::Values(
        UnreadableFileCase{"NotUTF8",
            [](const TemporarySystemRoot &root) { ASSERT_TRUE(root.writeFile(Exports, "# caf\xE9\n/srv/a -ro\n")); },
            Error::FileReadInapplicableStringEncodingError},
        UnreadableFileCase{"AFolder",
            [](const TemporarySystemRoot &root) { ASSERT_TRUE(root.makeFolder(Exports)); }, Error::FileReadUnknownError}),
    [](const testing::TestParamInfo<UnreadableFileCase> &info) { return std::string(info.param.name); });

TEST_F(NFSExportDefsTopicTest, FailedCreationEndsTheWrite)
{
    TemporarySystemRoot root(QStringLiteral("10.14.6"));
    auto topic = makeTopic();
    addShare(*topic, QStringLiteral("/x"));
    // With no file on disk the write starts by creating one, and that is the operation made to
    // fail. The single expected call shows that the text is not sent afterwards, and the topic
    // stays edited so that the change is not taken for saved.
    failures.insert(1, Error::posix(EACCES));
    calls.clear();
    EXPECT_EQ(topic->writeToConfigurationStore(), Error::posix(EACCES));
    EXPECT_EQ(calls, (QList<Call>{{1, {Exports, QStringLiteral("F")}}}));
    EXPECT_TRUE(topic->isEdited());
}

TEST_F(NFSExportDefsTopicTest, LoggingSwitchOffWritesNoText)
{
    TemporarySystemRoot root(QStringLiteral("10.14.6"));
    auto topic = makeTopic();
    addShare(*topic, QStringLiteral("/secret-path"));
    CapturingLogSink log;
    topic->writeToConfigurationStore();
    // The switch is a state of the whole process, so this confirms that nothing else in the test
    // program has turned it on before the messages are searched.
    ASSERT_FALSE(ConfigurationTopic::isLoggingObjectStoreModifications());
    for (const QString &message : log.messages())
        EXPECT_FALSE(message.contains(QStringLiteral("/secret-path"))) << qPrintable(message);
}

// Writes with the logging switch set to NO in the defaults, which still switches it on.
bool writeLogsTheText()
{
    // The setting has to be stored before the topic is first used, because the switch is read once
    // and later changes go unnoticed. The scope is declared first and so is destroyed last, after
    // everything that may still look at the settings.
    const SettingsFolderScope settings;
    QSettings().setValue(ConfigurationTopic::LoggingDefaultsKey, false);
    // This helper runs outside the fixture, so it brings its own call list and failures for the
    // performer.
    QList<Call> calls;
    QHash<quint64, Error> failures;
    QRVPrivilegedOperationPerformer::setSharedPerformer(std::make_unique<RecordingPerformer>(&calls, &failures));
    TemporarySystemRoot root(QStringLiteral("10.14.6"));
    root.writeFile(Exports, "# kept\n");
    auto topic = ConfigurationTopic::create<NFSExportDefsTopic>();
    CapturingLogSink log;
    topic->writeToConfigurationStore();
    return log.contains(LogLevel::Default, QStringLiteral("'# kept\n'"));
}

// The switch is read once per process, so this runs in a process of its own.
TEST(NFSExportDefsTopicDeathTest, LoggingSwitchOnWritesTheText)
{
    // In this style the child starts the test program afresh and runs just this test, so the
    // switch has not been read yet. The fast style would merely fork and inherit the value an
    // earlier test has already caused to be read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child can report nothing but its exit status, so the result is turned into 0 for success
    // and 1 for failure.
    EXPECT_EXIT(std::exit(writeLogsTheText() ? 0 : 1), testing::ExitedWithCode(0), "");
}

// The server's check.

TEST_F(NFSExportDefsTopicTest, ServerRejectionIsCode210WithTheServersText)
{
    TemporarySystemRoot root(QStringLiteral("10.14.6"));
    installDaemon(root);
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/srv/a")));
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/tmp")));
    ASSERT_TRUE(root.writeFile(Exports, "/srv/a -ro\n"));
    auto topic = makeTopic();
    // The folder exists and the server has not been asked yet, so the status starts out as good.
    EXPECT_TRUE(topic->isExportsFileOK());
    addShare(*topic, QStringLiteral("/srv/a"));

    bool hasWarning = false;
    Error error;
    EXPECT_FALSE(topic->documentDataIsValidHasWarning(&hasWarning, &error));
    EXPECT_EQ(error.domain(), QRVTarnwickError::Domain);
    EXPECT_EQ(error.code(), 210);
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("The NFS server rejected this combination of share definitions."));
    EXPECT_EQ(error.localizedFailureReason(), QStringLiteral("The NFS server rejected the export list."));
    EXPECT_EQ(error.localizedRecoverySuggestion(),
        QStringLiteral("Please review the share definitions to correct the problem. The NFS server has returned the "
                       "following description of the problem:\n\n"
                       "nfsd: line 2: '/srv/a' is already exported to everyone on line 1\n"));
    // The check file is gone again.
    EXPECT_EQ(QDir(root.path(QStringLiteral("/tmp"))).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());

    // Index 1 is the share added above. Without it the text is again the single line from the
    // file, and the server accepts it.
    topic->mutableExportDefinitions().removeAt(1);
    EXPECT_TRUE(topic->documentDataIsValidHasWarning(&hasWarning, &error));
}

TEST_F(NFSExportDefsTopicTest, CheckFileIsPrivateAndNamedWithThePrefix)
{
    TemporarySystemRoot root(QStringLiteral("10.14.6"));
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/tmp"), 01777));
    // The second argument is the path of the check file as the system sees it, so the script puts
    // the root in front before it asks for mode, owner and type. Everything goes to standard
    // error, which is where the message is taken from, and the exit status 1 makes the check fail
    // so that the message is handed over.
    installDaemon(root, "stat -c '%a %U %F' \"$TARNWICK_SYSTEM_ROOT$2\" >&2; basename \"$2\" >&2; exit 1");
    auto topic = makeTopic();
    addShare(*topic, QStringLiteral("/x"));
    QString message;
    EXPECT_FALSE(topic->areDefinitionsAcceptedByNFSServerGetErrorMessage(&message));
    const QStringList lines = message.split(u'\n');
    // Guards the two index accesses below, which would otherwise run past the end if the script
    // printed less.
    ASSERT_GE(lines.size(), 2) << qPrintable(message);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("600 "))) << qPrintable(lines[0]);
    // For a file without content stat prints "regular empty file", which does not end this way.
    // The line therefore also shows that the definitions were already written when the server was
    // started.
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("regular file"))) << qPrintable(lines[0]);
    EXPECT_TRUE(lines[1].startsWith(NFSExportDefsTopic::TemporaryFilePrefix)) << qPrintable(lines[1]);
    // Beyond the prefix the name has to have more than 16 further characters, so a fixed or short
    // suffix would not pass.
    EXPECT_GT(lines[1].size(), NFSExportDefsTopic::TemporaryFilePrefix.size() + 16);
    EXPECT_EQ(QDir(root.path(QStringLiteral("/tmp"))).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList());
}

TEST_F(NFSExportDefsTopicTest, MissingTemporaryFolderIsASystemProblem)
{
    // No temporary folder is made in this root and no server is installed. The check has to end at
    // the file it cannot create, with a message of its own instead of one from the server.
    TemporarySystemRoot root(QStringLiteral("10.14.6"));
    auto topic = makeTopic();
    addShare(*topic, QStringLiteral("/x"));
    QString message;
    EXPECT_FALSE(topic->areDefinitionsAcceptedByNFSServerGetErrorMessage(&message));
    EXPECT_EQ(message, QStringLiteral("System problem: could not create temporary file"));
}

struct ScriptCase
{
    const char *name;
    QByteArray script;
    bool accepted;
    QString message;
    // Upper bound in milliseconds for the whole call, including the start of the script. For the
    // hanging scripts it is what proves that the check gives up well before their ten seconds are
    // over.
    qint64 maximumMs;
};

// A failure names the row.
void PrintTo(const ScriptCase &row, std::ostream *out)
{
    *out << row.name;
}

class NFSExportDefsCheck : public NFSExportDefsTopicTest, public testing::WithParamInterface<ScriptCase>
{
};

const QString TimeoutText = QStringLiteral("The NFS server could not check the configuration within the expected time. "
                                           "It might use host or netgroup references which cannot be resolved.");

TEST_P(NFSExportDefsCheck, MessageAndResultComeFromTheServer)
{
    TemporarySystemRoot root(QStringLiteral("10.14.6"));
    ASSERT_TRUE(root.writeFile(QStringLiteral("/etc/checked"), "/x\n"));
    auto topic = makeTopic();
    installDaemon(root, GetParam().script);
    // A visible starting value shows whether the message was set at all. A server that succeeds
    // silently has to replace it with an empty text, as the case about the arguments expects.
    QString message = QStringLiteral("untouched");
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(topic->isExportsFileAtPath(QStringLiteral("/etc/checked"), &message), GetParam().accepted);
    EXPECT_LT(clock.elapsed(), GetParam().maximumMs);
    EXPECT_EQ(message, GetParam().message);
    // Before 10.16 the check needs no exports file of its own, so no privileged operation is sent.
    EXPECT_TRUE(calls.isEmpty());
}

// The exit status decides about acceptance and the output becomes the message, with standard error
// preferred over standard output. In the third case the bracket test is the last command, so its
// result is the script's exit status. "exec sleep" lets an interrupt hit the sleeping process
// directly. With "trap '' INT" the shell and its child both ignore the interrupt, so the check has
// to end them by other means; it gets 500 ms more for that, and "late" must not appear.
INSTANTIATE_TEST_SUITE_P(Scripts, NFSExportDefsCheck,
    testing::Values(
        ScriptCase{"StandardErrorBeforeStandardOutput", "echo out; echo err >&2; exit 1", false, QStringLiteral("err\n"), 900},
        ScriptCase{"StandardOutputWhenNoErrors", "echo fine; exit 0", true, QStringLiteral("fine\n"), 900},
        ScriptCase{"ArgumentsAsTheServerExpectsThem", "[ \"$1 $2 $3\" = '-F /etc/checked checkexports' ]", true,
            QString(), 900},
        ScriptCase{"TimeLimit", "exec sleep 10", false, TimeoutText, 1900},
        ScriptCase{"CheckerIgnoringTheInterrupt", "trap '' INT; sleep 10; echo late", false, TimeoutText, 2400}),
    [](const testing::TestParamInfo<ScriptCase> &info) { return std::string(info.param.name); });

TEST_F(NFSExportDefsTopicTest, EmptyOrMissingFileIsAcceptedWithoutAsking)
{
    TemporarySystemRoot root(QStringLiteral("10.16"));
    ASSERT_TRUE(root.writeFile(QStringLiteral("/etc/empty"), ""));
    auto topic = makeTopic();
    // This server refuses everything, so an accepted file can only mean that it was not asked. At
    // this system version asking would also send operations, and the empty call list at the end
    // rules that out as well.
    installDaemon(root, "echo refused >&2; exit 1");
    QString message = QStringLiteral("untouched");
    EXPECT_TRUE(topic->isExportsFileAtPath(QStringLiteral("/etc/empty"), &message));
    EXPECT_TRUE(topic->isExportsFileAtPath(QStringLiteral("/etc/none"), &message));
    // An empty path is not treated like a missing file: it is refused, and the message is left
    // alone there too.
    EXPECT_FALSE(topic->isExportsFileAtPath(QString(), &message));
    EXPECT_EQ(message, QStringLiteral("untouched"));
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(NFSExportDefsTopicTest, From1016TheCheckNeedsAnExportsFileAndARunningServer)
{
    TemporarySystemRoot root(QStringLiteral("10.16"));
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/var/run")));
    ASSERT_TRUE(root.writeFile(QStringLiteral("/etc/checked"), "/x\n"));
    auto topic = makeTopic();
    // The built program has to be started before the script takes its place. The running process
    // then satisfies the condition that a server is running, while the check itself starts the
    // script and gets its predictable answer.
    installDaemon(root);
    DaemonProcess server;
    ASSERT_TRUE(server.start(root.path(NFSExportDefsTopic::DaemonPath), {},
        {QStringLiteral("TARNWICK_SYSTEM_ROOT=") + root.location()}));
    // The server writes this file once it is up. Going on earlier would make the outcome depend on
    // how fast it starts.
    ASSERT_TRUE(server.waitUntil([&] { return QFile::exists(root.path(QStringLiteral("/var/run/nfsd.pid"))); }));
    installDaemon(root, "exit 0");

    QString message;
    EXPECT_TRUE(topic->isExportsFileAtPath(QStringLiteral("/etc/checked"), &message));
    // Since this root has no exports file, one is created for the check and removed again
    // afterwards. The removal's second argument is "0" here, while the deletion of an emptied file
    // sends "1" in that place.
    EXPECT_EQ(calls, (QList<Call>{{1, {Exports, QStringLiteral("F")}},
                         {3, {QStringLiteral("0"), QStringLiteral("0"), Exports}}}));

    // A failed creation is the message; the server is not asked.
    calls.clear();
    Error refused(QRVTarnwickError::Domain, 1, {{Error::LocalizedDescriptionKey, QStringLiteral("no way")}});
    failures.insert(1, refused);
    installDaemon(root, "exit 0");
    EXPECT_FALSE(topic->isExportsFileAtPath(QStringLiteral("/etc/checked"), &message));
    EXPECT_EQ(message, QStringLiteral("no way"));
    // The single call is the refused creation. No removal follows, because there is no file to
    // take away.
    EXPECT_EQ(calls.size(), 1);

    // A failed removal of the empty file is only logged.
    failures.clear();
    failures.insert(3, refused);
    CapturingLogSink log;
    EXPECT_TRUE(topic->isExportsFileAtPath(QStringLiteral("/etc/checked"), &message));
    EXPECT_TRUE(log.contains(LogLevel::Error, QStringLiteral("Problem while deleting empty exports file: no way.")));
}

// Validation.

TEST_F(NFSExportDefsTopicTest, InvalidShareNamesTheShare)
{
    TemporarySystemRoot root(QStringLiteral("10.14.6"));
    auto topic = makeTopic();
    addShare(*topic, QStringLiteral("/srv/missing"));
    Error detail;
    // The share's own error is fetched first, so that the comparison does not depend on its
    // wording. The topic keeps its domain, code and suggestion and puts the path in front of the
    // description.
    ASSERT_FALSE(topic->exportDefinitions().first()->isValidGetError(&detail));
    Error error;
    // The warning flag is optional, and callers that do not need it may pass null.
    EXPECT_FALSE(topic->documentDataIsValidHasWarning(nullptr, &error));
    EXPECT_EQ(error.domain(), detail.domain());
    EXPECT_EQ(error.code(), detail.code());
    EXPECT_EQ(error.localizedDescription(),
        QStringLiteral("The share '/srv/missing' is invalid: ") + detail.localizedDescription());
    EXPECT_EQ(error.localizedRecoverySuggestion(), detail.localizedRecoverySuggestion());
    // Without a share or without an error there is nothing to wrap, and the result is a null
    // error.
    EXPECT_TRUE(NFSExportDefsTopic::validationErrorForExport(nullptr, detail).isNull());
    EXPECT_TRUE(NFSExportDefsTopic::validationErrorForExport(topic->exportDefinitions().first().get(), Error()).isNull());
}

// An ext4 image mounted inside the root: a secondary volume with a volume UUID.
class MountedVolume
{
public:
    // Each step that fails returns early and leaves the mounted flag false, so a test can ask
    // isMounted and skip instead of failing on machines that cannot mount.
    MountedVolume(const TemporarySystemRoot &root, const QString &systemPath)
        : m_mountPoint(root.path(systemPath))
    {
        const QString image = m_folder.filePath(QStringLiteral("volume.img"));
        QFile file(image);
        // The shift gives 8 * 1048576 = 8388608 bytes, that is 8 MiB. Resizing sets the length
        // without writing any data.
        if (!file.open(QIODevice::WriteOnly) || !file.resize(8 << 20))
            return;
        file.close();
        // The mount point has to exist before mounting. The -F option makes mkfs.ext4 accept a
        // regular file where it expects a block device.
        if (!root.makeFolder(systemPath) || QProcess::execute(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), image}) != 0)
            return;
        m_mounted = QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), image, m_mountPoint}) == 0;
    }
    ~MountedVolume()
    {
        // Runs only for a mount that succeeded. In a test this object has to be declared after the
        // root, so that it is destroyed first and the volume is gone before the root's folder is
        // cleared away.
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {m_mountPoint});
    }
    bool isMounted() const { return m_mounted; }

private:
    // Holds the image file. Members are destroyed after the destructor's body has run, so the
    // image is still there while the volume is unmounted.
    QTemporaryDir m_folder;
    QString m_mountPoint;
    bool m_mounted = false;
};

TEST_F(NFSExportDefsTopicTest, From1015TwoSharesOnOneSecondaryVolumeAreRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a volume needs root";
    TemporarySystemRoot root(QStringLiteral("10.15.7"));
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/tmp"), 01777));
    installDaemon(root, "exit 0");
    MountedVolume volume(root, QStringLiteral("/Volumes/Ext"));
    if (!volume.isMounted())
        GTEST_SKIP() << "no loop device for a test volume";
    // These folders have to be made after the mount. Made earlier, they would lie hidden beneath
    // the volume and the shares would point to nothing.
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/Volumes/Ext/a")));
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/Volumes/Ext/b/c")));
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/srv")));
    auto topic = makeTopic();
    addShare(*topic, QStringLiteral("/Volumes/Ext/a"));
    // A share on another volume stands between the two, so the check has to group by volume and
    // not just compare neighbours. It does not show up in the message, which names the two
    // conflicting paths and "/Volumes/Ext" as the deepest folder that contains both.
    addShare(*topic, QStringLiteral("/srv"));
    addShare(*topic, QStringLiteral("/Volumes/Ext/b/c"));

    Error error;
    EXPECT_FALSE(topic->documentDataIsValidHasWarning(nullptr, &error));
    EXPECT_EQ(error.code(), 212);
    EXPECT_EQ(error.domain(), QRVTarnwickError::Domain);
    EXPECT_EQ(error.localizedFailureReason(), QStringLiteral("The macOS kernel may reject this export list."));
    EXPECT_EQ(error.localizedRecoverySuggestion(),
        QStringLiteral("Please review the share definitions to correct the problem:\n\nThe shares '/Volumes/Ext/a', "
                       "'/Volumes/Ext/b/c' are located on the same secondary volume which might not be accepted by "
                       "Apple's NFS server. Please share their lowest parent folder '/Volumes/Ext' instead and enable "
                       "the option 'Allow clients to also mount objects in the shared folder'.\n"));

    // One share per volume is fine, and before 10.15 the kernel took several.
    topic->mutableExportDefinitions().removeAt(2);
    EXPECT_TRUE(topic->documentDataIsValidHasWarning(nullptr, &error));
    addShare(*topic, QStringLiteral("/Volumes/Ext/b/c"));
    // The version changes under a topic that already exists, and its next validation follows the
    // new one. The definitions are the same three that were refused above.
    ASSERT_TRUE(root.writeSystemVersion(QStringLiteral("10.14.6")));
    EXPECT_TRUE(topic->documentDataIsValidHasWarning(nullptr, &error)) << qPrintable(error.localizedDescription());
}

TEST(NFSExportDefsTopicPaths, DeepestCommonParent)
{
    // The comparison works on whole path components. "/Volumes/Ext/a" and "/Volumes/Ext/b" share
    // "/Volumes/Ext", a single path is its own result, and a path that contains the others is the
    // answer itself. Absolute paths have at least "/" in common; one relative or empty path makes
    // the whole result empty.
    const struct
    {
        QStringList paths;
        QString parent;
    } cases[] = {
        {{}, QString()},
        {{QStringLiteral("/Volumes/Ext/a")}, QStringLiteral("/Volumes/Ext/a")},
        {{QStringLiteral("/Volumes/Ext/a"), QStringLiteral("/Volumes/Ext/b")}, QStringLiteral("/Volumes/Ext")},
        {{QStringLiteral("/Volumes/Ext/a/b"), QStringLiteral("/Volumes/Ext/a"), QStringLiteral("/Volumes/Ext/a/c")},
            QStringLiteral("/Volumes/Ext/a")},
        {{QStringLiteral("/a/x"), QStringLiteral("/b/x")}, QStringLiteral("/")},
        {{QStringLiteral("/a"), QStringLiteral("relative")}, QString()},
        {{QStringLiteral("/a"), QString()}, QString()},
    };
    for (const auto &test : cases)
        EXPECT_EQ(NFSExportDefsTopic::deepestCommonParentOfPaths(test.paths), test.parent) << qPrintable(test.paths.join(u' '));
}

// Reloading.

class NFSExportDefsReload : public NFSExportDefsTopicTest
{
protected:
    // The folder has to be there before the server starts, because the server puts its PID file
    // into it. Waiting for that file keeps a test from looking for a server that is still
    // starting.
    void startServer(const TemporarySystemRoot &root)
    {
        installDaemon(root);
        ASSERT_TRUE(root.makeFolder(QStringLiteral("/var/run")));
        ASSERT_TRUE(m_server.start(root.path(NFSExportDefsTopic::DaemonPath), {},
            {QStringLiteral("TARNWICK_SYSTEM_ROOT=") + root.location()}));
        ASSERT_TRUE(m_server.waitUntil([&] { return QFile::exists(root.path(QStringLiteral("/var/run/nfsd.pid"))); }));
    }
    QList<const void *> observeNotifications()
    {
        // The callback stores the sender's address and never follows it, so it may be compared
        // even if the topic has been destroyed in the meantime.
        m_observation = NotificationCenter::defaultCenter().addObserver(NFSExportDefsTopic::ConfigurationDidChangeNotification,
            nullptr, nullptr, [this](const Notification &notification) { m_posted.append(notification.object); });
        return {};
    }
    void TearDown() override
    {
        // The callback holds a pointer to this fixture and the notification center lives on, so
        // the observer has to go before the fixture does.
        NotificationCenter::defaultCenter().removeObserver(m_observation);
        NFSExportDefsTopicTest::TearDown();
    }
    DaemonProcess m_server;
    NotificationCenter::Token m_observation = 0;
    QList<const void *> m_posted;
};

TEST_F(NFSExportDefsReload, SignalsTheServerAndAnnouncesTheChangeASecondLater)
{
    // The server of another system root on the same machine, started first, is not this root's.
    QTemporaryDir otherRoot;
    ASSERT_TRUE(QDir().mkpath(otherRoot.filePath(QStringLiteral("sbin"))));
    ASSERT_TRUE(QDir().mkpath(otherRoot.filePath(QStringLiteral("var/run"))));
    ASSERT_TRUE(QFile::copy(StandInProgram::path(QStringLiteral("nfsd")), otherRoot.filePath(QStringLiteral("sbin/nfsd"))));
    DaemonProcess otherServer;
    ASSERT_TRUE(otherServer.start(otherRoot.filePath(QStringLiteral("sbin/nfsd")), {},
        {QStringLiteral("TARNWICK_SYSTEM_ROOT=") + otherRoot.path()}));
    ASSERT_TRUE(otherServer.waitUntil([&] { return QFile::exists(otherRoot.filePath(QStringLiteral("var/run/nfsd.pid"))); }));

    TemporarySystemRoot root(QStringLiteral("10.14.6"));
    ASSERT_TRUE(root.writeFile(Exports, "/x\n"));
    startServer(root);
    auto topic = makeTopic();
    observeNotifications();
    calls.clear();
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(topic->makeLocalSystemReadConfigurationChanges());
    // The PID has to be that of this root's server although the other one was started earlier. The
    // second number is the value of SIGHUP.
    EXPECT_EQ(calls, (QList<Call>{{4, {qint64(m_server.pid()), qint64(1)}}}));
    // The announcement is not posted from within the call. It needs the event loop, which the wait
    // below keeps running.
    EXPECT_TRUE(m_posted.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_posted.isEmpty(); }, 3000));
    // The announcement is due after a second; 50 ms are allowed for a timer that fires slightly
    // early.
    EXPECT_GE(clock.elapsed(), 950);
    EXPECT_EQ(m_posted, QList<const void *>{topic.get()});
}

TEST_F(NFSExportDefsReload, TopicThatIsGoneAnnouncesNothing)
{
    TemporarySystemRoot root(QStringLiteral("10.14.6"));
    auto topic = makeTopic();
    observeNotifications();
    EXPECT_TRUE(topic->makeLocalSystemReadConfigurationChanges());
    // The topic is destroyed while its announcement is still pending. The wait that follows is
    // longer than the second's delay, so an announcement that had survived the topic would be
    // caught.
    topic.reset();
    QTest::qWait(1300);
    EXPECT_TRUE(m_posted.isEmpty());
}

TEST_F(NFSExportDefsReload, From1014NoFileMeansNoSignal)
{
    TemporarySystemRoot root(QStringLiteral("10.14.6"));
    auto topic = makeTopic();
    observeNotifications();
    calls.clear();
    // A missing file counts as success: no server is looked for or signalled, but the announcement
    // still comes.
    EXPECT_TRUE(topic->makeLocalSystemReadConfigurationChanges());
    EXPECT_TRUE(calls.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_posted.isEmpty(); }, 3000));
}

TEST_F(NFSExportDefsReload, FailedSignalIsANoticeWithoutAnnouncement)
{
    TemporarySystemRoot root(QStringLiteral("10.14.6"));
    ASSERT_TRUE(root.writeFile(Exports, "/x\n"));
    startServer(root);
    auto topic = makeTopic();
    observeNotifications();
    // The file exists and the server runs, so the signal is really sent and is the step that
    // fails. The result is false, and waiting past the second shows that a failed reload is not
    // announced.
    failures.insert(4, Error::posix(EPERM));
    CapturingLogSink log;
    EXPECT_FALSE(topic->makeLocalSystemReadConfigurationChanges());
    EXPECT_TRUE(log.contains(LogLevel::Error,
        QStringLiteral("Sending HUP to PID %1 returned error %2.").arg(m_server.pid()).arg(EPERM)));
    QTest::qWait(1300);
    EXPECT_TRUE(m_posted.isEmpty());
}

struct AbsentServerCase
{
    const char *name;
    QString version;
    QByteArray file; // empty: no file
    // What the reload is expected to return: false when shares are left without a server, true
    // when nothing needed one.
    bool result;
};

// A failure names the row.
void PrintTo(const AbsentServerCase &row, std::ostream *out)
{
    *out << row.name;
}

class NFSExportDefsAbsentServer : public NFSExportDefsReload, public testing::WithParamInterface<AbsentServerCase>
{
};

// No server of this root runs: the lookup asks eleven times, one pause after each, and nothing is
// signalled or announced; only shares left without a server are worth a notice.
TEST_P(NFSExportDefsAbsentServer, LooksElevenTimesAndSignalsNothing)
{
    TemporarySystemRoot root(GetParam().version);
    if (!GetParam().file.isEmpty()) {
        ASSERT_TRUE(root.writeFile(Exports, GetParam().file));
    }
    auto topic = makeTopic();
    observeNotifications();
    // Has to come after SetUp, which has already chosen a shorter pause. Eleven pauses of 20 ms
    // make the 220 ms that the measured time must reach.
    NFSExportDefsTopic::setDaemonLookupInterval(20);
    calls.clear();
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(topic->makeLocalSystemReadConfigurationChanges(), GetParam().result);
    EXPECT_GE(clock.elapsed(), 11 * 20);
    // The pause set above is the one used: eleven pauses of the usual second would take 11 s. The
    // bound leaves room for eleven process-table scans on a loaded machine.
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_TRUE(calls.isEmpty());
    QTest::qWait(1200);
    EXPECT_TRUE(m_posted.isEmpty());
}

// The first two differ only in the content: "/x" is a share that nobody serves, while a comment
// leaves nothing to serve. The third has no file at all, yet before 10.14 the lookup still runs
// its eleven rounds, where 10.14 would return without looking.
INSTANTIATE_TEST_SUITE_P(Cases, NFSExportDefsAbsentServer,
    testing::Values(AbsentServerCase{"SharesLeftUnserved", QStringLiteral("10.14.6"), "/x\n", false},
        AbsentServerCase{"NoSharesToServe", QStringLiteral("10.14.6"), "# nothing shared\n", true},
        AbsentServerCase{"Before1014EvenWithoutFile", QStringLiteral("10.13.6"), "", true}),
    [](const testing::TestParamInfo<AbsentServerCase> &info) { return std::string(info.param.name); });

// The file on disk.

TEST_F(NFSExportDefsTopicTest, StatusNamesMissingFoldersThenTheServersRefusal)
{
    TemporarySystemRoot root(QStringLiteral("10.14.6"));
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/srv/a")));
    // Two of the three folders are missing. The last path takes a detour through "..", and the
    // message names it in its resolved form, "/srv/lost".
    ASSERT_TRUE(root.writeFile(Exports, "/srv/gone -ro\n/srv/a\n/srv/../srv/lost\n"));
    installDaemon(root, "echo 'refused by the server' >&2; exit 1");
    auto topic = makeTopic();
    EXPECT_FALSE(topic->isExportsFileOK());
    // The installed server would refuse as well, but its text is absent: missing folders are
    // reported on their own. The refusal shows up below, once every shared folder exists.
    EXPECT_EQ(topic->longFailureMessage(),
        QStringLiteral("The share '/srv/gone' does not exist.\nThe share '/srv/lost' does not exist.\n"));
    EXPECT_FALSE(topic->isEdited());

    ASSERT_TRUE(root.writeFile(Exports, "/srv/a\n"));
    // The status looks at the file on disk again and not at the shares the topic holds, so the
    // rewritten file takes effect without a read from the store.
    topic->updateExportsFileStatus();
    EXPECT_FALSE(topic->isExportsFileOK());
    EXPECT_EQ(topic->longFailureMessage(), QStringLiteral("refused by the server\n"));

    installDaemon(root, "exit 0");
    topic->updateExportsFileStatus();
    EXPECT_TRUE(topic->isExportsFileOK());
    EXPECT_EQ(topic->longFailureMessage(), QString());
}

// A new topic reads the file once, also when its document reads the store again right after,
// and the server checks the file only once the topic's view has been painted; changed bytes or an
// edit make the next read read again.
TEST_F(NFSExportDefsTopicTest, StartingReadsTheFileOnceAndChecksWithTheServerAfterThePaint)
{
    TemporarySystemRoot root(QStringLiteral("10.14.6"));
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/srv/a")));
    ASSERT_TRUE(root.makeFolder(QStringLiteral("/srv/b")));
    ASSERT_TRUE(root.writeFile(Exports, "/srv/a -ro\n"));
    // The script adds one line here each time it runs, so this file counts how often the server
    // was asked. Its path is the real one under the temporary folder, because the shell knows
    // nothing of the root.
    const QString checks = root.path(QStringLiteral("/checks"));
    installDaemon(root, "echo checked >> '" + checks.toUtf8() + "'; echo 'refused by the server' >&2; exit 1");
    auto topic = makeTopic();
    ASSERT_EQ(topic->exportDefinitions().size(), 1);
    // Held here, so that a share read again could not take its address.
    const std::shared_ptr<NFSExport> first = topic->exportDefinitions().first();
    EXPECT_TRUE(topic->isExportsFileOK());
    EXPECT_FALSE(QFile::exists(checks));

    // The bytes have not changed and nothing was edited, so the topic keeps its shares. The
    // comparison below is about the object itself, since a share read again would be equal but not
    // identical.
    topic->readFromConfigurationStore();
    EXPECT_EQ(topic->exportDefinitions().first(), first);

    QWidget *view = topic->controlView();
    ASSERT_TRUE(view);
    view->show();
    // The wait runs the event loop, which paints the view and lets the check start afterwards. Ten
    // seconds is just the limit; the wait ends as soon as the status turns bad.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !topic->isExportsFileOK(); }, 10000));
    EXPECT_EQ(topic->longFailureMessage(), QStringLiteral("refused by the server\n"));
    QFile log(checks);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // One line means that one check was made, even though the topic was created, read again and
    // shown.
    EXPECT_EQ(log.readAll(), QByteArray("checked\n"));
    view->hide();

    // The new text is as long as the old one, 11 bytes, so its size alone would not give the
    // change away.
    ASSERT_TRUE(root.writeFile(Exports, "/srv/b -ro\n"));
    topic->readFromConfigurationStore();
    ASSERT_EQ(topic->exportDefinitions().size(), 1);
    EXPECT_EQ(topic->exportDefinitions().first()->exportPath(), QStringLiteral("/srv/b"));
    // The removal is not written anywhere. Reading the store again discards it: the share comes
    // back from unchanged bytes, and the topic no longer counts as edited.
    removeShare(*topic, QStringLiteral("/srv/b"));
    ASSERT_TRUE(topic->isEdited());
    topic->readFromConfigurationStore();
    ASSERT_EQ(topic->exportDefinitions().size(), 1);
    EXPECT_EQ(topic->exportDefinitions().first()->exportPath(), QStringLiteral("/srv/b"));
    EXPECT_FALSE(topic->isEdited());
}

struct PanelCase
{
    const char *name;
    // The button's answer code: 1000 is the first button, which clears the configuration, and 1001
    // the second, which reads it again.
    int answer;
    // Null lets the rename succeed. Otherwise the error is handed to the performer, and its
    // description has to appear in a second alert.
    Error renameFailure;
    QList<Call> expected;
    int alerts;
};

// A failure names the row.
void PrintTo(const PanelCase &row, std::ostream *out)
{
    *out << row.name;
}

class NFSExportDefsFailurePanel : public NFSExportDefsTopicTest, public testing::WithParamInterface<PanelCase>
{
};

TEST_P(NFSExportDefsFailurePanel, OnlyClearConfigurationMovesTheFileAside)
{
    TemporarySystemRoot root(QStringLiteral("10.14.6"));
    ASSERT_TRUE(root.writeFile(Exports, "/srv/gone\n"));
    auto topic = makeTopic();
    // The state is still read after the presenter has been taken out again, so it has to outlive
    // that presenter.
    ScriptedAlertPresenter::State &alerts = ScriptedAlertPresenter::install();
    alerts.answers = {GetParam().answer};
    if (!GetParam().renameFailure.isNull())
        failures.insert(2, GetParam().renameFailure);
    calls.clear();
    topic->openExportsFailurePanel();
    QRVAlertPresenter::setSharedPresenter(nullptr);

    EXPECT_EQ(calls, GetParam().expected);
    // Has to be an ASSERT, since the entries are accessed by index below.
    ASSERT_EQ(alerts.shown.size(), GetParam().alerts);
    EXPECT_EQ(alerts.shown[0].messageText, QStringLiteral("The current definition of NFS shares is invalid."));
    EXPECT_TRUE(alerts.shown[0].informativeText.contains(QStringLiteral("The share '/srv/gone' does not exist.\n")));
    EXPECT_EQ(alerts.shown[0].buttons, (QStringList{QStringLiteral("Clear configuration"), QStringLiteral("Re-read configuration")}));
    // The cancel button is the one that leaves the file alone, so dismissing the alert cannot
    // clear the configuration.
    EXPECT_EQ(alerts.shown[0].cancelButtonIndex, 1);
    if (GetParam().alerts > 1) {
        EXPECT_EQ(alerts.shown[1].messageText, QStringLiteral("It was not possible to clear the share configuration file."));
        EXPECT_EQ(alerts.shown[1].informativeText,
            QStringLiteral("The following technical problem occurred when trying to clean the NFS share settings: "
                           "%1\n\nPlease correct this problem and try again.")
                .arg(GetParam().renameFailure.localizedDescription()));
    }
    // The status is computed again in every case.
    EXPECT_FALSE(topic->isExportsFileOK());
}

// Shared by the successful and the failing case, because an operation is recorded even when it is
// made to fail.
const QList<Call> RenameCall{{2, {Exports, QStringLiteral("/etc/exports-INVALID.backup")}}};

INSTANTIATE_TEST_SUITE_P(Answers, NFSExportDefsFailurePanel,
    testing::Values(PanelCase{"Clear", 1000, Error(), RenameCall, 1},
        PanelCase{"Reread", 1001, Error(), {}, 1},
        PanelCase{"ClearFails", 1000, Error::posix(EACCES), RenameCall, 2}),
    [](const testing::TestParamInfo<PanelCase> &info) { return std::string(info.param.name); });

// Escape and the close box dismiss the real alert as "Re-read configuration".
TEST_F(NFSExportDefsTopicTest, DismissingTheFailureAlertRereads)
{
    TemporarySystemRoot root(QStringLiteral("10.14.6"));
    ASSERT_TRUE(root.writeFile(Exports, "/srv/gone\n"));
    auto topic = makeTopic();
    // The real alert blocks inside openExportsFailurePanel until it is closed. Whatever dismisses
    // it has to be scheduled beforehand and run from the alert's own event loop.
    QRVAlertPresenter::setSharedPresenter(std::make_unique<QRVMessageBoxAlertPresenter>());
    const std::function<void(QWidget *)> dismissals[] = {
        [](QWidget *box) { QTest::keyClick(box, Qt::Key_Escape); },
        [](QWidget *box) { box->close(); },
    };
    for (const auto &dismiss : dismissals) {
        bool dismissed = false;
        bool stuck = false;
        // Tries again every 20 ms until the alert is on screen. It is a named std::function so
        // that it can schedule itself.
        std::function<void()> act = [&] {
            QWidget *box = QApplication::activeModalWidget();
            if (!box) {
                QTimer::singleShot(20, act);
                return;
            }
            dismiss(box);
            dismissed = true;
            // An alert that stays open would hang the test: end it by force and say so.
            QTimer::singleShot(500, [&] {
                if (auto *open = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
                    stuck = true;
                    // Ends the dialog's event loop, so that openExportsFailurePanel returns and
                    // the test can report the alert as stuck.
                    open->done(0);
                }
            });
        };
        QTimer::singleShot(20, act);
        calls.clear();
        topic->openExportsFailurePanel();
        EXPECT_TRUE(dismissed);
        EXPECT_FALSE(stuck);
        EXPECT_TRUE(calls.isEmpty());
        // The 500 ms timer refers to a local variable of this round. Waiting 600 ms lets it fire
        // while that variable still exists, and before the next round opens an alert it might
        // close.
        QTest::qWait(600);
    }
    QRVAlertPresenter::setSharedPresenter(nullptr);
}

TEST_F(NFSExportDefsTopicTest, ViewShowsTheSharesAndTheStatus)
{
    TemporarySystemRoot root(QStringLiteral("10.14.6"));
    ASSERT_TRUE(root.writeFile(Exports, "/a -ro localhost\n/b\n"));
    auto topic = makeTopic();
    ASSERT_TRUE(topic->controlView());
    EXPECT_EQ(topic->controlView()->objectName(), QStringLiteral("NFSExportDefsTopic"));
    QRVArrayController *controller = topic->exportsController();
    ASSERT_TRUE(controller);
    EXPECT_EQ(controller->rowCount(), 2);
    EXPECT_EQ(controller->data(controller->index(0, 0)).toString(), QStringLiteral("/a"));
    EXPECT_EQ(controller->data(controller->index(0, 1)).toString(), QStringLiteral("localhost"));
    // The second share names no clients, which the column shows as a word and not as an empty
    // cell.
    EXPECT_EQ(controller->data(controller->index(1, 1)).toString(), QStringLiteral("Everyone"));
    EXPECT_TRUE(controller->canAdd());
    controller->add();
    EXPECT_EQ(controller->rowCount(), 3);
    // Rows count from 0, so the share added to the two existing ones is row 2, and adding selects
    // it.
    EXPECT_EQ(controller->selectionIndex(), std::optional<qsizetype>(2));
    EXPECT_TRUE(topic->isEdited());
    EXPECT_EQ(topic->nameOfCSVColumnDescriptionTable(), QStringLiteral("CSVCol-ExportDefs"));
    EXPECT_EQ(topic->localizedName(), QStringLiteral("Share Definitions"));
    EXPECT_EQ(topic->identifierForDocumentData(), QStringLiteral("Exports"));
    EXPECT_TRUE(topic->authenticateWriteOperationIfNecessary());
    EXPECT_TRUE(topic->lastViewInKeyLoop());
}

// Reading a file in takes its shares in as one change of the list, so the share table arranges
// them once however many there are, and shows them in its sort order.
TEST_F(NFSExportDefsTopicTest, ReadingTheFileReplacesTheSharesInOneChange)
{
    TemporarySystemRoot root(QStringLiteral("10.14.6"));
    ASSERT_TRUE(root.writeFile(Exports, "/a\n"));
    auto topic = makeTopic();
    QRVArrayController *controller = topic->exportsController();
    ASSERT_TRUE(controller);
    // The order is chosen before the file is read again, so the new rows have to be arranged by a
    // sorting that was already in force.
    controller->sort(0, Qt::DescendingOrder);
    QList<ObservableObject::ChangeKind> changes;
    const auto observation = topic->observe(QStringLiteral("exportDefinitions"),
        [&](const ObservableObject::Change &change) { changes.append(change.kind); });

    ASSERT_TRUE(root.writeFile(Exports, "/c\n/a\n/d\n/b\n"));
    topic->readFromConfigurationStore();
    // A single Setting stands for all four shares. Adding them one by one would have produced a
    // change, and a new arrangement of the table, for each.
    EXPECT_EQ(changes, QList<ObservableObject::ChangeKind>{ObservableObject::ChangeKind::Setting});
    ASSERT_EQ(controller->rowCount(), 4);
    QStringList shown;
    for (int row = 0; row < controller->rowCount(); ++row)
        shown.append(controller->data(controller->index(row, 0)).toString());
    EXPECT_EQ(shown, (QStringList{"/d", "/c", "/b", "/a"}));
    EXPECT_FALSE(topic->isEdited());
    EXPECT_EQ(topic->localizedEntryCountMessage(), topic->localizedEntryCountMessageForCount(4));
}

TEST_F(NFSExportDefsTopicTest, SortedTableAddsAndRemovesTheShareItShows)
{
    TemporarySystemRoot root(QStringLiteral("10.14.6"));
    ASSERT_TRUE(root.writeFile(Exports, "/a\n/c\n/b\n"));
    auto topic = makeTopic();
    QRVArrayController *controller = topic->exportsController();
    auto *table = topic->controlView()->findChild<QTableView *>(QStringLiteral("exportsTable"));
    ASSERT_TRUE(table);
    // Reads the rows through the controller and so returns them in the order shown, which may
    // differ from the order of the topic's list.
    const auto rows = [&] {
        QStringList paths;
        for (int row = 0; row < controller->rowCount(); ++row)
            paths.append(controller->data(controller->index(row, 0)).toString());
        return paths;
    };
    // Until a header is clicked the shares stand in the file's order.
    EXPECT_EQ(rows(), (QStringList{"/a", "/c", "/b"}));
    table->sortByColumn(0, Qt::DescendingOrder);
    EXPECT_EQ(rows(), (QStringList{"/c", "/b", "/a"}));

    // Shown in descending order the rows are "/c", "/b", "/a", so row 1 is "/b", which is at index
    // 2 in the topic's list. If the row were used as an index into that list, "/c" would be
    // removed instead.
    controller->setSelectionIndex(1); // "/b", the file's third share
    QTest::mouseClick(topic->controlView()->findChild<QPushButton *>(QStringLiteral("removeButton")), Qt::LeftButton);
    EXPECT_EQ(rows(), (QStringList{"/c", "/a"}));
    ASSERT_EQ(topic->exportDefinitions().size(), 2);
    // The sorting belongs to the table. The topic's list keeps the file's order, "/a" before "/c",
    // so a click on a header does not reorder the file.
    EXPECT_EQ(topic->exportDefinitions().at(1)->exportPath(), QStringLiteral("/c"));

    // A new share is selected wherever the sorting puts it.
    controller->add();
    ASSERT_TRUE(controller->selectionIndex());
    // The new share is the last one in the topic's list, but its row depends on the sorting.
    // Comparing the pointers shows that the selected row holds that very share and not one that
    // looks the same.
    EXPECT_TRUE(controller->arrangedObjectAt(*controller->selectionIndex()).value<std::shared_ptr<NFSExport>>()
                    == topic->exportDefinitions().last());
}

} // namespace
