/*
 * Checks NFSSystemConfiguration apart from archiving: property lists by area, copying between
 * configurations, modes derived from switches, key-value access, validation, the description and
 * change notices. Most tests walk a table of cases, build a fresh configuration for each row,
 * apply one change and compare the outcome. The defaults are therefore the silent starting point
 * of nearly every expectation, and changing a default can break tests that never mention it. Some
 * expectations also rest on the order of the validation steps and on the exact number of notices a
 * change sends.
 */
#include "NFSSystemConfigurationFixtures.h"

#include "model/NFSSystemConfiguration.h"
#include "model/QRVTarnwickError.h"
#include "platform/Error.h"
#include "platform/PropertyList.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Configuration = NFSSystemConfiguration;
using Variable = NFSSystemConfiguration::AutomounterVariable;

QVariant u64(quint64 value)
{
    return QVariant::fromValue<quint64>(value);
}

// Sets make the comparison independent of order and allow + to be used as a union.
QSet<QString> keysOf(const QVariantMap &map)
{
    const QStringList keys = map.keys();
    return {keys.begin(), keys.end()};
}

} // namespace

// Area 1 selects the client settings, 2 the server settings and 0 both; other numbers yield an
// empty map. A new setting changes the counts here and also the count of keys behind
// modificationMarker.
TEST(NFSSystemConfiguration, PropertyListsPerArea)
{
    const Configuration configuration;
    const QVariantMap client = configuration.propertyListForArea(1);
    const QVariantMap server = configuration.propertyListForArea(2);
    const QVariantMap both = configuration.propertyListForArea(0);

    EXPECT_EQ(client.size(), 20);
    EXPECT_EQ(server.size(), 38);
    EXPECT_EQ(both.size(), 58);
    // No key is shared, and the union below equals the full list, so each key belongs to exactly
    // one area: 20 + 38 = 58.
    EXPECT_TRUE(keysOf(client).intersects(keysOf(server)) == false);
    EXPECT_EQ(keysOf(client) + keysOf(server), keysOf(both));
    EXPECT_EQ(configuration.propertyList(), both);
    for (const qint64 area : {-1, 3, 7})
        EXPECT_TRUE(configuration.propertyListForArea(area).isEmpty()) << area;

    EXPECT_EQ(client.value("nfs.client.initialdowndelay"), u64(12));
    EXPECT_EQ(client.value("nfs.client.nextdowndelay"), u64(30));
    EXPECT_EQ(client.value("AUTOMOUNTD_NOSUID"), QVariant(true));
    // Lists appear as QVariantList rather than QStringList, and empty lists or texts are still
    // written instead of being left out.
    EXPECT_EQ(client.value("AUTOMOUNTD_MNTOPTS"), QVariant(QVariantList{"nosuid", "nodev"}));
    EXPECT_EQ(client.value("nfs.client.mount.options"), QVariant(QVariantList{}));
    EXPECT_EQ(client.value("AUTOMOUNTD_ENV"), QVariant(QVariantList{}));
    EXPECT_EQ(client.value("nfs.client.default_nfs4domain"), QVariant(QString()));
    EXPECT_EQ(client.value("nfs.client.is_mobile"), QVariant::fromValue<qint64>(0));
    EXPECT_EQ(server.value("nfs.server.port"), u64(2049));
    EXPECT_EQ(server.value("nfs.server.bonjour"), QVariant(true));
    EXPECT_EQ(server.value("nfs.server.async"), QVariant(false));
}

TEST(NFSSystemConfiguration, PropertyListSurvivesBothFileFormats)
{
    // The values differ from the defaults, so a setting that fell back to its default on the way
    // would break the equality.
    const auto original = everySettingChanged();
    for (const auto format : {PropertyList::Format::XML, PropertyList::Format::Binary}) {
        const QByteArray data = PropertyList::toData(original->propertyList(), format);
        ASSERT_FALSE(data.isEmpty());
        const auto copy = Configuration::initFromPropertyList(PropertyList::fromData(data));
        EXPECT_EQ(copy->propertyList(), original->propertyList());
    }
}

TEST(NFSSystemConfiguration, UpdateTakesOnlyValuesOfTheRightKind)
{
    // A value of the wrong kind leaves the setting as it was: the text "2050" keeps port 2049, and
    // "soft" in place of a list keeps nosuid and nodev. A real list is taken over, less the
    // elements that do not fit. Switches accept integers as well as booleans, but no text.
    const struct {
        const char *name;
        QVariantMap plist;
        std::function<void(const Configuration &)> check;
    } cases[] = {
        {"number", {{"nfs.server.port", 2050}}, [](const Configuration &c) { EXPECT_EQ(c.serverNFSPortNumber(), 2050u); }},
        {"number as text", {{"nfs.server.port", "2050"}},
         [](const Configuration &c) { EXPECT_EQ(c.serverNFSPortNumber(), 2049u); }},
        {"three-state mode", {{"nfs.client.is_mobile", 2}},
         [](const Configuration &c) { EXPECT_EQ(c.clientOptimizationMode(), 2); }},
        {"switch from boolean", {{"nfs.server.tcp", false}}, [](const Configuration &c) { EXPECT_FALSE(c.supportsTCP()); }},
        {"switch from integer", {{"nfs.server.tcp", 0}}, [](const Configuration &c) { EXPECT_FALSE(c.supportsTCP()); }},
        {"switch as text", {{"nfs.server.tcp", "NO"}}, [](const Configuration &c) { EXPECT_TRUE(c.supportsTCP()); }},
        {"domain as number", {{"nfs.client.default_nfs4domain", 5}},
         [](const Configuration &c) { EXPECT_EQ(c.nfs4DefaultDomain(), QString()); }},
        {"list as text", {{"AUTOMOUNTD_MNTOPTS", "soft"}},
         [](const Configuration &c) { EXPECT_EQ(c.defaultAutomountOptions(), QStringList({"nosuid", "nodev"})); }},
        {"list elements not texts are dropped", {{"AUTOMOUNTD_MNTOPTS", QVariantList{"soft", 5, QVariantList{"x"}, "intr"}}},
         [](const Configuration &c) { EXPECT_EQ(c.defaultAutomountOptions(), QStringList({"soft", "intr"})); }},
        {"client options", {{"nfs.client.mount.options", QVariantList{"soft", true}}},
         [](const Configuration &c) { EXPECT_EQ(c.defaultMountOptions(), QStringList({"soft"})); }},
        {"variables without text name and value are dropped",
         {{"AUTOMOUNTD_ENV", QVariantList{QVariantMap{{"Name", "A"}, {"Value", "1"}}, QVariantMap{{"Name", "B"}},
                                          QVariantMap{{"Name", 5}, {"Value", "x"}}, "LANG=C",
                                          QVariantMap{{"Name", "C"}, {"Value", "2"}, {"Other", 3}}}}},
         [](const Configuration &c) {
             // B lacks a value, one name is the number 5 and "LANG=C" is no map. C stays, because
             // extra entries such as Other are ignored.
             EXPECT_EQ(c.automounterVariables(), QList<Variable>({{"A", "1"}, {"C", "2"}}));
         }},
        {"unknown key", {{"nfs.server.unknown", 1}},
         [](const Configuration &c) { EXPECT_EQ(c.propertyList(), Configuration().propertyList()); }},
    };
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.name);
        Configuration configuration;
        configuration.updateContentsWithPropertyList(entry.plist);
        entry.check(configuration);
    }

    // The top level has to be a map. The list below does contain a map with a port, but it is not
    // searched, so both calls leave the defaults in place.
    Configuration configuration;
    configuration.updateContentsWithPropertyList(QVariant());
    configuration.updateContentsWithPropertyList(QVariantList{QVariantMap{{"nfs.server.port", 1}}});
    EXPECT_EQ(configuration.propertyList(), Configuration().propertyList());
}

TEST(NFSSystemConfiguration, OverrideCopiesOneArea)
{
    const auto source = everySettingChanged();
    const Configuration defaults;
    // Areas are numbered as in propertyListForArea, and an unknown one such as 7 or -1 copies
    // nothing.
    const struct {
        qint64 area;
        bool copiesClient;
        bool copiesServer;
    } cases[] = {{0, true, true}, {1, true, false}, {2, false, true}, {7, false, false}, {-1, false, false}};
    for (const auto &entry : cases) {
        SCOPED_TRACE(entry.area);
        Configuration target;
        target.overrideWithConfiguration(source.get(), entry.area);
        // The target starts out with defaults, so an area that was not to be copied must still
        // equal them; this catches settings that leak into the wrong area.
        EXPECT_EQ(target.propertyListForArea(1), (entry.copiesClient ? *source : defaults).propertyListForArea(1));
        EXPECT_EQ(target.propertyListForArea(2), (entry.copiesServer ? *source : defaults).propertyListForArea(2));
    }

    Configuration target;
    // A null source is accepted and changes nothing, even with the area that stands for
    // everything.
    target.overrideWithConfiguration(nullptr, 0);
    EXPECT_EQ(target.propertyList(), defaults.propertyList());
}

TEST(NFSSystemConfiguration, ProtocolModes)
{
    // Each row holds the key of a derived mode, then its TCP switch, then its UDP switch. Going
    // through key names lets the same checks run for all four services.
    const char *const services[][3] = {
        {"serverProtocolMode", "supportsTCP", "supportsUDP"},
        {"statusDaemonProtocolMode", "statDaemonAllowsTCP", "statDaemonAllowsUDP"},
        {"lockDaemonProtocolMode", "lockDaemonAllowsTCP", "lockDaemonAllowsUDP"},
        {"quotaDaemonProtocolMode", "quotaDaemonAllowsTCP", "quotaDaemonAllowsUDP"},
    };
    // Reading computes the mode from the two switches; -1 reports that neither transport is left.
    const struct {
        bool tcp;
        bool udp;
        qint64 mode;
    } readings[] = {{true, true, 0}, {true, false, 1}, {false, true, 2}, {false, false, -1}};
    // Writing is not the mirror image of reading: 1 and 2 leave one transport on, but the other
    // values tried turn on both. Writing -1 therefore gives mode 0, and the state without any
    // transport can be reached only through the switches.
    const struct {
        qint64 mode;
        bool tcp;
        bool udp;
    } settings[] = {{1, true, false}, {2, false, true}, {0, true, true}, {-1, true, true}, {3, true, true}};

    for (const auto &service : services) {
        SCOPED_TRACE(service[0]);
        for (const auto &reading : readings) {
            Configuration configuration;
            configuration.setValueForKey(reading.tcp, service[1]);
            configuration.setValueForKey(reading.udp, service[2]);
            EXPECT_EQ(configuration.valueForKey(service[0]).toLongLong(), reading.mode);
        }
        for (const auto &setting : settings) {
            Configuration configuration;
            // With both switches off beforehand, modes 0, -1 and 3 pass only if the setter really
            // turns the transports on.
            configuration.setValueForKey(false, service[1]);
            configuration.setValueForKey(false, service[2]);
            ASSERT_TRUE(configuration.setValueForKey(setting.mode, service[0]));
            EXPECT_EQ(configuration.valueForKey(service[1]).toBool(), setting.tcp) << setting.mode;
            EXPECT_EQ(configuration.valueForKey(service[2]).toBool(), setting.udp) << setting.mode;
        }
    }
}

TEST(NFSSystemConfiguration, SendModes)
{
    // An unknown mode such as 5 clears both switches, just as 0 does, and so reads back as 0.
    const struct {
        qint64 mode;
        bool viaTCP;
        bool matching;
        qint64 readsBack;
    } lockd[] = {{0, false, false, 0}, {1, true, false, 1}, {2, false, true, 2}, {5, false, false, 0}};
    for (const auto &entry : lockd) {
        Configuration configuration;
        // Starting with both switches on shows that the setter also clears the switch its mode
        // does not use: mode 2 must turn TCP off, or the mode would read back as 1.
        configuration.setLockDaemonSendsViaTCP(true);
        configuration.setLockDaemonSendsMatching(true);
        configuration.setLockDaemonSendMode(entry.mode);
        EXPECT_EQ(configuration.lockDaemonSendsViaTCP(), entry.viaTCP) << entry.mode;
        EXPECT_EQ(configuration.lockDaemonSendsMatching(), entry.matching) << entry.mode;
        EXPECT_EQ(configuration.lockDaemonSendMode(), entry.readsBack) << entry.mode;
    }
    // Both switches set, as an edited file may have them: TCP wins.
    Configuration configuration;
    configuration.setLockDaemonSendsViaTCP(true);
    configuration.setLockDaemonSendsMatching(true);
    EXPECT_EQ(configuration.lockDaemonSendMode(), 1);

    // For statd a single switch holds the send mode, so 2 cannot be kept: it is stored as off and
    // reads back as 0.
    for (const qint64 mode : {0, 1, 2}) {
        Configuration statd;
        statd.setStatusDaemonSendMode(mode);
        EXPECT_EQ(statd.statDaemonSendsViaTCP(), mode == 1) << mode;
        EXPECT_EQ(statd.statusDaemonSendMode(), mode == 1 ? 1 : 0) << mode;
    }
}

TEST(NFSSystemConfiguration, DerivedKeysDependOnTheirSwitches)
{
    // These sets decide which derived keys are reported when a switch changes. A stored setting
    // such as supportsTCP depends on no other key, hence its empty set.
    const struct {
        const char *key;
        QSet<QString> affecting;
    } cases[] = {
        {"serverProtocolMode", {"supportsTCP", "supportsUDP"}},
        {"statusDaemonProtocolMode", {"statDaemonAllowsTCP", "statDaemonAllowsUDP"}},
        {"lockDaemonProtocolMode", {"lockDaemonAllowsTCP", "lockDaemonAllowsUDP"}},
        {"quotaDaemonProtocolMode", {"quotaDaemonAllowsTCP", "quotaDaemonAllowsUDP"}},
        {"statusDaemonSendMode", {"statDaemonSendsViaTCP"}},
        {"lockDaemonSendMode", {"lockDaemonSendsViaTCP", "lockDaemonSendsMatching"}},
        {"supportsTCP", {}},
    };
    for (const auto &entry : cases)
        EXPECT_EQ(Configuration::keyPathsForValuesAffectingValueForKey(entry.key), entry.affecting) << entry.key;

    // Every stored setting, each of them readable by its name.
    const QSet<QString> marker = Configuration::keyPathsForValuesAffectingValueForKey("modificationMarker");
    // Same number as the entries of the full property list, so a setting missing from the marker's
    // set would show up here.
    EXPECT_EQ(marker.size(), 58);
    const Configuration configuration;
    for (const QString &key : marker)
        EXPECT_TRUE(configuration.valueForKey(key).isValid()) << key.toStdString();
    // The marker's own value says nothing about what changed; it is there to be observed, and its
    // notices are counted in ChangesReachObservers.
    EXPECT_EQ(configuration.valueForKey("modificationMarker"), QVariant(true));
}

TEST(NFSSystemConfiguration, NilValuesOfBoundFields)
{
    Configuration configuration;
    // Nil becomes 0 for a number and off for a switch. Keys of lists and unknown keys refuse it
    // and return false, as the checks further down show.
    EXPECT_TRUE(configuration.setNilValueForKey("serverNFSPortNumber"));
    EXPECT_EQ(configuration.serverNFSPortNumber(), 0u);
    EXPECT_TRUE(configuration.setNilValueForKey("supportsTCP"));
    EXPECT_FALSE(configuration.supportsTCP());
    EXPECT_TRUE(configuration.setNilValueForKey("clientOptimizationMode"));
    EXPECT_EQ(configuration.clientOptimizationMode(), 0);
    // Nil is written as mode 0, which turns both transports on. TCP was switched off a few lines
    // above, so reading 0 proves that the write reached the switches.
    EXPECT_TRUE(configuration.setNilValueForKey("serverProtocolMode"));
    EXPECT_EQ(configuration.serverProtocolMode(), 0);
    EXPECT_FALSE(configuration.setNilValueForKey("defaultMountOptions"));
    EXPECT_FALSE(configuration.setNilValueForKey("noSuchKey"));

    // A nil domain is stored as no domain.
    EXPECT_TRUE(configuration.setValueForKey(QVariant(), "nfs4DefaultDomain"));
    EXPECT_TRUE(configuration.nfs4DefaultDomain().isEmpty());
    // The stored text is empty but not null, the same state that decoding an archive without a
    // domain leaves.
    EXPECT_FALSE(configuration.nfs4DefaultDomain().isNull());
    // The marker can be read and observed, but not set.
    EXPECT_FALSE(configuration.setValueForKey(1, "modificationMarker"));
}

TEST(NFSSystemConfiguration, ValidationCodes)
{
    // Codes: 300 for a service without transport, 301 for client mount options, 302 for automount
    // options and variables alike, 303 for the domain. Several rows embed a line feed followed by
    // something that looks like another setting, as in "x\nAUTOMOUNTD_NOSUID=FALSE"; a text like
    // that must be refused whole. In the first 300 row, mode 1 leaves only TCP on, so clearing
    // supportsTCP leaves nothing.
    const struct {
        const char *name;
        std::function<void(Configuration &)> change;
        qint64 code; // 0: valid
    } cases[] = {
        {"defaults", [](Configuration &) {}, 0},
        {"server without transport", [](Configuration &c) { c.setServerProtocolMode(1); c.setSupportsTCP(false); }, 300},
        {"statd without transport", [](Configuration &c) { c.setStatDaemonAllowsTCP(false); c.setStatDaemonAllowsUDP(false); }, 300},
        {"lockd without transport", [](Configuration &c) { c.setLockDaemonAllowsTCP(false); c.setLockDaemonAllowsUDP(false); }, 300},
        {"rquotad without transport", [](Configuration &c) { c.setQuotaDaemonAllowsTCP(false); c.setQuotaDaemonAllowsUDP(false); }, 300},
        {"UDP only", [](Configuration &c) { c.setServerProtocolMode(2); c.setLockDaemonProtocolMode(2); }, 0},
        {"protocols checked first",
         [](Configuration &c) { c.setSupportsTCP(false); c.setSupportsUDP(false); c.setDefaultMountOptions({"bogus"}); }, 300},
        {"understood mount options", [](Configuration &c) { c.setDefaultMountOptions({"soft", "intr", "rsize=32768"}); }, 0},
        {"one option not understood", [](Configuration &c) { c.setDefaultMountOptions({"soft", "bogus"}); }, 301},
        {"two options in one element", [](Configuration &c) { c.setDefaultMountOptions({"nosuid,nodev"}); }, 301},
        {"option with a line of its own",
         [](Configuration &c) { c.setDefaultMountOptions({"rsize=32768\nnfs.server.port = 1"}); }, 301},
        {"option with carriage return", [](Configuration &c) { c.setDefaultMountOptions({"rsize=32768\r"}); }, 301},
        {"option with NUL", [](Configuration &c) { c.setDefaultMountOptions({QStringLiteral("rsize=32768") + QChar(0)}); }, 301},
        {"no automount options", [](Configuration &c) { c.setDefaultAutomountOptions({}); }, 0},
        {"automount option not understood", [](Configuration &c) { c.setDefaultAutomountOptions({"nosuid", "bogus"}); }, 302},
        {"automount option with a line of its own",
         [](Configuration &c) { c.setDefaultAutomountOptions({"rsize=1\nAUTOMOUNTD_NOSUID=FALSE"}); }, 302},
        {"variable", [](Configuration &c) { c.setAutomounterVariables({{"LANG", "C=x"}}); }, 0},
        {"variable without name", [](Configuration &c) { c.setAutomounterVariables({{"", "x"}}); }, 302},
        {"variable name with =", [](Configuration &c) { c.setAutomounterVariables({{"A=B", "x"}}); }, 302},
        {"variable name with line feed", [](Configuration &c) { c.setAutomounterVariables({{"A\nAUTOMOUNTD_NOSUID", "FALSE"}}); }, 302},
        {"variable value with a line of its own",
         [](Configuration &c) { c.setAutomounterVariables({{"A", "x\nAUTOMOUNTD_NOSUID=FALSE"}}); }, 302},
        {"variable value with carriage return", [](Configuration &c) { c.setAutomounterVariables({{"A", "x\r"}}); }, 302},
        {"variable value with NUL", [](Configuration &c) { c.setAutomounterVariables({{"A", QStringLiteral("x") + QChar(0)}}); }, 302},
        {"host-name domain", [](Configuration &c) { c.setNfs4DefaultDomain("Example-1.ORG"); }, 0},
        {"domain with underscore", [](Configuration &c) { c.setNfs4DefaultDomain("example_org"); }, 303},
        {"domain with letter beyond Z", [](Configuration &c) { c.setNfs4DefaultDomain(QStringLiteral("ex\u00e4mple.org")); }, 303},
        {"domain with blank", [](Configuration &c) { c.setNfs4DefaultDomain("example org"); }, 303},
        {"domain with a line of its own",
         [](Configuration &c) { c.setNfs4DefaultDomain("example.org\nnfs.server.port = 1"); }, 303},
        {"domain with NUL", [](Configuration &c) { c.setNfs4DefaultDomain(QStringLiteral("example") + QChar(0)); }, 303},
    };
    for (const auto &entry : cases) {
        Configuration configuration;
        entry.change(configuration);
        Error error;
        EXPECT_EQ(configuration.isValidGetError(&error), entry.code == 0) << entry.name;
        // A fresh Error has code 0, so this also checks that a valid configuration leaves the
        // error untouched.
        EXPECT_EQ(error.code(), entry.code) << entry.name;
        // A failure has to bring along its domain and both texts, whichever check raised it.
        if (entry.code) {
            EXPECT_EQ(error.domain(), QRVTarnwickError::Domain) << entry.name;
            EXPECT_FALSE(error.localizedFailureReason().isEmpty()) << entry.name;
            EXPECT_FALSE(error.localizedRecoverySuggestion().isEmpty()) << entry.name;
        }
        // The error pointer is optional, and the verdict must not depend on it.
        EXPECT_EQ(configuration.isValidGetError(nullptr), entry.code == 0) << entry.name;
    }

    Configuration configuration;
    // Mode 0 turns both lockd transports on; clearing the two switches afterwards leaves none,
    // which reads as -1 and fails validation.
    configuration.setLockDaemonProtocolMode(0);
    configuration.setLockDaemonAllowsTCP(false);
    configuration.setLockDaemonAllowsUDP(false);
    EXPECT_EQ(configuration.lockDaemonProtocolMode(), -1);
    Error error;
    ASSERT_FALSE(configuration.isValidGetError(&error));
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("The protocol options are inconsistent."));
}

TEST(NFSSystemConfiguration, ValidationCorrectsPortsQuietly)
{
    // Out-of-range ports are moved to the nearest end of 0 to 65535 instead of being refused. The
    // number is judged as signed: 70000 becomes 65535, while quint64(-5) and 2^63 both have the
    // top bit set, count as negative and become 0. 65535 itself stays.
    Configuration configuration;
    configuration.setCallbackPortNumber(70000);
    configuration.setServerNFSPortNumber(quint64(-5)); // negative when read as signed
    configuration.setServerQuotaPortNumber(65535);
    configuration.setStatDaemonPortNumber(quint64(1) << 63);
    Error error;
    // Validation changes the configuration here and still reports success without an error.
    EXPECT_TRUE(configuration.isValidGetError(&error));
    EXPECT_TRUE(error.isNull());
    EXPECT_EQ(configuration.callbackPortNumber(), 65535u);
    EXPECT_EQ(configuration.serverNFSPortNumber(), 0u);
    EXPECT_EQ(configuration.serverQuotaPortNumber(), 65535u);
    EXPECT_EQ(configuration.statDaemonPortNumber(), 0u);

    // Ports are corrected only when the checks before them passed.
    Configuration inconsistent;
    // The missing transport ends validation before the ports are reached, so 70000 survives.
    inconsistent.setCallbackPortNumber(70000);
    inconsistent.setSupportsTCP(false);
    inconsistent.setSupportsUDP(false);
    EXPECT_FALSE(inconsistent.isValidGetError(nullptr));
    EXPECT_EQ(inconsistent.callbackPortNumber(), 70000u);

    Configuration badDomain;
    // The domain is checked after the ports, so this validation fails and yet leaves the port
    // corrected. A caller cannot take a false result to mean that nothing was changed.
    badDomain.setLockDaemonPortNumber(70000);
    badDomain.setNfs4DefaultDomain("a_b");
    EXPECT_FALSE(badDomain.isValidGetError(nullptr));
    EXPECT_EQ(badDomain.lockDaemonPortNumber(), 65535u);
    // Unlike a port, a refused domain is not altered.
    EXPECT_EQ(badDomain.nfs4DefaultDomain(), QStringLiteral("a_b"));

    // The bound fields see the same corrections.
    QVariant value = u64(70000);
    // The correction is written back through the pointer and the call returns true, so the caller
    // has to store the value it gets back, not the one it passed in.
    EXPECT_TRUE(configuration.validateValueForKey(&value, "serverMountPortNumber", nullptr));
    EXPECT_EQ(value, u64(65535));
    value = QStringLiteral("a_b");
    EXPECT_FALSE(configuration.validateValueForKey(&value, "nfs4DefaultDomain", &error));
    EXPECT_EQ(error.code(), 303);
}

TEST(NFSSystemConfiguration, Description)
{
    Configuration configuration;
    configuration.setNfs4DefaultDomain("example.org");
    configuration.setAutomounterVariables({{"LANG", "C"}});
    // The description has one line per group: client, server and automounter. Line feeds separate
    // the lines and do not end them, otherwise the split would give four parts.
    const QStringList lines = configuration.description().split('\n');
    ASSERT_EQ(lines.size(), 3);
    // Switches are written as 0 or 1, here 0 for off, and the blank that ends the expected text
    // shows that another entry follows.
    EXPECT_TRUE(lines[0].startsWith("Client: nfs.client.allow_async: 0 ")) << lines[0].toStdString();
    // Texts are put in single quotes, whereas the option list in the automounter line is joined by
    // commas without any.
    EXPECT_TRUE(lines[0].contains(" nfs.client.default_nfs4domain: 'example.org'")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith("Server: nfs.statd.port: 0 ")) << lines[1].toStdString();
    // Matching the end of the line also rules out a trailing blank after the last entry.
    EXPECT_TRUE(lines[1].endsWith(" nfs.server.export_hash_size: 64")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith("Automounter: AUTOMOUNT_TIMEOUT: 3600 ")) << lines[2].toStdString();
    EXPECT_TRUE(lines[2].contains(" AUTOMOUNTD_MNTOPTS: nosuid,nodev ")) << lines[2].toStdString();
    EXPECT_TRUE(lines[2].endsWith(" AUTOMOUNTD_ENV: ({Name = LANG; Value = C;})")) << lines[2].toStdString();
}

TEST(NFSSystemConfiguration, ChangesReachObservers)
{
    // Differs from the defaults in one server switch only. The cases below capture it by
    // reference, so it has to live until the loop is done.
    const auto serverWithoutUDP = [] {
        auto source = std::make_shared<Configuration>();
        source->setSupportsUDP(false);
        return source;
    }();
    // One switch sends three notices: its own, one for the mode derived from it and one for the
    // marker. The names are in alphabetical order because the recorded keys are sorted before the
    // comparison.
    const QStringList udpChange{"modificationMarker", "serverProtocolMode", "supportsUDP"};
    // Setting mode 1 sends the same notices as clearing UDP, since TCP is on already and setting
    // it again is silent. Copying area 1 changes no client value, but each of its three lists is
    // set anew and brings a marker notice with it, hence the marker three times. Text without "="
    // adds no variable and stays silent.
    const struct {
        const char *name;
        std::function<void(Configuration &)> change;
        QStringList heard;
    } cases[] = {
        {"switch", [](Configuration &c) { c.setSupportsUDP(false); }, udpChange},
        {"switch set to what it is", [](Configuration &c) { c.setSupportsUDP(true); }, {}},
        {"derived mode", [](Configuration &c) { c.setServerProtocolMode(1); }, udpChange},
        {"send mode", [](Configuration &c) { c.setLockDaemonSendsMatching(true); }, {"lockDaemonSendMode", "modificationMarker"}},
        {"domain", [](Configuration &c) { c.setNfs4DefaultDomain("example.org"); }, {"modificationMarker", "nfs4DefaultDomain"}},
        {"list changed in place", [](Configuration &c) { c.mutableAutomounterVariables().append({"A", "1"}); },
         {"automounterVariables", "modificationMarker"}},
        {"variable from text", [](Configuration &c) { c.addAutomountEnvironmentVariableFromString("A=1"); },
         {"automounterVariables", "modificationMarker"}},
        {"variable from text without =", [](Configuration &c) { c.addAutomountEnvironmentVariableFromString("A"); }, {}},
        {"options from text", [](Configuration &c) { c.setDefaultMountOptionsWithKey("defaultAutomountOptions", "soft"); },
         {"defaultAutomountOptions", "modificationMarker"}},
        {"property list", [](Configuration &c) { c.updateContentsWithPropertyList(QVariantMap{{"nfs.server.udp", false}}); },
         udpChange},
        {"copy of the other area", [&](Configuration &c) { c.overrideWithConfiguration(serverWithoutUDP.get(), 1); },
         // The lists are set anew even when their contents stay.
         {"automounterVariables", "defaultAutomountOptions", "defaultMountOptions", "modificationMarker",
          "modificationMarker", "modificationMarker"}},
        {"copy of the server area", [&](Configuration &c) { c.overrideWithConfiguration(serverWithoutUDP.get(), 2); },
         udpChange},
    };
    // Only these keys are recorded. A change that touches another setting shows up solely as a
    // marker notice, unless its key is added here.
    const QStringList observed{"modificationMarker", "serverProtocolMode", "lockDaemonSendMode", "supportsUDP",
                               "nfs4DefaultDomain", "defaultMountOptions", "defaultAutomountOptions",
                               "automounterVariables", "callbackPortNumber"};
    for (const auto &entry : cases) {
        Configuration configuration;
        // Declared before the observations, whose callbacks write to it, so it outlives them at
        // the end of each round.
        QStringList heard;
        std::vector<ObservableObject::Observation> observations;
        for (const QString &key : observed)
            observations.push_back(configuration.observe(key, [&](const auto &change) { heard.append(change.key); }));
        entry.change(configuration);
        // Sorting leaves the order of notices open but keeps duplicates, so the number of notices
        // per key is still checked.
        heard.sort();
        EXPECT_EQ(heard, entry.heard) << entry.name;
    }

    // Corrections made by validation are changes like any other.
    Configuration configuration;
    // Set before observing starts, so the one notice expected below can only come from the
    // correction to 65535.
    configuration.setCallbackPortNumber(70000);
    QStringList heard;
    const auto observation = configuration.observe("callbackPortNumber", [&](const auto &change) { heard.append(change.key); });
    ASSERT_TRUE(configuration.isValidGetError(nullptr));
    EXPECT_EQ(heard, QStringList({"callbackPortNumber"}));
}
