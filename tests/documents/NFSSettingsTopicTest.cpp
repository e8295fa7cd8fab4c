// The two settings topics on temporary system roots, with a helper stand-in that records every
// operation and carries out the file writes it does not fail: the write sequence of Apply with
// its version branch, what both files hold afterwards, reading, document data, validation, the
// edited state, the bound controls, the option lists and variables of the client topic, and
// pictures of both topics.

#include "documents/NFSClientTopic.h"
#include "documents/NFSServerTopic.h"

#include "app/QRVPrivilegedOperationPerformer.h"
#include "documents/ConfigurationTopicDelegate.h"
#include "documents/NFSAutoMountsTopic.h"
#include "documents/NFSConfigurationBindings.h"
#include "documents/NFSMountOptionsSheet.h"
#include "documents/QRVArrayController.h"
#include "model/NFSAutoMountRequest.h"
#include "model/NFSSystemConfiguration.h"
#include "platform/KeyedArchiver.h"
#include "protocol/QRVPrivilegedError.h"
#include "protocol/QRVPrivilegedToolOperationSetNFS.h"
#include "support/TemporarySystemRoot.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using Operation = QRVPrivilegedToolOperationSetNFS;
// Absolute paths as the operations name them. The temporary root takes the same strings for its
// reads and writes, so one constant serves for setting up a file, expecting a call and checking
// the result.
const QString NFSConf = QStringLiteral("/etc/nfs.conf");
const QString AutoFSConf = QStringLiteral("/etc/autofs.conf");

// One recorded operation, reduced to what the sequence checks compare: its code and the file it is
// for. The data written is not part of it and is checked through the files instead.
struct Call
{
    quint64 code;
    QString path;
    bool operator==(const Call &other) const { return code == other.code && path == other.path; }
};

// googletest finds this by argument lookup and uses it for the lists in failure messages, which
// show code and path instead of raw bytes.
void PrintTo(const Call &call, std::ostream *out)
{
    *out << "{" << call.code << ", " << call.path.toStdString() << "}";
}

// Records each operation; fails the ones the test names (by code and path) and otherwise does
// what the helper would: creates the file, or writes the data given.
class FileWritingPerformer : public QRVPrivilegedOperationPerformer
{
public:
    // The three pointers are borrowed from the fixture and must outlive the performer. Sharing the
    // lists this way lets a test fill the failing one after the performer is installed, and read
    // the calls without reaching into it.
    FileWritingPerformer(const TemporarySystemRoot *root, QList<Call> *calls, QList<Call> *failing)
        : m_root(root)
        , m_calls(calls)
        , m_failing(failing)
    {
    }
    // A call is recorded first, then either refused with EACCES or carried out on the temporary
    // root. A refused call leaves the file untouched, so the tests can tell a sequence that
    // stopped from one that went on.
    Error performPrivilegedOperation(quint64 code, const QVariantList &arguments) override
    {
        // value(0) gives an invalid variant for an empty argument list, so such a call is recorded
        // with an empty path and fails the comparison instead of stopping the program.
        const Call call{code, arguments.value(0).toString()};
        // Recording comes before the failure check, so a refused operation is still the last entry
        // of the list: when creating the first file fails, the calls are exactly that one
        // creation.
        m_calls->append(call);
        if (m_failing->contains(call))
            return Error(Error::POSIXDomain, EACCES);
        if (code == Operation::CreateFileObject) {
            EXPECT_EQ(arguments.value(1).toString(), QStringLiteral("F"));
            m_root->writeFile(call.path, QByteArray());
        } else if (code == Operation::ModifySystemFile) {
            // A write carries exactly three arguments: the path, the complete new contents and
            // true. The contents replace the file, so whatever the topic leaves out of them is
            // gone afterwards.
            EXPECT_EQ(arguments.size(), 3);
            EXPECT_EQ(arguments.value(2), QVariant(true));
            m_root->writeFile(call.path, arguments.value(1).toByteArray());
        }
        return Error();
    }

private:
    const TemporarySystemRoot *m_root;
    QList<Call> *m_calls;
    QList<Call> *m_failing;
};

// Stands in for the document that owns a topic. It counts the change notices, which lets a test
// tell an edit that was announced from one that only set the flag, and it offers no window.
class CountingDocument : public ConfigurationTopicDelegate
{
public:
    void configurationTopicDidChange(ConfigurationTopic *) override { ++changes; }
    QWidget *windowForSheet() const override { return nullptr; }
    int changes = 0;
};

// Installs the recording performer for each test and holds everything it points to. A test
// prepares files in the root, drives a topic, then looks at the calls and the files.
class NFSSettingsTopicTest : public testing::Test
{
public:
    void SetUp() override
    {
        QRVPrivilegedOperationPerformer::setSharedPerformer(std::make_unique<FileWritingPerformer>(&root, &calls, &failing));
    }
    // The shared performer outlives a single test unless it is removed, and it points into this
    // fixture. Clearing it here happens before the root and the lists are destroyed.
    void TearDown() override { QRVPrivilegedOperationPerformer::setSharedPerformer(nullptr); }

    // Parses both files afresh into a new object, so the answers come from what is on disk and not
    // from what a topic still holds in memory.
    std::unique_ptr<NFSSystemConfiguration> storedSettings() const
    {
        return NFSSystemConfiguration::initWithContentsOfFile(NFSConf, AutoFSConf);
    }

    TemporarySystemRoot root;
    QList<Call> calls;
    // Empty by default, so operations succeed unless a test names a call here. The performer looks
    // into it at each call.
    QList<Call> failing;
};

// One row of the write table: which files exist on which system version, which operations are
// refused, and what Apply must then have called, returned and left behind.
struct WriteCase
{
    const char *name;
    const char *productVersion;
    bool nfsConfExists;
    bool autoFSConfExists;
    QList<Call> failing;
    // The complete list in order. An extra call or a missing one fails the row just as a wrong
    // order does.
    QList<Call> expectedCalls;
    bool succeeds;
    // What "/etc/nfs.conf" holds afterwards: the new settings, or what it held.
    bool nfsConfIsNew;
};

void PrintTo(const WriteCase &row, std::ostream *out)
{
    *out << row.name;
}

class NFSSettingsWriteSequenceTest : public NFSSettingsTopicTest, public testing::WithParamInterface<WriteCase>
{
};

// The same values serve as failures to provoke and as calls to expect. They copy the two path
// constants, so they must stay below them: objects in one source file are initialised in the order
// of their definition.
const Call CreateNFS{Operation::CreateFileObject, NFSConf};
const Call WriteNFS{Operation::ModifySystemFile, NFSConf};
const Call CreateAutoFS{Operation::CreateFileObject, AutoFSConf};
const Call WriteAutoFS{Operation::ModifySystemFile, AutoFSConf};

TEST_P(NFSSettingsWriteSequenceTest, WritesBothFilesInOrder)
{
    const WriteCase &row = GetParam();
    // The version must be in place before the topic writes, since it decides whether a missing
    // automounter file is created first.
    ASSERT_TRUE(root.writeSystemVersion(QString::fromLatin1(row.productVersion)));
    // Four threads differ from the default of 8, so finding 4 in the new file shows that the old
    // value was read and carried over.
    const QByteArray oldNFSConf = "nfs.server.nfsd_threads = 4\n";
    if (row.nfsConfExists) {
        ASSERT_TRUE(root.writeFile(NFSConf, oldNFSConf));
    }
    if (row.autoFSConfExists) {
        ASSERT_TRUE(root.writeFile(AutoFSConf, "AUTOMOUNT_TIMEOUT=60\n"));
    }
    failing = row.failing;

    auto topic = ConfigurationTopic::create<NFSServerTopic>();
    ASSERT_TRUE(topic);
    // The result is left unasserted because some rows have no files to read. The topic then goes
    // on with its defaults.
    topic->readFromConfigurationStore();
    CountingDocument document;
    topic->setDelegate(&document);
    // A single change away from the default is enough: it marks the topic edited and gives the new
    // file a line of its own to look for.
    topic->configuration()->setSupportsUDP(false);
    ASSERT_TRUE(topic->isEdited());

    const Error reply = topic->writeToConfigurationStore();
    EXPECT_EQ(calls, row.expectedCalls);
    EXPECT_EQ(QRVPrivilegedError::isSuccess(reply), row.succeeds);
    if (!row.succeeds) {
        EXPECT_EQ(reply.code(), EACCES);
    }
    // A failed Apply keeps the topic edited, also when the first file was written, so the user can
    // apply again and nothing counts as saved halfway.
    EXPECT_EQ(topic->isEdited(), !row.succeeds);
    const QByteArray nfsConf = root.readFile(NFSConf);
    if (row.nfsConfIsNew) {
        // The line ends on both sides make this match a whole line. The leading one can be
        // required because comment lines stand at the top of the file.
        EXPECT_TRUE(nfsConf.contains("\nnfs.server.udp = 0\n")) << nfsConf.constData();
        // The thread count is expected only where the old file had it. Without that file the count
        // is the default, and settings at their default are not written to this file.
        EXPECT_TRUE(nfsConf.contains("\nnfs.server.nfsd_threads = 4\n") || !row.nfsConfExists) << nfsConf.constData();
    } else if (row.nfsConfExists) {
        EXPECT_EQ(nfsConf, oldNFSConf);
    }
    if (row.succeeds) {
        const auto stored = storedSettings();
        EXPECT_FALSE(stored->supportsUDP());
        // The automounter's settings are the ones its file held.
        EXPECT_EQ(stored->automountTimeout(), row.autoFSConfExists ? 60u : 3600u);
    }
}

// Take CreatingTheSecondFails: the first file exists, so it is written without a creation;
// creating the second is refused, its write is never tried, and the result is EACCES with the
// first file already new. The two version rows sit on either side of the branch: 10.13.6 writes
// the missing second file directly, while 10.14.0 creates it before writing.
INSTANTIATE_TEST_SUITE_P(Cases, NFSSettingsWriteSequenceTest,
    testing::Values(WriteCase{"BothMissing", "10.15.7", false, false, {}, {CreateNFS, WriteNFS, CreateAutoFS, WriteAutoFS}, true, true},
        WriteCase{"BothPresent", "10.15.7", true, true, {}, {WriteNFS, WriteAutoFS}, true, true},
        WriteCase{"OnlyNFSConfPresent", "10.15.7", true, false, {}, {WriteNFS, CreateAutoFS, WriteAutoFS}, true, true},
        WriteCase{"CreatingTheFirstFails", "10.15.7", false, false, {CreateNFS}, {CreateNFS}, false, false},
        WriteCase{"FirstWriteFails", "10.15.7", true, true, {WriteNFS}, {WriteNFS}, false, false},
        WriteCase{"CreatingTheSecondFails", "10.15.7", true, false, {CreateAutoFS}, {WriteNFS, CreateAutoFS}, false, true},
        WriteCase{"SecondWriteFailsAfterTheFirstWasWritten", "10.15.7", true, true, {WriteAutoFS}, {WriteNFS, WriteAutoFS}, false, true},
        WriteCase{"HighSierraDoesNotCreateTheSecond", "10.13.6", false, false, {}, {CreateNFS, WriteNFS, WriteAutoFS}, true, true},
        WriteCase{"MojaveCreatesTheSecond", "10.14.0", true, false, {}, {WriteNFS, CreateAutoFS, WriteAutoFS}, true, true}),
    [](const testing::TestParamInfo<WriteCase> &info) { return std::string(info.param.name); });

// Each topic writes both files although it owns only one area, so the other area has to be taken
// from disk at the time of writing. Otherwise applying one topic would reset the settings of the
// other.
TEST_F(NFSSettingsTopicTest, ApplyingOneTopicKeepsTheOtherAreaAsTheFilesHoldIt)
{
    // The values differ from their defaults (4 from 8, 3 from 16, 60 from 3600), so a default
    // slipping into a file would show.
    ASSERT_TRUE(root.writeFile(NFSConf, "nfs.server.nfsd_threads = 4\nnfs.client.nfsiod_thread_max = 3\n"));
    ASSERT_TRUE(root.writeFile(AutoFSConf, "AUTOMOUNT_TIMEOUT=60\nAUTOMOUNTD_MNTOPTS=nosuid\n"));

    auto server = ConfigurationTopic::create<NFSServerTopic>();
    auto client = ConfigurationTopic::create<NFSClientTopic>();
    ASSERT_TRUE(server && client);
    server->readFromConfigurationStore();
    client->readFromConfigurationStore();
    EXPECT_EQ(server->configuration()->numberOfServiceThreads(), 4u);
    EXPECT_EQ(client->configuration()->maximumClientThreads(), 3u);
    // Each topic keeps only its own area; the other one stays at its defaults.
    EXPECT_EQ(server->configuration()->maximumClientThreads(), 16u);
    EXPECT_EQ(client->configuration()->numberOfServiceThreads(), 8u);

    // The server topic's own object has 16 client threads at this point, yet the file must still
    // say 3 after its write.
    server->configuration()->setSupportsTCP(false);
    ASSERT_TRUE(QRVPrivilegedError::isSuccess(server->writeToConfigurationStore()));
    auto stored = storedSettings();
    EXPECT_FALSE(stored->supportsTCP());
    EXPECT_EQ(stored->numberOfServiceThreads(), 4u);
    EXPECT_EQ(stored->maximumClientThreads(), 3u);
    EXPECT_EQ(stored->automountTimeout(), 60u);
    EXPECT_EQ(stored->defaultAutomountOptions(), QStringList{QStringLiteral("nosuid")});

    // The client topic read the files before the server's change and has not read them again. That
    // TCP is still off after its write proves that the server area comes from the current file and
    // not from an earlier reading.
    client->configuration()->setAutomountTimeout(120);
    ASSERT_TRUE(QRVPrivilegedError::isSuccess(client->writeToConfigurationStore()));
    stored = storedSettings();
    EXPECT_EQ(stored->automountTimeout(), 120u);
    EXPECT_EQ(stored->maximumClientThreads(), 3u);
    EXPECT_FALSE(stored->supportsTCP()) << "the server's settings are those of the file";
    EXPECT_EQ(stored->numberOfServiceThreads(), 4u);
}

TEST_F(NFSSettingsTopicTest, DefaultsWriteTheCommentHeaderAndACompleteAutomounterFile)
{
    auto client = ConfigurationTopic::create<NFSClientTopic>();
    ASSERT_TRUE(client);
    ASSERT_TRUE(QRVPrivilegedError::isSuccess(client->writeToConfigurationStore()));
    const QList<QByteArray> lines = root.readFile(NFSConf).split('\n');
    // Splitting at line ends gives an empty last piece after the final one, hence 3 + 1 = 4. It
    // also means that no setting line was written, as all are at their defaults.
    ASSERT_EQ(lines.size(), 4) << "three comment lines and the final line end";
    for (qsizetype index = 0; index < 3; ++index)
        EXPECT_TRUE(lines.at(index).startsWith('#')) << lines.at(index).constData();
    const QByteArray autoFS = root.readFile(AutoFSConf);
    // Unlike the other file, this one spells out its defaults, so a complete set of values is
    // there even when nothing was changed.
    for (const char *line : {"AUTOMOUNT_TIMEOUT=3600\n", "AUTOMOUNTD_NOSUID=TRUE\n", "AUTOMOUNTD_MNTOPTS=nosuid,nodev\n"})
        EXPECT_TRUE(autoFS.contains(line)) << line;
}

TEST_F(NFSSettingsTopicTest, ReadingIsNoEdit)
{
    ASSERT_TRUE(root.writeFile(NFSConf, "nfs.server.nfsd_threads = 4\n"));
    auto topic = ConfigurationTopic::create<NFSServerTopic>();
    ASSERT_TRUE(topic);
    CountingDocument document;
    // The delegate is set before reading, so a notice sent while the values are loaded would be
    // counted.
    topic->setDelegate(&document);
    EXPECT_TRUE(topic->readFromConfigurationStore());
    EXPECT_EQ(topic->configuration()->numberOfServiceThreads(), 4u);
    EXPECT_FALSE(topic->isEdited());
    EXPECT_EQ(document.changes, 0);
    // One setter with a new value gives exactly one notice; the loading before it gave none.
    topic->configuration()->setNumberOfServiceThreads(5);
    EXPECT_TRUE(topic->isEdited());
    EXPECT_EQ(document.changes, 1);
}

TEST_F(NFSSettingsTopicTest, ResetGivesEveryDefaultAndCountsAsAnEdit)
{
    auto topic = ConfigurationTopic::create<NFSClientTopic>();
    ASSERT_TRUE(topic);
    CountingDocument document;
    topic->setDelegate(&document);
    NFSSystemConfiguration *before = topic->configuration();
    // Both lists are moved off their defaults, one from empty and one from nosuid,nodev, so the
    // reset has something to undo in each.
    before->setDefaultMountOptions({QStringLiteral("rsize=8192")});
    before->setDefaultAutomountOptions({QStringLiteral("nodev")});
    // The setters above have already marked the topic and sent notices. Both are cleared so that
    // what follows can only come from the button.
    topic->setIsEdited(false);
    document.changes = 0;

    // Fetched before the reset on purpose: the controls stay the same while the object behind them
    // is exchanged, and this field has to work with the new one.
    auto *field = qobject_cast<QLineEdit *>(topic->bindings()->controlForKey(QStringLiteral("automountTimeout")));
    ASSERT_TRUE(field);
    topic->controlView()->findChild<QPushButton *>(QStringLiteral("resetButton"))->click();
    // The reset puts a new object in place instead of changing the old one. A pointer from before
    // the reset must not be used for settings afterwards; here it serves for the comparison only.
    EXPECT_NE(topic->configuration(), before);
    EXPECT_TRUE(topic->isEdited());
    EXPECT_GE(document.changes, 1);
    EXPECT_TRUE(topic->configuration()->defaultMountOptions().isEmpty());
    EXPECT_EQ(topic->configuration()->defaultAutomountOptions(), (QStringList{QStringLiteral("nosuid"), QStringLiteral("nodev")}));
    // The controls show and edit the new object.
    field->setText(QStringLiteral("77"));
    // Setting the text in code does not send this signal, which Qt sends when a user leaves the
    // field or presses Return. The binding stores the number on it.
    emit field->editingFinished();
    EXPECT_EQ(topic->configuration()->automountTimeout(), 77u);

    // The list's own reset empties it completely, also the automounter's.
    topic->controlView()->findChild<QPushButton *>(QStringLiteral("resetAllAutoMountOptionsButton"))->click();
    // This differs from the topic's reset, which gave the list its default of nosuid and nodev
    // again.
    EXPECT_TRUE(topic->configuration()->defaultAutomountOptions().isEmpty());
    EXPECT_TRUE(topic->controlView()->findChild<QLineEdit *>(QStringLiteral("defaultAutomountOptionsField"))->text().isEmpty());
}

// Covers the import, merge and export forms of a topic. The flag passed along selects the form:
// true for a property list, false for the archived object.
TEST_F(NFSSettingsTopicTest, DocumentDataHoldsTheTopicsAreaOnly)
{
    auto server = ConfigurationTopic::create<NFSServerTopic>();
    auto client = ConfigurationTopic::create<NFSClientTopic>();
    ASSERT_TRUE(server && client);
    EXPECT_EQ(server->identifierForDocumentData(), QStringLiteral("ServerConfiguration"));
    EXPECT_EQ(client->identifierForDocumentData(), QStringLiteral("ClientConfiguration"));
    EXPECT_EQ(server->nameOfCSVColumnDescriptionTable(), QStringLiteral("CSVCol-Server"));

    // An imported dictionary with both areas: only the topic's own is taken.
    NFSSystemConfiguration imported;
    imported.setNumberOfServiceThreads(12);
    imported.setMaximumClientThreads(2);
    // The dictionary also says 2 client threads, but the server topic keeps its 16. The merge
    // below is the mirror case, where the client takes the 2 and keeps 8 service threads.
    server->setContentUsingRootObject(imported.propertyList(), true);
    EXPECT_EQ(server->configuration()->numberOfServiceThreads(), 12u);
    EXPECT_EQ(server->configuration()->maximumClientThreads(), 16u);
    client->mergeWithContentFromPropertyListRootObject(imported.propertyList());
    EXPECT_EQ(client->configuration()->maximumClientThreads(), 2u);
    EXPECT_EQ(client->configuration()->numberOfServiceThreads(), 8u);

    const QVariantMap plist = server->rootObjectForDocumentAsPropertyList(true).toMap();
    // Only the thread count was changed, so a dictionary of 38 entries shows that settings at
    // their default are exported too, unlike in the configuration file.
    EXPECT_EQ(plist.size(), 38);
    EXPECT_EQ(plist.value(QStringLiteral("nfs.server.nfsd_threads")).toULongLong(), 12u);

    // The archive form is the object itself, and an object of another class changes nothing.
    const QVariant archived = server->rootObjectForDocumentAsPropertyList(false);
    auto other = ConfigurationTopic::create<NFSServerTopic>();
    other->setContentUsingRootObject(archived, false);
    EXPECT_EQ(other->configuration()->numberOfServiceThreads(), 12u);
    // A list is no dictionary and a string is no settings object. Both are ignored, and the 12
    // from the archive stays instead of falling back to 8.
    other->setContentUsingRootObject(QVariantList{}, true);
    other->setContentUsingRootObject(QStringLiteral("nothing"), false);
    EXPECT_EQ(other->configuration()->numberOfServiceThreads(), 12u);
}

TEST_F(NFSSettingsTopicTest, ValidationPassesTheModelsErrorOn)
{
    auto topic = ConfigurationTopic::create<NFSServerTopic>();
    ASSERT_TRUE(topic);
    // Starts as true so that finding it false shows the validation has set it.
    bool hasWarning = true;
    Error error;
    EXPECT_TRUE(topic->documentDataIsValidHasWarning(&hasWarning, &error));
    EXPECT_FALSE(hasWarning);
    // Mode 1 leaves TCP as the only transport. Switching TCP off as well leaves the server with
    // none, which the model refuses with code 300.
    topic->configuration()->setServerProtocolMode(1);
    topic->configuration()->setSupportsTCP(false);
    EXPECT_FALSE(topic->documentDataIsValidHasWarning(&hasWarning, &error));
    EXPECT_EQ(error.code(), 300);
    // Authentication does not look at the validity of the settings, so a caller has to check that
    // separately before writing.
    EXPECT_TRUE(topic->authenticateWriteOperationIfNecessary());
}

// These answers are static and need neither a topic object nor files, so the test does without the
// fixture.
TEST(NFSSettingsTopicClasses, AnswersOfTheClasses)
{
    for (const qint64 mode : {ConfigurationTopic::LocalComputerMode, ConfigurationTopic::FileMode}) {
        EXPECT_TRUE(NFSClientTopic::isRelevantInConfigurationMode(mode)) << mode;
        EXPECT_TRUE(NFSServerTopic::isRelevantInConfigurationMode(mode)) << mode;
    }
    EXPECT_FALSE(NFSClientTopic::isRelevantInConfigurationMode(ConfigurationTopic::DirectoryServerMode));
    EXPECT_FALSE(NFSServerTopic::isRelevantInConfigurationMode(ConfigurationTopic::DirectoryServerMode));
    EXPECT_FALSE(NFSClientTopic::isRelevantForServer());
    EXPECT_TRUE(NFSServerTopic::isRelevantForServer());
    EXPECT_TRUE(NFSClientTopic::isKeepingDocumentData());
    EXPECT_TRUE(NFSServerTopic::isKeepingDocumentData());
}

// Every setting of a topic's area is shown by a control, directly or through a mode that
// stands for it.
void expectEverySettingOfTheAreaBound(const NFSLocalConfigTopic &topic, const QStringList &notBound)
{
    QSet<QString> covered;
    for (const QString &key : topic.bindings()->boundKeys()) {
        covered.insert(key);
        // A pop-up is bound to a mode and not to the switches behind it. Adding the keys the mode
        // depends on counts those as covered: serverProtocolMode, for instance, stands for
        // supportsTCP and supportsUDP.
        for (const QString &affecting : NFSSystemConfiguration::keyPathsForValuesAffectingValueForKey(key))
            covered.insert(affecting);
    }
    for (const NFSSystemSetting &setting : NFSSystemConfiguration::settings()) {
        const QString property = QString::fromLatin1(setting.property);
        // Settings of the other area belong to the other topic's view. The exceptions a caller
        // names are those edited by something other than a bound control.
        if (setting.area() != topic.configurationArea() || notBound.contains(property))
            continue;
        EXPECT_TRUE(covered.contains(property)) << setting.property;
    }
}

TEST_F(NFSSettingsTopicTest, EveryControlFollowsAndEditsItsSetting)
{
    auto server = ConfigurationTopic::create<NFSServerTopic>();
    ASSERT_TRUE(server);
    // The empty list means that the server topic has no exceptions: a new server setting without a
    // control fails here.
    expectEverySettingOfTheAreaBound(*server, {});
    NFSConfigurationBindings *bindings = server->bindings();

    // A check box, both ways, and the control it enables.
    auto *bonjour = qobject_cast<QCheckBox *>(bindings->controlForKey(QStringLiteral("advertisesWithBonjour")));
    auto *localOnly = qobject_cast<QCheckBox *>(bindings->controlForKey(QStringLiteral("advertisesLocallyOnly")));
    ASSERT_TRUE(bonjour && localOnly);
    EXPECT_TRUE(bonjour->isChecked());
    EXPECT_TRUE(localOnly->isEnabled());
    // A click goes the way a user's does, from the control to the model, and the dependent check
    // box must follow at once. The setter below tests the opposite way.
    bonjour->click();
    EXPECT_FALSE(server->configuration()->advertisesWithBonjour());
    EXPECT_FALSE(localOnly->isEnabled());
    server->configuration()->setAdvertisesWithBonjour(true);
    EXPECT_TRUE(bonjour->isChecked());
    EXPECT_TRUE(localOnly->isEnabled());

    // A pop-up of a mode that stands for two switches.
    auto *protocols = qobject_cast<QComboBox *>(bindings->controlForKey(QStringLiteral("serverProtocolMode")));
    ASSERT_TRUE(protocols);
    EXPECT_EQ(protocols->currentIndex(), 0);
    // Choosing an index in code does not send activated, which Qt keeps for choices made by the
    // user, so the tests send it themselves after setting the index.
    protocols->setCurrentIndex(2);
    emit protocols->activated(2);
    EXPECT_FALSE(server->configuration()->supportsTCP());
    EXPECT_TRUE(server->configuration()->supportsUDP());
    // Index 2 had left UDP only. With UDP off too, no item describes the state, and the pop-up
    // shows none instead of a wrong one.
    server->configuration()->setSupportsUDP(false);
    EXPECT_EQ(protocols->currentIndex(), -1) << "neither transport has no item";
    auto *lockSend = server->lockDaemonSendProtocolPopUp();
    lockSend->setCurrentIndex(2);
    emit lockSend->activated(2);
    EXPECT_TRUE(server->configuration()->lockDaemonSendsMatching());

    // Number fields: digits only, corrected ports, an emptied field storing 0.
    auto *port = qobject_cast<QLineEdit *>(bindings->controlForKey(QStringLiteral("serverNFSPortNumber")));
    ASSERT_TRUE(port);
    EXPECT_EQ(port->text(), QStringLiteral("2049"));
    port->clear();
    // The letter is refused as it is typed and the digits around it are kept, giving 70000. The
    // range is not checked until editing ends, when 70000 becomes 65535 in both model and field.
    QTest::keyClicks(port, QStringLiteral("7x0000"));
    EXPECT_EQ(port->text(), QStringLiteral("70000"));
    emit port->editingFinished();
    EXPECT_EQ(server->configuration()->serverNFSPortNumber(), 65535u);
    EXPECT_EQ(port->text(), QStringLiteral("65535"));
    port->clear();
    emit port->editingFinished();
    EXPECT_EQ(server->configuration()->serverNFSPortNumber(), 0u);
    EXPECT_EQ(port->text(), QStringLiteral("0"));
}

TEST_F(NFSSettingsTopicTest, ClientControlsAndTheDomainFieldRefuseBlanks)
{
    auto client = ConfigurationTopic::create<NFSClientTopic>();
    ASSERT_TRUE(client);
    // The two option lists are edited through the options sheet and the variables through a table,
    // so no control is bound to these three.
    expectEverySettingOfTheAreaBound(*client, {QStringLiteral("defaultMountOptions"), QStringLiteral("defaultAutomountOptions"),
                                                   QStringLiteral("automounterVariables")});
    auto *domain = qobject_cast<QLineEdit *>(client->bindings()->controlForKey(QStringLiteral("nfs4DefaultDomain")));
    ASSERT_TRUE(domain);
    // Typed text arrives one character at a time, so only the blank is refused and the rest goes
    // in.
    QTest::keyClicks(domain, QStringLiteral("example .org"));
    EXPECT_EQ(domain->text(), QStringLiteral("example.org"));
    emit domain->editingFinished();
    EXPECT_EQ(client->configuration()->nfs4DefaultDomain(), QStringLiteral("example.org"));
    // Pasted text with a line break in it is refused whole.
    domain->setCursorPosition(domain->text().size());
    // The file is read line by line, so a line break kept in the domain would begin a setting of
    // its own there.
    domain->insert(QStringLiteral("x\nnfs.server.port = 1"));
    EXPECT_EQ(domain->text(), QStringLiteral("example.org"));
    // A text from the model is shown as it is.
    client->configuration()->setNfs4DefaultDomain(QStringLiteral("other.example"));
    EXPECT_EQ(domain->text(), QStringLiteral("other.example"));
    auto *mode = qobject_cast<QComboBox *>(client->bindings()->controlForKey(QStringLiteral("clientOptimizationMode")));
    ASSERT_TRUE(mode);
    // The binding takes the pop-up's current index and not the number sent with the signal.
    // Sending 2 while the index is still 0 therefore changes nothing.
    emit mode->activated(2);
    EXPECT_EQ(client->configuration()->clientOptimizationMode(), 0) << "the index was not changed";
    mode->setCurrentIndex(2);
    emit mode->activated(2);
    EXPECT_EQ(client->configuration()->clientOptimizationMode(), 2);
}

TEST_F(NFSSettingsTopicTest, VariablesAreAddedEditedWithoutBlanksAndRemoved)
{
    auto client = ConfigurationTopic::create<NFSClientTopic>();
    ASSERT_TRUE(client);
    CountingDocument document;
    client->setDelegate(&document);
    // A new row starts with the placeholders name and value, which the user then edits in the
    // table.
    client->controlView()->findChild<QPushButton *>(QStringLiteral("addVariableButton"))->click();
    ASSERT_EQ(client->configuration()->automounterVariables().size(), 1);
    EXPECT_EQ(client->configuration()->automounterVariables().at(0), (NFSSystemConfiguration::AutomounterVariable{
        QStringLiteral("name"), QStringLiteral("value")}));
    EXPECT_TRUE(client->isEdited());

    QTableView *table = client->automountVariablesTable();
    QRVArrayController *rows = client->variablesController();
    ASSERT_EQ(rows->rowCount(), 1);
    // The cell's editor is the one a user gets: it refuses blanks and line breaks.
    QAbstractItemDelegate *cells = table->itemDelegate();
    QStyleOptionViewItem option;
    // Column 0 is the name of a variable and column 1 its value.
    const QModelIndex value = rows->index(0, 1);
    // The viewport is the editor's parent, but the pointer here owns it. Deleting a child widget
    // first takes it out of its parent, so it is not deleted twice.
    std::unique_ptr<QWidget> editor(cells->createEditor(table->viewport(), option, value));
    auto *field = qobject_cast<QLineEdit *>(editor.get());
    ASSERT_TRUE(field);
    cells->setEditorData(field, value);
    EXPECT_EQ(field->text(), QStringLiteral("value"));
    // With the old text selected, the first key replaces it; the blank between the letters is
    // refused.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("C x"));
    EXPECT_EQ(field->text(), QStringLiteral("Cx"));
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(field->text(), QStringLiteral("C"));
    // The delegate hands the text to the controller, which writes it into the configuration. The
    // change is therefore checked there and not in the table.
    cells->setModelData(field, rows, value);
    EXPECT_EQ(client->configuration()->automounterVariables().at(0).value, QStringLiteral("C"));
    EXPECT_TRUE(rows->setData(rows->index(0, 0), QStringLiteral("LANG")));
    EXPECT_EQ(client->configuration()->automounterVariables().at(0).name, QStringLiteral("LANG"));

    // The button removes the selected row, so a selection has to be made first.
    rows->setSelectionIndex(0);
    client->controlView()->findChild<QPushButton *>(QStringLiteral("removeVariableButton"))->click();
    EXPECT_TRUE(client->configuration()->automounterVariables().isEmpty());
    EXPECT_EQ(rows->rowCount(), 0);
}

TEST_F(NFSSettingsTopicTest, TheOptionsSheetEditsTheDefaultOptionLists)
{
    auto client = ConfigurationTopic::create<NFSClientTopic>();
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->mountsGUIManager());
    EXPECT_EQ(client->mountObjectStandIn()->mountSpecifier(), QStringLiteral("default:/"));
    CountingDocument document;
    client->setDelegate(&document);
    // One option with a value, one word that is no known option, and one that a check box stands
    // for: each takes a different way through the request.
    client->configuration()->setDefaultMountOptions(
        {QStringLiteral("rsize=8192"), QStringLiteral("bogus"), QStringLiteral("ro")});
    // Cleared so that the edited state found after closing comes from the sheet.
    client->setIsEdited(false);

    client->controlView()->findChild<QPushButton *>(QStringLiteral("openMountOptionsSheetButton"))->click();
    NFSMountOptionsSheet *sheet = client->mountsGUIManager()->mountOptionsSheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->mountRequest(), client->mountObjectStandIn());
    auto *readOnly = qobject_cast<QCheckBox *>(sheet->controlForKey(QStringLiteral("isReadOnly")));
    ASSERT_TRUE(readOnly);
    EXPECT_TRUE(readOnly->isChecked()) << "the list was loaded into the request";
    readOnly->click();
    sheet->closeButton()->click();
    EXPECT_FALSE(sheet->isVisible());
    const QStringList options = client->configuration()->defaultMountOptions();
    // What is stored is the request's own option list and not the old words with changes made to
    // them. This is why an unknown word is lost even if the user did not touch it.
    EXPECT_EQ(options, client->mountObjectStandIn()->optionList());
    EXPECT_TRUE(options.contains(QStringLiteral("rsize=8192"))) << options.join(u',').toStdString();
    EXPECT_FALSE(options.contains(QStringLiteral("bogus"))) << "words the request does not take are dropped";
    EXPECT_FALSE(options.contains(QStringLiteral("ro")));
    EXPECT_TRUE(client->isEdited());
    EXPECT_EQ(client->controlView()->findChild<QLineEdit *>(QStringLiteral("defaultMountOptionsField"))->text(),
              options.join(QStringLiteral(", ")));

    // The automounter's list goes through the same request, reset first.
    client->openAutoMountOptionsSheet();
    // The sheet and its controls are used again for the second list, so the pointer from above is
    // still good.
    EXPECT_FALSE(readOnly->isChecked()) << "nothing of the other list is left in the request";
    sheet->closeButton()->click();
    const QStringList automountOptions = client->configuration()->defaultAutomountOptions();
    EXPECT_TRUE(automountOptions.contains(QStringLiteral("nosuid"))) << automountOptions.join(u',').toStdString();
    EXPECT_TRUE(automountOptions.contains(QStringLiteral("nodev")));
    // Closing must write to the list the sheet was opened for. Both use one request, so a mix-up
    // would show here.
    EXPECT_EQ(client->configuration()->defaultMountOptions(), options) << "the client's list stays as it was";
}

// Not a check: pictures of both topics with a few settings changed, written to the build folder.
TEST_F(NFSSettingsTopicTest, Pictures)
{
    ASSERT_TRUE(root.writeFile(NFSConf, "nfs.server.nfsd_threads = 16\nnfs.client.mount.options = vers=3,rsize=32768\n"));
    // Two variable lines give the table in the client's picture more than one row.
    ASSERT_TRUE(root.writeFile(AutoFSConf, "AUTOMOUNTD_ENV=LANG=C\nAUTOMOUNTD_ENV=TZ=UTC\n"));
    auto client = ConfigurationTopic::create<NFSClientTopic>();
    auto server = ConfigurationTopic::create<NFSServerTopic>();
    ASSERT_TRUE(client && server);
    client->readFromConfigurationStore();
    server->readFromConfigurationStore();
    const QDir build(QStringLiteral(TARNWICK_BINARY_DIR));
    // A braced list needs one element type, so the first pair names the common base class. The
    // plain pointers stay valid because both topics are owned above until the test ends.
    for (const auto &[topic, name] : {std::pair<NFSLocalConfigTopic *, const char *>{client.get(), "NFSClientTopic"},
             {server.get(), "NFSServerTopic"}}) {
        QWidget *view = topic->controlView();
        // A fixed size keeps pictures from different runs comparable.
        view->resize(720, 640);
        auto *tabs = view->findChild<QTabWidget *>(QStringLiteral("settingsTabs"));
        ASSERT_TRUE(tabs);
        // A tab's page is drawn only while it is current, so each is selected in turn and saved
        // under its index, as in NFSClientTopic-0.png.
        for (int tab = 0; tab < tabs->count(); ++tab) {
            tabs->setCurrentIndex(tab);
            const QString file = QStringLiteral("%1-%2.png").arg(QLatin1String(name)).arg(tab);
            // grab draws the widget into a pixmap without its window being on screen.
            EXPECT_TRUE(view->grab().save(build.filePath(file)));
        }
    }
}

} // namespace
