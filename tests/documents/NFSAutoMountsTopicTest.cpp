// The automounts topic over an in-memory directory node whose failures the tests set up: what it
// reads, how it checks entries, what a write leaves in the node (also when it fails part-way),
// the announcement after a write, the hidden instance other topics use, and its pictures.
#include "app/QRVAlert.h"
#include "app/QRVApplicationDelegate.h"
#include "app/ScriptedAlertPresenter.h"
#include "documents/NFSAutoMountsTopic.h"
#include "documents/NFSMountOptionsSheet.h"
#include "documents/QRVArrayController.h"
#include "documents/QRVGenericFindPanel.h"
#include "documents/QRVOpenDirectoryAuthenticator.h"
#include "documents/QRVOpenPanel.h"
#include "foundation/QRVDirectorySession.h"
#include "foundation/QRVMemoryDirectoryNode.h"
#include "foundation/QRVMemoryDirectoryRecord.h"
#include "model/QRVTarnwickError.h"
#include "platform/NotificationCenter.h"

#include "support/CapturingLogSink.h"
#include "support/DirectoryRecords.h"
#include "support/TemporarySystemRoot.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

const QString NodeName = QStringLiteral("/LDAPv3/ldap.example");
const QString VFSType = QRVDirectoryRecord::kODAttributeTypeVFSType;
const QString VFSLinkDir = QRVDirectoryRecord::kODAttributeTypeVFSLinkDir;
const QString VFSOpts = QRVDirectoryRecord::kODAttributeTypeVFSOpts;

// An empty option list means the options a new request starts with, not a request without options.
// With a list, the request is reset first and holds just the words that were given.
std::shared_ptr<NFSAutoMountRequest> automount(const QString &specifier, const QString &mountPoint,
                                               const QStringList &options = {})
{
    auto request = std::make_shared<NFSAutoMountRequest>();
    request->setMountSpecifier(specifier);
    request->setMountPoint(mountPoint);
    if (!options.isEmpty()) {
        request->resetAllOptions();
        request->setOptionsFromList(options);
    }
    return request;
}

// What a node holds, record by record: "name type link [options]".
QStringList contentsOf(const QRVMemoryDirectoryNode &node)
{
    QStringList lines;
    for (const auto &record : node.records()) {
        QStringList parts{record->recordName()};
        // An attribute the record lacks gives an empty part, so the line of a record without
        // options ends in a blank. Several values are joined by commas, as in "server:/b nfs
        // /mnt/b ro,soft,deadtimeout=0".
        for (const QString &attribute : {VFSType, VFSLinkDir, VFSOpts}) {
            QStringList values;
            for (const QVariant &value : record->attributes().value(attribute))
                values.append(value.toString());
            parts.append(values.join(u','));
        }
        lines.append(parts.join(u' '));
    }
    // Sorting makes two snapshots equal when the same records are there in another order, as may
    // happen when a failed write deletes records and puts them back.
    lines.sort();
    return lines;
}

// The shared ground of these tests: an empty node in memory, a topic not yet connected to it, a
// temporary system root and recorded alerts. A test usually fills the node with addRecord(), calls
// connect() and reads, and then compares the node's contents before and after a write.
class NFSAutoMountsTopicTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        // The authenticator's keychain switch is a user default; the tests keep theirs apart.
        QSettings().remove(QRVOpenDirectoryAuthenticator::UsesKeychainDefaultsKey);
        m_topic = ConfigurationTopic::create<NFSAutoMountsTopic>();
        ASSERT_TRUE(m_topic);
    }

    void TearDown() override
    {
        // The topic goes before the default is removed, so nothing it might do while it is
        // destroyed can bring the setting back into the next test.
        m_topic.reset();
        QSettings().remove(QRVOpenDirectoryAuthenticator::UsesKeychainDefaultsKey);
    }

    // Connects the topic to the node through a session, as the document does, authenticated.
    void connect(bool authenticated = true)
    {
        // The session finds the node by its name, so NodeName has to be the name the node was made
        // with. The authentication comes after that, because getting another node would drop it.
        // Tests that want the topic locked pass false.
        m_session = QRVDirectorySession::sessionWithNodes({m_node});
        m_topic->setDirectorySession(m_session, NodeName);
        ASSERT_EQ(m_topic->directoryNode(), m_node);
        if (authenticated)
            m_topic->authenticator()->setIsAuthenticated(true, QStringLiteral("diradmin"));
    }

    // Puts a record into the node directly, past the topic, as if it had been there before.
    // Without options the attribute is left out altogether instead of being stored as an empty
    // list.
    void addRecord(const QString &name, const QString &type, const QString &link, const QStringList &options)
    {
        QMap<QString, QVariantList> attributes{{VFSType, {type}}, {VFSLinkDir, {link}}};
        QVariantList words;
        for (const QString &word : options)
            words.append(word);
        if (!words.isEmpty())
            attributes.insert(VFSOpts, words);
        ASSERT_TRUE(m_node->createRecordWithRecordType(QRVDirectoryRecord::kODRecordTypeMounts, name, attributes));
    }

    QStringList specifiers() const
    {
        QStringList names;
        for (const auto &request : m_topic->automounts())
            names.append(request->mountSpecifier());
        return names;
    }

    // Members are made in this order and destroyed in the reverse one, so the root is there before
    // the node, the session and the topic, and outlives them.
    TemporarySystemRoot m_root;
    // Alerts are recorded in this state instead of being shown, so a test can look at their texts
    // and at the window each one was meant for.
    ScriptedAlertPresenter::State &m_alerts = ScriptedAlertPresenter::install();
    // Made with each test and therefore empty at its start. Tests that need a read-only node,
    // errors or records set them on this object, and the topic sees them through the session.
    std::shared_ptr<QRVMemoryDirectoryNode> m_node = std::make_shared<QRVMemoryDirectoryNode>(NodeName);
    std::shared_ptr<QRVDirectorySession> m_session;
    std::unique_ptr<NFSAutoMountsTopic> m_topic;
};

} // namespace

TEST_F(NFSAutoMountsTopicTest, NamesAndCountsFollowTheNodeAndTheEntries)
{
    EXPECT_EQ(m_topic->localizedName(), QStringLiteral("Automounts"));
    EXPECT_EQ(m_topic->nameOfConnectedDirectoryNode(), QStringLiteral("file"));
    EXPECT_EQ(m_topic->identifierForDocumentData(), QStringLiteral("AutoMountEntries"));
    EXPECT_EQ(m_topic->localizedEntryCountMessage(), QStringLiteral("0 entries"));
    // Without a directory node there is nothing to read from, which counts as a failure and not as
    // an empty table.
    EXPECT_FALSE(m_topic->readFromConfigurationStore());

    connect();
    EXPECT_EQ(m_topic->localizedName(), QStringLiteral("Automounts from /LDAPv3/ldap.example"));
    EXPECT_EQ(m_topic->nameOfConnectedDirectoryNode(), NodeName);
    // Appending through mutableAutomounts() is enough for the label to follow; the test calls
    // nothing to refresh it. One entry has the singular form, none and two have the plural.
    m_topic->mutableAutomounts().append(automount(QStringLiteral("server:/a"), QStringLiteral("/mnt/a")));
    EXPECT_EQ(m_topic->localizedEntryCountMessage(), QStringLiteral("1 entry"));
    EXPECT_EQ(m_topic->entryCountLabel()->text(), QStringLiteral("1 entry"));
    m_topic->mutableAutomounts().append(automount(QStringLiteral("server:/b"), QStringLiteral("/mnt/b")));
    EXPECT_EQ(m_topic->localizedEntryCountMessage(), QStringLiteral("2 entries"));
}

TEST_F(NFSAutoMountsTopicTest, AnEmptyNodeReadsAsAnEmptyUneditedTable)
{
    connect();
    // An entry that was not written, so that the table is edited and not empty. Reading discards
    // it without a question, and the topic counts as unedited afterwards.
    m_topic->mutableAutomounts().append(automount(QStringLiteral("server:/a"), QStringLiteral("/mnt/a")));
    ASSERT_TRUE(m_topic->isEdited());
    EXPECT_TRUE(m_topic->readFromConfigurationStore());
    EXPECT_TRUE(m_topic->automounts().isEmpty());
    EXPECT_FALSE(m_topic->isEdited());
}

TEST_F(NFSAutoMountsTopicTest, ReadingTakesTheNFSRecordsOnlyWithTheirOptionsInOrder)
{
    addRecord(QStringLiteral("fileserver:/Users/Shared"), QStringLiteral("nfs"), QStringLiteral("/Volumes/shared"),
              {QStringLiteral("net"), QStringLiteral("ro"), QStringLiteral("resvport"), QStringLiteral("bogus")});
    // A record of another type under the same record type. It must not turn up among the
    // automounts, although it stands between two that do.
    addRecord(QStringLiteral("/dev/disk3s1"), QStringLiteral("hfs"), QStringLiteral("/Volumes/Backup"), {});
    addRecord(QStringLiteral("backup:/archive"), QStringLiteral("nfs"), QStringLiteral("/Volumes/archive"),
              {QStringLiteral("vers=3"), QStringLiteral("soft")});
    connect();
    ASSERT_TRUE(m_topic->readFromConfigurationStore());
    // The entries keep the order in which the node's records were added; sorted by name, backup
    // would come first.
    EXPECT_EQ(specifiers(), (QStringList{QStringLiteral("fileserver:/Users/Shared"), QStringLiteral("backup:/archive")}));
    const auto &first = m_topic->automounts().at(0);
    EXPECT_TRUE(first->isNetAutoMount());
    // The record holds net, ro, resvport, bogus. The unknown word is dropped and net moves to the
    // end, which gives ro, resvport, net, while ro and resvport keep their order. Dropping a word
    // does not make the table edited, as the check below shows.
    EXPECT_EQ(first->optionList(), (QStringList{QStringLiteral("ro"), QStringLiteral("resvport"), QStringLiteral("net")}));
    EXPECT_EQ(m_topic->automounts().at(1)->mountPoint(), QStringLiteral("/Volumes/archive"));
    EXPECT_FALSE(m_topic->isEdited());
}

TEST_F(NFSAutoMountsTopicTest, ApplyCreatesTheEntriesAndReadsBackTheSame)
{
    connect();
    m_topic->mutableAutomounts().append(automount(QStringLiteral("server:/export/a"), QStringLiteral("/mnt/a")));
    m_topic->mutableAutomounts().append(automount(QStringLiteral("server:/export/b"), QStringLiteral("/mnt/b"),
        {QStringLiteral("rw"), QStringLiteral("vers=4"), QStringLiteral("rsize=32768")}));
    // Taken before the write and the second reading, because reading replaces the entries. It is
    // the list as the request arranges it, which need not be the order of the words given above.
    const QStringList written = m_topic->automounts().at(1)->optionList();
    // Set to true beforehand, so that the check has to clear it for valid entries and cannot pass
    // by leaving it alone.
    bool warning = true;
    Error error;
    ASSERT_TRUE(m_topic->documentDataIsValidHasWarning(&warning, &error));
    EXPECT_FALSE(warning);
    ASSERT_TRUE(m_topic->isEdited());

    EXPECT_TRUE(m_topic->writeToConfigurationStore().isNull());
    EXPECT_FALSE(m_topic->isEdited());
    EXPECT_EQ(recordNames(allMountRecords(m_node)),
              (QStringList{QStringLiteral("server:/export/a"), QStringLiteral("server:/export/b")}));

    ASSERT_TRUE(m_topic->readFromConfigurationStore());
    ASSERT_EQ(m_topic->automounts().size(), 2);
    EXPECT_EQ(m_topic->automounts().at(1)->optionList(), written);
}

TEST_F(NFSAutoMountsTopicTest, ApplyWithoutEntriesDeletesOnlyTheNFSRecords)
{
    addRecord(QStringLiteral("server:/a"), QStringLiteral("nfs"), QStringLiteral("/mnt/a"), {QStringLiteral("ro")});
    addRecord(QStringLiteral("/dev/disk3s1"), QStringLiteral("hfs"), QStringLiteral("/Volumes/Backup"), {QStringLiteral("ro")});
    addRecord(QStringLiteral("server:/b"), QStringLiteral("nfs"), QStringLiteral("/mnt/b"), {});
    connect();
    ASSERT_TRUE(m_topic->readFromConfigurationStore());
    // The records were read before the table was cleared, so the write has two NFS records without
    // an entry to delete. The hfs record was not among the entries either, but its type keeps it
    // out of the comparison.
    m_topic->mutableAutomounts().clear();

    EXPECT_TRUE(m_topic->writeToConfigurationStore().isNull());
    EXPECT_EQ(contentsOf(*m_node), QStringList{QStringLiteral("/dev/disk3s1 hfs /Volumes/Backup ro")});
}

TEST_F(NFSAutoMountsTopicTest, UnchangedRecordsAreNeitherDeletedNorCreatedAgain)
{
    addRecord(QStringLiteral("server:/a"), QStringLiteral("nfs"), QStringLiteral("/mnt/a"), {QStringLiteral("ro")});
    addRecord(QStringLiteral("server:/b"), QStringLiteral("nfs"), QStringLiteral("/mnt/b"), {QStringLiteral("ro")});
    connect();
    ASSERT_TRUE(m_topic->readFromConfigurationStore());
    // The record object itself is kept. The pointer comparison further down can then tell a record
    // that was left alone from one that was deleted and created again with the same contents.
    const auto unchanged = m_node->recordWithName(QRVDirectoryRecord::kODRecordTypeMounts, QStringLiteral("server:/a"));

    // Nothing changed: a node that refuses every change still takes the write.
    m_node->setDeletionError(Error(Error::POSIXDomain, EACCES));
    m_node->setCreationError(Error(Error::POSIXDomain, EACCES));
    EXPECT_TRUE(m_topic->writeToConfigurationStore().isNull());

    // An error without a domain or code lifts the refusal again, so the next write can replace a
    // record.
    m_node->setDeletionError(Error());
    m_node->setCreationError(Error());
    // One changed entry is replaced and its neighbour left alone. Turning soft on adds two words
    // to the stored option list: ro becomes ro,soft,deadtimeout=0.
    m_topic->automounts().at(1)->setIsSoftMount(true);
    EXPECT_TRUE(m_topic->writeToConfigurationStore().isNull());
    EXPECT_EQ(m_node->recordWithName(QRVDirectoryRecord::kODRecordTypeMounts, QStringLiteral("server:/a")), unchanged);
    EXPECT_EQ(contentsOf(*m_node), (QStringList{QStringLiteral("server:/a nfs /mnt/a ro"),
                                                QStringLiteral("server:/b nfs /mnt/b ro,soft,deadtimeout=0")}));
}

TEST_F(NFSAutoMountsTopicTest, AFailedCreationLeavesTheNodeAsItWasBeforeApply)
{
    // One record for each fate: the first stays, the second is replaced, the third is deleted, and
    // the hfs record is none of the topic's business. After the failure the four must be there
    // with their old contents.
    addRecord(QStringLiteral("server:/kept"), QStringLiteral("nfs"), QStringLiteral("/mnt/kept"), {QStringLiteral("ro")});
    addRecord(QStringLiteral("server:/changed"), QStringLiteral("nfs"), QStringLiteral("/mnt/changed"), {QStringLiteral("ro")});
    addRecord(QStringLiteral("server:/removed"), QStringLiteral("nfs"), QStringLiteral("/mnt/removed"), {QStringLiteral("nosuid")});
    addRecord(QStringLiteral("/dev/disk3s1"), QStringLiteral("hfs"), QStringLiteral("/Volumes/Backup"), {});
    connect();
    ASSERT_TRUE(m_topic->readFromConfigurationStore());
    const QStringList before = contentsOf(*m_node);

    // Three records to write: the changed one, then two new ones, the second of which fails.
    m_topic->mutableAutomounts().removeAt(2);
    // The specifier is the record's name and does not change, so this entry has to replace a
    // record of the same name. Undoing it means removing the new record with /mnt/moved and
    // putting back the old one with /mnt/changed.
    m_topic->automounts().at(1)->setMountPoint(QStringLiteral("/mnt/moved"));
    m_topic->mutableAutomounts().append(automount(QStringLiteral("server:/new1"), QStringLiteral("/mnt/new1")));
    m_topic->mutableAutomounts().append(automount(QStringLiteral("server:/new2"), QStringLiteral("/mnt/new2")));
    const Error refused(QStringLiteral("com.apple.OpenDirectory"), 5101,
                        {{Error::LocalizedDescriptionKey, QStringLiteral("The record could not be written.")}});
    // The refusal is tied to one name, so the deletions and the creation of server:/changed
    // succeed first. There is then something to undo in both directions: a record to remove and
    // records to put back.
    m_node->setCreationErrorForRecordName(QStringLiteral("server:/new1"), refused);

    // The sink has to exist before the write, or the messages about the failure and the restoring
    // would be gone.
    CapturingLogSink log;
    const Error error = m_topic->writeToConfigurationStore();
    // The caller gets the node's own error with domain and code, not one about the restoring that
    // followed it.
    EXPECT_EQ(error.domain(), refused.domain());
    EXPECT_EQ(error.code(), 5101);
    EXPECT_TRUE(m_topic->isEdited());
    EXPECT_EQ(contentsOf(*m_node), before);
    EXPECT_TRUE(log.contains(LogLevel::Error, QStringLiteral("WARNING: Open Directory error occurred while writing automount "
                                                             "records: The record could not be written.\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("Restored automount record 'server:/removed' after the failed write.")));
    EXPECT_TRUE(log.contains(QStringLiteral("Removed automount record 'server:/changed' written before the failure.")));
    // The undoing concerns the node alone. The topic still has its four entries, kept, changed,
    // new1 and new2, and stays edited, so the user can apply them again.
    EXPECT_EQ(specifiers().size(), 4);
}

TEST_F(NFSAutoMountsTopicTest, AFailedDeletionCreatesNothing)
{
    addRecord(QStringLiteral("server:/a"), QStringLiteral("nfs"), QStringLiteral("/mnt/a"), {});
    connect();
    ASSERT_TRUE(m_topic->readFromConfigurationStore());
    const QStringList before = contentsOf(*m_node);
    // The record was read without options, so turning soft on makes it differ and its old version
    // has to be deleted. Deletions come before creations, so the refusal stops the write before
    // server:/b is created.
    m_topic->automounts().at(0)->setIsSoftMount(true);
    m_topic->mutableAutomounts().append(automount(QStringLiteral("server:/b"), QStringLiteral("/mnt/b")));
    m_node->setDeletionError(Error(Error::POSIXDomain, EACCES));

    const Error error = m_topic->writeToConfigurationStore();
    EXPECT_EQ(error.code(), EACCES);
    EXPECT_EQ(contentsOf(*m_node), before);
    EXPECT_TRUE(m_topic->isEdited());
}

namespace {

// One row for each precondition of a write: a node, a node that can be written, and
// authentication. Each row lacks one of them and the test expects the same refusal.
struct RefusedWriteCase
{
    // Also the last part of the test's name, so it has to be unique among the rows and consist of
    // letters, digits and underscores, as googletest demands.
    const char *name;
    bool connected;
    bool readOnly;
    bool authenticated;
};

// googletest finds this by the argument's type and prints the name in its messages; otherwise it
// would print the bytes of the struct. It has to stand in the same namespace as the struct for
// that.
void PrintTo(const RefusedWriteCase &row, std::ostream *out)
{
    *out << row.name;
}

// TEST_P needs a fixture that has a parameter; deriving from both lets these cases use the node,
// the topic and the helpers of the other tests.
class NFSAutoMountsTopicRefusedWrite : public NFSAutoMountsTopicTest, public testing::WithParamInterface<RefusedWriteCase>
{
};

} // namespace

TEST_P(NFSAutoMountsTopicRefusedWrite, GivesEINVALAndTouchesNothing)
{
    const RefusedWriteCase &row = GetParam();
    addRecord(QStringLiteral("server:/a"), QStringLiteral("nfs"), QStringLiteral("/mnt/a"), {});
    m_node->setReadOnly(row.readOnly);
    // In the row without a node connect() is not called, so that row's value for authenticated has
    // no effect.
    if (row.connected)
        connect(row.authenticated);
    // The new entry gives the write something to do. Without a difference between table and node,
    // an untouched node would prove nothing, and there would be no edit to keep.
    m_topic->mutableAutomounts().append(automount(QStringLiteral("server:/b"), QStringLiteral("/mnt/b")));
    const QStringList before = contentsOf(*m_node);
    EXPECT_FALSE(m_topic->canWriteConfiguration());

    const Error error = m_topic->writeToConfigurationStore();
    EXPECT_EQ(error.domain(), Error::POSIXDomain);
    EXPECT_EQ(error.code(), EINVAL);
    // The refusal is a bare code without texts, unlike an error from the node, which comes through
    // as the node gave it.
    EXPECT_TRUE(error.userInfo().isEmpty());
    EXPECT_EQ(contentsOf(*m_node), before);
    EXPECT_TRUE(m_topic->isEdited());
}

// The last argument turns a row into a readable name, for example
// Preconditions/NFSAutoMountsTopicRefusedWrite.GivesEINVALAndTouchesNothing/WithoutNode, where
// googletest would otherwise use the row's index.
INSTANTIATE_TEST_SUITE_P(Preconditions, NFSAutoMountsTopicRefusedWrite,
                         testing::Values(RefusedWriteCase{"WithoutNode", false, false, true},
                                         RefusedWriteCase{"OnReadOnlyNode", true, true, true},
                                         RefusedWriteCase{"WithoutAuthentication", true, false, false}),
                         [](const testing::TestParamInfo<RefusedWriteCase> &info) { return std::string(info.param.name); });

TEST_F(NFSAutoMountsTopicTest, AReadOnlyNodeDisablesTheAuthenticatorAndShowsNoEdit)
{
    m_node->setReadOnly(true);
    connect();
    EXPECT_TRUE(m_topic->isNodeReadOnly());
    EXPECT_FALSE(m_topic->authenticator()->isEnabled());
    EXPECT_FALSE(m_topic->rwStatusIconView()->pixmap().isNull());
    EXPECT_FALSE(m_topic->canWriteConfiguration());

    // A node whose details cannot be read counts as writable.
    auto other = std::make_shared<QRVMemoryDirectoryNode>(QStringLiteral("/LDAPv3/other"));
    // The node is read-only and its details fail as well, so the result shows which of the two
    // counts: the failed reading does, and the topic treats the node as writable, with the
    // authenticator enabled and no picture in the status view.
    other->setReadOnly(true);
    other->setDetailsError(Error(Error::POSIXDomain, EIO));
    m_topic->setDirectoryNode(other);
    EXPECT_FALSE(m_topic->isNodeReadOnly());
    EXPECT_TRUE(m_topic->authenticator()->isEnabled());
    EXPECT_TRUE(m_topic->rwStatusIconView()->pixmap().isNull());
    // Another node drops the authentication.
    EXPECT_FALSE(m_topic->authenticator()->isAuthenticated());
}

TEST_F(NFSAutoMountsTopicTest, RepeatedMountSpecifiersAreError257NamingTheRepeatedEntry)
{
    connect();
    m_topic->mutableAutomounts().append(automount(QStringLiteral("server:/export/a"), QStringLiteral("/mnt/a")));
    m_topic->mutableAutomounts().append(automount(QStringLiteral("server:/export/b"), QStringLiteral("/mnt/b")));
    // The first and the third entry have the same specifier but different mount points, which
    // shows that duplicates are judged by the specifier alone.
    m_topic->mutableAutomounts().append(automount(QStringLiteral("server:/export/a"), QStringLiteral("/mnt/c")));
    bool warning = false;
    Error error;
    EXPECT_FALSE(m_topic->documentDataIsValidHasWarning(&warning, &error));
    EXPECT_EQ(error.domain(), QRVTarnwickError::Domain);
    EXPECT_EQ(error.code(), 257);
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("There are multiple entries for mounting 'nfs://server/export/a'."));
    EXPECT_EQ(error.userInfo().value(Error::LocalizedFailureReasonKey).toString(),
              QStringLiteral("Duplicate automount entries have been found."));
    EXPECT_TRUE(error.userInfo().value(Error::LocalizedRecoverySuggestionKey).toString().startsWith(
        QStringLiteral("It is not possible to define more than one automatic mount for the same NFS share.")));
}

TEST_F(NFSAutoMountsTopicTest, AnInvalidEntryStopsTheCheckAndAWarningIsWrapped)
{
    connect();
    // The underscore in the host name brings a warning and not a refusal: the check returns true,
    // sets the flag and still fills the error. A caller therefore has to look at the flag too,
    // since a filled error alone does not mean that the data are invalid.
    m_topic->mutableAutomounts().append(automount(QStringLiteral("file_server:/export"), QStringLiteral("/mnt/a")));
    bool warning = false;
    Error error;
    EXPECT_TRUE(m_topic->documentDataIsValidHasWarning(&warning, &error));
    EXPECT_TRUE(warning);
    EXPECT_EQ(error.code(), 256);
    EXPECT_TRUE(error.localizedDescription().startsWith(QStringLiteral("Please check the automount entry 'nfs://file_server/export': ")))
        << error.localizedDescription().toStdString();

    // An invalid entry comes before any warning, also when it stands behind it.
    m_topic->mutableAutomounts().append(automount(QStringLiteral("server:/export"), QStringLiteral("relative")));
    warning = false;
    EXPECT_FALSE(m_topic->documentDataIsValidHasWarning(&warning, &error));
    EXPECT_FALSE(warning);
    EXPECT_EQ(error.code(), 258);
    EXPECT_TRUE(error.localizedDescription().startsWith(QStringLiteral("The automount entry 'nfs://server/export' is invalid: ")))
        << error.localizedDescription().toStdString();

    // The caller's out-arguments are optional.
    EXPECT_FALSE(m_topic->documentDataIsValidHasWarning(nullptr, nullptr));
}

TEST_F(NFSAutoMountsTopicTest, DocumentDataRoundTripsAndMergeSkipsKnownSpecifiers)
{
    m_topic->mutableAutomounts().append(automount(QStringLiteral("server:/a"), QStringLiteral("/mnt/a"), {QStringLiteral("ro")}));
    m_topic->mutableAutomounts().append(automount(QStringLiteral("server:/b"), QStringLiteral("/mnt/b"), {QStringLiteral("soft")}));
    // Set after the options, so that entry b carries net in addition to soft and the round trip
    // has to keep both.
    m_topic->automounts().at(1)->setIsNetAutoMount(true);
    QVariantList root = m_topic->rootObjectForDocumentAsPropertyList(true).toList();
    ASSERT_EQ(root.size(), 2);
    // Placed between the two real entries: the copy must skip it and go on to the second one
    // instead of stopping there, so index 1 of the copy is server:/b again.
    root.insert(1, QStringLiteral("not an automount"));

    auto copy = ConfigurationTopic::create<NFSAutoMountsTopic>();
    copy->setContentUsingRootObject(root, true);
    ASSERT_EQ(copy->automounts().size(), 2);
    EXPECT_EQ(copy->automounts().at(1)->optionList(), m_topic->automounts().at(1)->optionList());
    EXPECT_TRUE(copy->automounts().at(1)->isNetAutoMount());

    // The archive form holds the objects themselves.
    const QVariantList objects = m_topic->rootObjectForDocumentAsPropertyList(false).toList();
    copy->setContentUsingRootObject(objects, false);
    // The pointers are equal, so in this form both topics hold the same request objects, and a
    // change made through one would show in the other. The property list form above makes new
    // requests.
    EXPECT_EQ(copy->automounts().at(0), m_topic->automounts().at(0));

    // Three cases in one list: a known specifier with other contents, a new one, and a value that
    // is no automount. The first is skipped, so server:/a keeps /mnt/a and does not get
    // /elsewhere; the second is added at the end; the number is ignored.
    const QVariantList merged{automount(QStringLiteral("server:/a"), QStringLiteral("/elsewhere"), {QStringLiteral("rw")})->propertyList(),
                              automount(QStringLiteral("server:/c"), QStringLiteral("/mnt/c"))->propertyList(), 42};
    m_topic->mergeWithContentFromPropertyListRootObject(merged);
    EXPECT_EQ(specifiers(), (QStringList{QStringLiteral("server:/a"), QStringLiteral("server:/b"), QStringLiteral("server:/c")}));
    EXPECT_EQ(m_topic->automounts().at(0)->mountPoint(), QStringLiteral("/mnt/a"));
}

TEST_F(NFSAutoMountsTopicTest, AWriteIsAnnouncedAfterItsPause)
{
    QElapsedTimer clock;
    // Minus one means not yet announced. The value still stands right after the call, which shows
    // that the announcement does not come from within it but later, out of the event loop.
    qint64 announcedAfter = -1;
    const void *announcedObject = nullptr;
    // No object is given to filter by, so the block would hear announcements from other topics
    // too; that is why the sender is compared at the end.
    const auto token = NotificationCenter::defaultCenter().addObserver(NFSAutoMountsTopic::ConfigurationDidChangeNotification,
        nullptr, nullptr, [&](const Notification &notification) {
            announcedAfter = clock.elapsed();
            announcedObject = notification.object;
        });
    clock.start();
    EXPECT_TRUE(m_topic->makeLocalSystemReadConfigurationChanges());
    EXPECT_EQ(announcedAfter, -1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return announcedAfter >= 0; }, 10000));
    // The block refers to variables of this test, so it has to go before they do.
    NotificationCenter::defaultCenter().removeObserver(token);
    // Qt's timers may fire slightly before their time, hence the five milliseconds of tolerance.
    EXPECT_GE(announcedAfter, NFSAutoMountsTopic::NotificationDelayMs - 5);
    EXPECT_EQ(announcedObject, m_topic.get());
}

TEST_F(NFSAutoMountsTopicTest, FindMatchesSpecifierOrMountPointWhateverTheCase)
{
    const auto request = automount(QStringLiteral("FileServer:/Projects"), QStringLiteral("/Volumes/work"));
    EXPECT_TRUE(NFSAutoMountsTopic::isAutoMountMatchingSearchString(request.get(), QStringLiteral("fileserver")));
    EXPECT_TRUE(NFSAutoMountsTopic::isAutoMountMatchingSearchString(request.get(), QStringLiteral("WORK")));
    EXPECT_FALSE(NFSAutoMountsTopic::isAutoMountMatchingSearchString(request.get(), QStringLiteral("archive")));
    // An empty search text matches nothing, although every string contains it; a search without a
    // text would otherwise stop at each entry. A null request does not match either.
    EXPECT_FALSE(NFSAutoMountsTopic::isAutoMountMatchingSearchString(request.get(), QString()));
    EXPECT_FALSE(NFSAutoMountsTopic::isAutoMountMatchingSearchString(nullptr, QStringLiteral("work")));

    m_topic->mutableAutomounts().append(automount(QStringLiteral("a:/one"), QStringLiteral("/mnt/one")));
    m_topic->mutableAutomounts().append(request);
    m_topic->mutableAutomounts().append(automount(QStringLiteral("b:/two"), QStringLiteral("/mnt/two")));
    m_topic->automountsController()->setSelectedContentIndex(0);
    // The panel is one object for the whole process, so the search text is emptied at the end and
    // does not reach the tests that follow.
    QRVGenericFindPanel &panel = QRVGenericFindPanel::sharedGenericFindPanel();
    // The text matches /mnt/one and /mnt/two whatever the case, but not /Volumes/work between
    // them. From index 0 the next match is therefore index 2, and the previous one from there is
    // index 0 again.
    panel.setSearchString(QStringLiteral("/MNT/"));
    m_topic->performFindPanelAction(ConfigurationTopic::FindNext);
    EXPECT_EQ(m_topic->selectedAutoMount(), m_topic->automounts().at(2));
    m_topic->performFindPanelAction(ConfigurationTopic::FindPrevious);
    EXPECT_EQ(m_topic->selectedAutoMount(), m_topic->automounts().at(0));
    panel.setSearchString(QStringLiteral("work"));
    m_topic->performFindPanelAction(ConfigurationTopic::FindNext);
    EXPECT_EQ(m_topic->selectedAutoMount(), request);
    panel.setSearchString(QString());
}

// The hidden instance other topics' panels use.

TEST_F(NFSAutoMountsTopicTest, TheHiddenInstanceEditsItsOneRequestWithSheetsOnThePanel)
{
    auto request = std::make_shared<NFSAutoMountRequest>();
    // The manager is a topic with this one request in its table, already selected and without a
    // directory node. Nothing needs to be read or written: the controls change the caller's
    // request directly.
    auto manager = NFSAutoMountsTopic::mountsGUIManager(request);
    ASSERT_TRUE(manager);
    ASSERT_EQ(manager->automounts().size(), 1);
    EXPECT_EQ(manager->selectedAutoMount(), request);
    EXPECT_FALSE(manager->directoryNode());

    QWidget panel;
    panel.show();
    manager->redirectSheetsToWindow(&panel);
    EXPECT_EQ(manager->windowForSheets(), &panel);
    int closed = 0;
    // The call returns while the sheet is still open, so what has to happen afterwards is handed
    // over as a function. It runs once when the sheet closes.
    manager->openAdvancedOptions([&] { ++closed; });
    NFSMountOptionsSheet *sheet = manager->mountOptionsSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->parentWidget(), &panel);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->mountRequest(), request);

    auto *soft = qobject_cast<QCheckBox *>(sheet->controlForKey(QStringLiteral("isSoftMount")));
    ASSERT_TRUE(soft);
    // A new request is a soft mount from the start, so the click switches the option off. click()
    // takes the same way as a user's click and reaches the request, which setting a value on the
    // request would not test.
    ASSERT_TRUE(soft->isChecked());
    soft->click();
    EXPECT_FALSE(request->isSoftMount());
    // The sheet follows changes made elsewhere.
    request->setUsesACLs(true);
    EXPECT_TRUE(qobject_cast<QCheckBox *>(sheet->controlForKey(QStringLiteral("usesACLs")))->isChecked());

    // Kerberos names left unset read as empty texts once the sheet closed.
    sheet->closeButton()->click();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(request->valueForKey(QStringLiteral("kerberosRealm")), QVariant(QStringLiteral("")));
    EXPECT_EQ(request->valueForKey(QStringLiteral("kerberosNFSPrincipal")), QVariant(QStringLiteral("")));

    // Another request for the same panel.
    auto next = std::make_shared<NFSAutoMountRequest>();
    // The new request takes the place of the old one instead of joining it, and it is selected at
    // once, so one manager can serve a panel whose request changes.
    manager->setSingleAutoMount(next);
    EXPECT_EQ(manager->automounts().size(), 1);
    EXPECT_EQ(manager->selectedAutoMount(), next);
}

TEST_F(NFSAutoMountsTopicTest, TheOptionsSheetStoresMenuEntriesThroughTheTransformers)
{
    auto request = std::make_shared<NFSAutoMountRequest>();
    // A size between two menu entries: 5000 is more than 4096 and less than 8192, so the menu
    // shows 8 KB. The values are set before the sheet gets the request, so the menus have to find
    // their entries on their own.
    request->setReadSize(5000);
    request->setReadAheadCount(12);
    NFSMountOptionsSheet sheet;
    sheet.setMountRequest(request);
    auto *readSize = qobject_cast<QComboBox *>(sheet.controlForKey(QStringLiteral("readSize")));
    auto *readAhead = qobject_cast<QComboBox *>(sheet.controlForKey(QStringLiteral("readAheadCount")));
    ASSERT_TRUE(readSize && readAhead);
    // Between two entries the value shows on the larger one; the stored value stays until chosen.
    EXPECT_EQ(readSize->currentIndex(), 4);
    EXPECT_EQ(readSize->currentText(), QStringLiteral("8 KB"));
    EXPECT_EQ(readAhead->currentIndex(), 5);
    // Showing the nearest entry does not store it. Opening the sheet and closing it again must not
    // turn 5000 into 8192.
    EXPECT_EQ(request->readSize(), 5000u);

    // Seven entries after the 8 KB at index 4 comes 1048576, which is 8192 doubled seven times.
    // Choosing an entry stores the number it stands for, not its index.
    readSize->setCurrentIndex(11);
    EXPECT_EQ(request->readSize(), 1048576u);
    readAhead->setCurrentIndex(8);
    EXPECT_EQ(request->readAheadCount(), 128u);

    // A number field is enabled only while its check box says the value is given.
    auto *retries = sheet.controlForKey(QStringLiteral("maxNumberOfRetries"));
    EXPECT_FALSE(retries->isEnabled());
    // The check box's value is changed on the request and not on the sheet, so the field follows
    // the request whoever changes it.
    request->setSpecifiesMaxNumberOfRetries(true);
    EXPECT_TRUE(retries->isEnabled());

    // A Kerberos name that would split refuses the text and shows the stored one again.
    auto *realm = qobject_cast<QLineEdit *>(sheet.controlForKey(QStringLiteral("kerberosRealm")));
    realm->setText(QStringLiteral("EXAMPLE.COM"));
    emit realm->editingFinished();
    EXPECT_EQ(request->kerberosRealm(), QStringLiteral("EXAMPLE.COM"));
}

TEST_F(NFSAutoMountsTopicTest, PicturesOfTheTopicWithTwoEntriesAndOfTheOptionsSheet)
{
    // The profile gives the prefix of the data volume and the folder for net automounts, and is
    // written before the topic is made. The notice and the text of the net button checked below
    // are built from these two.
    ASSERT_TRUE(m_root.writeSystemRootProfile(QStringLiteral("/System/Volumes/Data"), QStringLiteral("/Network/Servers")));
    auto topic = ConfigurationTopic::create<NFSAutoMountsTopic>();
    auto first = automount(QStringLiteral("fileserver.example:/export/projects"), QStringLiteral("/System/Volumes/Data/Users/Shared/projects"),
                           {QStringLiteral("rw"), QStringLiteral("vers=3"), QStringLiteral("resvport"), QStringLiteral("soft")});
    // A net automount gets its place from the server folder, so it has no mount point of its own.
    auto second = automount(QStringLiteral("archive.example:/volumes/archive"), QString(), {QStringLiteral("ro"), QStringLiteral("net")});
    topic->setDirectorySession(QRVDirectorySession::sessionWithNodes({m_node}), NodeName);
    topic->mutableAutomounts().append(first);
    topic->mutableAutomounts().append(second);
    topic->automountsController()->setSelectedContentIndex(0);
    QWidget *view = topic->controlView();
    view->resize(760, 520);
    view->show();
    EXPECT_EQ(topic->mountPointField()->text(), first->mountPoint());
    // The notice is the mount point without the prefix of the data volume:
    // /System/Volumes/Data/Users/Shared/projects becomes /Users/Shared/projects.
    EXPECT_EQ(topic->firmLinkNoticeText(), QStringLiteral("This mount point will also appear at /Users/Shared/projects."));
    EXPECT_EQ(topic->netAutoMountButton()->text(), QStringLiteral("Create automatically in folder /Network/Servers"));
    EXPECT_EQ(topic->nfsProtocolPopUp()->currentIndex(), 2);
    // The picture goes into the build directory for a person to look at. The test checks that it
    // could be saved and does not compare it with an earlier one.
    EXPECT_TRUE(view->grab().save(QDir(QStringLiteral(TARNWICK_BINARY_DIR)).filePath(QStringLiteral("NFSAutoMountsTopic.png"))));

    QWidget window;
    window.resize(780, 560);
    window.show();
    topic->redirectSheetsToWindow(&window);
    topic->openAdvancedOptions();
    NFSMountOptionsSheet *sheet = topic->mountOptionsSheet();
    ASSERT_TRUE(sheet);
    sheet->pages()->setCurrentIndex(3);
    sheet->adjustSize();
    EXPECT_TRUE(sheet->grab().save(QDir(QStringLiteral(TARNWICK_BINARY_DIR)).filePath(QStringLiteral("NFSMountOptionsSheet.png"))));
    sheet->pages()->setCurrentIndex(1);
    EXPECT_TRUE(sheet->grab().save(QDir(QStringLiteral(TARNWICK_BINARY_DIR)).filePath(QStringLiteral("NFSMountOptionsSheetConnection.png"))));
    // The sheet is closed while the window it hangs on still exists; the window goes at the end of
    // this test.
    topic->closeOptionsSheet();
}

// Mount points and the trigger.

namespace {

// Answers the folder chooser with a path, and restores the file dialog afterwards.
class ChosenMountPoint
{
public:
    // The presenter keeps a pointer to this object in order to record its calls, so the object has
    // to stay where it is while the presenter is installed. The answer is given within the call,
    // so a test can check the result as soon as selectMountPoint() returns.
    explicit ChosenMountPoint(const QString &path)
    {
        QRVOpenPanel::setPresenter([path, this](QRVOpenPanel &panel, QWidget *window, std::function<void(int)> completion) {
            windows.append(window);
            prompts.append(panel.prompt);
            // The topic has to ask for one folder, with the possibility to make a new one; these
            // checks run each time a test chooses a mount point.
            EXPECT_TRUE(panel.canChooseDirectories);
            EXPECT_FALSE(panel.canChooseFiles);
            EXPECT_TRUE(panel.canCreateDirectories);
            EXPECT_FALSE(panel.allowsMultipleSelection);
            panel.setPaths({path});
            completion(QRVOpenPanel::OKButton);
        });
    }
    // The presenter points to this object and must not outlive it.
    ~ChosenMountPoint() { QRVOpenPanel::setPresenter({}); }
    QList<QWidget *> windows;
    QStringList prompts;
};

} // namespace

TEST_F(NFSAutoMountsTopicTest, AChosenMountPointMovesOntoTheDataVolumeWhereTheRootHasOne)
{
    ASSERT_TRUE(m_root.writeSystemRootProfile(QStringLiteral("/System/Volumes/Data"), QString()));
    auto topic = ConfigurationTopic::create<NFSAutoMountsTopic>();
    QWidget window;
    topic->redirectSheetsToWindow(&window);
    auto request = automount(QStringLiteral("server:/a"), QStringLiteral("/mnt/a"));
    topic->setSingleAutoMount(request);
    {
        const ChosenMountPoint chooser(QStringLiteral("/Users/x/mnt"));
        topic->selectMountPoint();
        EXPECT_EQ(chooser.windows, QList<QWidget *>{&window});
        EXPECT_EQ(chooser.prompts, QStringList{QStringLiteral("Select")});
    }
    // The chosen path is put behind the prefix: /System/Volumes/Data and /Users/x/mnt give the
    // stored path. The notice takes the prefix off again and so names the path the user chose.
    EXPECT_EQ(request->mountPoint(), QStringLiteral("/System/Volumes/Data/Users/x/mnt"));
    EXPECT_EQ(topic->mountPointField()->text(), request->mountPoint());
    EXPECT_EQ(topic->firmLinkNoticeText(), QStringLiteral("This mount point will also appear at /Users/x/mnt."));
    // Nothing is at the chosen place, so nothing is said about it.
    EXPECT_TRUE(m_alerts.shown.isEmpty());

    // Nothing is left of this path once the prefix is taken off, so there is no second place to
    // name. editingFinished() is not emitted here: the notice follows the text of the field.
    topic->mountPointField()->setText(QStringLiteral("/System/Volumes/Data/"));
    EXPECT_EQ(topic->firmLinkNoticeText(), QString());

    // Without a prefix the path stays as chosen and no notice is shown.
    ASSERT_TRUE(m_root.writeSystemRootProfile(QString(), QString()));
    const ChosenMountPoint chooser(QStringLiteral("/Users/x/mnt"));
    topic->selectMountPoint();
    EXPECT_EQ(request->mountPoint(), QStringLiteral("/Users/x/mnt"));
    EXPECT_EQ(topic->firmLinkNoticeText(), QString());
}

TEST_F(NFSAutoMountsTopicTest, AMountPointThatWouldHideSomethingIsSaidSo)
{
    ASSERT_TRUE(m_root.makeFolder(QStringLiteral("/mnt/empty")));
    // The folder holds nothing but a hidden file, and that counts as content, since mounting over
    // the folder would hide it too.
    ASSERT_TRUE(m_root.writeFile(QStringLiteral("/mnt/full/.hidden"), "x"));
    ASSERT_TRUE(m_root.writeFile(QStringLiteral("/mnt/file"), "x"));
    QRVAlert alert;
    // An empty path, a place where nothing exists and an empty folder lose nothing through a
    // mount, so there is nothing to say.
    EXPECT_FALSE(NFSAutoMountsTopic::isUserChosenFileSystemObjectAtPath(QString(), &alert));
    EXPECT_FALSE(NFSAutoMountsTopic::isUserChosenFileSystemObjectAtPath(QStringLiteral("/mnt/missing"), &alert));
    EXPECT_FALSE(NFSAutoMountsTopic::isUserChosenFileSystemObjectAtPath(QStringLiteral("/mnt/empty"), &alert));
    EXPECT_TRUE(NFSAutoMountsTopic::isUserChosenFileSystemObjectAtPath(QStringLiteral("/mnt/full"), &alert));
    EXPECT_EQ(alert.messageText, QStringLiteral("The folder you have chosen as mount point is not empty."));
    // The text names the path as the user knows it, /mnt/full, and not its real place below the
    // temporary root.
    EXPECT_TRUE(alert.informativeText.startsWith(QStringLiteral("The objects in the folder '/mnt/full' will become invisible")));
    EXPECT_EQ(alert.buttons, QStringList{QStringLiteral("OK")});
    EXPECT_TRUE(NFSAutoMountsTopic::isUserChosenFileSystemObjectAtPath(QStringLiteral("/mnt/file"), &alert));
    EXPECT_EQ(alert.messageText, QStringLiteral("There is another object at the mount point you have chosen."));
    EXPECT_TRUE(alert.informativeText.startsWith(QStringLiteral("The object at the location '/mnt/file' will become invisible")));
    // The alert is optional; a caller that wants no text gets the same answer.
    EXPECT_TRUE(NFSAutoMountsTopic::isUserChosenFileSystemObjectAtPath(QStringLiteral("/mnt/file"), nullptr));

    // Choosing such a place shows the alert as a sheet of the topic's window.
    auto topic = ConfigurationTopic::create<NFSAutoMountsTopic>();
    QWidget window;
    topic->redirectSheetsToWindow(&window);
    topic->setSingleAutoMount(automount(QStringLiteral("server:/a"), QStringLiteral("/mnt/a")));
    const ChosenMountPoint chooser(QStringLiteral("/mnt/full"));
    topic->selectMountPoint();
    ASSERT_EQ(m_alerts.shown.size(), 1);
    EXPECT_EQ(m_alerts.shown.first().messageText, QStringLiteral("The folder you have chosen as mount point is not empty."));
    EXPECT_EQ(m_alerts.windows.first(), &window);
}

TEST_F(NFSAutoMountsTopicTest, TheTriggerWalksToTheMountPointAndOpensItOrItsParent)
{
    ASSERT_TRUE(m_root.makeFolder(QStringLiteral("/Network/Servers/fileserver/export")));
    QList<QUrl> opened;
    bool opens = true;
    // Nothing is opened for real, also after the test.
    struct OpenerReset
    {
        // The opener refers to the two variables above. This object is declared after them and so
        // destroyed before them, also when an ASSERT ends the test early; the opener it leaves
        // behind refers to nothing and opens nothing.
        ~OpenerReset() { QRVApplicationDelegate::setURLOpener([](const QUrl &) { return false; }); }
    } reset;
    QRVApplicationDelegate::setURLOpener([&](const QUrl &url) {
        opened.append(url);
        return opens;
    });
    // The topic works with paths as seen from the system root, while the opener gets the real
    // place, so the expected addresses are built below the temporary root.
    const auto location = [this](const char *path) { return QUrl::fromLocalFile(m_root.path(QString::fromUtf8(path))); };

    EXPECT_TRUE(NFSAutoMountsTopic::traverseFileSystemHierarchyAndOpenFolderContainingPath(QStringLiteral("/Network/Servers/fileserver/export")));
    EXPECT_EQ(opened, QList<QUrl>{location("/Network/Servers/fileserver/export")});
    opened.clear();
    // With an opener that refuses, the folder is tried first and then its parent. Both are
    // refused, so the result is false and the list holds the two attempts in that order.
    opens = false;
    EXPECT_FALSE(NFSAutoMountsTopic::traverseFileSystemHierarchyAndOpenFolderContainingPath(QStringLiteral("/Network/Servers/fileserver/export")));
    EXPECT_EQ(opened, (QList<QUrl>{location("/Network/Servers/fileserver/export"), location("/Network/Servers/fileserver")}));
    opened.clear();
    opens = true;
    // The walk fails at a folder that does not exist, and nothing is opened then, not even
    // /Network/Servers, which does exist. A relative and an empty path are turned down in the same
    // way.
    EXPECT_FALSE(NFSAutoMountsTopic::traverseFileSystemHierarchyAndOpenFolderContainingPath(QStringLiteral("/Network/Servers/other/export")));
    EXPECT_FALSE(NFSAutoMountsTopic::traverseFileSystemHierarchyAndOpenFolderContainingPath(QStringLiteral("Network/Servers")));
    EXPECT_FALSE(NFSAutoMountsTopic::traverseFileSystemHierarchyAndOpenFolderContainingPath(QString()));
    EXPECT_TRUE(opened.isEmpty());

    // A net automount is reached below the root's server folder; one that cannot be reached says so.
    ASSERT_TRUE(m_root.writeSystemRootProfile(QString(), QStringLiteral("/Network/Servers")));
    auto topic = ConfigurationTopic::create<NFSAutoMountsTopic>();
    QWidget window;
    topic->redirectSheetsToWindow(&window);
    auto request = automount(QStringLiteral("fileserver:/export"), QString());
    // The request has no mount point, so the place is made from the server folder, the host and
    // the share: /Network/Servers, fileserver and /export give /Network/Servers/fileserver/export.
    request->setIsNetAutoMount(true);
    topic->setSingleAutoMount(request);
    topic->triggerSelectedMounts();
    EXPECT_EQ(opened, QList<QUrl>{location("/Network/Servers/fileserver/export")});
    EXPECT_TRUE(m_alerts.shown.isEmpty());

    // No folder exists for this host, so the walk fails and the alert names the path that was
    // expected, again without the temporary root.
    request->setMountSpecifier(QStringLiteral("elsewhere:/export"));
    topic->triggerSelectedMounts();
    ASSERT_EQ(m_alerts.shown.size(), 1);
    EXPECT_EQ(m_alerts.shown.first().messageText, QStringLiteral("The automount could not be triggered or found."));
    EXPECT_EQ(m_alerts.shown.first().informativeText,
              QStringLiteral("Tarnwick expected the automount trigger at the folder '/Network/Servers/elsewhere/export', but it "
                             "was not possible to access that location successfully."));
    EXPECT_EQ(m_alerts.windows.first(), &window);
}

TEST_F(NFSAutoMountsTopicTest, TheServerChooserIsASheetOnThePanelAndItsOKStoresTheServer)
{
    auto topic = ConfigurationTopic::create<NFSAutoMountsTopic>();
    QWidget window;
    window.show();
    topic->redirectSheetsToWindow(&window);
    auto request = automount(QStringLiteral("oldserver:/export/home"), QStringLiteral("/Volumes/home"));
    topic->setSingleAutoMount(request);

    topic->selectNFSServer();
    // A QPointer becomes null when its object is deleted, which the last check relies on; a plain
    // pointer would go on pointing at the deleted panel.
    QPointer<NFSServiceBrowsePanel> panel = topic->serviceBrowsePanel();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->browsePanel()->parentWidget(), &window);
    // The chooser starts with the host of the present specifier, the part before the colon.
    EXPECT_EQ(panel->selectedHostSpecifier(), QStringLiteral("oldserver"));
    // Closing with 0 leaves the request as it was, closing with 1 stores the chosen host. In that
    // case the host alone is replaced and the share /export/home stays.
    panel->closeModalPanel(0);
    EXPECT_EQ(request->mountSpecifier(), QStringLiteral("oldserver:/export/home"));

    topic->selectNFSServer();
    panel = topic->serviceBrowsePanel();
    ASSERT_TRUE(panel);
    panel->setSelectedHostSpecifier(QStringLiteral("fileserver.example"));
    panel->closeModalPanel(1);
    EXPECT_EQ(request->mountSpecifier(), QStringLiteral("fileserver.example:/export/home"));
    EXPECT_EQ(topic->serverField()->text(), QStringLiteral("fileserver.example"));
    // The chooser is made for one use.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(panel);
}
