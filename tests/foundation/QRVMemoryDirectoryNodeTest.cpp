/*
 * Exercises the in-memory directory node: creating, querying and deleting records, and the errors
 * it can be told to return. Records live in a node, a session groups nodes, and a query reads from
 * one node, so a change made through a node or a record shows in the next query. An error set for
 * a whole node stays in force until it is replaced by an empty Error, so the order of steps within
 * a test matters.
 */
#include "foundation/QRVDirectoryError.h"
#include "foundation/QRVDirectoryQuery.h"
#include "foundation/QRVDirectorySession.h"
#include "foundation/QRVMemoryDirectoryNode.h"
#include "foundation/QRVMemoryDirectoryRecord.h"

#include <gtest/gtest.h>

#include <cerrno>

// Names are unique within a record type. Refusals are checked through the Error the caller passes
// in, an argument that may be left out.
TEST(QRVMemoryDirectoryNode, CreatesRecordsWithUniqueNamesPerType)
{
    QRVMemoryDirectoryNode node(QStringLiteral("/Local/Test"));
    EXPECT_EQ(node.nodeName(), QStringLiteral("/Local/Test"));
    const QMap<QString, QVariantList> attributes{{QRVDirectoryRecord::kODAttributeTypeVFSType, {QStringLiteral("nfs")}}};
    Error error;
    const auto record = node.createRecordWithRecordType(QRVDirectoryRecord::kODRecordTypeMounts,
                                                        QStringLiteral("host:/x"), attributes, &error);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->recordType(), QRVDirectoryRecord::kODRecordTypeMounts);
    EXPECT_EQ(record->valuesForAttribute(QRVDirectoryRecord::kODAttributeTypeRecordName),
              QVariantList{QStringLiteral("host:/x")});
    EXPECT_EQ(record->valuesForAttribute(QRVDirectoryRecord::kODAttributeTypeVFSType, &error),
              QVariantList{QStringLiteral("nfs")});
    // An attribute the record lacks gives an empty list, and ENODATA tells this apart from other
    // failures.
    EXPECT_TRUE(record->valuesForAttribute(QRVDirectoryRecord::kODAttributeTypeVFSOpts, &error).isEmpty());
    EXPECT_EQ(error, Error::posix(ENODATA));

    // A second record of that name and type is refused; another type may share the name.
    EXPECT_FALSE(node.createRecordWithRecordType(QRVDirectoryRecord::kODRecordTypeMounts, QStringLiteral("host:/x"), {},
                                                 &error));
    EXPECT_EQ(error.domain(), QRVDirectoryError::Domain);
    EXPECT_EQ(error.code(), QRVDirectoryError::RecordAlreadyExists);
    EXPECT_TRUE(node.createRecordWithRecordType(QStringLiteral("dsRecTypeStandard:Users"), QStringLiteral("host:/x"), {}));
    EXPECT_FALSE(node.createRecordWithRecordType(QRVDirectoryRecord::kODRecordTypeMounts, QString(), {}, &error));
    EXPECT_EQ(error, Error::posix(EINVAL));

    node.setCreationError(Error::posix(EACCES));
    EXPECT_FALSE(node.createRecordWithRecordType(QRVDirectoryRecord::kODRecordTypeMounts, QStringLiteral("host:/y"), {},
                                                 &error));
    EXPECT_EQ(error, Error::posix(EACCES));
    node.setCreationError(Error());
    EXPECT_TRUE(node.createRecordWithRecordType(QRVDirectoryRecord::kODRecordTypeMounts, QStringLiteral("host:/y"), {}));
    // Refused calls leave no record behind. The three are host:/x in two types and host:/y,
    // created after the error was lifted.
    EXPECT_EQ(node.records().size(), 3);
}

TEST(QRVMemoryDirectoryNode, SessionQueryDeletionAndInjectedFailures)
{
    const auto local = std::make_shared<QRVMemoryDirectoryNode>(QStringLiteral("/Local/Default"));
    const auto remote = std::make_shared<QRVMemoryDirectoryNode>(QStringLiteral("/LDAPv3/ldap.example"));
    const auto session = QRVDirectorySession::sessionWithNodes({remote, local});
    const auto search = QRVDirectoryNode::nodeWithType(session, QRVDirectoryNode::kODNodeTypeAuthentication);
    ASSERT_TRUE(search);
    // The subnodes keep the order given to sessionWithNodes, remote first.
    EXPECT_EQ(search->subnodeNames(), (QStringList{QStringLiteral("/LDAPv3/ldap.example"), QStringLiteral("/Local/Default")}));
    EXPECT_EQ(QRVDirectoryNode::nodeWithName(session, QStringLiteral("/Local/Default")), local);

    for (const char *name : {"b:/1", "a:/2", "c:/3"})
        ASSERT_TRUE(local->createRecordWithRecordType(QRVDirectoryRecord::kODRecordTypeMounts, QString::fromLatin1(name), {}));
    // A record of another type, which the query for mounts must leave out: it finds 3 of the 4
    // records.
    local->createRecordWithRecordType(QRVDirectoryRecord::kODRecordTypeUsers, QStringLiteral("alice"), {});
    const QRVDirectoryQuery query(local, {QRVDirectoryRecord::kODRecordTypeMounts}, QRVDirectoryRecord::kODAttributeTypeRecordName,
                                  QRVDirectoryQuery::kODMatchAny, {}, {QRVDirectoryRecord::kODAttributeTypeAllAttributes}, 0);
    auto records = query.resultsAllowingPartial(false);
    ASSERT_EQ(records.size(), 3);
    // Results come in creation order; sorted by name, a:/2 would be first instead of second.
    EXPECT_EQ(records.at(1)->recordName(), QStringLiteral("a:/2"));

    Error error;
    local->setDeletionError(Error::posix(EIO));
    // A failed deletion must leave the record in place, because the same object is deleted
    // successfully a few steps later.
    EXPECT_FALSE(records.at(1)->deleteRecordAndReturnError(&error));
    EXPECT_EQ(error, Error::posix(EIO));
    local->setDeletionError(Error());
    EXPECT_TRUE(records.at(1)->deleteRecordAndReturnError(&error));
    // The query keeps no earlier result: run again, it finds the two remaining mounts.
    EXPECT_EQ(query.resultsAllowingPartial(false).size(), 2);

    local->setQueryError(Error::posix(ETIMEDOUT));
    // An empty list could also mean that nothing matched, so the error is what marks the query as
    // failed.
    EXPECT_TRUE(query.resultsAllowingPartial(false, &error).isEmpty());
    EXPECT_EQ(error, Error::posix(ETIMEDOUT));
    local->setQueryError(Error());

    // One name fails, the others go on being created.
    local->setCreationErrorForRecordName(QStringLiteral("d:/4"), Error::posix(EACCES));
    EXPECT_FALSE(local->createRecordWithRecordType(QRVDirectoryRecord::kODRecordTypeMounts, QStringLiteral("d:/4"), {}, &error));
    EXPECT_EQ(error, Error::posix(EACCES));
    EXPECT_TRUE(local->createRecordWithRecordType(QRVDirectoryRecord::kODRecordTypeMounts, QStringLiteral("e:/5"), {}));

    // A read-only node says so and refuses writes; a node that wants credentials takes only its own.
    remote->setReadOnly(true);
    EXPECT_EQ(remote->nodeDetailsForKeys({QRVDirectoryNode::kODAttributeTypeReadOnlyNode})
                  .value(QRVDirectoryNode::kODAttributeTypeReadOnlyNode),
              QRVDirectoryNode::ReadOnlyValue);
    EXPECT_FALSE(remote->createRecordWithRecordType(QRVDirectoryRecord::kODRecordTypeMounts, QStringLiteral("x:/"), {}, &error));
    EXPECT_EQ(error.code(), QRVDirectoryError::RecordReadOnlyNode);
    // From here on local refuses writes until setCredentials succeeds. A wrong password changes
    // nothing, and after the right one the node reports the name it accepted.
    local->requireCredentials(QStringLiteral("admin"), QStringLiteral("secret"));
    EXPECT_FALSE(local->createRecordWithRecordType(QRVDirectoryRecord::kODRecordTypeMounts, QStringLiteral("f:/6"), {}, &error));
    EXPECT_EQ(error.code(), QRVDirectoryError::RecordPermissionError);
    EXPECT_FALSE(local->setCredentials(QString(), QStringLiteral("admin"), QStringLiteral("wrong"), &error));
    EXPECT_EQ(error.code(), QRVDirectoryError::CredentialsInvalid);
    EXPECT_TRUE(local->setCredentials(QString(), QStringLiteral("admin"), QStringLiteral("secret")));
    EXPECT_EQ(local->authenticatedName(), QStringLiteral("admin"));
    EXPECT_TRUE(local->createRecordWithRecordType(QRVDirectoryRecord::kODRecordTypeMounts, QStringLiteral("f:/6"), {}));
}
