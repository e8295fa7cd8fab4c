/*
 * Drives NFSConfigDocument in its three modes, local computer, remote server and file, and checks
 * which topics appear, what they load, and what saving, exporting, reverting, closing and
 * restoring do. Online documents come from openLocal and openRemote; file documents come from
 * dictionaries that a test first serialises with NFSConfigDocumentData and then opens by path. The
 * checks go through fixture topics, which count their reads and record the content handed to them.
 * Answers to alerts and save panels are queued in m_alerts and m_panels before the call that asks.
 * The last test uses no fixture, so it sets up the shared controller and closes its documents
 * itself.
 */
#include "DocumentTestEnvironment.h"

#include "documents/NFSConfigDocumentData.h"
#include "model/QRVTarnwickError.h"
#include "platform/PropertyList.h"
#include "support/CapturingLogSink.h"

#include <QFile>
#include <QTreeView>

namespace {

// The order counts: one test compares this list with the window's connected node names, and
// another takes at(1) as the node of the second Automounts row.
const QStringList TwoNodes = {QStringLiteral("/Local/Default"), QStringLiteral("/LDAPv3/ldap.example.com")};

class NFSConfigDocumentTest : public ConfigurationDocumentTest
{
protected:
    // The error of the serialisation is dropped, so a type that dataOfType refuses would leave an
    // empty file behind. The QFile closes when the function returns, which flushes the data before
    // the caller opens the path.
    QString writeFile(const QString &name, const QVariantMap &dictionary, const QString &type)
    {
        const QString path = filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(NFSConfigDocumentData::dataOfType(dictionary, type, nullptr));
        return path;
    }

    // qobject_cast turns both a failed open and a document of another class into null, so callers
    // check the result before using it. No type is passed along; the format has to be told from
    // the file.
    NFSConfigDocument *openFile(const QString &path, Error *error = nullptr)
    {
        return qobject_cast<NFSConfigDocument *>(documents().openDocumentWithContentsOfURL(path, false, error));
    }
};

TEST_F(NFSConfigDocumentTest, OutlineShowsTheTopicsOfEachMode)
{
    struct Case
    {
        const char *name;
        // 0 opens the local computer; any other value takes the remote branch in the loop below.
        qint64 mode;
        QStringList nodes;
        // One string per header: its title, a colon, then the titles of its children joined by
        // commas. A header without children still gives "NFS Client: ".
        QStringList outline;
    };
    // Two things vary here. The number of Automounts titles equals the number of nodes, so an
    // empty list removes them, and remote mode keeps just Automounts and Live Exports, dropping
    // settings, statistics and share definitions.
    const QList<Case> cases = {
        {"local computer with two directory nodes", 0, TwoNodes,
         {"NFS Client: Automounts, Automounts, Active Mounts, Client Settings, Client Statistics",
          "NFS Server: Share Definitions, Live Exports, Server Settings, Server Statistics"}},
        {"local computer without a directory layer", 0, {},
         {"NFS Client: Active Mounts, Client Settings, Client Statistics",
          "NFS Server: Share Definitions, Live Exports, Server Settings, Server Statistics"}},
        {"remote server with two directory nodes", 1, TwoNodes,
         {"NFS Client: Automounts, Automounts", "NFS Server: Live Exports"}},
        {"remote server whose session lists no nodes", 1, {}, {"NFS Client: ", "NFS Server: Live Exports"}},
    };
    for (const Case &testCase : cases) {
        const QStringList nodes = testCase.nodes;
        // Set before opening, because the Automounts topics are expected to exist, and to have
        // read their nodes, as soon as the document is open.
        setDirectoryNodeNames(nodes);
        NFSConfigDocument *document =
            testCase.mode == 0 ? openLocal() : openRemote(QStringLiteral("ldap.example.com"));
        ASSERT_TRUE(document) << testCase.name;
        EXPECT_EQ(outline(document), testCase.outline) << testCase.name;
        // Looks each topic up by title and node together, since the title "Automounts" alone fits
        // both rows. Cases without nodes skip this loop.
        for (const QString &node : nodes) {
            FixtureTopic *automounts = topicNamed(document, QStringLiteral("Automounts"), node);
            ASSERT_TRUE(automounts) << testCase.name << " " << node.toStdString();
            EXPECT_EQ(automounts->reads, 1) << testCase.name << ": per-node topics read their node at once";
        }
        EXPECT_EQ(window(document)->connectedDirectoryNodeNames(), nodes) << testCase.name;
        // Remote documents have no Share Definitions and no Server Statistics, so a null lookup is
        // a valid result here and merely skips the check.
        if (FixtureTopic *shares = topicNamed(document, QStringLiteral("Share Definitions"))) {
            EXPECT_EQ(shares->reads, 1) << testCase.name << ": online topics with document data read at once";
        }
        if (FixtureTopic *statistics = topicNamed(document, QStringLiteral("Server Statistics"))) {
            EXPECT_EQ(statistics->reads, 0) << testCase.name << ": topics without document data read themselves";
        }
        auto *view = window(document)->window()->findChild<QTreeView *>(QStringLiteral("configNodeOutlineView"));
        // Rows 0 and 1 are the top-level headers, NFS Client and NFS Server. An empty header is
        // passed over, as in the last case, where the client header has no rows to expand.
        for (int row = 0; row < 2; ++row) {
            const QModelIndex header = view->model()->index(row, 0);
            if (view->model()->rowCount(header) > 0) {
                EXPECT_TRUE(view->isExpanded(header)) << testCase.name << ": both headers are expanded";
            }
        }
        document->close();
    }
}

// The file holds nothing but Exports, so one topic receives data and the others show what happens
// to keys that are absent.
TEST_F(NFSConfigDocumentTest, FileDocumentsShowTheirFileAndNeverReadTheSystem)
{
    const QString path = writeFile(QStringLiteral("shares.nfsconfigxml"),
                                   {{QStringLiteral("Exports"), QVariantList{QStringLiteral("/Users")}}},
                                   NFSConfigDocumentData::PropertyListType);
    NFSConfigDocument *document = openFile(path);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->configurationMode(), NFSConfigDocument::FileMode);
    // File mode has a single Automounts topic, not one per node, and leaves out the topics about
    // live state: mounts, live exports and statistics.
    EXPECT_EQ(outline(document), (QStringList{"NFS Client: Automounts, Client Settings",
                                              "NFS Server: Share Definitions, Server Settings"}));
    for (ConfigurationTopic *topic : window(document)->configurationTopics())
        EXPECT_EQ(static_cast<FixtureTopic *>(topic)->reads, 0) << "a file document reads no configuration store";
    EXPECT_EQ(topicNamed(document, QStringLiteral("Share Definitions"))->content, QVariantList{QStringLiteral("/Users")});
    // Topics whose data the file lacks are emptied, so that nothing but the file shows.
    FixtureTopic *settings = topicNamed(document, QStringLiteral("Server Settings"));
    // A size of 1 with an invalid QVariant means the topic was explicitly handed "no content"
    // once. A topic that was merely passed over would have recorded nothing.
    ASSERT_EQ(settings->contentSettings.size(), 1);
    EXPECT_FALSE(settings->contentSettings.first().isValid());
    EXPECT_EQ(document->displayName(), QStringLiteral("shares.nfsconfigxml"));
    // Loading sets content on the topics, and that must not count as an edit.
    EXPECT_FALSE(document->isDocumentEdited());
}

// Three per-node lists are merged into the one Automounts topic of a file document. Saving does
// not split them again: the merged list goes back under the single key "file".
TEST_F(NFSConfigDocumentTest, AutomountEntriesOfAllNodesLoadInNodeNameOrderAndSaveUnderFile)
{
    for (const QString &type : {NFSConfigDocumentData::PropertyListType, NFSConfigDocumentData::ArchiveType}) {
        // QVariantMap keeps its keys sorted, whatever the order written here: "/Active
        // Directory/ad", then "/LDAPv3/ldap.example.com", then "/Local/Default", because "D" sorts
        // before "o". The merged list is therefore ad, ldap, local-a, local-b.
        const QVariantMap byNode = {{QStringLiteral("/Local/Default"), QVariantList{QStringLiteral("local-a"), QStringLiteral("local-b")}},
                                    {QStringLiteral("/LDAPv3/ldap.example.com"), QVariantList{QStringLiteral("ldap")}},
                                    {QStringLiteral("/Active Directory/ad"), QVariantList{QStringLiteral("ad")}}};
        const QVariantMap server = {{QStringLiteral("nfs.server.async"), true}};
        // The extension has to go with the type, since openFile hands over nothing but the path.
        const QString extension = type == NFSConfigDocumentData::ArchiveType ? QStringLiteral("nfsconfig") : QStringLiteral("nfsconfigxml");
        const QString path = writeFile(QStringLiteral("nodes.") + extension,
                                       {{QStringLiteral("AutoMountEntries"), byNode}, {QStringLiteral("ServerConfiguration"), server}},
                                       type);
        NFSConfigDocument *document = openFile(path);
        ASSERT_TRUE(document) << type.toStdString();
        FixtureTopic *automounts = topicNamed(document, QStringLiteral("Automounts"));
        EXPECT_EQ(automounts->content, (QVariantList{QStringLiteral("ad"), QStringLiteral("ldap"), QStringLiteral("local-a"),
                                                     QStringLiteral("local-b")}))
            << type.toStdString() << ": entries follow the ascending order of the node names";
        // The topic is told which format its content came from: true for the property list pass,
        // false for the archive pass.
        EXPECT_EQ(automounts->lastContentWasPropertyList, type == NFSConfigDocumentData::PropertyListType);

        // No panel answer is queued, because a document loaded from a file saves to its own path.
        // Reading it back with the same format flag below shows that the type was kept as well.
        document->saveDocument();
        Error error;
        QFile saved(path);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        const auto reread = NFSConfigDocumentData::readConfigurationAsPropertyList(
            type == NFSConfigDocumentData::PropertyListType, saved.readAll(), &error);
        ASSERT_TRUE(reread) << error.localizedRecoverySuggestion().toStdString();
        // The node names are gone after the round trip; what was spread over three keys is now one
        // list of four entries.
        EXPECT_EQ(reread->value(QStringLiteral("AutoMountEntries")),
                  (QVariantMap{{QStringLiteral("file"), automounts->content}}));
        EXPECT_TRUE(PropertyList::valuesEqual(reread->value(QStringLiteral("ServerConfiguration")), server));
        document->close();
    }
}

// Of the three keys, "Bogus" has no topic and "AutoMountEntries" is a flat list where a map from
// node name to entries is expected. Each is logged, while opening succeeds and Exports still
// reaches its topic.
TEST_F(NFSConfigDocumentTest, DataWithoutAFittingTopicIsLoggedAndTheRestLoaded)
{
    // Must exist before the file is opened, because the messages are written during loading.
    CapturingLogSink log;
    const QString path = writeFile(QStringLiteral("odd.nfsconfigxml"),
                                   {{QStringLiteral("Bogus"), 1},
                                    {QStringLiteral("AutoMountEntries"), QVariantList{QStringLiteral("flat")}},
                                    {QStringLiteral("Exports"), QVariantList{QStringLiteral("/Users")}}},
                                   NFSConfigDocumentData::PropertyListType);
    NFSConfigDocument *document = openFile(path);
    ASSERT_TRUE(document);
    EXPECT_TRUE(log.contains(LogLevel::Error,
                             "NFSConfigDocument: internal error: there is no configuration topic to handle data with key 'Bogus'."));
    EXPECT_TRUE(log.contains(LogLevel::Error,
                             "NFSConfigDocument: internal error: found data with key 'AutoMountEntries' which suggests "
                             "instances per directory node, but found contents of class NSArray."));
    EXPECT_EQ(topicNamed(document, QStringLiteral("Share Definitions"))->content, QVariantList{QStringLiteral("/Users")});
}

TEST_F(NFSConfigDocumentTest, FilesThatCannotBeLoadedGiveTheirErrors)
{
    const QString garbage = filePath(QStringLiteral("garbage.nfsconfig"));
    QFile file(garbage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The text starts with the signature of a binary property list but nothing valid follows, so
    // looking at the signature alone would not reject it.
    file.write("bplist00 but not really");
    // Closed by hand so that the bytes are on disk before openFile reads the same path.
    file.close();
    Error error;
    EXPECT_FALSE(openFile(garbage, &error));
    EXPECT_EQ(error.code(), 106);
    EXPECT_TRUE(documents().documents().empty()) << "a file that cannot be read opens no document";

    NFSConfigDocument *local = openLocal();
    // The same Error object serves the three failing calls, so each code check also shows that the
    // call replaced what the one before had left: 106, then 101, then 102.
    EXPECT_FALSE(local->readFromData(QByteArray(), NFSConfigDocumentData::PropertyListType, &error));
    EXPECT_EQ(error.domain(), QRVTarnwickError::Domain);
    EXPECT_EQ(error.code(), 101);
    EXPECT_TRUE(error.localizedRecoverySuggestion().isEmpty());

    // An unknown type is reported through empty data together with the error code; there is no
    // separate success flag.
    EXPECT_TRUE(local->dataOfType(QStringLiteral("com.example.other"), &error).isEmpty());
    EXPECT_EQ(error.code(), 102);
}

// Saving an online document does not write to the system. It asks for a place and writes a copy
// there, and the document stays what it was.
TEST_F(NFSConfigDocumentTest, SavingAnOnlineDocumentExportsACopy)
{
    NFSConfigDocument *document = openLocal();
    FixtureTopic *shares = topicNamed(document, QStringLiteral("Share Definitions"));
    shares->edit(QVariantList{QStringLiteral("/Users")});
    ASSERT_TRUE(document->isDocumentEdited());
    const QString path = filePath(QStringLiteral("export.nfsconfigxml"));
    // Queued before saveDocument, which opens the panel and takes its answer from this list.
    m_panels.answers = {DocumentSavePanel::Result{path, NFSConfigDocumentData::PropertyListType}};

    document->saveDocument();

    ASSERT_EQ(m_panels.requests.size(), 1);
    EXPECT_EQ(m_panels.requests.first().prompt, QStringLiteral("Export"));
    EXPECT_EQ(m_panels.requests.first().nameFieldLabel, QStringLiteral("Export as:"));
    QFile exported(path);
    ASSERT_TRUE(exported.open(QIODevice::ReadOnly));
    const auto contents = NFSConfigDocumentData::readConfigurationAsPropertyList(true, exported.readAll(), nullptr);
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->value(QStringLiteral("Exports")), QVariantList{QStringLiteral("/Users")});
    // Mode, URL and edited state together show that the export did not turn the online document
    // into a file document or mark its edits as saved.
    EXPECT_EQ(document->configurationMode(), NFSConfigDocument::LocalMode);
    EXPECT_TRUE(document->fileURL().isEmpty());
    EXPECT_TRUE(document->isDocumentEdited()) << "an export applies nothing";
}

TEST_F(NFSConfigDocumentTest, ClosingAnEditedOnlineDocumentCanSaveItsEditsToAFile)
{
    NFSConfigDocument *document = openLocal();
    topicNamed(document, QStringLiteral("Share Definitions"))->edit(QVariantList{QStringLiteral("/Users")});
    QPointer<NFSConfigDocument> alive = document;
    const QString path = filePath(QStringLiteral("before-closing.nfsconfigxml"));
    // Two questions follow each other: the alert's first button chooses saving, then the panel
    // gives the path. Both answers must be waiting before performClose runs.
    m_alerts.answers = {QRVAlert::FirstButtonReturn};
    m_panels.answers = {DocumentSavePanel::Result{path, NFSConfigDocumentData::PropertyListType}};
    EXPECT_TRUE(document->performClose());
    EXPECT_TRUE(QFile::exists(path));
    // A closed document must also leave the list of online documents, or later lookups by host
    // would still find it.
    EXPECT_TRUE(NFSConfigDocument::availableOnlineDocuments().isEmpty());
}

TEST_F(NFSConfigDocumentTest, RevertOfAnOnlineDocumentRereadsTheEditedTopics)
{
    NFSConfigDocument *document = openLocal();
    FixtureTopic *shares = topicNamed(document, QStringLiteral("Share Definitions"));
    FixtureTopic *client = topicNamed(document, QStringLiteral("Client Settings"));
    // Changed after openLocal has already read the topic, so "/Users" can reach the content only
    // through a new read. The edit to "/Volumes" makes a kept edit distinguishable from a reread.
    shares->storeContent = QVariantList{QStringLiteral("/Users")};
    shares->edit(QVariantList{QStringLiteral("/Volumes")});
    // Taken after opening, so that only a read caused by the revert could change the count.
    const int clientReads = client->reads;

    document->revertDocumentToSaved();

    EXPECT_EQ(shares->content, QVariantList{QStringLiteral("/Users")});
    EXPECT_EQ(client->reads, clientReads) << "unedited topics are left alone";
    EXPECT_FALSE(document->isDocumentEdited());
}

TEST_F(NFSConfigDocumentTest, DisplayNamesAndOnlineLookups)
{
    NFSConfigDocument *local = openLocal();
    NFSConfigDocument *remote = openRemote(QStringLiteral("ldap.example.com"));
    const QString path = filePath(QStringLiteral("a.nfsconfigxml"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // An empty dictionary is enough for a file that opens; this test needs the document's
    // identity, not its content.
    file.write(NFSConfigDocumentData::dataOfType({}, NFSConfigDocumentData::PropertyListType, nullptr));
    file.close();
    NFSConfigDocument *fromFile = openFile(path);
    ASSERT_TRUE(fromFile);

    EXPECT_EQ(local->displayName(), QStringLiteral("Local Computer (%1)").arg(local->hostSpecifier()));
    EXPECT_FALSE(local->hostSpecifier().isEmpty());
    EXPECT_EQ(remote->displayName(), QStringLiteral("Remote Computer (ldap.example.com)"));
    EXPECT_EQ(fromFile->hostSpecifier(), QString());
    // The file document is missing from this list, which holds online documents in the order
    // local, remote.
    EXPECT_EQ(NFSConfigDocument::availableOnlineDocuments(), (QList<NFSConfigDocument *>{local, remote}));
    EXPECT_EQ(NFSConfigDocument::onlineDocumentConfiguringHostSpecifiedBy(QStringLiteral("ldap.example.com")), remote);
    // The file document's host specifier is empty too, so a plain comparison over all open
    // documents would wrongly match it here.
    EXPECT_EQ(NFSConfigDocument::onlineDocumentConfiguringHostSpecifiedBy(QString()), nullptr);
    EXPECT_EQ(NFSConfigDocument::onlineDocumentConfiguringHostSpecifiedBy(QStringLiteral("other.example.com")), nullptr);
}

TEST_F(NFSConfigDocumentTest, RestoredRemoteDocumentsComeBackAsTheLocalComputer)
{
    setDirectoryNodeNames(TwoNodes);
    NFSConfigDocument *remote = openRemote(QStringLiteral("ldap.example.com"));
    // Header 0 is NFS Client and child 1 its second Automounts topic, the one for the second name
    // in TwoNodes.
    window(remote)->selectIndexPath({0, 1});
    const QVariantMap state = remote->encodeRestorableState();
    EXPECT_EQ(state.value(QStringLiteral("ConfigurationMode")).toLongLong(), 1);
    EXPECT_EQ(state.value(QStringLiteral("SelectedTopicPath")), (QVariantList{0, 1}));

    NFSConfigDocument *restored = openLocal();
    // The state says mode 1, yet the document stays local; just the selection is taken over. The
    // path {0, 1} still fits because the Automounts rows come first under NFS Client in both
    // modes.
    restored->restoreState(state);
    EXPECT_EQ(restored->configurationMode(), NFSConfigDocument::LocalMode);
    EXPECT_EQ(restored->hostSpecifier(), openLocal()->hostSpecifier());
    EXPECT_EQ(window(restored)->selectionIndexPath(), (QList<int>{0, 1}));
    EXPECT_EQ(window(restored)->visibleTopic(), topicNamed(restored, QStringLiteral("Automounts"), TwoNodes.at(1)));
    EXPECT_FALSE(restored->isDocumentEdited());
}

// Runs in a process of its own under ctest, where only the topic classes the library itself
// registers exist: every other class of the list is logged and left out.
TEST(NFSConfigDocumentClassListTest, ClassesThatAreNotBuiltAreLoggedAndSkipped)
{
    // Without the fixture, the alert presenter and the document factory have to be installed here,
    // before the first document opens.
    ScriptedAlertPresenter::install();
    DocumentController::sharedDocumentController().setDocumentFactory([] { return std::make_unique<NFSConfigDocument>(); });
    CapturingLogSink log;
    auto *document = qobject_cast<NFSConfigDocument *>(
        DocumentController::sharedDocumentController().openUntitledDocumentAndDisplay(false, nullptr));
    ASSERT_TRUE(document);
    int missing = 0;
    for (const QString &className : NFSConfigDocument::configurationTopicClassNames()) {
        // The registry is the reference: a class it knows is skipped, while for an unknown one
        // there must be a log line and no topic in the window.
        if (ConfigurationTopicRegistry::topicClassNamed(className))
            continue;
        ++missing;
        EXPECT_TRUE(log.contains(LogLevel::Error, QStringLiteral("NFSConfigDocument: class %1 is not implemented.").arg(className)));
        EXPECT_FALSE(document->mainWindowController()->firstTopicForClass(className));
    }
    // GTEST_SKIP returns from the test at once, so the shared controller's documents are closed
    // before it.
    DocumentController::sharedDocumentController().closeAllDocuments();
    if (missing == 0)
        GTEST_SKIP() << "every topic class is built";
}

} // namespace
