// Online documents on the directory layer itself: the local computer's document lists the nodes
// of the search policy under its system root, a remote document those of its proxy session, and
// the per-node topics hold the session that the document only refers to.
#include "DocumentTestEnvironment.h"

#include "foundation/QRVDirectorySearchPolicy.h"
#include "foundation/QRVDirectorySession.h"
#include "foundation/QRVMemoryDirectoryNode.h"
#include "platform/PropertyList.h"

#include "support/TemporarySystemRoot.h"

namespace {

class NFSConfigDocumentDirectoryTest : public ConfigurationDocumentTest
{
protected:
    TemporarySystemRoot m_root;
};

} // namespace

TEST_F(NFSConfigDocumentDirectoryTest, LocalDocumentListsTheNodesOfTheSearchPolicy)
{
    m_services->defaultDirectorySession = [] { return QRVDirectorySession::defaultSession(); };
    const QStringList nodes{QStringLiteral("/Local/Default"), QStringLiteral("/LDAPv3/ldap.example")};
    const QVariantMap policy{{QRVDirectorySearchPolicy::SearchNodesKey, QVariantList{nodes.at(0), nodes.at(1)}}};
    ASSERT_TRUE(m_root.writeFile(QRVDirectorySearchPolicy::FilePath, PropertyList::toData(policy, PropertyList::Format::XML)));
    NFSConfigDocument *document = openLocal();
    ASSERT_TRUE(document);
    EXPECT_EQ(window(document)->connectedDirectoryNodeNames(), nodes);
    FixtureTopic *local = topicNamed(document, QStringLiteral("Automounts"), nodes.at(0));
    ASSERT_TRUE(local);
    EXPECT_TRUE(local->directorySession);
}

TEST_F(NFSConfigDocumentDirectoryTest, RemoteDocumentListsItsSessionsNodesWhichItsTopicsHold)
{
    const auto node = std::make_shared<QRVMemoryDirectoryNode>(QStringLiteral("/LDAPv3/ldap.example"));
    std::weak_ptr<QRVDirectorySession> watched;
    {
        const auto session = QRVDirectorySession::sessionWithNodes({node});
        watched = session;
        auto *document = qobject_cast<NFSConfigDocument *>(documents().makeUntitledDocumentOfType(documents().defaultType(), nullptr));
        ASSERT_TRUE(document);
        document->setConfigurationMode(NFSConfigDocument::RemoteMode, QStringLiteral("ldap.example"), session);
        document->makeWindowControllers();
        EXPECT_EQ(window(document)->connectedDirectoryNodeNames(), QStringList{node->nodeName()});
        FixtureTopic *automounts = topicNamed(document, QStringLiteral("Automounts"), node->nodeName());
        ASSERT_TRUE(automounts);
        EXPECT_EQ(automounts->directorySession, session);
    }
    // The shell's reference is gone; the topics keep the session alive until the document closes.
    EXPECT_FALSE(watched.expired());
    documents().closeAllDocuments();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watched.expired());
}
