/*
 * Checks that shares survive being archived and that archives in an older record layout can still
 * be read. ArchiveBuilder collects objects in a flat list and hands out references to them, so
 * parts are added before the object that refers to them. olderShareArchive builds one whole share
 * that way and lets its caller supply the mapped identities. The bytes then go through unarchive,
 * and the tests look at the share that comes back and at the captured log. Messages pile up within
 * a test, so OlderArchives clears the log between its archives.
 */
#include "model/NFSExport.h"
#include "support/CapturingLogSink.h"
#include "support/FixtureAccounts.h"
#include "support/TemporarySystemRoot.h"

#include "foundation/MembershipServices.h"
#include "foundation/QRVGroupIdentity.h"
#include "foundation/QRVUserIdentity.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/PropertyList.h"

namespace {

// PropertyListUid marks the number as a reference into the "$objects" list; a plain integer would
// be taken for a value.
QVariant ref(quint64 id)
{
    return QVariant::fromValue(PropertyListUid{id});
}

// Each chain runs from the class itself up to NSObject, and ArchiveBuilder::object takes the first
// entry as the class name.
const QStringList ArrayClasses{QStringLiteral("NSMutableArray"), QStringLiteral("NSArray"), QStringLiteral("NSObject")};
const QStringList SetClasses{QStringLiteral("NSMutableSet"), QStringLiteral("NSSet"), QStringLiteral("NSObject")};

// A keyed archive written by hand, as older versions of the application wrote documents.
class ArchiveBuilder
{
public:
    // Returns the position that ref needs. The list starts with "$null", so the first object added
    // gets 1.
    quint64 add(const QVariant &object)
    {
        m_objects.append(object);
        return quint64(m_objects.size() - 1);
    }
    QVariant string(const QString &text) { return ref(add(text)); }
    // Adds the class description first, then the object with its "$class" pointing there: on a new
    // builder they land at 1 and 2, and the result refers to 2. Class descriptions are not shared,
    // so each call adds its own. The class list must not be empty, as its first entry gives the
    // name.
    QVariant object(const QStringList &classes, QVariantMap keys)
    {
        keys.insert(QStringLiteral("$class"),
            ref(add(
                QVariantMap{{QStringLiteral("$classname"), classes.first()}, {QStringLiteral("$classes"), classes}})));
        return ref(add(keys));
    }
    // The elements must already be references from this same builder, since their numbers mean
    // nothing in another one.
    QVariant collection(const QStringList &classes, const QVariantList &elements)
    {
        return object(classes, {{QStringLiteral("NS.objects"), elements}});
    }
    QVariant identity(const char *className, const QVariantMap &keys)
    {
        return object({QString::fromLatin1(className), QStringLiteral("NSObject")}, keys);
    }
    // A UUID object holds the raw bytes, unlike the "DiskUUID" of the share below, which is a
    // text.
    QVariant uuid(const Uuid &value)
    {
        return object({QStringLiteral("NSUUID"), QStringLiteral("NSObject")},
            {{QStringLiteral("NS.uuidbytes"), value.toByteArray()}});
    }
    // Wraps the collected objects in the outer map of a keyed archive. The root has to be a
    // reference, as object returns it.
    QByteArray archive(const QVariant &root) const
    {
        const QVariantMap archive{
            {QStringLiteral("$archiver"), QStringLiteral("NSKeyedArchiver")},
            {QStringLiteral("$version"), 100000},
            {QStringLiteral("$top"), QVariantMap{{QStringLiteral("root"), root}}},
            {QStringLiteral("$objects"), m_objects},
        };
        return PropertyList::toData(archive, PropertyList::Format::XML);
    }

private:
    // Position 0 stands for nil in a keyed archive, so ref(0) is how the share below says that it
    // has no mount path and no network address.
    QVariantList m_objects{QStringLiteral("$null")};
};

// The record of a share as older versions wrote it: no "NameMangling", the security mechanisms
// as a set and the UUID as text; mapped gives the "MappedIDs" elements.
QByteArray olderShareArchive(const std::function<QVariantList(ArchiveBuilder &)> &mapped)
{
    // One builder serves the whole archive, and mapped gets it as well, so the identities it adds
    // are numbered in the same list.
    ArchiveBuilder builder;
    const QVariant client = builder.object({QStringLiteral("NFSClient"), QStringLiteral("NSObject")},
        {{QStringLiteral("Specifier"), builder.string(QStringLiteral("host1"))}});
    // Flags and the mapping mode stand in the record directly, while texts and collections are
    // references.
    const QVariantMap share{
        {QStringLiteral("ExportPath"), builder.string(QStringLiteral("/Data"))},
        {QStringLiteral("ExportSubPaths"),
            builder.collection(ArrayClasses, {builder.string(QStringLiteral("/Data/a"))})},
        {QStringLiteral("AllDirs"), false},
        {QStringLiteral("AccessMapping"), 1},
        {QStringLiteral("MappedIDs"), builder.collection(ArrayClasses, mapped(builder))},
        {QStringLiteral("BlockGrouspMapping"), false},
        {QStringLiteral("ReadOnly"), true},
        {QStringLiteral("32BitCookies"), true},
        {QStringLiteral("SecurityMechs"),
            builder.collection(
                SetClasses, {builder.string(QStringLiteral("krb5")), builder.string(QStringLiteral("krb5p"))})},
        {QStringLiteral("Offline"), false},
        {QStringLiteral("FSMountPath"), ref(0)},
        {QStringLiteral("DiskUUID"), builder.string(QStringLiteral("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9"))},
        {QStringLiteral("Clients"), builder.collection(ArrayClasses, {client})},
        {QStringLiteral("NetAddress"), ref(0)},
        {QStringLiteral("NetMask"), ref(0)},
    };
    return builder.archive(builder.object({QStringLiteral("NFSExport"), QStringLiteral("NSObject")}, share));
}

// A failed read comes back as a null pointer, with the reason in error if one was given.
std::shared_ptr<NFSExport> unarchive(const QByteArray &data, Error *error = nullptr)
{
    return ArchivableObject::cast<NFSExport>(
        KeyedUnarchiver::unarchivedObject(data, NFSExport::archiveFactories(), error));
}

class NFSExportArchiveTest : public FixtureAccounts
{
protected:
    // Members are built before the test body runs, so the version is already in place when a share
    // is made.
    TemporarySystemRoot m_root{QStringLiteral("10.14.6")};
    CapturingLogSink m_log;
};

} // namespace

TEST_F(NFSExportArchiveTest, RoundTrip)
{
    // Clients and a network cannot stand in one line, so it takes two shares to archive both
    // kinds.
    const auto share = NFSExport::initFromExportsLine(
        QStringLiteral("/Data /Data/a -alldirs -mapall=nobody:staff:admin -32bitclients -manglednames -sec=krb5i:sys "
                       "-offline -fspath=/Data -fsuuid=0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9 host1 lab"),
        4);
    const auto networked = NFSExport::initFromExportsLine(QStringLiteral("/Data -ro -network 10 -mask 255.0.0.0"), 5);
    ASSERT_TRUE(share && networked);
    for (const auto &original : {share, networked}) {
        for (const PropertyList::Format format : {PropertyList::Format::Binary, PropertyList::Format::XML}) {
            SCOPED_TRACE(original->exportsLine().toStdString());
            Error error;
            const QByteArray data
                = KeyedArchiver::archivedDataWithRootObject(ArchivableObject::toVariant(original), &error, format);
            ASSERT_TRUE(error.isNull()) << error.localizedDescription().toStdString();
            const auto back = unarchive(data, &error);
            ASSERT_TRUE(back) << error.localizedDescription().toStdString();
            EXPECT_TRUE(back->isEqual(original.get()));
            EXPECT_EQ(back->exportsLine(), original->exportsLine());
            // The line number, 4 or 5 in the originals, does not travel with the archive.
            EXPECT_EQ(back->sourceLineNumber(), NFSExport::NoSourceLine);
        }
    }
    EXPECT_EQ(m_log.messages(), QStringList());
}

TEST_F(NFSExportArchiveTest, OlderArchives)
{
    // Identities of the collaboration framework cannot be read here: each becomes nobody, the
    // unprivileged account, as user in the first place and as group after it.
    const auto collaboration = unarchive(olderShareArchive([](ArchiveBuilder &builder) {
        return QVariantList{builder.identity("CBUserIdentity", {}), builder.identity("CBGroupIdentity", {})};
    }));
    ASSERT_TRUE(collaboration);
    // nobody is 4294967294 as an unsigned ID and is written as the signed 32-bit number -2. The
    // UUID went in as lower-case text and comes out in upper case.
    EXPECT_EQ(collaboration->exportsLine(),
        QStringLiteral("/Data /Data/a -maproot=-2:-2 -ro -32bitclients -sec=krb5:krb5p "
                       "-fsuuid=0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9 host1"));
    EXPECT_EQ(collaboration->mappedIdentities(),
        (QList<QRVIdentity>{*QRVUserIdentity::userIdentityWithPosixUID(4294967294u),
            *QRVGroupIdentity::groupIdentityWithPosixGID(4294967294u)}));
    // The record has no key for this flag, and it then reads as false.
    EXPECT_FALSE(collaboration->enforcesNameMangling());
    const QString replaced = QStringLiteral(
        "NFSExport: WARNING - could not recreate mapped identity for export path '/Data' to an account present in this "
        "operating system. Replacing it safely by nobody:nobody.");
    // One message for each replaced identity, the user and the group, with the same text.
    EXPECT_EQ(m_log.messages(LogLevel::Error), (QStringList{replaced, replaced}));

    // Accounts this computer has are kept.
    m_log.clear();
    const auto present = unarchive(olderShareArchive([](ArchiveBuilder &builder) {
        return QVariantList{builder.identity("QRVUserIdentity",
                                {{QStringLiteral("UUID"), builder.uuid(MembershipServices::uuidForUID(501))}}),
            builder.identity(
                "QRVGroupIdentity", {{QStringLiteral("UUID"), builder.uuid(MembershipServices::uuidForGID(20))}})};
    }));
    ASSERT_TRUE(present);
    EXPECT_EQ(present->mappedIdentitiesAsNumbers(), (QList<int32_t>{501, 20}));
    EXPECT_EQ(present->accessMapping(), NFSExport::RootMapping);
    EXPECT_EQ(m_log.messages(LogLevel::Error), QStringList());

    // An ID without an account here is kept by its number.
    m_log.clear();
    const auto numbered = unarchive(olderShareArchive([](ArchiveBuilder &builder) {
        return QVariantList{builder.identity("QRVUserIdentity",
                                {{QStringLiteral("UUID"), builder.uuid(MembershipServices::uuidForUID(501))}}),
            builder.identity(
                "QRVGroupIdentity", {{QStringLiteral("UUID"), builder.uuid(MembershipServices::uuidForGID(12345))}})};
    }));
    ASSERT_TRUE(numbered);
    EXPECT_EQ(numbered->mappedIdentitiesAsNumbers(), (QList<int32_t>{501, 12345}));
    EXPECT_EQ(numbered->accessMapping(), NFSExport::RootMapping);
    EXPECT_EQ(m_log.messages(LogLevel::Error), QStringList());

    // An account that names no ID here (a UUID a directory service assigned) removes the whole
    // mapping; the rest of the share stays.
    m_log.clear();
    const auto missing = unarchive(olderShareArchive([](ArchiveBuilder &builder) {
        return QVariantList{builder.identity("QRVUserIdentity",
                                {{QStringLiteral("UUID"), builder.uuid(MembershipServices::uuidForUID(501))}}),
            builder.identity("QRVGroupIdentity",
                {{QStringLiteral("UUID"), builder.uuid(Uuid::fromString(QStringLiteral("5F2C8A7E-1B3D-4E6F-8A9B-0C1D2E3F4A5B")))}})};
    }));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->accessMapping(), NFSExport::NoMapping);
    EXPECT_TRUE(missing->mappedIdentities().isEmpty());
    EXPECT_EQ(missing->clientListAsStrings(), QStringList{QStringLiteral("host1")});
    EXPECT_TRUE(m_log.contains(LogLevel::Error,
        QStringLiteral("NFSExport: WARNING - could not process mapped identities for export path "
                       "'/Data' because at least one specified user or group account is not "
                       "present in this operating system. Removing mapping.")));
}

TEST_F(NFSExportArchiveTest, ValuesOfTheWrongKindFailTheArchive)
{
    // The client list holds a text where an NFSClient object belongs. That fails the whole read
    // with an error instead of giving a share without clients.
    ArchiveBuilder builder;
    const QByteArray data = builder.archive(builder.object({QStringLiteral("NFSExport"), QStringLiteral("NSObject")},
        {{QStringLiteral("ExportPath"), builder.string(QStringLiteral("/Data"))},
            {QStringLiteral("Clients"), builder.collection(ArrayClasses, {builder.string(QStringLiteral("host"))})}}));
    Error error;
    EXPECT_FALSE(unarchive(data, &error));
    EXPECT_FALSE(error.isNull());
}
