// The automounts topic against a real slapd in a private network: what it writes comes back with
// the option words in their order, a database that refuses writes leaves its record as it was,
// and the whole Apply cycle of a remote document's window, from the New Automount command through
// the administrator's credentials to the announcement, ends with the record on the server.
#include "DocumentTestEnvironment.h"

#include "documents/ConfigurationTopicRegistry.h"
#include "documents/NFSAutoMountsTopic.h"
#include "documents/QRVArrayController.h"
#include "documents/QRVOpenDirectoryAuthenticator.h"
#include "foundation/QRVDirectorySearchPolicy.h"
#include "foundation/QRVDirectorySession.h"
#include "foundation/QRVLDAPDirectoryNode.h"
#include "platform/NotificationCenter.h"
#include "platform/PropertyList.h"

#include "support/DirectoryRecords.h"
#include "support/SharedSlapdServer.h"
#include "support/TemporarySystemRoot.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>

namespace {

const QString NodeName = QStringLiteral("/LDAPv3/127.0.0.1");

// One slapd for the suite, in a private network that every test enters.
class NFSAutoMountsTopicSlapdTest : public ConfigurationDocumentTest
{
protected:
    // The server is shared by the suite, so records a test writes are still there when the next
    // one starts. The tests that write to the writable base therefore empty it when they begin and
    // again when they end.
    static void SetUpTestSuite() { SharedSlapdServer::start(); }
    static void TearDownTestSuite() { SharedSlapdServer::stop(); }
    // A skip or a failed ASSERT here returns from SetUp() alone; googletest then leaves the test
    // body out but still runs TearDown().
    void SetUp() override
    {
        ConfigurationDocumentTest::SetUp();
        if (!SharedSlapdServer::hasNetwork())
            GTEST_SKIP() << "no private network";
        QString whyNot;
        ASSERT_TRUE(SharedSlapdServer::enter(&whyNot)) << qPrintable(whyNot);
        // The keychain is not asked here: no Secret Service runs for these tests.
        QSettings().remove(QRVOpenDirectoryAuthenticator::UsesKeychainDefaultsKey);
    }
    void TearDown() override
    {
        // This also runs after a skipped or failed SetUp(), so leave() is called even where
        // enter() was not reached or gave false. The server leaves before the base fixture is
        // taken down, the reverse of the order in SetUp().
        SharedSlapdServer::leave();
        ConfigurationDocumentTest::TearDown();
    }

    // Opens a new node on the shared server with each call, so a test can look at the server
    // through a node that took no part in the write. readOnly is a declaration on the client's
    // side; the server's own refusal is tested by opening the read-only base without it.
    static std::shared_ptr<QRVDirectoryNode> openNode(const QString &base, bool readOnly = false)
    {
        QRVLDAPServerConfiguration configuration = QRVLDAPServerConfiguration::forHost(SharedSlapdServer::server().uri());
        configuration.searchBase = base;
        configuration.readOnly = readOnly;
        configuration.timeLimitSeconds = 5;
        Error error;
        auto node = QRVLDAPDirectoryNode::open(NodeName, configuration, &error);
        // googletest allows the ASSERT macros just in functions that return void, so a failed open
        // is recorded here and the null node goes back to the caller.
        EXPECT_TRUE(node) << qPrintable(error.description());
        return node;
    }

    // A topic on the node, the administrator's credentials given as the lock button gives them.
    static std::unique_ptr<NFSAutoMountsTopic> topicOn(const std::shared_ptr<QRVDirectoryNode> &node)
    {
        auto topic = ConfigurationTopic::create<NFSAutoMountsTopic>();
        topic->authenticator()->setUsesKeychain(false);
        // The node comes before the authentication, because a topic that gets another node drops
        // the authentication it had. The credentials go to the node, which talks to the server,
        // while setIsAuthenticated() marks the topic's side; the topic refuses to write without
        // that mark.
        topic->setDirectoryNode(node);
        EXPECT_TRUE(node->setCredentials(QString(), SlapdServer::Administrator, SlapdServer::AdministratorPassword));
        topic->authenticator()->setIsAuthenticated(true, SlapdServer::Administrator);
        return topic;
    }

    // Empties the base through the topic itself: read what is there, clear the table, write the
    // empty table, which deletes the NFS records. The ASSERTs return from this helper alone, so
    // after a failure the calling test goes on with whatever the server still holds.
    static void removeAllAutomounts(const std::shared_ptr<QRVDirectoryNode> &node)
    {
        auto topic = topicOn(node);
        ASSERT_TRUE(topic->readFromConfigurationStore());
        topic->mutableAutomounts().clear();
        ASSERT_TRUE(topic->writeToConfigurationStore().isNull());
    }

};

} // namespace

TEST_F(NFSAutoMountsTopicSlapdTest, WhatIsWrittenReadsBackWithItsOptionOrder)
{
    const auto node = openNode(SlapdServer::Base);
    ASSERT_TRUE(node);
    removeAllAutomounts(node);
    auto topic = topicOn(node);
    ASSERT_TRUE(topic->readFromConfigurationStore());
    EXPECT_TRUE(topic->automounts().isEmpty());

    auto first = std::make_shared<NFSAutoMountRequest>();
    first->setMountSpecifier(QStringLiteral("fileserver:/export/projects"));
    first->setMountPoint(QStringLiteral("/Volumes/projects"));
    // A new request starts with options of its own, a soft mount among them. They are cleared
    // first so that the request ends up with the listed words and no leftovers.
    first->resetAllOptions();
    first->setOptionsFromList({QStringLiteral("nosuid"), QStringLiteral("vers=3"), QStringLiteral("rsize=8192"),
                               QStringLiteral("soft"), QStringLiteral("net")});
    // This request keeps the options it was made with, and the blank in its share and its mount
    // point has to survive both as part of a record name and as an attribute value.
    auto second = std::make_shared<NFSAutoMountRequest>();
    second->setMountSpecifier(QStringLiteral("archive:/volumes/old data"));
    second->setMountPoint(QStringLiteral("/Volumes/old data"));
    topic->mutableAutomounts().append(first);
    topic->mutableAutomounts().append(second);
    ASSERT_TRUE(topic->documentDataIsValidHasWarning(nullptr, nullptr));
    const Error written = topic->writeToConfigurationStore();
    ASSERT_TRUE(written.isNull()) << qPrintable(written.description());
    EXPECT_FALSE(topic->isEdited());

    // The server holds the words in the order the request writes them.
    const auto records = allMountRecords(node);
    // The lists are compared in order, and the expected order is that of the two appends: sorted
    // by name, archive would come before fileserver.
    ASSERT_EQ(recordNames(records), (QStringList{QStringLiteral("fileserver:/export/projects"), QStringLiteral("archive:/volumes/old data")}));
    QStringList words;
    for (const QVariant &word : records.first()->valuesForAttribute(QRVDirectoryRecord::kODAttributeTypeVFSOpts))
        words.append(word.toString());
    // The comparison is with optionList() and not with the words given above, since a request
    // arranges its words itself. The word net comes last whatever its place in the input.
    EXPECT_EQ(words, first->optionList());
    EXPECT_EQ(words.last(), QStringLiteral("net"));

    // A new topic on a newly opened node shares neither object with the write, so the values
    // compared below have made the way through the server.
    auto reread = topicOn(openNode(SlapdServer::Base));
    ASSERT_TRUE(reread->readFromConfigurationStore());
    ASSERT_EQ(reread->automounts().size(), 2);
    EXPECT_EQ(reread->automounts().at(0)->optionList(), first->optionList());
    EXPECT_TRUE(reread->automounts().at(0)->isNetAutoMount());
    EXPECT_EQ(reread->automounts().at(1)->mountPoint(), QStringLiteral("/Volumes/old data"));
    EXPECT_EQ(reread->automounts().at(1)->optionList(), second->optionList());

    // Writing again what is there changes nothing; removing one leaves the other.
    EXPECT_TRUE(reread->writeToConfigurationStore().isNull());
    // Index 0 is the fileserver entry. The entry for archive is unchanged, so its record stays
    // while the other one is deleted.
    reread->mutableAutomounts().removeAt(0);
    EXPECT_TRUE(reread->writeToConfigurationStore().isNull());
    EXPECT_EQ(recordNames(allMountRecords(node)), QStringList{QStringLiteral("archive:/volumes/old data")});
    removeAllAutomounts(node);
}

TEST_F(NFSAutoMountsTopicSlapdTest, AReadOnlyDatabaseKeepsItsRecord)
{
    // Declared read-only: the topic does not even try.
    const auto declared = openNode(SlapdServer::ReadOnlyBase, true);
    ASSERT_TRUE(declared);
    auto topic = topicOn(declared);
    EXPECT_TRUE(topic->isNodeReadOnly());
    ASSERT_TRUE(topic->readFromConfigurationStore());
    // The read-only base holds one NFS record from the server's own setup; the tests cannot add
    // one there.
    ASSERT_EQ(topic->automounts().size(), 1);
    EXPECT_EQ(topic->automounts().first()->mountSpecifier(), SlapdServer::ReadOnlyRecordName);
    topic->automounts().first()->setIsSoftMount(true);
    // The topic has a node and is authenticated, so it is the declared read-only state that brings
    // EINVAL. The edit made above stays in this topic until it reads again further down.
    EXPECT_EQ(topic->writeToConfigurationStore().code(), EINVAL);

    // Not declared so: the server refuses the deletion, and its record stays as it was.
    const auto refusing = openNode(SlapdServer::ReadOnlyBase);
    ASSERT_TRUE(refusing);
    auto writer = topicOn(refusing);
    // If the topic took this node for read-only, the write would end with the topic's own EINVAL
    // and the server's refusal would not be tested.
    ASSERT_FALSE(writer->isNodeReadOnly());
    ASSERT_TRUE(writer->readFromConfigurationStore());
    const QStringList before = writer->automounts().first()->optionList();
    // The value is flipped instead of set, so the entry differs from its record whatever the
    // record holds. An unchanged entry would be neither deleted nor created, and the write would
    // succeed without asking the server for anything.
    writer->automounts().first()->setIsSoftMount(!writer->automounts().first()->isSoftMount());
    const Error refused = writer->writeToConfigurationStore();
    EXPECT_FALSE(refused.isNull());
    EXPECT_TRUE(writer->isEdited());
    // Reading again replaces the soft mount set in the first topic by what the server holds, so
    // the comparison shows the record and not an edit in memory.
    ASSERT_TRUE(topic->readFromConfigurationStore());
    ASSERT_EQ(topic->automounts().size(), 1);
    EXPECT_EQ(topic->automounts().first()->optionList(), before);
}

TEST_F(NFSAutoMountsTopicSlapdTest, TheWindowsApplyCycleWritesANewAutomountToTheServer)
{
    TemporarySystemRoot root;
    const auto node = openNode(SlapdServer::Base);
    ASSERT_TRUE(node);
    removeAllAutomounts(node);
    // The search policy names the server's base, as an administrator sets it up.
    const QVariantMap policy{{QRVDirectorySearchPolicy::LDAPServersKey,
        QVariantMap{{QStringLiteral("127.0.0.1"), QVariantMap{{QRVDirectorySearchPolicy::URIKey, SharedSlapdServer::server().uri()},
                                                             {QRVDirectorySearchPolicy::SearchBaseKey, SlapdServer::Base}}}}}};
    // The policy goes into the temporary root and is in place before the session and the window
    // are made. Its server entry has the same address as the session's proxy and the node's name.
    ASSERT_TRUE(root.writeFile(QRVDirectorySearchPolicy::FilePath, PropertyList::toData(policy, PropertyList::Format::XML)));
    Error error;
    const auto session = QRVDirectorySession::sessionWithOptions(
        {{QRVDirectorySession::ODSessionProxyAddress, QStringLiteral("127.0.0.1")},
         {QRVDirectorySession::ODSessionProxyUsername, SlapdServer::Administrator},
         {QRVDirectorySession::ODSessionProxyPassword, SlapdServer::AdministratorPassword}},
        &error);
    ASSERT_TRUE(session) << qPrintable(error.description());

    // The real automounts topic among the fixtures of the document tests; the fixtures' end
    // registers it again as it was.
    ConfigurationTopicRegistry::registerTopicClass<NFSAutoMountsTopic>(QStringLiteral("NFSAutoMountsTopic"));
    auto *document = qobject_cast<NFSConfigDocument *>(documents().makeUntitledDocumentOfType(documents().defaultType(), nullptr));
    ASSERT_TRUE(document);
    // The mode and the session are set before the window is made, and the window then lists the
    // one node of the session.
    document->setConfigurationMode(NFSConfigDocument::RemoteMode, QStringLiteral("127.0.0.1"), session);
    document->makeWindowControllers();
    NFSConfigWindowController *controller = window(document);
    ASSERT_EQ(controller->connectedDirectoryNodeNames(), QStringList{NodeName});
    NFSAutoMountsTopic *topic = nullptr;
    for (ConfigurationTopic *candidate : controller->configurationTopics()) {
        if (auto *automounts = qobject_cast<NFSAutoMountsTopic *>(candidate))
            topic = automounts;
    }
    ASSERT_TRUE(topic);
    EXPECT_EQ(topic->localizedName(), QStringLiteral("Automounts from /LDAPv3/127.0.0.1"));
    // Without the keychain the credentials have to come from the sheet, which the count of
    // questions below relies on.
    topic->authenticator()->setUsesKeychain(false);

    // New Automount shows the topic and adds an entry, which the fields fill.
    ASSERT_TRUE(controller->canAddNewAutoMount());
    controller->addNewAutoMount();
    ASSERT_EQ(controller->visibleTopic(), topic);
    ASSERT_EQ(topic->automounts().size(), 1);
    // QLineEdit::setText() does not emit editingFinished(), which Qt sends on Return or loss of
    // focus, so the test emits it to have the field's value stored. Server and share are two
    // fields of one specifier: fileserver and /export/home become fileserver:/export/home.
    topic->serverField()->setText(QStringLiteral("fileserver"));
    emit topic->serverField()->editingFinished();
    topic->shareField()->setText(QStringLiteral("/export/home"));
    emit topic->shareField()->editingFinished();
    topic->mountPointField()->setText(QStringLiteral("/Volumes/home"));
    emit topic->mountPointField()->editingFinished();
    EXPECT_EQ(topic->selectedAutoMount()->mountSpecifier(), QStringLiteral("fileserver:/export/home"));
    EXPECT_TRUE(document->isDocumentEdited());

    // Apply asks for the node's credentials before it writes.
    int asked = 0;
    // The Apply call below does not return until the credentials were given, so the answer is
    // scheduled beforehand and runs in the event loop which that call turns. A failed ASSERT in
    // here leaves the lambda and not the test; the count then stays 0.
    QTimer::singleShot(0, topic, [&] {
        QRVOpenDirectoryAuthenticator *authenticator = topic->authenticator();
        ASSERT_TRUE(QTest::qWaitFor([&] { return authenticator->authenticationSheet() && authenticator->authenticationSheet()->isVisible(); }, 10000));
        ++asked;
        authenticator->usernameField()->setText(SlapdServer::Administrator);
        authenticator->passwordField()->setText(SlapdServer::AdministratorPassword);
        authenticator->okButton()->click();
    });
    bool announced = false;
    // The observer is in place before Apply, so that the announcement cannot be missed, and it
    // listens to this topic alone.
    const auto token = NotificationCenter::defaultCenter().addObserver(NFSAutoMountsTopic::ConfigurationDidChangeNotification,
        topic, nullptr, [&](const Notification &) { announced = true; });
    controller->performConfigurationAction(1);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(m_alerts.shown.isEmpty()) << qPrintable(m_alerts.shown.isEmpty() ? QString() : m_alerts.shown.first().messageText);
    EXPECT_TRUE(topic->authenticator()->isAuthenticated());
    EXPECT_FALSE(topic->isEdited());
    // The announcement follows the write after a pause, so the events have to be processed until
    // it comes. The observer is then removed, as it refers to a local variable.
    EXPECT_TRUE(QTest::qWaitFor([&] { return announced; }, 10000));
    NotificationCenter::defaultCenter().removeObserver(token);

    const auto records = allMountRecords(openNode(SlapdServer::Base));
    EXPECT_EQ(recordNames(records), QStringList{QStringLiteral("fileserver:/export/home")});
    removeAllAutomounts(node);
}
