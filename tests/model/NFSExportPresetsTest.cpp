/*
 * Exercises the numbered presets of NFSExport, which write several fields of a share at once, and
 * the readers that work the number out again from those fields. Most tests put a share into some
 * earlier state, apply a preset and compare the option string, where a leftover field would show.
 * The number read back may differ from the one set, because different settings can end in the same
 * fields. The later tests cover the on/off switches, the user and groups held in one list, and
 * observers that must hear of a derived value when a field beneath it changes.
 */
#include "model/NFSExport.h"

#include "foundation/QRVActiveFileSystem.h"
#include "foundation/QRVGroupIdentity.h"
#include "foundation/QRVUserIdentity.h"
#include "platform/Error.h"

#include "support/TemporarySystemRoot.h"

#include "NFSExportFixtures.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace NFSExportFixtures;

class NFSExportPresetsTest : public testing::Test
{
protected:
    // A failure here keeps the test body from running. The folder has to exist for the lookup of
    // its file system in the test of the switches.
    void SetUp() override { ASSERT_TRUE(m_root.makeFolder(QStringLiteral("/Users"))); }

    // A share of "/Users" without options, so that the option string shows only what a preset
    // wrote.
    static std::shared_ptr<NFSExport> share()
    {
        // The path is not set because a new share already has "/Users"; the test of the enforced
        // path relies on that.
        auto share = std::make_shared<NFSExport>();
        share->setIsReadOnly(false);
        return share;
    }

    TemporarySystemRoot m_root{QStringLiteral("10.14.6")};
};

} // namespace

TEST_F(NFSExportPresetsTest, AccessMappingPresets)
{
    struct Case
    {
        qint64 preset;
        QString options;
        // Differs from the preset for 4 and -1: numbers outside 0 to 3 clear the mapping just as 0
        // does.
        qint64 readBack;
    };
    const Case cases[] = {
        {0, QString(), 0},
        {1, QStringLiteral(" -mapall=-2:-2"), 1},
        {2, QStringLiteral(" -maproot=0:0"), 2},
        {3, QStringLiteral(" -maproot=99:99"), 3},
        {4, QString(), 0},
        {-1, QString(), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.preset);
        // Over an earlier mapping to a user without groups.
        const auto shared = share();
        // All three fields are filled so that a preset has to overwrite them: a mode left behind
        // would show as -mapall, a user left behind as 501.
        shared->setAccessMapping(NFSExport::AllUsersMapping);
        shared->setMappedIdentities({user(501)});
        shared->setBlocksGroupMapping(true);
        shared->setPredefinedAccessMapping(c.preset);
        EXPECT_EQ(shared->optionString(), c.options);
        EXPECT_EQ(shared->predefinedAccessMapping(), c.readBack);
        EXPECT_TRUE(shared->isValidRegardingAccessMappingGetError(nullptr));
    }

    // The user mapping chooses among the same presets.
    struct UserCase
    {
        qint64 preset;
        QString options;
    };
    // The numbers are not those of the access mapping: 1 here is its 3 (root to 99:99), and 2 here
    // is its 1 (everyone to -2:-2). Unknown numbers also behave differently, leaving the share
    // alone where the access mapping would clear it.
    const UserCase userCases[] = {
        {0, QString()},
        {1, QStringLiteral(" -maproot=99:99")},
        {2, QStringLiteral(" -mapall=-2:-2")},
        // Not a user mapping: the share stays as it is.
        {3, QStringLiteral(" -maproot=501:20")},
        {-1, QStringLiteral(" -maproot=501:20")},
    };
    for (const UserCase &c : userCases) {
        SCOPED_TRACE(c.preset);
        const auto shared = share();
        shared->setAccessMapping(NFSExport::RootMapping);
        shared->setMappedIdentities({user(501), group(20)});
        shared->setPredefinedUserMapping(c.preset);
        EXPECT_EQ(shared->optionString(), c.options);
    }
}

TEST_F(NFSExportPresetsTest, AccessMappingReadsTheIdentities)
{
    struct Case
    {
        const char *name;
        int8_t mode;
        QList<QRVIdentity> identities;
        qint64 preset;
    };
    // The identities are compared before the mode: nobody reads as 1 even under RootMapping, and
    // root with group 0 reads as 2 even without a mode. 4294967294 is -2 as an unsigned 32-bit
    // number. Both the kind and the count must match, so a second user in the group's place or an
    // additional group gives 3, which stands for any other mapping as well as for 99:99. Only no
    // mode together with no identities gives 0.
    const Case cases[] = {
        {"nothing", NFSExport::NoMapping, {}, 0},
        {"nobody whatever the mode", NFSExport::RootMapping, {user(4294967294u), group(4294967294u)}, 1},
        {"root without a mode", NFSExport::NoMapping, {user(0), group(0)}, 2},
        {"root with another group", NFSExport::RootMapping, {user(0), group(20)}, 3},
        {"root with two groups", NFSExport::RootMapping, {user(0), group(0), group(20)}, 3},
        {"root alone", NFSExport::RootMapping, {user(0)}, 3},
        {"a mode without identities", NFSExport::AllUsersMapping, {}, 3},
        {"a user as the group", NFSExport::RootMapping, {user(0), user(0)}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto shared = share();
        shared->setAccessMapping(c.mode);
        shared->setMappedIdentities(c.identities);
        EXPECT_EQ(shared->predefinedAccessMapping(), c.preset);
    }
}

TEST_F(NFSExportPresetsTest, GroupMapping)
{
    struct Case
    {
        QList<QRVIdentity> identities;
        // Tells a user with no groups at all, written "501:", from a user with its own groups,
        // written "501".
        bool blocks;
        qint64 preset;
        QString optionsAfter;
        qint64 readBack;
    };
    const QList<QRVIdentity> withGroups = {user(501), group(20), group(80)};
    // Presets 0 and 1 drop the listed groups 20 and 80, while 2 keeps them. In the last row preset
    // 2 lifts the block but finds no group to list, so the result is the same as for 0 and reads
    // back as 0.
    const Case cases[] = {
        {withGroups, false, 0, QStringLiteral(" -maproot=501"), 0},
        {withGroups, false, 1, QStringLiteral(" -maproot=501:"), 1},
        {withGroups, false, 2, QStringLiteral(" -maproot=501:20:80"), 2},
        {{user(501)}, true, 0, QStringLiteral(" -maproot=501"), 0},
        {{user(501)}, false, 1, QStringLiteral(" -maproot=501:"), 1},
        // Listed groups are added afterwards; until then the user has its own.
        {{user(501)}, true, 2, QStringLiteral(" -maproot=501"), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.optionsAfter.toStdString());
        const auto shared = share();
        shared->setAccessMapping(NFSExport::RootMapping);
        shared->setMappedIdentities(c.identities);
        shared->setBlocksGroupMapping(c.blocks);
        shared->setPredefinedGroupMapping(c.preset);
        EXPECT_EQ(shared->optionString(), c.optionsAfter);
        EXPECT_EQ(shared->predefinedGroupMapping(), c.readBack);
        EXPECT_TRUE(shared->isValidRegardingAccessMappingGetError(nullptr));
    }
}

TEST_F(NFSExportPresetsTest, ClientAccessAndSubPaths)
{
    struct Case
    {
        const char *name;
        // The earlier state, which the preset must clear away as far as it does not use it.
        std::function<void(NFSExport &)> before;
        std::function<void(NFSExport &)> preset;
        QString options;
        qint64 clientAccess;
        qint64 subPathsMode;
    };
    const auto clients = [](NFSExport &s) { s.setClientList({client("host1"), client("host2")}); };
    // Address and mask are separate fields, and a preset that leaves the network has to drop both.
    const auto networkAndMask = [](NFSExport &s) {
        s.setClientNetAddress(network("10"));
        s.setClientNetMask(network("255.255.0.0"));
    };
    // Sets the list and the switch together, so that either preset has one of them to remove.
    const auto subPaths = [](NFSExport &s) {
        s.setExportSubPaths({QStringLiteral("/Users/a")});
        s.setAllowsMountToAllDirs(true);
    };
    // Client preset 2 starts the list with localhost, since a share without clients or network
    // reads as open to everybody. An unknown number such as 7 also opens it to everybody. Sub-path
    // preset 2 only turns off the switch for any folder, so it reads back as 0 until a path is
    // added.
    const Case cases[] = {
        {"clients to this computer", clients, [](NFSExport &s) { s.setPredefinedClientAccess(1); },
            QStringLiteral(" -network 127.0.0.0 -mask 255.0.0.0"), 1, 0},
        {"network to listed clients", networkAndMask, [](NFSExport &s) { s.setPredefinedClientAccess(2); },
            QStringLiteral(" localhost"), 2, 0},
        {"clients to everybody", clients, [](NFSExport &s) { s.setPredefinedClientAccess(0); }, QString(), 0, 0},
        {"network to everybody", networkAndMask, [](NFSExport &s) { s.setPredefinedClientAccess(7); }, QString(),
            0, 0},
        {"sub-paths to any folder", subPaths, [](NFSExport &s) { s.setPredefinedSubPathsMode(1); },
            QStringLiteral(" -alldirs"), 0, 1},
        {"sub-paths to the folder only", subPaths, [](NFSExport &s) { s.setPredefinedSubPathsMode(0); }, QString(),
            0, 0},
        // The listed sub-paths are chosen afterwards.
        {"any folder to listed sub-paths", [](NFSExport &s) { s.setAllowsMountToAllDirs(true); },
            [](NFSExport &s) { s.setPredefinedSubPathsMode(2); }, QString(), 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto shared = share();
        c.before(*shared);
        c.preset(*shared);
        EXPECT_EQ(shared->optionString(), c.options);
        // Checked separately because sub-paths are not part of the option string.
        EXPECT_TRUE(shared->exportSubPaths().isEmpty());
        EXPECT_EQ(shared->predefinedClientAccess(), c.clientAccess);
        EXPECT_EQ(shared->predefinedSubPathsMode(), c.subPathsMode);
        EXPECT_TRUE(shared->isValidRegardingClientSpecificationsGetError(nullptr));
    }

    const auto shared = share();
    networkAndMask(*shared);
    // Any network address reads as 1, not just the loopback network that preset 1 writes.
    EXPECT_EQ(shared->predefinedClientAccess(), 1);
    shared->setClientNetAddress(std::nullopt);
    // The mask is still set but does not count without an address.
    EXPECT_EQ(shared->predefinedClientAccess(), 0);
    clients(*shared);
    // The list decides here, with the mask still left over from before.
    EXPECT_EQ(shared->predefinedClientAccess(), 2);
    EXPECT_TRUE(shared->specifiesClientList());
    subPaths(*shared);
    // Listed sub-paths win over the switch for any folder, which is also on.
    EXPECT_EQ(shared->predefinedSubPathsMode(), 2);
}

TEST_F(NFSExportPresetsTest, SecurityLevels)
{
    // One share serves the whole test, so each step starts from what the one before left.
    const auto shared = share();
    // The option strings of the levels ("sys" alone is the default and not written).
    const QString levels[] = {
        QString(),
        QStringLiteral(" -sec=sys:krb5:krb5i:krb5p"),
        QStringLiteral(" -sec=krb5:krb5i:krb5p"),
        QStringLiteral(" -sec=krb5i:krb5p"),
        QStringLiteral(" -sec=krb5p"),
        QStringLiteral(" -sec=sys:krb5"),
    };
    // The level is the index into the table. Setting the levels in turn on one share also shows
    // that each replaces the mechanisms of the previous one.
    for (qint64 level = 0; level < qint64(std::size(levels)); ++level) {
        SCOPED_TRACE(level);
        shared->setMinimumSecurity(level);
        EXPECT_EQ(shared->optionString(), levels[level]);
        EXPECT_EQ(shared->minimumSecurity(), level);
    }
    // What the last pass of the loop, level 5, has left.
    EXPECT_EQ(shared->securityMechanisms(), (QStringList{QStringLiteral("sys"), QStringLiteral("krb5")}));
    // Unknown levels empty the list.
    for (const qint64 other : {qint64(6), qint64(-1)}) {
        shared->setMinimumSecurity(other);
        EXPECT_TRUE(shared->securityMechanisms().isEmpty());
    }

    // Lists are read as sets.
    struct Case
    {
        QStringList mechanisms;
        qint64 level;
    };
    // Level 5 is also the answer for any set that matches none of the levels 0 to 4, such as no
    // mechanisms or "sys" with "krb5p". Order and repeats do not matter: "sys" twice is still
    // level 0.
    const Case cases[] = {
        {{QStringLiteral("krb5"), QStringLiteral("sys")}, 5},
        {{QStringLiteral("krb5p"), QStringLiteral("krb5i")}, 3},
        {{QStringLiteral("sys"), QStringLiteral("sys")}, 0},
        {{}, 5},
        {{QStringLiteral("sys"), QStringLiteral("krb5p")}, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mechanisms.join(u':').toStdString());
        shared->setSecurityMechanisms(c.mechanisms);
        EXPECT_EQ(shared->minimumSecurity(), c.level);
    }

    // The check boxes add at the end and remove every occurrence.
    shared->setSecurityMechanisms({QStringLiteral("krb5"), QStringLiteral("sys"), QStringLiteral("krb5")});
    // From krb5, sys, krb5 the first call appends krb5p, the second changes nothing, and the
    // removal takes out both krb5, which leaves sys, krb5p.
    shared->setSupportsKerberosPrivacySecurity(true);
    shared->setSupportsKerberosPrivacySecurity(true);
    shared->setSupportsKerberosSecurity(false);
    EXPECT_EQ(shared->securityMechanisms(), (QStringList{QStringLiteral("sys"), QStringLiteral("krb5p")}));
    EXPECT_TRUE(shared->supportsSystemSecurity());
    EXPECT_FALSE(shared->supportsKerberosSecurity());
    EXPECT_FALSE(shared->supportsKerberosIntegritySecurity());
    EXPECT_TRUE(shared->supportsKerberosPrivacySecurity());
    // The string keeps the order of adding: krb5p stays and krb5i goes behind it, whereas level 3
    // writes the same two as krb5i:krb5p.
    shared->setSupportsSystemSecurity(false);
    shared->setSupportsKerberosIntegritySecurity(true);
    EXPECT_EQ(shared->optionString(), QStringLiteral(" -sec=krb5p:krb5i"));
}

TEST_F(NFSExportPresetsTest, SwitchesForMaskEnforcedPathAndUUID)
{
    const auto shared = share();
    shared->setClientNetAddress(network("10"));
    shared->setSpecifiesAccessNetMask(true);
    EXPECT_TRUE(shared->specifiesAccessNetMask());
    EXPECT_EQ(shared->optionString(), QStringLiteral(" -network 10.0.0.0 -mask 255.0.0.0"));
    shared->setSpecifiesAccessNetMask(false);
    EXPECT_EQ(shared->optionString(), QStringLiteral(" -network 10.0.0.0"));

    // Switching on takes the share's own path as the enforced one.
    shared->setSpecifiesEnforcedMountPath(true);
    EXPECT_TRUE(shared->specifiesEnforcedMountPath());
    EXPECT_EQ(shared->enforcedMountPath(), std::optional<QString>(QStringLiteral("/Users")));
    shared->setSpecifiesEnforcedMountPath(false);
    EXPECT_EQ(shared->enforcedMountPath(), std::nullopt);
    shared->setEnforcedMountPath(QStringLiteral(""));
    EXPECT_FALSE(shared->specifiesEnforcedMountPath());

    // The volume of the shared folder, when it has a UUID.
    shared->setSpecifiesEnforcedUUID(true);
    // The UUID depends on the machine running the test, and a file system may have none, so the
    // expected values come from a lookup and not from constants.
    const auto fileSystem = QRVActiveFileSystem::fileSystemAtPath(QStringLiteral("/Users"));
    ASSERT_TRUE(fileSystem);
    EXPECT_EQ(shared->enforcedUUID(), fileSystem->arbitrationUUID());
    EXPECT_EQ(shared->specifiesEnforcedUUID(), fileSystem->arbitrationUUID().isValid());
    // A folder on no file system has no volume UUID to enforce, and replaces the one there was.
    shared->setEnforcedUUID(Uuid::createUuid());
    // This folder is never created. The random UUID set just before makes it visible that the
    // switch clears the field when it finds no volume.
    shared->setExportPath(QStringLiteral("/Missing"));
    shared->setSpecifiesEnforcedUUID(true);
    EXPECT_FALSE(shared->specifiesEnforcedUUID());
    // Set again because the step before has cleared it, so that switching off has something to
    // remove.
    shared->setEnforcedUUID(Uuid::createUuid());
    shared->setSpecifiesEnforcedUUID(false);
    EXPECT_FALSE(shared->enforcedUUID().isValid());
}

TEST_F(NFSExportPresetsTest, MappedUserAndGroupsAsCollections)
{
    const auto shared = share();
    shared->setAccessMapping(NFSExport::RootMapping);

    // Without a user there are no groups, and none can be added.
    EXPECT_EQ(shared->mappedUserIdentity(), std::nullopt);
    // User and groups share one list with the user in front, so group n is entry n + 1 of the
    // mapped identities. A group inserted without a user would land in the user's place, which is
    // why it is ignored.
    EXPECT_EQ(shared->countOfMappedGroupIdentities(), 0);
    EXPECT_EQ(shared->objectInMappedGroupIdentitiesAtIndex(0), std::nullopt);
    shared->insertObject(group(20), 0);
    EXPECT_TRUE(shared->mappedIdentities().isEmpty());
    EXPECT_FALSE(shared->specifiesMappedUser());

    shared->setMappedUserIdentity(user(501));
    // Insertion shifts what follows: 20, then 80 before it, then 12 at index 2, which equals the
    // count and so appends. With three groups, index 4 is past the end.
    shared->insertObject(group(20), 0);
    shared->insertObject(group(80), 0);
    shared->insertObject(group(12), 2);
    // Past the end: nothing.
    shared->insertObject(group(600), 4);
    EXPECT_EQ(shared->mappedIdentities(), (QList<QRVIdentity>{user(501), group(80), group(20), group(12)}));
    EXPECT_EQ(shared->mappedGroupIdentities(), (QList<QRVIdentity>{group(80), group(20), group(12)}));
    EXPECT_EQ(shared->countOfMappedGroupIdentities(), 3);
    EXPECT_EQ(shared->objectInMappedGroupIdentitiesAtIndex(2), group(12));
    EXPECT_EQ(shared->objectInMappedGroupIdentitiesAtIndex(3), std::nullopt);
    EXPECT_TRUE(shared->specifiesMappedGroup());

    // Takes out group 20. The indexes 5 and -1 name no group and change nothing.
    shared->removeObjectFromMappedGroupIdentitiesAtIndex(1);
    shared->removeObjectFromMappedGroupIdentitiesAtIndex(5);
    shared->removeObjectFromMappedGroupIdentitiesAtIndex(-1);
    // Exchanges the first entry only; groups 80 and 12 stay with the new user.
    shared->setMappedUserIdentity(user(99));
    EXPECT_EQ(shared->optionString(), QStringLiteral(" -maproot=99:80:12"));
    EXPECT_EQ(shared->mappedUserIdentity(), user(99));

    // The groups go with the user, since otherwise the first of them would move into the user's
    // place.
    shared->setMappedUserIdentity(std::nullopt);
    EXPECT_TRUE(shared->mappedIdentities().isEmpty());
    EXPECT_FALSE(shared->specifiesMappedGroup());
}

TEST_F(NFSExportPresetsTest, ObserversOfPresetsHearTheFieldsTheyRead)
{
    struct Case
    {
        const char *key;
        std::function<void(NFSExport &)> edit;
    };
    // The keys name values worked out from other fields, and most edits reach them through such a
    // field or a preset. Some rows append through a mutable list instead of calling a setter, and
    // that has to be heard too.
    const Case cases[] = {
        {"predefinedAccessMapping", [](NFSExport &s) { s.setAccessMapping(NFSExport::AllUsersMapping); }},
        {"predefinedAccessMapping", [](NFSExport &s) { s.mutableMappedIdentities().append(group(20)); }},
        {"predefinedUserMapping", [](NFSExport &s) { s.setAccessMapping(NFSExport::NoMapping); }},
        {"predefinedGroupMapping", [](NFSExport &s) { s.setBlocksGroupMapping(true); }},
        {"predefinedGroupMapping", [](NFSExport &s) { s.mutableMappedIdentities().append(group(20)); }},
        {"predefinedClientAccess", [](NFSExport &s) { s.mutableClientList().append(client("host")); }},
        {"predefinedClientAccess", [](NFSExport &s) { s.setClientNetAddress(network("10")); }},
        {"predefinedSubPathsMode", [](NFSExport &s) { s.mutableExportSubPaths().append(QStringLiteral("/Users/a")); }},
        {"predefinedSubPathsMode", [](NFSExport &s) { s.setAllowsMountToAllDirs(true); }},
        {"minimumSecurity", [](NFSExport &s) { s.setSupportsKerberosSecurity(true); }},
        {"specifiesAccessNetMask", [](NFSExport &s) { s.setClientNetMask(network("255.0.0.0")); }},
        {"specifiesEnforcedMountPath", [](NFSExport &s) { s.setEnforcedMountPath(QStringLiteral("/Users")); }},
        {"specifiesEnforcedUUID", [](NFSExport &s) { s.setEnforcedUUID(Uuid::createUuid()); }},
        {"mappedUserIdentity", [](NFSExport &s) { s.setMappedUserIdentity(user(0)); }},
        {"mappedGroupIdentities", [](NFSExport &s) { s.insertObject(group(0), 0); }},
        {"supportsSystemSecurity", [](NFSExport &s) { s.setMinimumSecurity(4); }},
        {"supportsKerberosSecurity", [](NFSExport &s) { s.setMinimumSecurity(2); }},
        {"supportsKerberosIntegritySecurity", [](NFSExport &s) { s.setMinimumSecurity(3); }},
        {"supportsKerberosPrivacySecurity", [](NFSExport &s) { s.setMinimumSecurity(1); }},
        {"specifiesMappedUser", [](NFSExport &s) { s.setPredefinedAccessMapping(0); }},
        {"specifiesMappedGroup", [](NFSExport &s) { s.setPredefinedGroupMapping(1); }},
        {"specifiesClientList", [](NFSExport &s) { s.setPredefinedClientAccess(2); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        const auto shared = share();
        shared->setAccessMapping(NFSExport::RootMapping);
        // A user and a group are in place so that the edits have something to change:
        // insertObject, for one, does nothing without a user.
        shared->setMappedIdentities({user(501), group(80)});
        // Declared before the observation, whose callback writes to it by reference, so that it
        // outlives the callback.
        int heard = 0;
        const auto observation = shared->observe(QString::fromLatin1(c.key), [&](const auto &) { ++heard; });
        c.edit(*shared);
        // A preset may write several fields a key depends on, so more than one notice is fine;
        // only silence is wrong.
        EXPECT_GE(heard, 1);
    }
}
