/*
 * Checks how a shared folder and its clients are held, compared, stored, validated and observed,
 * mostly by pushing a share through one form and comparing its exports line or its equality with
 * what went in. A temporary system root with a chosen system version stands in for the computer,
 * and the volume tests add simulated mounts to it. Small name service databases answer lookups for
 * accounts, networks and netgroups, so results do not depend on the machine. The root, the shared
 * database, the identity coding flag and the full disk access flag are global state: they must be
 * set before the shares that depend on them are made or judged, and put back afterwards.
 */
#include "model/NFSExport.h"
#include "model/NFSServerFullDiskAccess.h"
#include "model/QRVTarnwickError.h"
#include "support/TemporarySystemRoot.h"

#include "foundation/QRVActiveFileSystem.h"
#include "foundation/QRVFileSystemLookupPass.h"
#include "foundation/QRVGroupIdentity.h"
#include "foundation/QRVUserIdentity.h"
#include "platform/Error.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"
#include "platform/NotificationCenter.h"
#include "platform/PropertyList.h"
#include "platform/SimulatedMountTable.h"
#include "platform/SystemLayout.h"

#include "support/DataAndExternalVolumes.h"
#include "support/EmptyNameServiceDatabase.h"

#include "NFSExportFixtures.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <functional>

namespace {

using namespace NFSExportFixtures;

// A share that uses every field.
std::shared_ptr<NFSExport> fullShare()
{
    // Group blocking, the read-only flag, the client network and its mask keep the values of a new
    // share. Several tests rely on that, for example when turning on group blocking or turning off
    // read-only has to count as a change.
    auto share = std::make_shared<NFSExport>();
    share->setExportPath(QStringLiteral("/Data"));
    share->setExportSubPaths({QStringLiteral("/Data/a"), QStringLiteral("/Data/b")});
    share->setAllowsMountToAllDirs(true);
    share->setAccessMapping(NFSExport::RootMapping);
    // Order carries meaning here: the user comes first and the groups follow, so this mapping is
    // written as -maproot=0:20:80.
    share->setMappedIdentities({user(0), group(20), group(80)});
    share->setEnforces32BitCookies(true);
    share->setEnforcesNameMangling(true);
    share->setSecurityMechanisms({QStringLiteral("krb5"), QStringLiteral("sys")});
    share->setIsOfflineExport(true);
    share->setEnforcedMountPath(QStringLiteral("/Data"));
    share->setEnforcedUUID(Uuid::fromString(QStringLiteral("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9")));
    share->setClientList({client("host1"), client("host2")});
    return share;
}

class NFSExportTest : public testing::Test
{
protected:
    // The version decides the path rules. On 10.14.6 a path such as "/Data" is stored as given,
    // without the data volume prefix that 10.15 adds, so these tests can compare plain paths. As a
    // member it is set up before the test body makes its first share.
    TemporarySystemRoot m_root{QStringLiteral("10.14.6")};
};

// A netgroup database of one name; it knows no accounts and no networks.
class FixtureNetgroups : public EmptyNameServiceDatabase
{
public:
    // Notes the name before comparing it, so that names answered with false are recorded too and a
    // test can tell a lookup that failed from one that was not made.
    bool isKnownNetgroup(const QString &name) const override
    {
        asked.append(name);
        return name == QLatin1String("lab-hosts");
    }

    // Mutable because the lookup that fills it is const in the database interface.
    mutable QStringList asked;
};

} // namespace

TEST_F(NFSExportTest, NewAndEmptyShares)
{
    // A new share is not an empty one: it starts with a folder, the read-only flag and the "sys"
    // mechanism. The line shows -ro but no -sec, so the default mechanism alone is left unwritten.
    NFSExport share;
    EXPECT_EQ(share.exportPath(), QStringLiteral("/Users"));
    EXPECT_TRUE(share.isReadOnly());
    EXPECT_EQ(share.securityMechanisms(), QStringList{QStringLiteral("sys")});
    EXPECT_TRUE(share.clientList().isEmpty());
    EXPECT_EQ(share.sourceLineNumber(), NFSExport::NoSourceLine);
    EXPECT_EQ(share.exportsLine(), QStringLiteral("/Users -ro"));

    const auto edited = fullShare();
    // Starts from a share with many fields set, so a field that the reset forgets would show in
    // the comparison with the parsed line below.
    edited->prepareEmptyObject();
    EXPECT_TRUE(edited->exportPath().isNull());
    // Without a path there is nothing to export, and the line is empty even though other fields
    // could still hold values.
    EXPECT_EQ(edited->exportsLine(), QString());
    edited->setExportPath(QStringLiteral("/"));
    // The empty state is what a line without options says.
    EXPECT_TRUE(edited->isEqual(NFSExport::initFromExportsLine(QStringLiteral("/"), 0).get()));
    EXPECT_EQ(edited->sourceLineNumber(), NFSExport::NoSourceLine);
}

// Each case edits one aspect of a fresh full share and says whether it still equals the original.
// Clients and sub-paths compare without regard to order. Security mechanisms and mapped identities
// compare in order, since krb5:sys and sys:krb5, or 0:20:80 and 0:80:20, are different lines.
TEST_F(NFSExportTest, EqualitySeesEveryChangeTheLineCanExpress)
{
    struct Case
    {
        const char *name;
        std::function<void(NFSExport &)> edit;
        bool equal;
    };
    const Case cases[] = {
        {"unchanged", [](NFSExport &) {}, true},
        {"clients in another order",
            [](NFSExport &s) {
                s.setClientList({client("host2"), client("host1")});
            },
            true},
        {"sub-paths in another order",
            [](NFSExport &s) {
                s.setExportSubPaths({QStringLiteral("/Data/b"), QStringLiteral("/Data/a")});
            },
            true},
        {"security in another order",
            [](NFSExport &s) {
                s.setSecurityMechanisms({QStringLiteral("sys"), QStringLiteral("krb5")});
            },
            false},
        {"groups in another order",
            [](NFSExport &s) {
                s.setMappedIdentities({user(0), group(80), group(20)});
            },
            false},
        // As a set of numbers these would be the same mapping.
        {"user and group swapped",
            [](NFSExport &s) {
                // Both mappings hold the numbers 0, 20 and 80, but here 20 is the user and 0 a
                // group. Comparing sorted or unordered numbers would wrongly call them equal.
                s.setMappedIdentities({user(20), group(0), group(80)});
            },
            false},
        {"a group less",
            [](NFSExport &s) {
                s.setMappedIdentities({user(0), group(20)});
            },
            false},
        {"path", [](NFSExport &s) { s.setExportPath(QStringLiteral("/Data2")); }, false},
        {"sub-path", [](NFSExport &s) { s.setExportSubPaths({QStringLiteral("/Data/a")}); }, false},
        {"all dirs", [](NFSExport &s) { s.setAllowsMountToAllDirs(false); }, false},
        {"mapping mode", [](NFSExport &s) { s.setAccessMapping(NFSExport::AllUsersMapping); }, false},
        {"no groups", [](NFSExport &s) { s.setBlocksGroupMapping(true); }, false},
        {"read-only", [](NFSExport &s) { s.setIsReadOnly(false); }, false},
        {"32-bit cookies", [](NFSExport &s) { s.setEnforces32BitCookies(false); }, false},
        {"name mangling", [](NFSExport &s) { s.setEnforcesNameMangling(false); }, false},
        {"offline", [](NFSExport &s) { s.setIsOfflineExport(false); }, false},
        {"no enforced path", [](NFSExport &s) { s.setEnforcedMountPath(std::nullopt); }, false},
        {"other enforced path", [](NFSExport &s) { s.setEnforcedMountPath(QStringLiteral("/Other")); }, false},
        {"no UUID", [](NFSExport &s) { s.setEnforcedUUID(Uuid()); }, false},
        {"other UUID", [](NFSExport &s) { s.setEnforcedUUID(Uuid::createUuid()); }, false},
        {"a client less", [](NFSExport &s) { s.setClientList({client("host1")}); }, false},
        {"network",
            [](NFSExport &s) { s.setClientNetAddress(QRVIPv4Address::initWithString(QStringLiteral("10.0.0.0"))); },
            false},
        {"mask", [](NFSExport &s) { s.setClientNetMask(QRVIPv4Address::initWithString(QStringLiteral("255.0.0.0"))); },
            false},
    };
    const auto original = fullShare();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew in each round, because the edit changes the share in place and a leftover
        // from one case would hide or cause a difference in the next.
        const auto edited = fullShare();
        c.edit(*edited);
        // Asked from both sides, since a comparison that looks only at the fields set on one share
        // can pass in one direction and fail in the other, for instance when the enforced path was
        // removed from one of them.
        EXPECT_EQ(edited->isEqual(original.get()), c.equal);
        EXPECT_EQ(original->isEqual(edited.get()), c.equal);
    }
    EXPECT_TRUE(original->isEqual(original.get()));
    EXPECT_FALSE(original->isEqual(nullptr));
}

// Both shares come from the same text, so a comparison that relied on the text once read, instead
// of the present fields, would still find them equal after the enforced path is taken away.
TEST_F(NFSExportTest, AShareReadFromItsLineIsUnequalOnceItsEnforcedPathGoes)
{
    const auto read = NFSExport::initFromExportsLine(QStringLiteral("/Data -fspath=/Data"), 3);
    const auto edited = NFSExport::initFromExportsLine(QStringLiteral("/Data -fspath=/Data"), 3);
    ASSERT_TRUE(read && edited);
    EXPECT_TRUE(edited->isEqual(read.get()));
    edited->setEnforcedMountPath(std::nullopt);
    EXPECT_FALSE(edited->isEqual(read.get()));
    EXPECT_FALSE(read->isEqual(edited.get()));
}

TEST_F(NFSExportTest, PropertyListRoundTrip)
{
    const auto share = fullShare();
    // The clients are taken out so that the share is addressed by a network and mask instead, the
    // two fields that the full share leaves unset.
    share->setClientList({});
    share->setClientNetAddress(QRVIPv4Address::initAsNetworkAddressWithString(QStringLiteral("192.168.1")));
    share->setClientNetMask(QRVIPv4Address::initAsNetworkAddressWithString(QStringLiteral("255.255.255.0")));
    const QVariantMap plist = share->propertyList();
    // The UUID was set from lower case text and is stored in upper case, so anything that compares
    // the stored text must expect that form.
    EXPECT_EQ(plist.value(QStringLiteral("DiskUUID")), QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"));
    EXPECT_EQ(plist.value(QStringLiteral("NetAddress")), QStringLiteral("192.168.1.0"));
    // The identities are flattened to bare numbers. Only the position tells the user from the
    // groups, so the first element is user 0 and the others are groups 20 and 80.
    EXPECT_EQ(plist.value(QStringLiteral("MappedIDs")), (QVariantList{qint64(0), qint64(20), qint64(80)}));
    EXPECT_TRUE(plist.contains(QStringLiteral("BlockGrouspMapping")));

    // Through both file formats, as documents and imports carry it.
    for (const PropertyList::Format format : {PropertyList::Format::XML, PropertyList::Format::Binary}) {
        // Going through real bytes matters, because a format may hand numbers, flags or dates back
        // as another variant type than was put in, and the reader has to accept what it gets.
        const QVariant stored = PropertyList::fromData(PropertyList::toData(plist, format));
        const auto back = NFSExport::initFromPropertyList(stored);
        ASSERT_TRUE(back);
        EXPECT_TRUE(back->isEqual(share.get()));
        EXPECT_EQ(back->exportsLine(), share->exportsLine());
        // A property list has no place in the exports file, so a share read from one must not
        // claim a source line.
        EXPECT_EQ(back->sourceLineNumber(), NFSExport::NoSourceLine);
    }

    // The optional keys are there only when set.
    NFSExport plain;
    const QStringList optional = {QStringLiteral("FSMountPath"), QStringLiteral("DiskUUID"),
        QStringLiteral("NetAddress"), QStringLiteral("NetMask")};
    // An enforced path that is present but empty counts as unset for storage, so its key must stay
    // out just like those of the three fields never touched.
    plain.setEnforcedMountPath(QStringLiteral(""));
    for (const QString &key : optional)
        EXPECT_FALSE(plain.propertyList().contains(key)) << key.toStdString();
    // A default share writes twelve keys even where the values are defaults. A new key that is
    // written without a condition has to raise this number.
    EXPECT_EQ(plain.propertyList().size(), 12);
}

// The reader is lenient field by field: a value of the wrong kind is passed over and the field
// keeps its default, while the rest of the dictionary is still used. The expected line shows both,
// as a ReadOnly of "no" leaves -ro in place but a numeric 0 removes it.
TEST_F(NFSExportTest, PropertyListReaderTakesOnlyValuesOfTheirKind)
{
    struct Case
    {
        const char *name;
        QVariantMap plist;
        // The whole outcome is compared as one line, so a field that changed without being meant
        // to would show up as well.
        QString line;
    };
    const Case cases[] = {
        {"empty dictionary", {}, QStringLiteral("/Users -ro")},
        {"krb5 alone", {{QStringLiteral("SecurityMechs"), QVariantList{QStringLiteral("krb5")}}},
            QStringLiteral("/Users -ro -sec=krb5")},
        {"wrong kinds",
            {{QStringLiteral("ExportPath"), 5}, {QStringLiteral("ReadOnly"), QStringLiteral("no")},
                {QStringLiteral("SecurityMechs"), QStringLiteral("krb5")},
                {QStringLiteral("Clients"), QStringLiteral("host")}, {QStringLiteral("NetAddress"), 10}},
            QStringLiteral("/Users -ro")},
        {"numbers as flags",
            {{QStringLiteral("ReadOnly"), qint64(0)}, {QStringLiteral("AllDirs"), 2.5},
                {QStringLiteral("Offline"), true}},
            QStringLiteral("/Users -alldirs -offline")},
        {"elements of other kinds are left out",
            {{QStringLiteral("ExportSubPaths"), QVariantList{QStringLiteral("/Users/a"), 7}},
                {QStringLiteral("Clients"), QVariantList{QStringLiteral("h1"), QVariantMap(), QStringLiteral("h2")}}},
            QStringLiteral("/Users /Users/a -ro h1 h2")},
        // Element 0 is always the user; numbers are 32-bit IDs.
        {"mapped numbers",
            {{QStringLiteral("AccessMapping"), 2},
                {QStringLiteral("MappedIDs"), QVariantList{99, QStringLiteral("x"), 20.0, qint64(4294967294)}}},
            QStringLiteral("/Users -mapall=99:20:-2 -ro")},
        {"no user",
            {{QStringLiteral("AccessMapping"), 1},
                {QStringLiteral("MappedIDs"), QVariantList{QStringLiteral("x"), 20}}},
            QStringLiteral("/Users -maproot=20 -ro")},
        {"network texts",
            {{QStringLiteral("NetAddress"), QStringLiteral("10")},
                {QStringLiteral("NetMask"), QStringLiteral("no mask")}},
            QStringLiteral("/Users -ro -network 10.0.0.0")},
        {"invalid UUID", {{QStringLiteral("DiskUUID"), QStringLiteral("0A1B2C3D")}}, QStringLiteral("/Users -ro")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto share = NFSExport::initFromPropertyList(c.plist);
        ASSERT_TRUE(share);
        EXPECT_EQ(share->exportsLine(), c.line);
    }
    // Index 5 is the "mapped numbers" case, so a case added before it has to move this index. The
    // line shows only numbers; here the kinds are checked too: 99 is the user, the text "x" is
    // dropped, and 20 and 4294967294 are groups. The last one is written as -2, being 2^32 - 2
    // read as a signed 32-bit number.
    const auto mapped = NFSExport::initFromPropertyList(cases[5].plist);
    EXPECT_EQ(mapped->mappedIdentities(), (QList<QRVIdentity>{user(99), group(20), group(4294967294u)}));
    // Only a dictionary can become a share. An empty dictionary gives a default one, but an
    // invalid variant or a list gives null.
    EXPECT_FALSE(NFSExport::initFromPropertyList(QVariant()));
    EXPECT_FALSE(NFSExport::initFromPropertyList(QVariantList()));
}

// A mapping to IDs that no account of this computer has (nobody is -2, which is no account on
// Linux) is kept by its numbers through every form a document stores a share in: losing it
// would give the clients their own IDs, wider access than the share allows.
TEST_F(NFSExportTest, MappingsToIDsWithoutAccountsSurviveEveryStoredForm)
{
    const EmptyNameServiceDatabase noAccounts;
    // With no accounts at all, a mapping can survive only by its numbers, as no lookup by name or
    // by UUID can bring an identity back. The database is a local object, so the last statement of
    // the test takes the pointer back.
    NameServiceDatabase::setShared(&noAccounts);
    struct Case
    {
        const char *name;
        std::function<std::shared_ptr<NFSExport>(const NFSExport &)> storeAndRead;
    };
    // Makes a function for one archive format and one way of coding identities. The values are
    // captured by copy because the returned function is called later, after this call has ended.
    const auto archived = [](PropertyList::Format format, bool usePOSIXIDs) {
        return [format, usePOSIXIDs](const NFSExport &share) -> std::shared_ptr<NFSExport> {
            // The flag is shared by all identities rather than belonging to an archive. It is set
            // before writing and stays in force while the archive is read back.
            QRVIdentity::setShouldNSCodingUsePOSIXIDs(usePOSIXIDs);
            // Parsing the line again gives the archiver an object of its own to hold, and leaves
            // the share that serves for comparison untouched.
            const auto copy = NFSExport::initFromExportsLine(share.exportsLine(), 0);
            Error error;
            const QByteArray data = KeyedArchiver::archivedDataWithRootObject(ArchivableObject::toVariant(copy), &error, format);
            EXPECT_TRUE(error.isNull()) << error.localizedDescription().toStdString();
            const auto back = ArchivableObject::cast<NFSExport>(
                KeyedUnarchiver::unarchivedObject(data, NFSExport::archiveFactories(), &error));
            EXPECT_TRUE(error.isNull()) << error.localizedDescription().toStdString();
            // Back to the default, so that the cases by UUID on the next line of the outer loop do
            // not run with POSIX IDs.
            QRVIdentity::setShouldNSCodingUsePOSIXIDs(false);
            return back;
        };
    };
    const auto listed = [](PropertyList::Format format) {
        return [format](const NFSExport &share) {
            return NFSExport::initFromPropertyList(PropertyList::fromData(PropertyList::toData(share.propertyList(), format)));
        };
    };
    const Case cases[] = {
        {"binary archive by UUID", archived(PropertyList::Format::Binary, false)},
        {"XML archive by UUID", archived(PropertyList::Format::XML, false)},
        {"binary archive by POSIX ID", archived(PropertyList::Format::Binary, true)},
        {"XML archive by POSIX ID", archived(PropertyList::Format::XML, true)},
        {"binary property list", listed(PropertyList::Format::Binary)},
        {"XML property list", listed(PropertyList::Format::XML)},
    };
    // The first line maps everyone to -2 as user and as group. The second mixes an unknown
    // positive user with a negative and a positive group, so the sign and the order both have to
    // come through.
    for (const QString &line : {QStringLiteral("/Data -mapall=-2:-2 host1"), QStringLiteral("/Data -maproot=12345:-2:777 host1")}) {
        const auto share = NFSExport::initFromExportsLine(line, 0);
        ASSERT_TRUE(share);
        // The text must already reproduce itself before any storing. Otherwise a mismatch further
        // down could not be laid to the stored form.
        ASSERT_EQ(share->exportsLine(), line);
        for (const Case &c : cases) {
            SCOPED_TRACE(line.toStdString() + ", " + c.name);
            const auto back = c.storeAndRead(*share);
            ASSERT_TRUE(back);
            EXPECT_EQ(back->exportsLine(), line);
            EXPECT_EQ(back->accessMapping(), share->accessMapping());
            // The numbers are compared as well as the line, so a reader that kept the text but
            // lost the identities behind it would not pass.
            EXPECT_EQ(back->mappedIdentitiesAsNumbers(), share->mappedIdentitiesAsNumbers());
            EXPECT_TRUE(back->isEqual(share.get()));
        }
    }
    NameServiceDatabase::setShared(nullptr);
}

// The lines of a long file share their mapping lists of numbers, but a list that names an
// account is looked up again for every line: the account may be made, renamed or removed between
// two reads of the file.
TEST_F(NFSExportTest, MappingsByNameAreLookedUpForEveryLine)
{
    class OneAccount : public EmptyNameServiceDatabase
    {
    public:
        std::optional<UserEntry> userWithName(const QString &name) const override
        {
            // A uid of 0 serves as "no such account", which lets the test remove the account by
            // setting a number. The group lookup below uses gid in the same way.
            if (name != QLatin1String("backup") || uid == 0)
                return std::nullopt;
            UserEntry entry;
            entry.name = name;
            entry.uid = uid;
            return entry;
        }
        std::optional<GroupEntry> groupWithName(const QString &name) const override
        {
            if (name != QLatin1String("staff") || gid == 0)
                return std::nullopt;
            GroupEntry entry;
            entry.name = name;
            entry.gid = gid;
            return entry;
        }
        uint32_t uid = 0;
        uint32_t gid = 0;
    };
    // The database is handed over by pointer, so changing its uid and gid later is seen by the
    // next lookup without registering it again.
    OneAccount accounts;
    NameServiceDatabase::setShared(&accounts);
    const QString line = QStringLiteral("/Data -maproot=backup:staff");
    accounts.uid = 34;
    accounts.gid = 50;
    const auto first = NFSExport::initFromExportsLine(line, 0);
    ASSERT_TRUE(first);
    // The name is resolved while the line is read: "backup:staff" becomes 34 and 50 here, and the
    // share keeps those numbers.
    EXPECT_EQ(first->mappedIdentitiesAsNumbers(), (QList<int32_t>{34, 50}));
    // Only the user changes while the text stays the same. If the list were reused by its text,
    // the second share would still map to 34, an ID that now may belong to someone else.
    accounts.uid = 35;
    const auto second = NFSExport::initFromExportsLine(line, 1);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->mappedIdentitiesAsNumbers(), (QList<int32_t>{35, 50}));
    accounts.gid = 0;
    // One unknown name refuses the whole line, although the user part would still resolve to 35. A
    // share without its mapping would be a different share.
    EXPECT_FALSE(NFSExport::initFromExportsLine(line, 2));
    accounts.uid = 0;
    EXPECT_FALSE(NFSExport::initFromExportsLine(QStringLiteral("/Data -maproot=backup"), 3));
    // Numbers do not depend on the accounts.
    for (int round = 0; round < 3; ++round) {
        // Both accounts are gone by now, yet the numbers still read as 35 and 50. The repeated
        // rounds give a remembered list the chance to be used, and the closing colon, which stands
        // for "no further groups", must be remembered along with it.
        const auto share = NFSExport::initFromExportsLine(QStringLiteral("/Data -mapall=35:50:"), 4);
        ASSERT_TRUE(share);
        EXPECT_EQ(share->mappedIdentitiesAsNumbers(), (QList<int32_t>{35, 50}));
        EXPECT_TRUE(share->blocksGroupMapping());
    }
    NameServiceDatabase::setShared(nullptr);
}

// Networks and masks written as numbers are answered again for later lines of the same text,
// each as it reads; a network name is looked up for every line, as the networks database may
// change between two reads of the file.
TEST_F(NFSExportTest, NetworksByNameAreLookedUpForEveryLine)
{
    class OneNetwork : public EmptyNameServiceDatabase
    {
    public:
        std::optional<uint32_t> networkNumberWithName(const QString &name) const override
        {
            // As with the accounts, 0 means that the network is not in the database.
            if (name != QLatin1String("campus") || number == 0)
                return std::nullopt;
            return number;
        }
        uint32_t number = 0;
    };
    OneNetwork networks;
    NameServiceDatabase::setShared(&networks);
    const QString named = QStringLiteral("/Data -network campus -mask 255.255.0.0");
    // The database answers with the significant bytes only. 0xAC10 is 172 and 16, and the scanner
    // moves them to the front to give 172.16.0.0.
    networks.number = 0xAC10;
    const auto first = NFSExport::initFromExportsLine(named, 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->exportsLine(), QStringLiteral("/Data -network 172.16.0.0 -mask 255.255.0.0"));
    networks.number = 0xAC11;
    const auto second = NFSExport::initFromExportsLine(named, 1);
    ASSERT_TRUE(second);
    // The one changed byte, 0x11 for 0x10, must appear as 172.17.0.0. An address remembered under
    // the name "campus" would still say 172.16.0.0.
    EXPECT_EQ(second->exportsLine(), QStringLiteral("/Data -network 172.17.0.0 -mask 255.255.0.0"));
    networks.number = 0;
    // A network name that cannot be found refuses the line. Dropping just the network would leave
    // a share that is no longer limited to it.
    EXPECT_FALSE(NFSExport::initFromExportsLine(named, 2));
    for (int round = 0; round < 3; ++round) {
        for (const auto &[line, written] : {std::pair{"/Data -network 10.1 -mask 255.255.0.0", "/Data -network 10.1.0.0 -mask 255.255.0.0"},
                 std::pair{"/Data -network 10.2 -mask 255.255.255.0", "/Data -network 10.2.0.0 -mask 255.255.255.0"},
                 std::pair{"/Data -network 0.250.0.0 -mask 255.255.0.0", "/Data -network 0.250.0.0 -mask 255.255.0.0"},
                 std::pair{"/Data -network 250 -mask 255.0.0.0", "/Data -network 0.250.0.0 -mask 255.0.0.0"}}) {
            SCOPED_TRACE(line);
            const auto share = NFSExport::initFromExportsLine(QString::fromLatin1(line), 3);
            ASSERT_TRUE(share);
            EXPECT_EQ(share->exportsLine(), QString::fromLatin1(written));
        }
        // Refused in each round, so a failed text must not turn into a remembered answer either.
        EXPECT_FALSE(NFSExport::initFromExportsLine(QStringLiteral("/Data -network 255.255.255.255"), 4));
    }
    NameServiceDatabase::setShared(nullptr);
}

TEST_F(NFSExportTest, TextThatWouldChangeTheExportsFileIsRefused)
{
    struct Case
    {
        const char *name;
        std::function<void(NFSExport &)> edit;
        // Zero means that the share must pass; otherwise this is the expected error code: 201 for
        // the shared or enforced path, 202 for a sub-path and 206 for a client.
        qint64 code;
    };
    // Put together from parts because a NUL inside a plain C string would end it early. The case
    // that uses it captures it by reference, which works as both live until the end of the test.
    const QString withNul = QStringLiteral("/a") + QChar(0) + QStringLiteral("b");
    // The refused texts are those that would be read back as something else. The path "/a\n/
    // -mapall=0" would put a second entry into the file, sharing "/" with all users mapped to 0,
    // and the client "host -maproot=0" would split into a client and an option.
    const Case cases[] = {
        {"clean", [](NFSExport &) {}, 0},
        {"blanks, quotes and other scripts are escaped or harmless",
            [](NFSExport &s) {
                // Blanks and quotes in a path can be escaped. U+0085 is a control character too,
                // but one outside ASCII, and it does not break up the line.
                s.setExportPath(QStringLiteral("/Volumes/My \"Disk\" \u00E9\u0085"));
                // The text of the second client is two backslashes, a slash and an x. The first
                // backslash escapes the second, so it reads back as starting with a backslash and
                // not as a path. With a single backslash, as in a refused case below, the slash
                // itself is escaped and the client would become a folder.
                s.setClientList({client("\"lab\""), client("\\\\/x"), client("host.example.com"), client("fe80::1"),
                    client("#lab")});
            },
            0},
        {"line feed in the path", [](NFSExport &s) { s.setExportPath(QStringLiteral("/a\n/ -mapall=0")); }, 201},
        {"NUL in the path", [&](NFSExport &s) { s.setExportPath(withNul); }, 201},
        {"tab in the path", [](NFSExport &s) { s.setExportPath(QStringLiteral("/a\tb")); }, 201},
        {"unit separator in a sub-path",
            [](NFSExport &s) {
                // The bad sub-path comes second, after a good one, so checking just the first
                // element would miss it.
                s.setExportSubPaths({QStringLiteral("/Users/a"), QStringLiteral("/Users/b\x1f")});
            },
            202},
        {"delete in the enforced path", [](NFSExport &s) { s.setEnforcedMountPath(QStringLiteral("/Users\x7f")); },
            201},
        {"carriage return in the enforced path",
            [](NFSExport &s) { s.setEnforcedMountPath(QStringLiteral("/Users\r")); }, 201},
        {"client with a blank", [](NFSExport &s) { s.setClientList({client("host -maproot=0")}); }, 206},
        {"client that is an option", [](NFSExport &s) { s.setClientList({client("-maproot=0")}); }, 206},
        {"client that is a path", [](NFSExport &s) { s.setClientList({client("/Data/b")}); }, 206},
        // Right after the paths, each of these reads back as a folder of the share.
        {"client that is an escaped path", [](NFSExport &s) { s.setClientList({client("\\/Data/b")}); }, 206},
        {"client that is a quoted path", [](NFSExport &s) { s.setClientList({client("\"/Data/b")}); }, 206},
        {"client that is a quoted escaped path", [](NFSExport &s) { s.setClientList({client("'\\/Data")}); }, 206},
        {"client with an equals sign",
            [](NFSExport &s) {
                // Here too one bad client after a good one refuses the share as a whole; the list
                // is not quietly shortened.
                s.setClientList({client("ok"), client("a=b")});
            },
            206},
        {"client with a line feed", [](NFSExport &s) { s.setClientList({client("host\n/ -mapall=0")}); }, 206},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as a default share, so only the edited field can be the reason for a refusal, and
        // its error code points to the right check.
        NFSExport share;
        c.edit(share);
        Error error;
        EXPECT_EQ(share.isValidRegardingExportsFileTextGetError(&error), c.code == 0);
        if (c.code == 0) {
            // What passes is written so that it reads back as it stands.
            if (!share.exportPath().isEmpty()) {
                const auto back = NFSExport::initFromExportsLine(share.exportsLine(), 0);
                ASSERT_TRUE(back);
                EXPECT_EQ(back->exportsLine(), share.exportsLine());
                // The sub-paths are compared on their own because a client written right after the
                // paths could come back as a folder while the two lines still look the same.
                EXPECT_EQ(back->exportSubPaths(), share.exportSubPaths());
            }
            continue;
        }
        EXPECT_EQ(error.domain(), QRVTarnwickError::Domain);
        EXPECT_EQ(error.code(), c.code);
        EXPECT_FALSE(error.localizedDescription().isEmpty());
        EXPECT_FALSE(error.localizedFailureReason().isEmpty());
        EXPECT_FALSE(error.localizedRecoverySuggestion().isEmpty());
    }
}

// A path found clean is answered again without a look while its units cannot have changed: a text
// changed in place after the check (it is copied then), raw units written over, and more clean
// texts than are kept in between must each be looked at again.
TEST(NFSExport, APathCheckedForTheFileIsCheckedAgainOnceItsTextChanged)
{
    QString path = QStringLiteral("/Users/shared");
    // The second argument is the code that a refusal reports, which lets one check serve both the
    // shared folder and the sub-paths. The error pointer may be null.
    EXPECT_TRUE(NFSExport::isPathWritableToExportsFile(path, 201, nullptr));
    // Index 6 is the slash after "/Users". Writing through the index changes the string in place,
    // so the variable is the same but its text is no longer the one that passed.
    path[6] = QChar(u'\n');
    Error error;
    EXPECT_FALSE(NFSExport::isPathWritableToExportsFile(path, 201, &error));
    EXPECT_EQ(error.code(), 201);

    char16_t units[] = u"/Users/raw";
    // This string does not own its text: fromRawData points at the array without copying it. The
    // length of 10 leaves out the closing NUL.
    const QString raw = QString::fromRawData(reinterpret_cast<const QChar *>(units), 10);
    EXPECT_TRUE(NFSExport::isPathWritableToExportsFile(raw, 202, nullptr));
    // The string object is not touched at all, and its address and length stay as they were.
    // Recognising a checked text by those alone would let the new delete character through.
    units[6] = u'\x7f';
    EXPECT_FALSE(NFSExport::isPathWritableToExportsFile(raw, 202, &error));
    EXPECT_EQ(error.code(), 202);

    // A share validated and then checked for the file, its folder changed in between.
    NFSExport share;
    share.setExportPath(QStringLiteral("/Users"));
    EXPECT_TRUE(share.isValidRegardingExportsFileTextGetError(nullptr));
    // Eight other clean paths push the first one out of what is remembered, so the checks that
    // follow cannot lean on the earlier answer for "/Users".
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(NFSExport::isPathWritableToExportsFile(QStringLiteral("/other/%1").arg(i), 201, nullptr));
    share.setExportPath(QStringLiteral("/Users\t"));
    EXPECT_FALSE(share.isValidRegardingExportsFileTextGetError(nullptr));
    // Back to the good folder: the refusal just before must not stick to the share.
    share.setExportPath(QStringLiteral("/Users"));
    EXPECT_TRUE(share.isValidRegardingExportsFileTextGetError(nullptr));
}

TEST(NFSClient, SpecifierEqualityAndHash)
{
    const NFSClient fresh;
    EXPECT_EQ(fresh.specifier(), QStringLiteral("localhost"));
    const auto a = client("host");
    const auto b = client("host");
    EXPECT_TRUE(a->isEqual(b.get()));
    // Equal clients must give equal hashes, or a hashed collection would hold the same client
    // twice.
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_FALSE(a->isEqual(client("other").get()));
    EXPECT_FALSE(a->isEqual(nullptr));
    const auto missing = NFSClient::clientWithSpecifier(QString());
    // A client without a specifier names nobody, so it is not equal even to itself. Code that
    // searches for such a client by equality will not find it.
    EXPECT_FALSE(missing->isEqual(missing.get()));
    EXPECT_EQ(a->description(), QStringLiteral("NFSClient: 'host'\n"));
}

TEST(NFSClient, SpecifierCheck)
{
    // Knows one netgroup only, so most of the accepted names below cannot be resolved by it. That
    // they pass shows that the check judges the form of the text and not whether it can be found.
    FixtureNetgroups netgroups;
    NameServiceDatabase::setShared(&netgroups);

    // Any non-empty text that the file can hold passes, resolvable or not.
    for (const char *valid :
        {"lab-hosts", "host.example.com", "no-such-host.invalid", "192.168.1.2", "fe80::1", "#x"}) {
        SCOPED_TRACE(valid);
        NFSClient checked;
        QString specifier = QString::fromLatin1(valid);
        Error error;
        // The specifier is passed by pointer and could be rewritten by the check, which is why the
        // text is compared again afterwards.
        EXPECT_TRUE(checked.validateSpecifier(&specifier, &error));
        EXPECT_TRUE(error.isNull());
        EXPECT_EQ(specifier, QString::fromLatin1(valid));
    }

    struct Case
    {
        QString specifier;
        const char *description;
    };
    // Both kinds of refusal share the code 206, the failure reason and the suggestion. Only the
    // description differs: a missing or empty text identifies no client, while the others could
    // not be kept in the file.
    const char *unwritable = "The specified client contains a blank, an equals sign or a control character, or it "
                             "begins with a hyphen or a slash. The exports file cannot hold such a client.";
    const Case invalid[] = {
        {QString(),
            "The specified item does not seem to identify a client. The operating system could not decode the "
            "entry as a netgroup, DNS name, or Internet address within an acceptable time."},
        {QStringLiteral(""),
            "The specified item does not seem to identify a client. The operating system could not "
            "decode the entry as a netgroup, DNS name, or Internet address within an acceptable time."},
        {QStringLiteral("host -maproot=0"), unwritable},
        {QStringLiteral("-mapall=0"), unwritable},
        {QStringLiteral("-"), unwritable},
        // Written right after the paths, it would come back as a folder of the share.
        {QStringLiteral("/Data/b"), unwritable},
        {QStringLiteral("a=b"), unwritable},
        {QStringLiteral("host\t-ro"), unwritable},
        {QStringLiteral("host\n/ -mapall=0"), unwritable},
        {QStringLiteral("host\r"), unwritable},
        {QStringLiteral("host\x7f"), unwritable},
        {QStringLiteral("host") + QChar(0), unwritable},
    };
    for (const Case &c : invalid) {
        SCOPED_TRACE(c.specifier.toStdString());
        NFSClient checked;
        QString specifier = c.specifier;
        Error error;
        EXPECT_FALSE(checked.validateSpecifier(&specifier, &error));
        EXPECT_EQ(error.domain(), QRVTarnwickError::Domain);
        EXPECT_EQ(error.code(), 206);
        EXPECT_EQ(error.localizedDescription(), QString::fromLatin1(c.description));
        EXPECT_EQ(error.localizedFailureReason(), QStringLiteral("The specified client is invalid."));
        EXPECT_EQ(
            error.localizedRecoverySuggestion(), QStringLiteral("Please use a valid specification for the client."));
        // A refused text is left as the user typed it, so that it can be shown again for
        // correction.
        EXPECT_EQ(specifier, c.specifier);
        // Callers that want only the answer may pass no error object and must get the same result.
        EXPECT_FALSE(checked.validateSpecifier(&specifier, nullptr));
    }
    NameServiceDatabase::setShared(nullptr);
}

TEST(NFSExportNetgroups, KnownNamesComeFromTheNetgroupDatabase)
{
    FixtureNetgroups netgroups;
    NameServiceDatabase::setShared(&netgroups);
    EXPECT_TRUE(NFSExport::isKnownNetGroupName(QStringLiteral("lab-hosts")));
    EXPECT_FALSE(NFSExport::isKnownNetGroupName(QStringLiteral("other")));
    EXPECT_FALSE(NFSExport::isKnownNetGroupName(QString()));
    // The empty name is missing from this list: it is answered with false without asking the
    // database.
    EXPECT_EQ(netgroups.asked, (QStringList{QStringLiteral("lab-hosts"), QStringLiteral("other")}));
    NameServiceDatabase::setShared(nullptr);
}

namespace {

// From 10.15 on: a system root whose "/Users" reaches the data volume through a link, as the
// platform's system volume does, and an external volume.
class NFSExportVolumeTest : public testing::Test
{
protected:
    // The folders come first, as the link and the mounts refer to them. A failed assertion here
    // keeps the test body from running on an incomplete system.
    void SetUp() override
    {
        ASSERT_TRUE(m_root.makeFolder(QStringLiteral("/System/Volumes/Data/Users")));
        ASSERT_TRUE(m_root.makeFolder(QStringLiteral("/Volumes/External/Shared")));
        // The target is written without a leading slash, so it is resolved from the folder that
        // holds the link and stays inside the temporary root. An absolute target would lead to the
        // real system.
        ASSERT_TRUE(QFile::link(QStringLiteral("System/Volumes/Data/Users"), m_root.path(QStringLiteral("/Users"))));
        ASSERT_TRUE(writeDataAndExternalVolumes());
    }

    // Full disk access is a global flag. Clearing it here, even after a failed test, keeps one
    // test from changing the answers in the next.
    void TearDown() override { NFSServerFullDiskAccess::setHasNFSServerFullDiskAccess(false); }

    TemporarySystemRoot m_root{QStringLiteral("10.15.7")};
};

} // namespace

TEST_F(NFSExportVolumeTest, PathsReachedThroughTheSystemVolumeGetTheVolumePrefix)
{
    NFSExport share;
    // The built-in default folder goes through the same rule as a path that is set: "/Users" leads
    // to the data volume and is stored with its prefix.
    EXPECT_EQ(share.exportPath(), QStringLiteral("/System/Volumes/Data/Users"));
    EXPECT_EQ(share.exportsLine(), QStringLiteral("/System/Volumes/Data/Users -ro"));

    struct Case
    {
        const char *path;
        const char *stored;
    };
    // Only a path that reaches the data volume from the system volume is changed. The closing
    // slash of "/Users/" is dropped, a prefixed path does not get a second prefix, and a path that
    // does not exist stays as given because it leads nowhere.
    const Case cases[] = {
        {"/Users/", "/System/Volumes/Data/Users"},
        {"/System/Volumes/Data/Users", "/System/Volumes/Data/Users"},
        {"/Volumes/External/Shared", "/Volumes/External/Shared"},
        {"/", "/"},
        {"/does/not/exist", "/does/not/exist"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        share.setExportPath(QString::fromLatin1(c.path));
        EXPECT_EQ(share.exportPath(), QString::fromLatin1(c.stored));
    }

    // The scanner stores the path through the same rule; the property list takes it as it is.
    const auto read = NFSExport::initFromExportsLine(QStringLiteral("/Users -ro"), 0);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->exportPath(), QStringLiteral("/System/Volumes/Data/Users"));
    // An imported share keeps "/Users" as written. Other tests use this reader when they need a
    // share whose stored path has not been through the rule of the setter.
    const auto imported
        = NFSExport::initFromPropertyList(QVariantMap{{QStringLiteral("ExportPath"), QStringLiteral("/Users")}});
    EXPECT_EQ(imported->exportPath(), QStringLiteral("/Users"));
}

TEST_F(NFSExportVolumeTest, SecondaryVolumesNeedApprovalUntilTheServerHasFullDiskAccess)
{
    struct Case
    {
        const char *path;
        bool secondary;
    };
    // The judgement follows where a path leads, not how it is spelled: "/Users" is on the data
    // volume through its link, and ".." inside a path does not hide the external volume. A folder
    // that cannot be found counts as secondary, so approval is asked for rather than skipped.
    const Case cases[] = {
        {"/Volumes/External/Shared", true},
        {"/Volumes/External/../External/Shared", true},
        {"/does/not/exist", true},
        {"/Users", false},
        {"/", false},
    };
    // The shares are kept alive past the loop because the later steps check that existing shares,
    // already asked once, follow a change of the access flag.
    std::vector<std::shared_ptr<NFSExport>> shares;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        shares.push_back(
            NFSExport::initFromPropertyList(QVariantMap{{QStringLiteral("ExportPath"), QString::fromLatin1(c.path)}}));
        EXPECT_EQ(shares.back()->isOnSecondaryVolume(), c.secondary);
        EXPECT_EQ(shares.back()->needsPrivacyApproval(), c.secondary);
    }

    // Access of the server lifts the need for approval from all of them, though the volumes are
    // the same as before. Taking it away again must bring the need back.
    NFSServerFullDiskAccess::setHasNFSServerFullDiskAccess(true);
    for (const auto &share : shares)
        EXPECT_FALSE(share->needsPrivacyApproval());
    NFSServerFullDiskAccess::setHasNFSServerFullDiskAccess(false);
    EXPECT_TRUE(shares.front()->needsPrivacyApproval());

    // A changed path is judged again at once.
    shares.front()->setExportPath(QStringLiteral("/Users"));
    EXPECT_FALSE(shares.front()->needsPrivacyApproval());
    shares.front()->setExportPath(QStringLiteral("/Volumes/External"));
    EXPECT_TRUE(shares.front()->needsPrivacyApproval());

    // Shares that are gone hear nothing more; a registration left behind by a reader that
    // started the monitoring twice would call into freed memory here.
    shares.clear();
    // Posted by hand after the last share is gone, so that any observer still registered for one
    // of them would be called now.
    NotificationCenter::defaultCenter().post(NFSServerFullDiskAccess::DidChangeNotification);
}

// The shares of one archive are judged together, in one pass over their folders: each gets the
// answer it gets alone, and nothing of the pass outlives the reading.
TEST_F(NFSExportVolumeTest, SharesReadFromOneArchiveNeedApprovalAsEachAlone)
{
    ASSERT_TRUE(m_root.makeFolder(QStringLiteral("/Volumes/External/Other")));
    ASSERT_TRUE(m_root.makeFolder(QStringLiteral("/System/Volumes/Data/Users/a")));
    struct Case
    {
        const char *path;
        bool secondary;
    };
    // Folders of the two volumes alternate, and some lie inside others, so an answer that slipped
    // from one share to its neighbour or from a parent folder would be wrong in at least one
    // place.
    const Case cases[] = {
        {"/Volumes/External/Shared", true},
        {"/System/Volumes/Data/Users", false},
        {"/Volumes/External/Other", true},
        {"/Users", false},
        {"/System/Volumes/Data/Users/a", false},
        {"/Volumes/External/../External/Shared", true},
        {"/Users/a", false},
        {"/does/not/exist", true},
        {"/", false},
    };
    QVariantList shares;
    for (const Case &c : cases)
        shares.append(ArchivableObject::toVariant(
            NFSExport::initFromPropertyList(QVariantMap{{QStringLiteral("ExportPath"), QString::fromLatin1(c.path)}})));
    Error error;
    const QVariant back = KeyedUnarchiver::unarchivedObject(
        KeyedArchiver::archivedDataWithRootObject(shares, &error), NFSExport::archiveFactories(), &error);
    ASSERT_TRUE(error.isNull()) << error.localizedDescription().toStdString();
    // The lookup pass is meant for the time of decoding. If it stayed current, later questions
    // would be answered from what the folders were then.
    EXPECT_EQ(QRVFileSystemLookupPass::current(), nullptr);
    const QVariantList read = back.toList();
    ASSERT_EQ(read.size(), qsizetype(std::size(cases)));
    for (qsizetype index = 0; index < read.size(); ++index) {
        const Case &c = cases[index];
        SCOPED_TRACE(c.path);
        const auto share = ArchivableObject::cast<NFSExport>(read[index]);
        ASSERT_TRUE(share);
        // The archive keeps the path as it was stored, including "/Users" and the one with "..",
        // so each share is judged by its own spelling.
        EXPECT_EQ(share->exportPath(), QString::fromLatin1(c.path));
        EXPECT_EQ(share->needsPrivacyApproval(), c.secondary);
        EXPECT_EQ(share->isOnSecondaryVolume(), c.secondary);
    }

    // Read again after a folder became a link to the other volume, the share is judged by where
    // it leads now.
    ASSERT_TRUE(QDir(m_root.path(QStringLiteral("/System/Volumes/Data/Users/a"))).removeRecursively());
    ASSERT_TRUE(QFile::link(m_root.path(QStringLiteral("/Volumes/External/Other")),
                            m_root.path(QStringLiteral("/System/Volumes/Data/Users/a"))));
    // Element 4 is "/System/Volumes/Data/Users/a", which needed no approval in the first reading.
    // Now it does, so the answer cannot have come from the archive or from the earlier pass.
    const auto again = ArchivableObject::cast<NFSExport>(KeyedUnarchiver::unarchivedObject(
        KeyedArchiver::archivedDataWithRootObject(shares[4], &error), NFSExport::archiveFactories(), &error));
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->needsPrivacyApproval());

    // An unarchiver kept after its decoding leaves no pass behind to answer later lookups.
    KeyedUnarchiver kept(KeyedArchiver::archivedDataWithRootObject(shares, &error));
    const auto factories = NFSExport::archiveFactories();
    // An unarchiver used directly has to be told which classes it may create before it decodes;
    // the one-call form takes them as an argument.
    for (auto it = factories.cbegin(); it != factories.cend(); ++it)
        kept.allowClass(it.key(), it.value());
    QVariant keptRoot;
    ASSERT_TRUE(kept.decodeTopLevelObject(QStringLiteral("root"), &keptRoot, &error));
    EXPECT_EQ(keptRoot.toList().size(), qsizetype(std::size(cases)));
    EXPECT_EQ(QRVFileSystemLookupPass::current(), nullptr);
}

// Reached through a link, the system is the same: its folders lie on its volumes, so a sub-path
// is on the shared folder's file system and a folder of the data volume needs no approval.
TEST_F(NFSExportVolumeTest, ASystemReachedThroughALinkHasTheSameVolumes)
{
    ASSERT_TRUE(m_root.makeFolder(QStringLiteral("/System/Volumes/Data/Users/a")));
    // The link lies beside the temporary root and not inside it, so it is not removed with the
    // root's own content and the test deletes it itself.
    const QString link = m_root.location() + QStringLiteral("-link");
    ASSERT_TRUE(QFile::link(m_root.location(), link));
    SystemLayout::setRoot(link);

    // Made after the root was switched, so even its default folder is looked up through the link.
    NFSExport share;
    // Validation needs the sub-path to be on the file system of the shared folder. Comparing
    // linked names with resolved mount points would find no common volume here and refuse it.
    share.setExportSubPaths({QStringLiteral("/System/Volumes/Data/Users/a")});
    Error error;
    EXPECT_TRUE(share.isValidGetError(&error)) << error.code();
    EXPECT_FALSE(share.needsPrivacyApproval());
    // The opposite case: the external volume must still be told apart, so the link does not simply
    // make all folders count as the system's own.
    share.setExportPath(QStringLiteral("/Volumes/External/Shared"));
    EXPECT_TRUE(share.needsPrivacyApproval());

    // The real root is put back before the link is removed, so the layout does not point at a name
    // that is gone.
    SystemLayout::setRoot(m_root.location());
    QFile::remove(link);
}

TEST_F(NFSExportTest, BelowTenFifteenNoShareNeedsApproval)
{
    ASSERT_TRUE(m_root.makeFolder(QStringLiteral("/Volumes/External")));
    // This fixture has no mounts of its own, so the test describes the one external volume it
    // needs.
    SimulatedMountTable::Mount external;
    external.mountPoint = QStringLiteral("/Volumes/External");
    external.source = QStringLiteral("/dev/disk2s1");
    external.type = QStringLiteral("apfs");
    ASSERT_TRUE(SimulatedMountTable::write({external}));
    const auto share = NFSExport::initFromExportsLine(QStringLiteral("/Volumes/External"), 0);
    ASSERT_TRUE(share);
    EXPECT_TRUE(share->isOnSecondaryVolume());
    // Being on a secondary volume and needing approval are separate answers. The volume is the
    // same kind as in the tests for 10.15, and only the system version removes the need.
    EXPECT_FALSE(share->needsPrivacyApproval());
}

TEST_F(NFSExportTest, ObserversHearEveryChangeOfTheStoredFields)
{
    const auto share = fullShare();
    QStringList marker;
    QStringList options;
    // Collects the general signal that something in the share was modified. Both lists are
    // captured by reference and emptied before each case.
    const auto markerObservation = share->observe(ObservableObject::ModificationMarkerKey,
        [&](const ObservableObject::Change &change) { marker.append(change.key); });
    // The option text is derived from other fields, so its observers have to be told whenever one
    // of those changes.
    const auto optionObservation = share->observe(
        QStringLiteral("optionString"), [&](const ObservableObject::Change &change) { options.append(change.key); });

    struct Case
    {
        const char *key;
        std::function<void(NFSExport &)> edit;
        bool isOption;
    };
    // The edits run on one share and add up, so each has to differ from what the field holds at
    // that point. The list fields are changed through their mutable access, which must report an
    // edit just as a setter does. The full share has no network, so even a default address counts
    // as a change from "none".
    const Case cases[] = {
        {"exportPath", [](NFSExport &s) { s.setExportPath(QStringLiteral("/Other")); }, false},
        {"exportSubPaths", [](NFSExport &s) { s.mutableExportSubPaths().append(QStringLiteral("/Other/c")); }, false},
        {"allowsMountToAllDirs", [](NFSExport &s) { s.setAllowsMountToAllDirs(false); }, true},
        {"accessMapping", [](NFSExport &s) { s.setAccessMapping(NFSExport::AllUsersMapping); }, true},
        {"mappedIdentities", [](NFSExport &s) { s.mutableMappedIdentities().removeAt(2); }, true},
        {"blocksGroupMapping", [](NFSExport &s) { s.setBlocksGroupMapping(true); }, true},
        {"isReadOnly", [](NFSExport &s) { s.setIsReadOnly(false); }, true},
        {"enforces32BitCookies", [](NFSExport &s) { s.setEnforces32BitCookies(false); }, true},
        {"enforcesNameMangling", [](NFSExport &s) { s.setEnforcesNameMangling(false); }, true},
        {"securityMechanisms", [](NFSExport &s) { s.mutableSecurityMechanisms().removeAll(QStringLiteral("sys")); },
            true},
        {"isOfflineExport", [](NFSExport &s) { s.setIsOfflineExport(false); }, true},
        {"enforcedMountPath", [](NFSExport &s) { s.setEnforcedMountPath(std::nullopt); }, true},
        {"enforcedUUID", [](NFSExport &s) { s.setEnforcedUUID(Uuid()); }, true},
        {"clientList", [](NFSExport &s) { s.mutableClientList().replace(0, client("host3")); }, true},
        {"clientNetAddress", [](NFSExport &s) { s.setClientNetAddress(QRVIPv4Address()); }, true},
        {"clientNetMask", [](NFSExport &s) { s.setClientNetMask(QRVIPv4Address()); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        marker.clear();
        options.clear();
        int heard = 0;
        const auto observation = share->observe(QString::fromLatin1(c.key), [&](const auto &) { ++heard; });
        c.edit(*share);
        // Exactly one call: an edit inside a list must not be reported once for the element and
        // again for the field.
        EXPECT_EQ(heard, 1);
        EXPECT_EQ(marker, QStringList{ObservableObject::ModificationMarkerKey});
        // The shared folder and its sub-paths stand before the options in the line, so changing
        // them must leave the observers of the option text alone.
        EXPECT_EQ(options, c.isOption ? QStringList{QStringLiteral("optionString")} : QStringList());
    }

    // Storing the value a field already has, and reading a line into the share, tell nobody.
    marker.clear();
    // The cases above already left the share writable and its folder at "/Other", so these two
    // calls change nothing.
    share->setIsReadOnly(false);
    share->setExportPath(QStringLiteral("/Other"));
    share->prepareEmptyObject();
    // This does change several fields, yet stays silent: filling a share from the file is not an
    // edit by the user and must not mark the document as modified.
    EXPECT_TRUE(share->runScannerOnLine(QStringLiteral("/Third -ro host")));
    EXPECT_EQ(marker, QStringList());
}

TEST_F(NFSExportTest, KeyValueAccessGoesThroughTheSetters)
{
    const auto source = fullShare();
    // The full share has no mask, so one is added to let this key carry a value as well.
    source->setClientNetMask(QRVIPv4Address::initWithString(QStringLiteral("255.0.0.0")));
    const QStringList keys = {
        QStringLiteral("exportPath"),
        QStringLiteral("exportSubPaths"),
        QStringLiteral("allowsMountToAllDirs"),
        QStringLiteral("accessMapping"),
        QStringLiteral("mappedIdentities"),
        QStringLiteral("blocksGroupMapping"),
        QStringLiteral("isReadOnly"),
        QStringLiteral("enforces32BitCookies"),
        QStringLiteral("enforcesNameMangling"),
        QStringLiteral("securityMechanisms"),
        QStringLiteral("isOfflineExport"),
        QStringLiteral("enforcedMountPath"),
        QStringLiteral("enforcedUUID"),
        QStringLiteral("clientList"),
        QStringLiteral("clientNetMask"),
    };
    // Every stored key copied by name gives an equal share, and its observers hear of it.
    NFSExport copy;
    int changes = 0;
    const auto observation = copy.observe(ObservableObject::ModificationMarkerKey, [&](const auto &) { ++changes; });
    // Values travel as variants from one share to the other, so what is read under a key must be
    // of exactly the kind that setting it accepts.
    for (const QString &key : keys)
        EXPECT_TRUE(copy.setValueForKey(source->valueForKey(key), key)) << key.toStdString();
    EXPECT_TRUE(copy.isEqual(source.get()));
    // There are 15 keys, and two of them bring the value that a new share already has, which
    // leaves 13 changes. A changed default has to change this count too.
    EXPECT_EQ(changes, keys.size() - 2); // isReadOnly and blocksGroupMapping already had their values
    EXPECT_EQ(copy.valueForKey(QStringLiteral("optionString")), source->optionString());

    struct Refused
    {
        const char *key;
        QVariant value;
    };
    // Nothing is converted to fit: a text is not taken for a flag, a UUID or an address. One wrong
    // element refuses a whole list, unlike in the property list reader, which leaves such elements
    // out. The option text and the need for approval are results that can be read but not set.
    const Refused refused[] = {
        {"isReadOnly", QStringLiteral("yes")},
        {"exportPath", 5},
        {"exportSubPaths", QVariantList{QStringLiteral("/a"), 1}},
        {"mappedIdentities", QVariantList{QVariant::fromValue(client("host"))}},
        {"clientList", QVariantList{QVariant::fromValue(user(0))}},
        {"enforcedUUID", QStringLiteral("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9")},
        {"clientNetAddress", QStringLiteral("10.0.0.0")},
        {"optionString", QStringLiteral(" -ro")},
        {"needsPrivacyApproval", true},
        {"noSuchKey", true},
    };
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.key);
        EXPECT_FALSE(copy.setValueForKey(r.value, QString::fromLatin1(r.key)));
    }
    // A refusal must leave no trace, for instance a list filled up to its first wrong element.
    EXPECT_TRUE(copy.isEqual(source.get()));

    // Absent optional values read and set as invalid variants.
    EXPECT_TRUE(copy.setValueForKey(QVariant(), QStringLiteral("enforcedMountPath")));
    EXPECT_TRUE(copy.setValueForKey(QVariant(), QStringLiteral("enforcedUUID")));
    EXPECT_TRUE(copy.setValueForKey(QVariant(), QStringLiteral("clientNetMask")));
    EXPECT_FALSE(copy.valueForKey(QStringLiteral("enforcedMountPath")).isValid());
    EXPECT_FALSE(copy.valueForKey(QStringLiteral("clientNetAddress")).isValid());
    // The enforced path, the UUID and the mask have left the line, and the other options remain in
    // their fixed order between the paths and the clients.
    EXPECT_EQ(copy.exportsLine(),
        QStringLiteral("/Data /Data/a /Data/b -alldirs -maproot=0:20:80 -ro -32bitclients "
                       "-manglednames -sec=krb5:sys -offline host1 host2"));
}
