/*
 * Runs a directory node against a live slapd: opening, binding, creating, querying and deleting
 * mount records, and the errors for refused, insecure, silent or cut-short exchanges. The suite
 * shares one server, and each test enters its private network in SetUp and leaves it in TearDown.
 * Records outlive the node that created them, and several tests compare complete lists, so a test
 * that creates records must delete them again. Two tests at the start need no server, since they
 * check just the escaping of values and the rule for when TLS is required.
 */
#include "foundation/QRVDirectoryError.h"
#include "foundation/QRVDirectoryQuery.h"
#include "foundation/QRVDirectoryRecord.h"
#include "foundation/QRVDirectorySession.h"
#include "foundation/QRVLDAPDirectoryNode.h"

#include "support/DirectoryRecords.h"
#include "support/PrivateNetwork.h"
#include "support/SharedSlapdServer.h"
#include "support/SlapdServer.h"
#include "support/TemporarySystemRoot.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>

#include <memory>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Each attribute holds a list of values. An empty options list is allowed and is used where the
// content of the record does not matter.
QMap<QString, QVariantList> nfsAttributes(const QVariantList &options)
{
    return {{QRVDirectoryRecord::kODAttributeTypeVFSType, {QStringLiteral("nfs")}},
            {QRVDirectoryRecord::kODAttributeTypeVFSLinkDir, {QStringLiteral("/Network/data")}},
            {QRVDirectoryRecord::kODAttributeTypeVFSOpts, options}};
}

// One slapd for the suite, in a private network that every test enters.
class LDAPDirectoryNodeTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { SharedSlapdServer::start(); }
    static void TearDownTestSuite() { SharedSlapdServer::stop(); }
    // A skip or a fatal failure in here keeps GoogleTest from running the test body, so the tests
    // can rely on being inside the network with the server reachable.
    void SetUp() override
    {
        if (!SharedSlapdServer::hasNetwork())
            GTEST_SKIP() << "no private network";
        QString whyNot;
        ASSERT_TRUE(SharedSlapdServer::enter(&whyNot)) << qPrintable(whyNot);
    }
    // GoogleTest calls this even when SetUp skipped or failed, so leave() is also reached without
    // a successful enter() before it.
    void TearDown() override { SharedSlapdServer::leave(); }

    // With an empty base the node has to find the search base by itself, which the first server
    // test confirms by comparing it with SlapdServer::Base. The limit of five seconds keeps a
    // stuck server from holding up the run.
    static QRVLDAPServerConfiguration configuration(const QString &base = QString(), bool readOnly = false)
    {
        QRVLDAPServerConfiguration configuration = QRVLDAPServerConfiguration::forHost(SharedSlapdServer::server().uri());
        configuration.searchBase = base;
        configuration.readOnly = readOnly;
        configuration.timeLimitSeconds = 5;
        return configuration;
    }
    // The default argument is evaluated at each call, so the server's address is asked for only
    // when a test opens a node. A failure is recorded with EXPECT because ASSERT cannot be used in
    // a function that returns a value; the result may therefore be null, and callers must check it
    // before use.
    static std::shared_ptr<QRVLDAPDirectoryNode> openNode(const QRVLDAPServerConfiguration &server = configuration())
    {
        Error error;
        auto node = QRVLDAPDirectoryNode::open(QStringLiteral("/LDAPv3/127.0.0.1"), server, &error);
        EXPECT_TRUE(node) << qPrintable(error.description() + QLatin1Char(' ') + error.localizedFailureReason());
        return node;
    }

};

} // namespace

// In a filter the characters *, ( and ) and the backslash become a backslash and two hex digits.
// Unescaped, "*)(uid=*" would close the surrounding clause and open a second one. Both sides are
// lowered before comparing, as the case of hex digits has no meaning.
TEST(QRVLDAPDirectoryNode, EscapesFilterAndDistinguishedNameValues)
{
    const std::pair<QString, QString> filters[] = {
        {QStringLiteral("alice"), QStringLiteral("alice")},
        {QStringLiteral("*)(uid=*"), QStringLiteral("\\2a\\29\\28uid=\\2a")},
        {QStringLiteral("back\\slash"), QStringLiteral("back\\5cslash")},
    };
    for (const auto &[value, escaped] : filters)
        EXPECT_EQ(QRVLDAPDirectoryNode::escapedFilterValue(value).toLower(), escaped.toLower()) << qPrintable(value);
    // Names follow other rules: a comma, plus or equals sign is escaped anywhere, but "#" matters
    // at the start and a blank at either end. The colon and slash of "server:/export" stay as they
    // are.
    const std::pair<QString, QString> names[] = {
        {QStringLiteral("server:/export"), QStringLiteral("server:/export")},
        {QStringLiteral("a,b+c=d"), QStringLiteral("a\\2Cb\\2Bc\\3Dd")},
        {QStringLiteral("#lead"), QStringLiteral("\\23lead")},
        {QStringLiteral(" spaced "), QStringLiteral("\\20spaced\\20")},
    };
    for (const auto &[value, escaped] : names)
        EXPECT_EQ(QRVLDAPDirectoryNode::escapedDNValue(value).toLower(), escaped.toLower()) << qPrintable(value);
}

TEST(QRVLDAPDirectoryNode, TransportSecurityForEveryHostButThisComputer)
{
    const std::pair<const char *, bool> cases[] = {
        {"ldap://127.0.0.1:389", false}, {"ldap://127.8.0.1", false}, {"ldap://localhost", false},
        {"ldap://[::1]:389", false},     {"ldapi://%2Frun%2Fslapd%2Fldapi", false},
        {"ldap://10.0.0.1", true},       {"ldap://ldap.example", true}, {"ldaps://ldap.example", true},
        {"not a uri", true},
    };
    for (const auto &[uri, secure] : cases)
        EXPECT_EQ(QRVLDAPDirectoryNode::requiresTransportSecurity(QString::fromLatin1(uri)), secure) << uri;
}

// Walks through the life of a record: bind as administrator, create three, read them back over a
// second, anonymous node, fail to delete there, and delete through the first node. The tree ends
// up empty again for the tests that follow.
TEST_F(LDAPDirectoryNodeTest, AdministratorCreatesQueriesInOrderAndDeletes)
{
    const auto node = openNode();
    ASSERT_TRUE(node);
    EXPECT_EQ(node->searchBase(), SlapdServer::Base);
    Error error;
    ASSERT_TRUE(node->setCredentials(QString(), SlapdServer::Administrator, SlapdServer::AdministratorPassword, &error))
        << qPrintable(error.localizedFailureReason());

    // Names with the characters of filters and DNs travel unchanged.
    const QStringList names{QStringLiteral("zeta:/export"), QStringLiteral("odd:/a,b+c=\"d\"\\e;<f>#*(g)"),
                            QStringLiteral("alpha:/b")};
    const QVariantList options{QStringLiteral("soft"), QStringLiteral("bg"), QStringLiteral("nosuid"),
                               QStringLiteral("rsize=32768"), QStringLiteral("net")};
    // The order zeta, odd, alpha is not alphabetical, so a result sorted by name would fail the
    // comparison below. The options are likewise unsorted.
    for (const QString &name : names)
        ASSERT_TRUE(node->createRecordWithRecordType(QRVDirectoryRecord::kODRecordTypeMounts, name, nfsAttributes(options), &error))
            << qPrintable(error.localizedFailureReason());
    // The attributes differ from those of the existing record, so the name alone decides that it
    // is a duplicate.
    EXPECT_FALSE(node->createRecordWithRecordType(QRVDirectoryRecord::kODRecordTypeMounts, names.at(1), nfsAttributes({}), &error));
    EXPECT_EQ(error.domain(), QRVDirectoryError::Domain);
    EXPECT_EQ(error.code(), QRVDirectoryError::RecordAlreadyExists);

    // An anonymous node reads them in the order they were created, values in their order.
    const auto reader = openNode();
    const auto records = allMountRecords(reader, &error);
    EXPECT_EQ(recordNames(records), names);
    ASSERT_EQ(records.size(), 3);
    // LDAP promises no order among the values of an attribute, so getting the options back as they
    // were given is something the record has to ensure. The size was asserted just before because
    // at(1) needs it.
    EXPECT_EQ(records.at(1)->valuesForAttribute(QRVDirectoryRecord::kODAttributeTypeVFSOpts), options);
    EXPECT_EQ(records.at(1)->valuesForAttribute(QRVDirectoryRecord::kODAttributeTypeVFSType), QVariantList{QStringLiteral("nfs")});

    // Deleting goes through the node the record came from, with that node's credentials.
    EXPECT_FALSE(records.at(1)->deleteRecordAndReturnError(&error));
    EXPECT_EQ(error.code(), QRVDirectoryError::RecordPermissionError);
    // The records are queried again through the administrator's node; those in the earlier list
    // belong to the anonymous reader and would be refused once more.
    for (const auto &record : allMountRecords(node))
        EXPECT_TRUE(record->deleteRecordAndReturnError(&error)) << qPrintable(error.localizedFailureReason());
    EXPECT_TRUE(allMountRecords(reader).isEmpty());
}

TEST_F(LDAPDirectoryNodeTest, RefusesAnonymousWrongAndEmptyCredentials)
{
    const auto node = openNode();
    ASSERT_TRUE(node);
    Error error;
    // No credentials were set, so the node is still anonymous. It can be opened and read in that
    // state, but writing needs a bind.
    EXPECT_FALSE(node->createRecordWithRecordType(QRVDirectoryRecord::kODRecordTypeMounts, QStringLiteral("s:/anon"),
                                                  nfsAttributes({}), &error));
    EXPECT_EQ(error.code(), QRVDirectoryError::RecordPermissionError);
    EXPECT_FALSE(error.localizedFailureReason().isEmpty());

    struct Case
    {
        const char *name;
        QString user;
        QString password;
    };
    // The row with "*" uses the right password. If the name went into the search filter unescaped
    // it would match existing entries, and the administrator's password could then fit one of
    // them.
    const Case refused[] = {
        {"wrong password", SlapdServer::Administrator, QStringLiteral("guess")},
        // A simple bind with an empty password would succeed anonymously.
        {"empty password", SlapdServer::Administrator, QString()},
        {"unknown user", QStringLiteral("mallory"), QStringLiteral("x")},
        {"filter in the name", QStringLiteral("*"), SlapdServer::AdministratorPassword},
    };
    for (const Case &item : refused) {
        SCOPED_TRACE(item.name);
        EXPECT_FALSE(node->setCredentials(QString(), item.user, item.password, &error));
        EXPECT_EQ(error.code(), QRVDirectoryError::CredentialsInvalid);
    }
    // An ordinary user of the directory is who he says, but may not change the mounts.
    ASSERT_TRUE(node->setCredentials(QString(), SlapdServer::User, SlapdServer::UserPassword, &error));
    // Who the user is and what he may do are separate answers: the bind succeeded, so this failure
    // is a permission error and not CredentialsInvalid.
    EXPECT_FALSE(node->createRecordWithRecordType(QRVDirectoryRecord::kODRecordTypeMounts, QStringLiteral("s:/bob"),
                                                  nfsAttributes({}), &error));
    EXPECT_EQ(error.code(), QRVDirectoryError::RecordPermissionError);
    // After the administrator was accepted, a refusal drops her credentials again.
    ASSERT_TRUE(node->setCredentials(QString(), SlapdServer::Administrator, SlapdServer::AdministratorPassword));
    EXPECT_FALSE(node->setCredentials(QString(), SlapdServer::Administrator, QStringLiteral("guess")));
    // This create would succeed if the node still held the administrator's earlier credentials
    // after the failed attempt.
    EXPECT_FALSE(node->createRecordWithRecordType(QRVDirectoryRecord::kODRecordTypeMounts, QStringLiteral("s:/late"),
                                                  nfsAttributes({}), &error));
    // None of the refused creates may have left a record behind; this also relies on earlier tests
    // having removed theirs.
    EXPECT_TRUE(allMountRecords(node).isEmpty());
}

TEST_F(LDAPDirectoryNodeTest, ReadOnlyNodeRefusesWritesWithTheServersError)
{
    // The configuration marks the node as read-only and also points it at the base where slapd
    // itself refuses writes.
    const auto node = openNode(configuration(SlapdServer::ReadOnlyBase, true));
    ASSERT_TRUE(node);
    EXPECT_EQ(node->nodeDetailsForKeys({QRVDirectoryNode::kODAttributeTypeReadOnlyNode})
                  .value(QRVDirectoryNode::kODAttributeTypeReadOnlyNode),
              QRVDirectoryNode::ReadOnlyValue);
    EXPECT_EQ(recordNames(allMountRecords(node)), QStringList{SlapdServer::ReadOnlyRecordName});
    Error error;
    // Credentials are accepted on a read-only node too, so the refusals below cannot be put down
    // to a missing bind.
    ASSERT_TRUE(node->setCredentials(QString(), SlapdServer::Administrator, SlapdServer::AdministratorPassword, &error));
    EXPECT_FALSE(node->createRecordWithRecordType(QRVDirectoryRecord::kODRecordTypeMounts, QStringLiteral("s:/new"),
                                                  nfsAttributes({}), &error));
    // The administrator is bound, yet the code is RecordReadOnlyNode and not
    // RecordPermissionError, which lets a caller tell a node nobody can write to from a user
    // without the right.
    EXPECT_EQ(error.code(), QRVDirectoryError::RecordReadOnlyNode);
    EXPECT_TRUE(error.localizedFailureReason().contains(QStringLiteral("Server is unwilling to perform")))
        << qPrintable(error.localizedFailureReason());
    EXPECT_FALSE(allMountRecords(node).first()->deleteRecordAndReturnError(&error));
    EXPECT_EQ(error.code(), QRVDirectoryError::RecordReadOnlyNode);
}

TEST_F(LDAPDirectoryNodeTest, CredentialsNeverTravelInClearToAnotherHost)
{
    // A second address of the private network: slapd answers there too, but offers no TLS.
    QProcess address;
    address.start(QStringLiteral("ip"), {QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("10.77.0.1/32"),
                                         QStringLiteral("dev"), QStringLiteral("lo")});
    ASSERT_TRUE(address.waitForFinished(10000));
    Error error;
    QRVLDAPServerConfiguration server = QRVLDAPServerConfiguration::forHost(QStringLiteral("10.77.0.1"));
    server.timeLimitSeconds = 5;
    // The failure comes at open, before any call to setCredentials, so no password has been handed
    // to the node by then.
    EXPECT_FALSE(QRVLDAPDirectoryNode::open(QStringLiteral("/LDAPv3/10.77.0.1"), server, &error));
    EXPECT_EQ(error.code(), QRVDirectoryError::CredentialsTransportInsecure);
    // The same server over its ldapi socket needs no TLS.
    EXPECT_TRUE(openNode(QRVLDAPServerConfiguration::forHost(SharedSlapdServer::server().ldapiURI())));
}

TEST_F(LDAPDirectoryNodeTest, EveryCallEndsWithinItsTimeLimit)
{
    // A server that takes connections and never answers.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(3899);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    // The kernel completes connections from the backlog without an accept() call, so connecting
    // succeeds and what never comes is the LDAP reply. That makes this a test of the reply time
    // limit and not of a refused connection.
    ASSERT_EQ(::listen(listener, 4), 0);
    QRVLDAPServerConfiguration server = QRVLDAPServerConfiguration::forHost(QStringLiteral("127.0.0.1:3899"));
    server.timeLimitSeconds = 1;
    QElapsedTimer timer;
    timer.start();
    Error error;
    EXPECT_FALSE(QRVLDAPDirectoryNode::open(QStringLiteral("/LDAPv3/127.0.0.1:3899"), server, &error));
    // Four seconds leave room for several waits of one second and for a slow machine, but would
    // still expose a call that ignores the limit.
    EXPECT_LT(timer.elapsed(), 4000);
    EXPECT_EQ(error.code(), QRVDirectoryError::NodeConnectionFailed);
    ::close(listener);
}

// The session binds with the proxy's user name and password while it is being created, so bad
// credentials yield no session at all and not one that fails at its first query.
TEST_F(LDAPDirectoryNodeTest, ProxySessionOpensOnlyForValidCredentials)
{
    TemporarySystemRoot root;
    const QString host = QStringLiteral("127.0.0.1");
    Error error;
    const auto session = QRVDirectorySession::sessionWithOptions(
        {{QRVDirectorySession::ODSessionProxyAddress, host},
         {QRVDirectorySession::ODSessionProxyUsername, SlapdServer::Administrator},
         {QRVDirectorySession::ODSessionProxyPassword, SlapdServer::AdministratorPassword}},
        &error);
    ASSERT_TRUE(session) << qPrintable(error.localizedFailureReason());
    EXPECT_EQ(session->proxyAddress(), host);
    const auto search = QRVDirectoryNode::nodeWithType(session, QRVDirectoryNode::kODNodeTypeAuthentication);
    ASSERT_TRUE(search);
    // With a proxy the search node consists of just the proxy's own directory, under the name that
    // is then used to open it.
    EXPECT_EQ(search->subnodeNames(), QStringList{QStringLiteral("/LDAPv3/127.0.0.1")});
    const auto node = QRVDirectoryNode::nodeWithName(session, QStringLiteral("/LDAPv3/127.0.0.1"), &error);
    ASSERT_TRUE(node);
    EXPECT_TRUE(allMountRecords(node, &error).isEmpty() || error.isNull());

    // The empty password is tried beside the wrong one because a server may take a simple bind
    // without a password as an anonymous one and report success.
    for (const QString &password : {QStringLiteral("guess"), QString()}) {
        EXPECT_FALSE(QRVDirectorySession::sessionWithOptions({{QRVDirectorySession::ODSessionProxyAddress, host},
                                                              {QRVDirectorySession::ODSessionProxyUsername, SlapdServer::Administrator},
                                                              {QRVDirectorySession::ODSessionProxyPassword, password}},
                                                             &error));
        EXPECT_EQ(error.code(), QRVDirectoryError::CredentialsInvalid);
    }
}

TEST_F(LDAPDirectoryNodeTest, AnAnswerCutShortByTheServerIsAnError)
{
    const auto writer = openNode();
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->setCredentials(QString(), SlapdServer::Administrator, SlapdServer::AdministratorPassword));
    // Three records are one more than the two that slapd will send to the ordinary user, which is
    // the smallest number that makes it stop early.
    for (const char *name : {"a:/1", "b:/2", "c:/3"})
        ASSERT_TRUE(writer->createRecordWithRecordType(QRVDirectoryRecord::kODRecordTypeMounts, QString::fromLatin1(name),
                                                       nfsAttributes({})));
    // A limit the query asks for itself is a complete answer.
    const QRVDirectoryQuery firstTwo(writer, {QRVDirectoryRecord::kODRecordTypeMounts}, QRVDirectoryRecord::kODAttributeTypeRecordName,
                                     QRVDirectoryQuery::kODMatchAny, {}, {}, 2);
    Error error;
    // The limit of 2 is part of the query, so two of three records count as the full answer and no
    // error is set, even though partial results were not allowed.
    EXPECT_EQ(recordNames(firstTwo.resultsAllowingPartial(false, &error)), (QStringList{QStringLiteral("a:/1"), QStringLiteral("b:/2")}));
    EXPECT_TRUE(error.isNull());

    // The server stops bob after two entries: not a shorter list, an error.
    const auto reader = openNode();
    ASSERT_TRUE(reader->setCredentials(QString(), SlapdServer::User, SlapdServer::UserPassword));
    // The list is empty although two entries had arrived, so a caller cannot mistake the part for
    // the whole.
    EXPECT_TRUE(allMountRecords(reader, &error).isEmpty());
    EXPECT_EQ(error.domain(), QRVDirectoryError::Domain);
    const QRVDirectoryQuery all(reader, {QRVDirectoryRecord::kODRecordTypeMounts}, QRVDirectoryRecord::kODAttributeTypeRecordName,
                                QRVDirectoryQuery::kODMatchAny, {}, {}, 0);
    // The error of the previous query is still set and would satisfy the last check by itself, so
    // it is cleared first.
    error = Error();
    // When partial results are allowed the two entries are handed over, but the error is set as
    // well. Callers of this mode must look at the error to learn that the list is incomplete.
    EXPECT_EQ(all.resultsAllowingPartial(true, &error).size(), 2);
    EXPECT_FALSE(error.isNull());

    // The server is shared by the suite, so leftover records would turn up in the lists of other
    // tests. Deleting goes through the writer because the ordinary user may not change the mounts.
    for (const auto &record : allMountRecords(writer))
        EXPECT_TRUE(record->deleteRecordAndReturnError());
}
