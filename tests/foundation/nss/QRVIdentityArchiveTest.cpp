/*
 * Checks how user and group identities go into keyed archives and come back, under a static switch
 * that makes the archive carry POSIX IDs beside the UUID. Most tests build their archive by hand
 * with archiveOfIdentities, so that it can hold keys, classes and UUIDs that the current encoder
 * would not write. The tests that set the switch do so before they encode or decode, and the
 * fixture turns it off again afterwards. The expected results rest on the accounts of the fixture,
 * such as UID 501 and GID 20.
 */
#include "foundation/CollaborationIdentity.h"
#include "foundation/QRVGroupIdentity.h"
#include "foundation/QRVUserIdentity.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/PropertyList.h"
#include "support/CapturingLogSink.h"
#include "support/FixtureAccounts.h"

#include <pwd.h>

namespace {

// Objects of a keyed archive point to each other by their index in $objects. The index has a type
// of its own, so that a reference is not mistaken for a plain number such as a UID.
QVariant ref(quint64 id)
{
    return QVariant::fromValue(PropertyListUid{id});
}

// The list runs from the object's own class up to its root class. It must not be empty, because
// first() needs an element.
QVariantMap classRecord(const QStringList &classes)
{
    return {{QStringLiteral("$classname"), classes.first()}, {QStringLiteral("$classes"), classes}};
}

// The class ID must be the index of the NSUUID class record, which is 3 in the table built below.
QVariantMap uuidObject(const Uuid &uuid, quint64 classId)
{
    return {{QStringLiteral("$class"), ref(classId)}, {QStringLiteral("NS.uuidbytes"), uuid.toByteArray()}};
}

// A document archive, as an older version or another computer wrote it: the root array (object 1)
// holds the identities whose records are given, each with its keys; "UUID" values are UUID objects.
QByteArray archiveOfIdentities(const QList<std::pair<QStringList, QVariantMap>> &identities)
{
    // Index 0 belongs to the null object in a keyed archive, so this has to be appended first.
    QVariantList objects{QStringLiteral("$null")};
    QVariantList elements;
    // Keeps index 1 free for the root array, whose elements are known only after the loop.
    objects.append(QVariantMap());
    // Lands at index 2, and the NSUUID class at 3. The references written as 2 and 3 below depend
    // on this order.
    objects.append(classRecord({QStringLiteral("NSMutableArray"), QStringLiteral("NSArray"), QStringLiteral("NSObject")}));
    objects.append(classRecord({QStringLiteral("NSUUID"), QStringLiteral("NSObject")}));
    for (const auto &[classes, keys] : identities) {
        QVariantMap record;
        for (auto key = keys.cbegin(); key != keys.cend(); ++key) {
            // A UUID is an object of its own and is stored as a reference, while a number or byte
            // array stays inside the record.
            if (key.value().metaType() == QMetaType::fromType<Uuid>()) {
                objects.append(uuidObject(key.value().value<Uuid>(), 3));
                // The size is read after the append, so this is the index of the UUID just added.
                // For a first identity with one UUID, the UUID gets index 4, its class record 5
                // and the identity itself 6.
                record.insert(key.key(), ref(quint64(objects.size() - 1)));
            } else {
                record.insert(key.key(), key.value());
            }
        }
        objects.append(classRecord(classes));
        record.insert(QStringLiteral("$class"), ref(quint64(objects.size() - 1)));
        objects.append(record);
        elements.append(ref(quint64(objects.size() - 1)));
    }
    // Replaces the placeholder now that the elements are complete. With the single identity of the
    // example above, NS.objects holds one reference, to object 6.
    objects[1] = QVariantMap{{QStringLiteral("$class"), ref(2)}, {QStringLiteral("NS.objects"), elements}};
    const QVariantMap archive{
        {QStringLiteral("$archiver"), QStringLiteral("NSKeyedArchiver")},
        {QStringLiteral("$version"), 100000},
        {QStringLiteral("$top"), QVariantMap{{QStringLiteral("root"), ref(1)}}},
        {QStringLiteral("$objects"), objects},
    };
    return PropertyList::toData(archive, PropertyList::Format::XML);
}

QStringList userClasses()
{
    return {QStringLiteral("QRVUserIdentity"), QStringLiteral("QRVIdentity"), QStringLiteral("NSObject")};
}

QStringList groupClasses()
{
    return {QStringLiteral("QRVGroupIdentity"), QStringLiteral("QRVIdentity"), QStringLiteral("NSObject")};
}

Uuid uuid(const char *text)
{
    return Uuid::fromString(QString::fromLatin1(text));
}

// The last eight hex digits of these UUIDs are the ID: 1F5 is 501, 3039 is 12345 and 14 is 20. The
// digits before them tell a user from a group. ID 12345 has no account in the fixture.
const Uuid aliceUUID = uuid("FFFFEEEE-DDDD-CCCC-BBBB-AAAA000001F5");
const Uuid missingUserUUID = uuid("FFFFEEEE-DDDD-CCCC-BBBB-AAAA00003039");
const Uuid staffUUID = uuid("ABCDEFAB-CDEF-ABCD-EFAB-CDEF00000014");
const Uuid missingGroupUUID = uuid("ABCDEFAB-CDEF-ABCD-EFAB-CDEF00003039");

// The identities of a decoded root array, or none when the archive failed.
std::optional<QList<QRVIdentity>> decodeIdentities(const QByteArray &data, Error *error = nullptr)
{
    // A local error is needed to tell success from failure when the caller passes no pointer. It
    // is copied out on success too, which clears what an earlier call left in the caller's object.
    Error failure;
    const QVariant root = KeyedUnarchiver::unarchivedObject(data, QRVIdentity::archiveFactories(), &failure);
    if (error)
        *error = failure;
    if (!failure.isNull())
        return std::nullopt;
    QList<QRVIdentity> identities;
    for (const QVariant &element : root.toList()) {
        // An element of another class fails the test but is then skipped, so a null pointer is
        // never dereferenced and the remaining elements are still compared.
        const auto identity = ArchivableObject::cast<QRVIdentity>(element);
        EXPECT_TRUE(identity);
        if (identity)
            identities.append(*identity);
    }
    return identities;
}

class QRVIdentityArchiveTest : public FixtureAccounts
{
protected:
    // The switch is static and outlives the test object. Without this reset, a test that leaves it
    // on would change how the next one encodes and decodes.
    void TearDown() override { QRVIdentity::setShouldNSCodingUsePOSIXIDs(false); }
};

} // namespace

TEST_F(QRVIdentityArchiveTest, RoundTripsByUUIDOrByPOSIXID)
{
    // UID 4294967294 does not fit a signed 32-bit number and ID 0 could be confused with a missing
    // one, so both are covered beside the ordinary 501 and 20.
    const QList<QRVIdentity> identities{*QRVUserIdentity::userIdentityWithPosixUID(501),
                                        *QRVUserIdentity::userIdentityWithPosixUID(4294967294u),
                                        *QRVGroupIdentity::groupIdentityWithPosixGID(0),
                                        *QRVGroupIdentity::groupIdentityWithPosixGID(20)};
    for (const bool usePOSIXIDs : {false, true}) {
        SCOPED_TRACE(usePOSIXIDs ? "by POSIX ID" : "by UUID");
        QRVIdentity::setShouldNSCodingUsePOSIXIDs(usePOSIXIDs);
        QVariantList elements;
        // The elements are wrapped as the base type, so the archive must take the class name from
        // the kind of the identity. The check for QRVGroupIdentity below depends on that.
        for (const QRVIdentity &identity : identities)
            elements.append(ArchivableObject::toVariant(std::make_shared<QRVIdentity>(identity)));
        Error error;
        const QByteArray data = KeyedArchiver::archivedDataWithRootObject(elements, &error, PropertyList::Format::XML);
        ASSERT_TRUE(error.isNull()) << error.localizedDescription().toStdString();

        // The IDs travel only when the switch says so; the UUID always does.
        EXPECT_EQ(data.contains("<key>UID</key>"), usePOSIXIDs);
        EXPECT_EQ(data.contains("<key>GID</key>"), usePOSIXIDs);
        EXPECT_TRUE(data.contains("<key>UUID</key>"));
        EXPECT_TRUE(data.contains("<string>QRVGroupIdentity</string>"));

        const auto decoded = decodeIdentities(data, &error);
        ASSERT_TRUE(decoded) << error.localizedDescription().toStdString();
        // Equality covers kind and order as well, since a user and a group with the same number
        // are not equal.
        EXPECT_EQ(*decoded, identities);
        EXPECT_TRUE(decoded->at(0).isUserIdentity());
        EXPECT_TRUE(decoded->at(3).isGroupIdentity());
    }
}

TEST_F(QRVIdentityArchiveTest, ByPOSIXIDTheArchivedIDWinsOverTheUUID)
{
    // The first UUID stands for 12345 and the second belongs to no group here, so 501 and 20 can
    // only come from the ID keys. The last record has no UUID at all, and its signed -2 must come
    // back as UID 4294967294.
    QRVIdentity::setShouldNSCodingUsePOSIXIDs(true);
    // Written on a computer where 501 and 20 had UUIDs of their own.
    const auto decoded = decodeIdentities(archiveOfIdentities({
        {userClasses(), {{QStringLiteral("UID"), 501}, {QStringLiteral("UUID"), QVariant::fromValue(missingUserUUID)}}},
        {groupClasses(), {{QStringLiteral("GID"), 20}, {QStringLiteral("UUID"), QVariant::fromValue(uuid("5F2C8A7E-1B3D-4E6F-8A9B-0C1D2E3F4A5B"))}}},
        {userClasses(), {{QStringLiteral("UID"), -2}}},
    }));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, (QList<QRVIdentity>{*QRVUserIdentity::userIdentityWithPosixUID(501),
                                            *QRVGroupIdentity::groupIdentityWithPosixGID(20),
                                            *QRVUserIdentity::userIdentityWithPosixUID(4294967294u)}));
}

TEST_F(QRVIdentityArchiveTest, ArchivesWithoutIDsAreReadByUUIDEvenWhenIDsAreUsed)
{
    // An archive written without IDs must not read the missing ID as 0, which would turn every
    // mapped account into root or wheel.
    for (const bool usePOSIXIDs : {false, true}) {
        SCOPED_TRACE(usePOSIXIDs ? "by POSIX ID" : "by UUID");
        QRVIdentity::setShouldNSCodingUsePOSIXIDs(usePOSIXIDs);
        const auto decoded = decodeIdentities(archiveOfIdentities({
            {userClasses(), {{QStringLiteral("UUID"), QVariant::fromValue(aliceUUID)}}},
            {groupClasses(), {{QStringLiteral("UUID"), QVariant::fromValue(staffUUID)}}},
        }));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, (QList<QRVIdentity>{*QRVUserIdentity::userIdentityWithPosixUID(501),
                                                *QRVGroupIdentity::groupIdentityWithPosixGID(20)}));
    }
}

// An ID that names no account here is still an ID: the exports file and the server take it by
// its number, so an archive of it reads back as that number, by UUID as by POSIX ID.
TEST_F(QRVIdentityArchiveTest, IDsWithoutAnAccountHereComeBackByTheirNumber)
{
    // The test means something only while no account has this UID; otherwise the lookup would be
    // an ordinary one.
    ASSERT_FALSE(getpwuid(12345));
    const struct
    {
        const char *name;
        bool usePOSIXIDs;
        QStringList classes;
        QVariantMap keys;
        QRVIdentity expected;
    } cases[] = {
        {"user by UUID", false, userClasses(), {{QStringLiteral("UUID"), QVariant::fromValue(missingUserUUID)}},
         *QRVUserIdentity::userIdentityWithPosixUID(12345)},
        {"group by UUID", false, groupClasses(), {{QStringLiteral("UUID"), QVariant::fromValue(missingGroupUUID)}},
         *QRVGroupIdentity::groupIdentityWithPosixGID(12345)},
        {"user by UID", true, userClasses(),
         {{QStringLiteral("UID"), 12345}, {QStringLiteral("UUID"), QVariant::fromValue(missingUserUUID)}},
         *QRVUserIdentity::userIdentityWithPosixUID(12345)},
        {"group by GID", true, groupClasses(),
         {{QStringLiteral("GID"), 12345}, {QStringLiteral("UUID"), QVariant::fromValue(missingGroupUUID)}},
         *QRVGroupIdentity::groupIdentityWithPosixGID(12345)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QRVIdentity::setShouldNSCodingUsePOSIXIDs(c.usePOSIXIDs);
        // A new sink for each case, so that a line logged by one case is not counted in the next.
        CapturingLogSink sink;
        Error error;
        const auto decoded = decodeIdentities(archiveOfIdentities({{c.classes, c.keys}}), &error);
        ASSERT_TRUE(decoded) << error.localizedDescription().toStdString();
        EXPECT_EQ(*decoded, QList<QRVIdentity>{c.expected});
        EXPECT_EQ(decoded->first().posixIdentification(), 12345);
        // A number without an account is not reported as missing, unlike the UUIDs in the next
        // test.
        EXPECT_EQ(sink.messages(LogLevel::Default), QStringList());
    }
}

TEST_F(QRVIdentityArchiveTest, AccountsMissingHereAreNotRecreated)
{
    // The switch is not set here, so decoding goes by UUID. The first UUID exists but names a
    // group, which shows that the class in the archive must match the kind. Without a UUID key,
    // the log line shows the all-zero UUID. Log lines are compared in full, and the user and group
    // classes word theirs differently.
    const struct
    {
        const char *name;
        QStringList classes;
        QVariantMap keys;
        const char *logLine;
    } cases[] = {
        {"group's UUID as a user", userClasses(), {{QStringLiteral("UUID"), QVariant::fromValue(staffUUID)}},
         "QRVUserIdentity: persistent representation refers to UUID ABCDEFAB-CDEF-ABCD-EFAB-CDEF00000014 which is not "
         "present in this operating system. This entry won't be recreated."},
        {"directory-assigned UUID", userClasses(), {{QStringLiteral("UUID"), QVariant::fromValue(uuid("5F2C8A7E-1B3D-4E6F-8A9B-0C1D2E3F4A5B"))}},
         "QRVUserIdentity: persistent representation refers to UUID 5F2C8A7E-1B3D-4E6F-8A9B-0C1D2E3F4A5B which is not "
         "present in this operating system. This entry won't be recreated."},
        {"no UUID at all", groupClasses(), {},
         "QRVGroupIdentity: persistent representation refers to UUID 00000000-0000-0000-0000-000000000000 which is not "
         "present in this OS. This entry won't be recreated."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CapturingLogSink sink;
        // The missing account decodes to nothing, so the array holding it fails as a whole: the
        // share model catches that and drops the mapping.
        Error error;
        // Alice comes first and is valid on her own, so the failure is due to the second record
        // alone.
        EXPECT_FALSE(decodeIdentities(archiveOfIdentities({{userClasses(), {{QStringLiteral("UUID"), QVariant::fromValue(aliceUUID)}}},
                                                           {c.classes, c.keys}}),
                                      &error));
        EXPECT_FALSE(error.isNull());
        EXPECT_EQ(sink.messages(LogLevel::Default), QStringList{QString::fromLatin1(c.logLine)});
    }
}

TEST_F(QRVIdentityArchiveTest, IdentitiesOfOlderVersionsSayOnlyTheirKind)
{
    // The old user record carries bytes that mean nothing and the group record has no keys, yet
    // both decode: only the class name is needed.
    const QByteArray data = archiveOfIdentities({
        {{QStringLiteral("CBUserIdentity"), QStringLiteral("CBIdentity"), QStringLiteral("NSObject")},
         {{QStringLiteral("CBIdentityPersistentReference"), QByteArray("opaque")}}},
        {{QStringLiteral("CBGroupIdentity"), QStringLiteral("CBIdentity"), QStringLiteral("NSObject")}, {}},
    });
    Error error;
    // Decoded directly, because decodeIdentities expects QRVIdentity elements and these are
    // CollaborationIdentity objects.
    const QVariantList root = KeyedUnarchiver::unarchivedObject(data, QRVIdentity::archiveFactories(), &error).toList();
    ASSERT_TRUE(error.isNull()) << error.localizedDescription().toStdString();
    ASSERT_EQ(root.size(), 2);
    const auto user = ArchivableObject::cast<CollaborationIdentity>(root.at(0));
    const auto group = ArchivableObject::cast<CollaborationIdentity>(root.at(1));
    ASSERT_TRUE(user && group);
    EXPECT_TRUE(user->isUserIdentity());
    EXPECT_FALSE(group->isUserIdentity());
    EXPECT_FALSE(ArchivableObject::cast<QRVIdentity>(root.at(0)));

    // They are converted when read and never written again.
    KeyedArchiver::archivedDataWithRootObject(root, &error);
    // The error was null after decoding, so this code comes from the attempt to archive.
    EXPECT_EQ(error.code(), Error::CoderInvalidValueError);
}
