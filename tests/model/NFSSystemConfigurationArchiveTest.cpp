/*
 * Checks how NFSSystemConfiguration comes back from a keyed archive. Archives are made in two
 * ways: from a real configuration, or from a map of chosen keys that ArchivedFields encodes under
 * the configuration's class name. Both end in unarchived(), which runs
 * Configuration::initWithCoder and hands the result to the test. The tests then compare whole
 * property lists, the width of stored numbers, and the values that missing or ill-typed keys turn
 * into.
 */
#include "NFSSystemConfigurationFixtures.h"

#include "model/NFSSystemConfiguration.h"
#include "platform/Error.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Configuration = NFSSystemConfiguration;
using Variable = NFSSystemConfiguration::AutomounterVariable;

// A configuration as an older version (or a hand-made file) archived it: only the given keys,
// switches as booleans, numbers as 32-bit integers, everything else as objects.
struct ArchivedFields : ArchivableObject
{
    QVariantMap fields;
    QStringList archiveClassNames() const override
    {
        // The first name has to match the key in the decoder map of unarchived(); that match is
        // what routes these fields to Configuration::initWithCoder.
        return {QStringLiteral("NFSSystemConfiguration"), QStringLiteral("NSObject")};
    }
    void encodeWithCoder(KeyedArchiver &coder) const override
    {
        for (auto field = fields.begin(); field != fields.end(); ++field) {
            // The type of the value picks the encoding, so the literals in the case tables matter:
            // 600 is an int and goes out as a 32-bit integer, true as a boolean, while a quint64
            // would fall through to encodeObject.
            if (field->typeId() == QMetaType::Bool)
                coder.encodeBool(field->toBool(), field.key());
            else if (field->typeId() == QMetaType::Int)
                coder.encodeInt32(field->toInt(), field.key());
            else
                coder.encodeObject(*field, field.key());
        }
    }
};

// A decoding error is recorded here without ending the test, so callers assert the returned
// pointer before they dereference it.
std::shared_ptr<Configuration> unarchived(const QByteArray &data)
{
    Error error;
    const QVariant root = KeyedUnarchiver::unarchivedObject(
        data, {{QStringLiteral("NFSSystemConfiguration"),
                [](KeyedUnarchiver &coder) -> ArchivableObjectPtr { return Configuration::initWithCoder(coder); }}},
        &error);
    EXPECT_TRUE(error.isNull()) << error.localizedFailureReason().toStdString();
    return ArchivableObject::cast<Configuration>(root);
}

// An empty map still archives an object of the configuration's class, only without keys, which is
// what the "nothing archived" case needs.
std::shared_ptr<Configuration> unarchived(const QVariantMap &fields)
{
    auto archived = std::make_shared<ArchivedFields>();
    archived->fields = fields;
    return unarchived(KeyedArchiver::archivedDataWithRootObject(ArchivableObject::toVariant(archived)));
}

} // namespace

TEST(NFSSystemConfigurationArchive, RoundTrip)
{
    const std::shared_ptr<Configuration> original = everySettingChanged();
    for (const auto format : {PropertyList::Format::Binary, PropertyList::Format::XML}) {
        Error error;
        const QByteArray data =
            KeyedArchiver::archivedDataWithRootObject(ArchivableObject::toVariant(original), &error, format);
        ASSERT_FALSE(data.isEmpty()) << error.localizedFailureReason().toStdString();
        const auto copy = unarchived(data);
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->propertyList(), original->propertyList());
    }
}

TEST(NFSSystemConfigurationArchive, NumbersKeepThirtyTwoBits)
{
    // A number passes through a signed 32-bit integer. 4294967297 is 2^32 + 1 and keeps only its
    // low 32 bits, 1. 2147483648 sets bit 31, so it decodes as -2147483648, and widening that to
    // 64 bits gives 0xffffffff80000000.
    const struct {
        quint64 stored;
        quint64 readBack;
    } cases[] = {
        {2147483647u, 2147483647u},
        {4294967296u, 0},
        {4294967297u, 1},
        // The archive's integers are signed, and read back as such.
        {2147483648u, 0xffffffff80000000u},
    };
    for (const auto &entry : cases) {
        auto configuration = std::make_shared<Configuration>();
        configuration->setStatBufferSize(entry.stored);
        // The same number goes through an unsigned and a signed setting, which shows that both are
        // cut to the same width.
        configuration->setClientOptimizationMode(qint64(entry.stored));
        const auto copy = unarchived(KeyedArchiver::archivedDataWithRootObject(ArchivableObject::toVariant(configuration)));
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy->statBufferSize(), entry.readBack) << entry.stored;
        EXPECT_EQ(copy->clientOptimizationMode(), qint64(entry.readBack)) << entry.stored;
    }
}

TEST(NFSSystemConfigurationArchive, KeysOfOlderArchives)
{
    const struct {
        const char *name;
        QVariantMap fields;
        std::function<void(const Configuration &)> check;
    } cases[] = {
        {"nothing archived", {},
         [](const Configuration &c) {
             // Settings that every archive has read 0 and NO when missing ...
             EXPECT_EQ(c.serverNFSPortNumber(), 0u);
             // A fresh configuration has TCP on and port 2049, so these checks tell decoding an
             // absent key apart from keeping the default.
             EXPECT_FALSE(c.supportsTCP());
             EXPECT_FALSE(c.isEnforcingNOSUID());
             EXPECT_FALSE(c.lockDaemonSendsViaTCP());
             EXPECT_FALSE(c.lockDaemonSendsMatching());
             EXPECT_EQ(c.clientOptimizationMode(), 0);
             EXPECT_TRUE(c.defaultMountOptions().isEmpty());
             // ... those that came later take their defaults.
             EXPECT_EQ(c.nfs4DefaultDomain(), QString());
             // QString() compares equal to any empty string, null or not, so the null check has to
             // be made separately.
             EXPECT_FALSE(c.nfs4DefaultDomain().isNull());
             EXPECT_EQ(c.automountTimeout(), 3600u);
             EXPECT_EQ(c.defaultAutomountOptions(), QStringList({"nosuid", "nodev"}));
             EXPECT_TRUE(c.automounterVariables().isEmpty());
             // Mode 0 stands for both transports allowed: with neither key archived, each daemon
             // gets both.
             EXPECT_EQ(c.statusDaemonProtocolMode(), 0);
             EXPECT_EQ(c.lockDaemonProtocolMode(), 0);
             EXPECT_EQ(c.quotaDaemonProtocolMode(), 0);
             EXPECT_EQ(c.exportHashTableSize(), 64u);
         }},
        {"automounter block", {{"AUTOMOUNT_TIMEOUT", 600}, {"AUTOMOUNTD_TRACE", 2}, {"AUTOMOUNTD_NOBROWSE", true}},
         [](const Configuration &c) {
             EXPECT_EQ(c.automountTimeout(), 600u);
             EXPECT_EQ(c.automountDTraceLevel(), 2u);
             EXPECT_TRUE(c.isHidingAutomounts());
             // Once the timeout is present the whole block is read, and options missing from it
             // become an empty list instead of nosuid and nodev.
             EXPECT_TRUE(c.defaultAutomountOptions().isEmpty());
         }},
        {"automounter block not read without its timeout", {{"AUTOMOUNTD_TRACE", 2}, {"AUTOMOUNTD_NOSUID", true}},
         [](const Configuration &c) {
             // The trace level 2 is passed over because AUTOMOUNT_TIMEOUT is absent, while
             // AUTOMOUNTD_NOSUID is read regardless of it.
             EXPECT_EQ(c.automountDTraceLevel(), 0u);
             EXPECT_TRUE(c.isEnforcingNOSUID());
         }},
        {"one transport of each daemon",
         {{"nfs.statd.tcp", false}, {"nfs.lockd.tcp", true}, {"nfs.rquota.tcp", false}, {"nfs.rquota.udp", true}},
         [](const Configuration &c) {
             // When just one transport key of a daemon is archived, the other reads as off. For
             // statd, TCP is false and UDP missing, so none is left and the mode is -1; for lockd,
             // TCP alone gives 1.
             EXPECT_EQ(c.statusDaemonProtocolMode(), -1);
             EXPECT_EQ(c.lockDaemonProtocolMode(), 1);
             EXPECT_EQ(c.quotaDaemonProtocolMode(), 2);
         }},
        {"elements of the wrong kind",
         {{"AUTOMOUNT_TIMEOUT", 600},
          {"nfs.client.mount.options", QStringLiteral("soft")},
          {"AUTOMOUNTD_MNTOPTS", QVariantList{"soft", 5, QVariantMap{{"a", "b"}}, "intr"}},
          {"AUTOMOUNTD_ENV", QVariantList{QVariantMap{{"Name", "A"}, {"Value", "1"}}, QVariantMap{{"Name", "B"}},
                                          QVariantMap{{"Name", "C"}, {"Value", 3}}, "D=4"}},
          {"nfs.client.default_nfs4domain", QByteArray("example.org")}},
         [](const Configuration &c) {
             EXPECT_TRUE(c.defaultMountOptions().isEmpty());
             // Elements that are not texts, here 5 and the map, are dropped and the rest keep
             // their order.
             EXPECT_EQ(c.defaultAutomountOptions(), QStringList({"soft", "intr"}));
             // B has no value, the value of C is a number and "D=4" is no map, so A alone remains.
             EXPECT_EQ(c.automounterVariables(), QList<Variable>({{"A", "1"}}));
             EXPECT_EQ(c.nfs4DefaultDomain(), QString());
         }},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.name);
        const auto configuration = unarchived(entry.fields);
        ASSERT_TRUE(configuration);
        entry.check(*configuration);
    }
}
