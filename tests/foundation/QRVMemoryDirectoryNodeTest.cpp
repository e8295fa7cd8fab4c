#include "foundation/QRVMemoryDirectoryNode.h"
#include "foundation/QRVMemoryDirectoryRecord.h"

#include <gtest/gtest.h>

#include <cerrno>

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
    EXPECT_TRUE(record->valuesForAttribute(QRVDirectoryRecord::kODAttributeTypeVFSOpts, &error).isEmpty());
    EXPECT_EQ(error, Error::posix(ENODATA));

    // A second record of that name and type is refused; another type may share the name.
    EXPECT_FALSE(node.createRecordWithRecordType(QRVDirectoryRecord::kODRecordTypeMounts, QStringLiteral("host:/x"), {},
                                                 &error));
    EXPECT_EQ(error, Error::posix(EEXIST));
    EXPECT_TRUE(node.createRecordWithRecordType(QStringLiteral("dsRecTypeStandard:Users"), QStringLiteral("host:/x"), {}));
    EXPECT_FALSE(node.createRecordWithRecordType(QRVDirectoryRecord::kODRecordTypeMounts, QString(), {}, &error));
    EXPECT_EQ(error, Error::posix(EINVAL));

    node.setCreationError(Error::posix(EACCES));
    EXPECT_FALSE(node.createRecordWithRecordType(QRVDirectoryRecord::kODRecordTypeMounts, QStringLiteral("host:/y"), {},
                                                 &error));
    EXPECT_EQ(error, Error::posix(EACCES));
    node.setCreationError(Error());
    EXPECT_TRUE(node.createRecordWithRecordType(QRVDirectoryRecord::kODRecordTypeMounts, QStringLiteral("host:/y"), {}));
    EXPECT_EQ(node.records().size(), 3);
}
