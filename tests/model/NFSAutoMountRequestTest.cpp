/*
 * Checks how an NFS automount request turns its settings into an option list, a mount point, a
 * property list and a directory record, and how the last two are turned back into a request. Tests
 * whose expected paths depend on the system version, profile or mount table create a
 * TemporarySystemRoot before the request. Directory records go through an in-memory node, so what
 * one call writes another can read back. A subclass at the end shows that construction and
 * validation take their default mount point from a virtual method.
 */
#include "model/NFSAutoMountRequest.h"
#include "foundation/QRVDirectoryError.h"
#include "foundation/QRVMemoryDirectoryNode.h"
#include "foundation/QRVMemoryDirectoryRecord.h"
#include "platform/Error.h"
#include "platform/SimulatedMountTable.h"
#include "support/TemporarySystemRoot.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// Splits at blanks and drops empty parts, so doubled blanks add no empty word and an empty text
// gives an empty list.
QStringList words(const char *text)
{
    return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

using Attributes = QMap<QString, QVariantList>;

// The record type is fixed here, which is why the case below that needs a different type builds
// its record directly.
std::shared_ptr<QRVMemoryDirectoryRecord> mountsRecord(const QString &name, const Attributes &attributes)
{
    return std::make_shared<QRVMemoryDirectoryRecord>(QRVDirectoryRecord::kODRecordTypeMounts, name, attributes);
}

// Makes one attribute value per word: "hfs nfs" becomes two values, not one text with a blank in
// it.
QVariantList texts(const char *text)
{
    QVariantList values;
    for (const QString &word : words(text))
        values.append(word);
    return values;
}

} // namespace

TEST(NFSAutoMountRequest, NetFlagInTheOptionList)
{
    NFSAutoMountRequest request;
    // The comparison is of ordered lists, so this pins the order of a new request's options as
    // well as their presence.
    EXPECT_EQ(request.optionList(), words("nosuid ro bg resvport soft deadtimeout=0"));
    request.setIsNetAutoMount(true);
    EXPECT_EQ(request.optionList().last(), QStringLiteral("net"));

    const auto reset = std::make_unique<NFSAutoMountRequest>();
    // Clears the start values first, so the flag tested below can come from nowhere but the parsed
    // list.
    reset->resetAllOptions();
    qsizetype processed = 0;
    EXPECT_TRUE(reset->setOptionsFromList(words("net net"), &processed));
    // A repeated word counts as processed too: "net net" gives 2, while the flag is simply set.
    EXPECT_EQ(processed, 2);
    EXPECT_TRUE(reset->isNetAutoMount());
    reset->resetAllOptions();
    EXPECT_FALSE(reset->isNetAutoMount());
    // The option list is derived from the flag, so the flag has to be named as a dependency for
    // observers of the list to hear of its change.
    EXPECT_TRUE(NFSAutoMountRequest::keyPathsForValuesAffectingValueForKey(QStringLiteral("optionList"))
                    .contains(QStringLiteral("isNetAutoMount")));
}

TEST(NFSAutoMountRequest, MountPointOfANetAutomount)
{
    // The version decides the default path expected below: 10.15.7 gives one under
    // /System/Volumes/Data, while the record test on 10.14.6 expects plain /mnt.
    TemporarySystemRoot root(QStringLiteral("10.15.7"));
    NFSAutoMountRequest request;
    request.setMountPoint(QString());
    Error error;
    // An ordinary automount with an empty mount point is refused with 251; the same request passes
    // below once it is a net automount.
    EXPECT_FALSE(request.isValidGetError(&error));
    EXPECT_EQ(error.code(), 251);

    request.setIsNetAutoMount(true);
    EXPECT_TRUE(request.isValidGetError(&error));
    // The empty mount point has been replaced by the default by the time validation has succeeded,
    // so the request's own value differs from what was set.
    EXPECT_EQ(request.mountPoint(), QStringLiteral("/System/Volumes/Data/Users/Shared/mnt"));

    request.setMountPoint(QStringLiteral("relative"));
    // Being a net automount excuses an empty mount point, not a relative one, which has its own
    // code, 258.
    EXPECT_FALSE(request.isValidGetError(&error));
    EXPECT_EQ(error.code(), 258);
}

TEST(NFSAutoMountRequest, EffectiveMountPoint)
{
    TemporarySystemRoot root;
    NFSAutoMountRequest request;
    request.setMountSpecifier(QStringLiteral("fileserver:/Users/Shared"));
    request.setMountPoint(QStringLiteral("/Volumes/shared"));
    // For an ordinary automount the effective mount point is the one that was set.
    EXPECT_EQ(request.effectiveMountPoint(), QStringLiteral("/Volumes/shared"));

    // A root that names no server folder has no place for a net automount until the
    // automounter's map is mounted.
    request.setIsNetAutoMount(true);
    EXPECT_EQ(request.effectiveMountPoint(), QString());
    // The path is built from the server folder, the specifier's host and its exported folder:
    // /Network/Servers, then fileserver, then /Users/Shared. The mount point set above plays no
    // part.
    ASSERT_TRUE(root.writeSystemRootProfile(QString(), QStringLiteral("/Network/Servers")));
    EXPECT_EQ(request.effectiveMountPoint(), QStringLiteral("/Network/Servers/fileserver/Users/Shared"));

    SimulatedMountTable::Mount automounter;
    automounter.mountPoint = QStringLiteral("/automount/servers");
    automounter.source = QStringLiteral("map -fstab");
    automounter.type = QStringLiteral("autofs");
    ASSERT_TRUE(SimulatedMountTable::write({automounter}));
    // The mounted map takes precedence over the profile's folder. The same request answers
    // differently after each change, so the result must not be cached across changes of the
    // system.
    EXPECT_EQ(request.effectiveMountPoint(), QStringLiteral("/automount/servers/fileserver/Users/Shared"));

    // A specifier without a host leaves nothing to put under the server folder, so the result is
    // empty although the map is still mounted.
    request.setMountSpecifier(QStringLiteral("/dev/disk2"));
    EXPECT_EQ(request.effectiveMountPoint(), QString());
}

TEST(NFSAutoMountRequest, PropertyListForm)
{
    NFSAutoMountRequest request;
    request.setIsNetAutoMount(true);
    const QVariantMap plist = request.propertyList();
    // The exact size, 57 entries, makes this fail when a key is added to or dropped from the
    // property list.
    EXPECT_EQ(plist.size(), 13 + 43 + 1);
    EXPECT_EQ(plist.value(QStringLiteral("NetworkAutomount")), QVariant(true));
    const auto back = NFSAutoMountRequest::initFromPropertyList(plist);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isNetAutoMount());
    EXPECT_EQ(back->className(), QStringLiteral("NFSAutoMountRequest"));

    // A text is not taken for a boolean. QVariant's own conversion would turn "YES" into true, so
    // the value's type has to be checked first. Keys that are absent keep their start values, as
    // the soft mount shows.
    const auto other = NFSAutoMountRequest::initFromPropertyList(QVariantMap{{QStringLiteral("NetworkAutomount"), QStringLiteral("YES")}});
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->isNetAutoMount());
    EXPECT_TRUE(other->isSoftMount());
}

TEST(NFSAutoMountRequest, ReadsOnlyNFSMountsRecords)
{
    TemporarySystemRoot root(QStringLiteral("10.14.6"));
    QRVMemoryDirectoryNode node;
    // Each row names a record and whether it may become a request. In the first row nfs is present
    // but second, which is not enough. Later lines use the accepted row as cases[5], so its
    // position matters.
    const struct {
        const char *name;
        std::shared_ptr<QRVDirectoryRecord> record;
        bool accepted;
    } cases[] = {
        {"other file system", mountsRecord(QStringLiteral("/dev/disk3"), {{QRVDirectoryRecord::kODAttributeTypeVFSType, texts("hfs nfs")}}), false},
        {"no type", mountsRecord(QStringLiteral("host:/x"), {}), false},
        {"type not text", mountsRecord(QStringLiteral("host:/x"), {{QRVDirectoryRecord::kODAttributeTypeVFSType, {QByteArray("nfs")}}}), false},
        {"type in capitals", mountsRecord(QStringLiteral("host:/x"), {{QRVDirectoryRecord::kODAttributeTypeVFSType, texts("NFS")}}), false},
        {"other record type",
         std::make_shared<QRVMemoryDirectoryRecord>(QStringLiteral("dsRecTypeStandard:Users"), QStringLiteral("host:/x"),
                                                    Attributes{{QRVDirectoryRecord::kODAttributeTypeVFSType, texts("nfs")}}),
         false},
        {"nfs", mountsRecord(QStringLiteral("host:/x"), {{QRVDirectoryRecord::kODAttributeTypeVFSType, texts("nfs")}}), true},
    };
    for (const auto &entry : cases)
        EXPECT_EQ(NFSAutoMountRequest::initFromOpenDirectoryRecord(entry.record.get(), &node) != nullptr, entry.accepted)
            << entry.name;
    // Even the accepted record gives no request without a node, and a null record is refused
    // rather than dereferenced.
    EXPECT_FALSE(NFSAutoMountRequest::initFromOpenDirectoryRecord(cases[5].record.get(), nullptr));
    EXPECT_FALSE(NFSAutoMountRequest::initFromOpenDirectoryRecord(nullptr, &node));

    // Without a mount point the record keeps the default one of a new request.
    const auto plain = NFSAutoMountRequest::initFromOpenDirectoryRecord(cases[5].record.get(), &node);
    EXPECT_EQ(plain->mountSpecifier(), QStringLiteral("host:/x"));
    EXPECT_EQ(plain->mountPoint(), QStringLiteral("/mnt"));

    // The options replace the start values; unknown words and values that are no text are dropped.
    QVariantList options = texts("net ro resvport unknown");
    // The list is now net, the bytes "soft", ro, resvport, unknown. Bytes convert easily to text,
    // so this catches a reader that converts instead of checking the type.
    options.insert(1, QByteArray("soft"));
    const auto record = mountsRecord(QStringLiteral("fileserver:/Users/Shared"),
                                     {{QRVDirectoryRecord::kODAttributeTypeVFSType, texts("nfs")},
                                      {QRVDirectoryRecord::kODAttributeTypeVFSLinkDir, texts("/Volumes/users")},
                                      {QRVDirectoryRecord::kODAttributeTypeVFSOpts, options}});
    const auto request = NFSAutoMountRequest::initFromOpenDirectoryRecord(record.get(), &node);
    ASSERT_TRUE(request);
    EXPECT_TRUE(request->isNetAutoMount());
    EXPECT_TRUE(request->isReadOnly());
    EXPECT_TRUE(request->usesReservedPort());
    // A new request starts out soft, so false proves two things: the start value was cleared and
    // the byte value was ignored.
    EXPECT_FALSE(request->isSoftMount());
    EXPECT_FALSE(request->blocksSIDFlags());
    EXPECT_EQ(request->mountPoint(), QStringLiteral("/Volumes/users"));
    // The order is the request's own, not the record's: net came first in the record and is last
    // here.
    EXPECT_EQ(request->optionList(), words("ro resvport net"));
}

TEST(NFSAutoMountRequest, WritesItsRecord)
{
    QRVMemoryDirectoryNode node;
    NFSAutoMountRequest request;
    request.setMountSpecifier(QStringLiteral("fileserver:/export"));
    request.setMountPoint(QStringLiteral("/Volumes/export"));
    request.setIsNetAutoMount(true);
    Error error;
    ASSERT_TRUE(request.createRecordOnDirectoryNode(&node, &error));

    // The mount specifier serves as the record's name, which is what makes a second write of the
    // same share a duplicate.
    const auto record = node.recordWithName(QRVDirectoryRecord::kODRecordTypeMounts, QStringLiteral("fileserver:/export"));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->valuesForAttribute(QRVDirectoryRecord::kODAttributeTypeVFSType), texts("nfs"));
    EXPECT_EQ(record->valuesForAttribute(QRVDirectoryRecord::kODAttributeTypeVFSLinkDir), texts("/Volumes/export"));
    EXPECT_EQ(record->valuesForAttribute(QRVDirectoryRecord::kODAttributeTypeVFSOpts),
              texts("nosuid ro bg resvport soft deadtimeout=0 net"));

    // What is written reads back as the same automount.
    const auto back = NFSAutoMountRequest::initFromOpenDirectoryRecord(record.get(), &node);
    ASSERT_TRUE(back);
    // Comparing whole property lists covers every stored setting at once, including ones this test
    // never names.
    EXPECT_EQ(back->propertyList(), request.propertyList());

    // The node's own refusal is passed on unchanged.
    EXPECT_FALSE(request.createRecordOnDirectoryNode(&node, &error));
    EXPECT_EQ(error.domain(), QRVDirectoryError::Domain);
    EXPECT_EQ(error.code(), QRVDirectoryError::RecordAlreadyExists);
    node.setCreationError(Error(QStringLiteral("com.example.directory"), 5000));
    // A new name rules out the duplicate refusal, so the code below can come only from the error
    // set on the node.
    request.setMountSpecifier(QStringLiteral("fileserver:/other"));
    EXPECT_FALSE(request.createRecordOnDirectoryNode(&node, &error));
    EXPECT_EQ(error.code(), 5000);
    EXPECT_FALSE(request.createRecordOnDirectoryNode(nullptr, &error));
    // Without a node there is nobody to refuse, so the request reports EINVAL itself.
    EXPECT_EQ(error, Error::posix(EINVAL));
    // The three failed attempts left no record behind; the first one is still alone.
    EXPECT_EQ(node.records().size(), 1);
}

namespace {

// A request class with a default mount point of its own, made the way every request class is.
class RequestWithOwnMountPoint : public NFSAutoMountRequest
{
public:
    RequestWithOwnMountPoint()
        : NFSAutoMountRequest(Blank)
    {
        // Must run in this constructor's body. While the base constructor runs, virtual calls
        // still reach the base class, and the override below would be missed.
        initialize();
    }

protected:
    QString classDefaultMountPointPath() const override { return QStringLiteral("/Volumes/own"); }
};

} // namespace

TEST(NFSAutoMountRequest, ConstructionReachesTheClassOwnDefaults)
{
    RequestWithOwnMountPoint request;
    EXPECT_EQ(request.mountPoint(), QStringLiteral("/Volumes/own"));
    EXPECT_EQ(request.optionList(), words("nosuid ro bg resvport soft deadtimeout=0"));
    request.setIsNetAutoMount(true);
    // Here the mount point is emptied after the flag is set, the reverse of the earlier test; the
    // default is filled in either way.
    request.setMountPoint(QString());
    // A null error pointer is accepted by callers who need just the verdict.
    EXPECT_TRUE(request.isValidGetError(nullptr));
    EXPECT_EQ(request.mountPoint(), QStringLiteral("/Volumes/own"));
}
