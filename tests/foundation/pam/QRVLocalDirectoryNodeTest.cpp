/*
 * Checks the directory session and its local node: the search policy, administrator credentials,
 * and mount records that are created, queried and deleted in a property list file. A node is
 * opened by name and can be read at once, but writing needs accepted credentials on that same node
 * object. Separate node objects share their records through the file, so several tests open two of
 * them. Failures are checked by error domain and code, since callers tell the cases apart that
 * way.
 */
#include "foundation/QRVDirectoryError.h"
#include "foundation/QRVDirectoryQuery.h"
#include "foundation/QRVDirectoryRecord.h"
#include "foundation/QRVDirectorySearchPolicy.h"
#include "foundation/QRVDirectorySession.h"
#include "foundation/QRVLocalDirectoryNode.h"
#include "platform/PropertyList.h"

#include "support/DirectoryRecords.h"
#include "support/TemporarySystemRoot.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <thread>

#include <sys/stat.h>

namespace {

// The fixture administrator and her password (support/accounts/passdb); bob is no administrator.
const QString Administrator = QStringLiteral("alice");
const QString AdministratorPassword = QStringLiteral("alice-directory-secret");

// A path as the system sees it. The tests pass it through root.path() to find the actual file in
// the temporary root.
const QString MountsFile = QRVLocalDirectoryNode::FolderPath + QStringLiteral("/mounts.plist");

// Attribute values are always lists, so the single type and mount point are wrapped in lists of
// one element. The options may be empty.
QMap<QString, QVariantList> mountAttributes(const QString &mountPoint, const QVariantList &options)
{
    return {{QRVDirectoryRecord::kODAttributeTypeVFSType, {QStringLiteral("nfs")}},
            {QRVDirectoryRecord::kODAttributeTypeVFSLinkDir, {mountPoint}},
            {QRVDirectoryRecord::kODAttributeTypeVFSOpts, options}};
}

class LocalDirectoryNodeTest : public ::testing::Test
{
protected:
    // A failure is recorded but does not stop the test, so the result may be null and callers that
    // go on to use it assert it first.
    std::shared_ptr<QRVDirectoryNode> openLocalNode()
    {
        Error error;
        auto node = QRVDirectoryNode::nodeWithName(QRVDirectorySession::defaultSession(),
                                                   QRVDirectorySession::LocalDefaultNodeName, &error);
        EXPECT_TRUE(node) << qPrintable(error.description());
        return node;
    }

    // GoogleTest makes a new fixture object for each test, so each one gets its own root and sees
    // no policy or mounts file from another.
    TemporarySystemRoot root;
};

} // namespace

TEST_F(LocalDirectoryNodeTest, DefaultSessionListsTheSearchPolicyInOrder)
{
    // Without a policy file the local node stands alone.
    const auto session = QRVDirectorySession::defaultSession();
    // This node is opened before the policy file exists and is asked again after it is written, so
    // its subnode names must follow the file and not a list taken at opening.
    const auto search = QRVDirectoryNode::nodeWithType(session, QRVDirectoryNode::kODNodeTypeAuthentication);
    ASSERT_TRUE(search);
    EXPECT_EQ(search->subnodeNames(), QStringList{QRVDirectorySession::LocalDefaultNodeName});

    // Of the four entries, only the two node paths may survive, in their order. The text without a
    // leading slash and the number 7 are dropped without failing the load.
    const QVariantMap policy{{QRVDirectorySearchPolicy::SearchNodesKey,
                              QVariantList{QStringLiteral("/LDAPv3/ldap.example"), QStringLiteral("/Local/Default"),
                                           QStringLiteral("relative"), 7}},
                             {QRVDirectorySearchPolicy::LDAPServersKey,
                              QVariantMap{{QStringLiteral("ldap.example"),
                                           QVariantMap{{QRVDirectorySearchPolicy::URIKey, QStringLiteral("ldaps://ldap.example:6360")},
                                                       {QRVDirectorySearchPolicy::SearchBaseKey, QStringLiteral("dc=example")},
                                                       {QRVDirectorySearchPolicy::ReadOnlyKey, true}}}}}};
    ASSERT_TRUE(root.writeFile(QRVDirectorySearchPolicy::FilePath, PropertyList::toData(policy, PropertyList::Format::XML)));
    EXPECT_EQ(search->subnodeNames(), (QStringList{QStringLiteral("/LDAPv3/ldap.example"), QStringLiteral("/Local/Default")}));
    const QRVDirectorySearchPolicy loaded = QRVDirectorySearchPolicy::load();
    EXPECT_EQ(loaded.serverForHost(QStringLiteral("ldap.example")).uri, QStringLiteral("ldaps://ldap.example:6360"));
    EXPECT_TRUE(loaded.serverForHost(QStringLiteral("ldap.example")).readOnly);
    // A host without an entry of its own gets a plain ldap URI made from its name, with the port
    // kept.
    EXPECT_EQ(loaded.serverForHost(QStringLiteral("other:3389")).uri, QStringLiteral("ldap://other:3389"));

    // A node the session does not know is an error of the directory service.
    Error error;
    // The name is well formed but belongs to no known kind of node, so opening gives null together
    // with an error.
    EXPECT_FALSE(QRVDirectoryNode::nodeWithName(session, QStringLiteral("/Unknown/Node"), &error));
    EXPECT_EQ(error.domain(), QRVDirectoryError::Domain);
    EXPECT_EQ(error.code(), QRVDirectoryError::NodeUnknownName);
}

TEST_F(LocalDirectoryNodeTest, CredentialsOfAnAdministratorOnly)
{
    const auto node = openLocalNode();
    ASSERT_TRUE(node);
    EXPECT_EQ(node->nodeDetailsForKeys({QRVDirectoryNode::kODAttributeTypeReadOnlyNode})
                  .value(QRVDirectoryNode::kODAttributeTypeReadOnlyNode),
              QRVDirectoryNode::ReadWriteValue);

    struct Case
    {
        const char *name;
        QString user;
        QString password;
        qint64 code;
    };
    // A wrong password, an empty one and an unknown user share one code, so the caller does not
    // learn whether the account exists. Only a user who is not an administrator gets a different
    // code.
    const Case refused[] = {
        {"wrong password", Administrator, QStringLiteral("guess"), QRVDirectoryError::CredentialsInvalid},
        {"empty password", Administrator, QString(), QRVDirectoryError::CredentialsInvalid},
        {"unknown user", QStringLiteral("mallory"), QStringLiteral("x"), QRVDirectoryError::CredentialsInvalid},
        {"not an administrator", QStringLiteral("bob"), QStringLiteral("bob-directory-secret"),
         QRVDirectoryError::CredentialsNotAuthorized},
    };
    for (const Case &item : refused) {
        SCOPED_TRACE(item.name);
        Error error;
        EXPECT_FALSE(node->setCredentials(QString(), item.user, item.password, &error));
        EXPECT_EQ(error.domain(), QRVDirectoryError::Domain);
        EXPECT_EQ(error.code(), item.code);
        // Nothing can be written after a refusal.
        EXPECT_FALSE(node->createRecordWithRecordType(QRVDirectoryRecord::kODRecordTypeMounts, QStringLiteral("s:/x"), {}, &error));
        // Replaces the code of the credentials error, so this shows that creating the record was
        // itself refused.
        EXPECT_EQ(error.code(), QRVDirectoryError::RecordPermissionError);
    }
    // The refused attempts must not even create the file.
    EXPECT_FALSE(QFileInfo::exists(root.path(MountsFile)));

    Error error;
    ASSERT_TRUE(node->setCredentials(QString(), Administrator, AdministratorPassword, &error)) << qPrintable(error.description());
    // The same call that failed above now succeeds, so the credentials made the difference. A
    // record needs no attributes.
    EXPECT_TRUE(node->createRecordWithRecordType(QRVDirectoryRecord::kODRecordTypeMounts, QStringLiteral("s:/x"), {}, &error));
    // A later refusal drops the credentials that were accepted before.
    EXPECT_FALSE(node->setCredentials(QString(), Administrator, QStringLiteral("guess")));
    // Uses a new name, so the failure cannot come from the record created above.
    EXPECT_FALSE(node->createRecordWithRecordType(QRVDirectoryRecord::kODRecordTypeMounts, QStringLiteral("s:/y"), {}, &error));
    EXPECT_EQ(error.code(), QRVDirectoryError::RecordPermissionError);
}

TEST_F(LocalDirectoryNodeTest, CreateQueryInOrderAndDelete)
{
    const auto node = openLocalNode();
    ASSERT_TRUE(node);
    Error error;
    // Reading needs no credentials, and a missing file counts as no records, not as an error.
    EXPECT_TRUE(allMountRecords(node, &error).isEmpty());
    EXPECT_TRUE(error.isNull());
    ASSERT_TRUE(node->setCredentials(QString(), Administrator, AdministratorPassword, &error)) << qPrintable(error.description());

    // The names are not in alphabetical order, so sorting would show up as a failure. The last one
    // holds a comma, plus sign, quote and backslash, which a record name must keep unchanged.
    const QStringList names{QStringLiteral("zeta:/export"), QStringLiteral("alpha:/b"), QStringLiteral("mid:/a,b+c=\"d\\e")};
    for (const QString &name : names) {
        ASSERT_TRUE(node->createRecordWithRecordType(
            QRVDirectoryRecord::kODRecordTypeMounts, name,
            mountAttributes(QStringLiteral("/Network/") + name,
                            {QStringLiteral("soft"), QStringLiteral("bg"), QStringLiteral("nosuid"), QStringLiteral("net")}),
            &error))
            << qPrintable(error.description());
    }
    // The attributes differ from those of the existing record, so the name alone decides that it
    // is a duplicate.
    EXPECT_FALSE(node->createRecordWithRecordType(QRVDirectoryRecord::kODRecordTypeMounts, names.at(1), {}, &error));
    EXPECT_EQ(error.domain(), QRVDirectoryError::Domain);
    EXPECT_EQ(error.code(), QRVDirectoryError::RecordAlreadyExists);

    // Another node object (another window) reads what this one wrote, in creation order, values
    // in the order they were given.
    const auto other = openLocalNode();
    auto records = allMountRecords(other);
    EXPECT_EQ(recordNames(records), names);
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records.at(0)->valuesForAttribute(QRVDirectoryRecord::kODAttributeTypeVFSOpts),
              (QVariantList{QStringLiteral("soft"), QStringLiteral("bg"), QStringLiteral("nosuid"), QStringLiteral("net")}));
    // The mount point holds the same special characters, so attribute values are checked for them
    // as well as names.
    EXPECT_EQ(records.at(2)->valuesForAttribute(QRVDirectoryRecord::kODAttributeTypeVFSLinkDir),
              QVariantList{QStringLiteral("/Network/") + names.at(2)});

    // Deleting needs the credentials of the node the record came from.
    EXPECT_FALSE(records.at(1)->deleteRecordAndReturnError(&error));
    EXPECT_EQ(error.code(), QRVDirectoryError::RecordPermissionError);
    ASSERT_TRUE(other->setCredentials(QString(), Administrator, AdministratorPassword));
    EXPECT_TRUE(records.at(1)->deleteRecordAndReturnError(&error)) << qPrintable(error.description());
    // The record object outlives the stored record. A second deletion has to report that it is
    // gone, not succeed silently.
    EXPECT_FALSE(records.at(1)->deleteRecordAndReturnError(&error));
    EXPECT_EQ(error.code(), QRVDirectoryError::RecordNoLongerExists);
    // Asks the first node, which did not do the deleting. It must see the change, so it cannot
    // answer from records it read earlier.
    EXPECT_EQ(recordNames(allMountRecords(node)), (QStringList{names.at(0), names.at(2)}));

    // Root's file with the administrators group (80 in the fixture accounts), writable by the group.
    struct stat status{};
    ASSERT_EQ(::stat(QFile::encodeName(root.path(MountsFile)).constData(), &status), 0);
    // The mask drops the file type and keeps the permission and special bits, so a stray setuid or
    // sticky bit would fail the test too.
    EXPECT_EQ(status.st_mode & 07777, 0664u);
    EXPECT_EQ(status.st_gid, 80u);
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(root.path(QRVLocalDirectoryNode::FolderPath)).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST_F(LocalDirectoryNodeTest, TwoWritersNeverLoseEachOthersRecords)
{
    // Two node objects, so that the writers share nothing but the file. A lock held inside one
    // object would not keep them apart.
    const auto first = openLocalNode();
    const auto second = openLocalNode();
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->setCredentials(QString(), Administrator, AdministratorPassword));
    ASSERT_TRUE(second->setCredentials(QString(), Administrator, AdministratorPassword));
    // Being constexpr, this can be used in the lambda below without a capture.
    constexpr int PerWriter = 40;
    // Results are not checked inside the threads; a failed or lost write shows up in the count at
    // the end. The prefix keeps the names of the two writers distinct, so no creation fails as a
    // duplicate.
    const auto write = [](const std::shared_ptr<QRVDirectoryNode> &node, const QString &prefix) {
        for (int index = 0; index < PerWriter; ++index)
            node->createRecordWithRecordType(QRVDirectoryRecord::kODRecordTypeMounts, prefix + QString::number(index),
                                             mountAttributes(QStringLiteral("/mnt"), {}));
    };
    std::thread one(write, first, QStringLiteral("one:/"));
    std::thread two(write, second, QStringLiteral("two:/"));
    // Both threads must have ended before the records are counted.
    one.join();
    two.join();
    const QStringList names = recordNames(allMountRecords(first));
    // Each creation adds to what the file already holds. If both writers read the same state, the
    // later write would drop the other's record and the total would be below 80.
    EXPECT_EQ(names.size(), 2 * PerWriter);
    // With 80 in total, 40 from the first writer leave 40 for the second.
    EXPECT_EQ(names.filter(QStringLiteral("one:/")).size(), PerWriter);
}

TEST_F(LocalDirectoryNodeTest, DamagedRecordFileIsAnError)
{
    // The elements are never closed, so the file exists but cannot be parsed.
    ASSERT_TRUE(root.writeFile(MountsFile, QByteArrayLiteral("<plist><dict>")));
    const auto node = openLocalNode();
    Error error;
    // The list is empty just as with a missing file, so only the error tells the two apart.
    EXPECT_TRUE(allMountRecords(node, &error).isEmpty());
    EXPECT_EQ(error.domain(), QRVDirectoryError::Domain);
    EXPECT_EQ(error.code(), QRVDirectoryError::PluginError);
    // Accepting credentials does not depend on the mounts file, so the creation below fails
    // because of the damage and not for lack of permission.
    ASSERT_TRUE(node->setCredentials(QString(), Administrator, AdministratorPassword));
    EXPECT_FALSE(node->createRecordWithRecordType(QRVDirectoryRecord::kODRecordTypeMounts, QStringLiteral("s:/x"), {}, &error));
    // The damaged file is left as it was for someone to look at.
    EXPECT_EQ(root.readFile(MountsFile), QByteArrayLiteral("<plist><dict>"));
}
