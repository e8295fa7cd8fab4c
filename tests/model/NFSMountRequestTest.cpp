/*
 * Checks the rules around a single NFSMountRequest: which settings are valid, which are corrected
 * instead of refused, which give a warning, how derived values follow stored ones, and how a
 * request passes through a property list. Validation is more than a query here, as a successful
 * run also stores corrected values in the request. Many tests reuse one request through a chain of
 * changes, so later expectations rest on the state left by earlier lines.
 */
#include "model/NFSMountRequest.h"
#include "model/QRVTarnwickError.h"
#include "platform/Error.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

QVariant u64(quint64 value)
{
    return QVariant::fromValue<quint64>(value);
}

} // namespace

TEST(NFSMountRequest, ValidationCodes)
{
    // Protocol mode n stands for version n + 1, and 0 leaves the version open. Mode 1 therefore
    // clashes with rdirplus (254), while mode 0 does not, and ACLs fail in mode 2 (262) but pass
    // in mode 3. A nil mechanism is valid, whereas an empty string is an unknown one (253).
    // Out-of-range numbers give no error at all.
    const struct {
        const char *name;
        // A function rather than a key and value, since some rules concern a pair of settings that
        // have to be changed together.
        std::function<void(NFSMountRequest &)> change;
        qint64 code; // 0: valid
    } cases[] = {
        {"new request", [](NFSMountRequest &) {}, 0},
        {"empty specifier", [](NFSMountRequest &r) { r.setMountSpecifier(QString()); }, 251},
        {"dash specifier", [](NFSMountRequest &r) { r.setMountSpecifier(QStringLiteral("-o:/x")); }, 258},
        {"unknown mechanism", [](NFSMountRequest &r) { r.setSecurityMechanism(QStringLiteral("krb5x")); }, 253},
        {"empty mechanism", [](NFSMountRequest &r) { r.setSecurityMechanism(QString()); }, 253},
        {"nil mechanism", [](NFSMountRequest &r) { r.setSecurityMechanism(std::nullopt); }, 0},
        {"krb5p", [](NFSMountRequest &r) { r.setSecurityMechanism(QStringLiteral("krb5p")); }, 0},
        {"rdirplus v2", [](NFSMountRequest &r) { r.setUsesRDirPlus(true); r.setProtocolMode(1); }, 254},
        {"rdirplus auto", [](NFSMountRequest &r) { r.setUsesRDirPlus(true); }, 0},
        {"acl v3", [](NFSMountRequest &r) { r.setUsesACLs(true); r.setProtocolMode(2); }, 262},
        {"etype v2", [](NFSMountRequest &r) { r.setIsAllowingETypeAES128(true); r.setProtocolMode(1); }, 262},
        {"acl v4", [](NFSMountRequest &r) { r.setUsesACLs(true); r.setProtocolMode(3); }, 0},
        {"named attributes both",
         [](NFSMountRequest &r) { r.setBlocksNamedAttributes(true); r.setEnforcesNamedAttributes(true); }, 263},
        {"realm with blank", [](NFSMountRequest &r) { r.setKerberosRealm(QStringLiteral("EXAMPLE COM")); }, 263},
        // The Kerberos names become words of the mount command's option list.
        {"realm with comma", [](NFSMountRequest &r) { r.setKerberosRealm(QStringLiteral("X,suid")); }, 263},
        {"principal with comma", [](NFSMountRequest &r) { r.setKerberosPrincipal(QStringLiteral("a,dev")); }, 263},
        {"service principal with control",
         [](NFSMountRequest &r) { r.setKerberosNFSPrincipal(QStringLiteral("nfs/\x01host")); }, 263},
        {"principal with line break inside",
         [](NFSMountRequest &r) { r.setKerberosPrincipal(QStringLiteral("a\nb")); }, 263},
        {"principal with escape", [](NFSMountRequest &r) { r.setKerberosPrincipal(QStringLiteral("a\x1b[0m")); }, 263},
        {"valid principal", [](NFSMountRequest &r) { r.setKerberosNFSPrincipal(QStringLiteral("nfs/host@X")); }, 0},
        {"large numbers corrected",
         [](NFSMountRequest &r) { r.setMountPortNumber(70000); r.setReadAheadCount(500); r.setMaxNumberOfGroups(0); }, 0},
    };
    for (const auto &entry : cases) {
        NFSMountRequest request;
        entry.change(request);
        // A default Error has code 0, so the valid cases also check that validation leaves it
        // unset.
        Error error;
        EXPECT_EQ(request.isValidGetError(&error), entry.code == 0) << entry.name;
        EXPECT_EQ(error.code(), entry.code) << entry.name;
        if (entry.code) {
            EXPECT_EQ(error.domain(), QRVTarnwickError::Domain) << entry.name;
        }
    }

    Error error;
    NFSMountRequest request;
    // The comma alone triggers the message about multiple words, because it would separate options
    // in the mount command's list.
    request.setKerberosRealm(QStringLiteral("A,B"));
    ASSERT_FALSE(request.isValidGetError(&error));
    EXPECT_EQ(error.localizedDescription(),
              QStringLiteral("You have specified multiple words for a Kerberos configuration value."));
}

TEST(NFSMountRequest, ValidationStoresCorrections)
{
    NFSMountRequest request;
    request.setMountPortNumber(70000);
    // Clamping has to look at the signed value: as -1 it becomes 0, while as an unsigned number it
    // would end at the upper limit of 65535.
    request.setMainNFSPortNumber(quint64(-1)); // a negative number, as signed
    request.setReadAheadCount(500);
    request.setMaxNumberOfGroups(0);
    // Blanks and line breaks at the ends are trimmed away, so this passes. The same characters
    // inside a name are refused with 263.
    request.setKerberosRealm(QStringLiteral("  EXAMPLE.COM\n"));
    // This call does the correcting, so the getters below have to come after it. Passing nullptr
    // shows that a caller may ignore the error.
    ASSERT_TRUE(request.isValidGetError(nullptr));
    EXPECT_EQ(request.mountPortNumber(), 65535u);
    EXPECT_EQ(request.mainNFSPortNumber(), 0u);
    EXPECT_EQ(request.readAheadCount(), 128u);
    EXPECT_EQ(request.maxNumberOfGroups(), 1u);
    EXPECT_EQ(request.kerberosRealm(), QStringLiteral("EXAMPLE.COM"));

    // Corrects one key without validating the whole request: 300 drops to the maximum of 255.
    request.setMaxNumberOfGroups(300);
    request.autocorrectNumericValueForKey(QStringLiteral("maxNumberOfGroups"));
    EXPECT_EQ(request.maxNumberOfGroups(), 255u);

    // The correction is written back into the caller's variant, so 200 comes back as 128 and the
    // caller should go on with the changed value.
    QVariant value = u64(200);
    EXPECT_TRUE(request.validateValueForKey(&value, QStringLiteral("readAheadCount"), nullptr));
    EXPECT_EQ(value, u64(128));
}

TEST(NFSMountRequest, FieldValidators)
{
    NFSMountRequest request;
    Error error;
    // Still null at the first call below, which stands for a missing server name and gives 255.
    QString text;
    EXPECT_FALSE(request.validateServerSpecifier(&text, &error));
    EXPECT_EQ(error.code(), 255);
    // A share has to begin with a slash. Without one it is refused with 260, and the same text
    // with a slash passes.
    text = QStringLiteral("export");
    EXPECT_FALSE(request.validateShareSpecifier(&text, &error));
    EXPECT_EQ(error.code(), 260);
    text = QStringLiteral("/export");
    EXPECT_TRUE(request.validateShareSpecifier(&text, &error));
    // The validator is static and trims the text in place, so the caller's string changes even
    // though no request is involved.
    text = QStringLiteral("\tREALM ");
    EXPECT_TRUE(NFSMountRequest::validateKerberosSpecificer(&text, nullptr));
    EXPECT_EQ(text, QStringLiteral("REALM"));
}

// A warning does not block mounting: the specifiers that warn here still pass validation.
TEST(NFSMountRequest, ServerNameWarning)
{
    // Letters, digits, dots and hyphens are accepted in a host name, but an underscore is not.
    // Colons are accepted when the name reads as an IPv6 address, so "fe80::1" passes and "zz:zz"
    // warns. A path without any server part warns too.
    const struct {
        const char *specifier;
        bool warns;
    } cases[] = {
        {"fileserver:/Volumes/Data", false},
        {"host-1.example:/x", false},
        {"fe80::1:/export", false},
        {"192.168.1.2:/export", false},
        {"my_server:/x", true},
        {"zz:zz:/x", true},
        {"/dev/disk2", true},
    };
    for (const auto &entry : cases) {
        NFSMountRequest request;
        request.setMountSpecifier(QString::fromLatin1(entry.specifier));
        Error error;
        EXPECT_EQ(request.hasWarningGetError(&error), entry.warns) << entry.specifier;
        EXPECT_EQ(error.code(), entry.warns ? 256 : 0) << entry.specifier;
        EXPECT_TRUE(request.isValidGetError(nullptr)) << entry.specifier;
    }
}

TEST(NFSMountRequest, ServerAndShareParts)
{
    NFSMountRequest request;
    request.setMountSpecifier(QStringLiteral("fileserver:/Volumes/Data"));
    EXPECT_EQ(request.serverSpecifier(), QStringLiteral("fileserver"));
    EXPECT_EQ(request.shareSpecifier(), QStringLiteral("/Volumes/Data"));
    EXPECT_EQ(request.shareURL(), QUrl(QStringLiteral("nfs://fileserver/Volumes/Data")));
    // Setting one part rewrites the mount specifier and keeps the other part, so the server name
    // set above survives here and /export survives the change of server.
    request.setShareSpecifier(QStringLiteral("/export"));
    EXPECT_EQ(request.mountSpecifier(), QStringLiteral("fileserver:/export"));
    request.setServerSpecifier(QStringLiteral("other"));
    EXPECT_EQ(request.mountSpecifier(), QStringLiteral("other:/export"));
    // The address's own colons do not end the server part, and the URL puts the address in
    // brackets to set it apart from a port.
    request.setMountSpecifier(QStringLiteral("fe80::1:/export"));
    EXPECT_EQ(request.shareURL().toString(), QStringLiteral("nfs://[fe80::1]/export"));

    // Without a separator there is no server, and the whole text counts as the share.
    request.setMountSpecifier(QStringLiteral("noserver"));
    EXPECT_FALSE(request.serverSpecifier().has_value());
    EXPECT_EQ(request.shareSpecifier(), QStringLiteral("noserver"));
    EXPECT_FALSE(request.shareURL().isValid());
    // With no separator to keep, the new server name replaces the entire text: "noserver" becomes
    // "host", with no colon added.
    request.setServerSpecifier(QStringLiteral("host"));
    EXPECT_EQ(request.mountSpecifier(), QStringLiteral("host"));
    request.setMountSpecifier(QStringLiteral(":/export"));
    EXPECT_FALSE(request.shareURL().isValid());
}

TEST(NFSMountRequest, DerivedValues)
{
    NFSMountRequest request;
    // The position in this array is the index under test, and index 0 stands for no mechanism.
    const char *mechanisms[] = {nullptr, "sys", "krb5", "krb5i", "krb5p"};
    for (qint64 index = 0; index < 5; ++index) {
        request.setSecurityMechanismAsIndex(index);
        EXPECT_EQ(request.securityMechanismAsIndex(), index);
        EXPECT_EQ(request.securityMechanism().has_value(), index != 0);
        // Index 0 leaves an empty optional, which would not compare equal to a string, so its
        // check is the has_value() line above.
        if (mechanisms[index]) {
            EXPECT_EQ(request.securityMechanism(), QString::fromLatin1(mechanisms[index]));
        }
    }
    // Index 9 lies past the last entry, and the mechanism afterwards is krb5p, the one that index
    // 4 stands for.
    request.setSecurityMechanismAsIndex(9);
    EXPECT_EQ(request.securityMechanism(), QStringLiteral("krb5p"));
    request.setSecurityMechanism(QStringLiteral("other"));
    // An unknown name is kept apart from none: it gives NotFound, while an empty string below
    // gives 0 just as nil does, although validation treats those two differently.
    EXPECT_EQ(request.securityMechanismAsIndex(), NFSMountRequest::NotFound);
    request.setSecurityMechanism(QString());
    EXPECT_EQ(request.securityMechanismAsIndex(), 0);

    EXPECT_FALSE(request.protocolModeAsVersionSpecifier().has_value());
    for (qint64 mode : {1, 2, 3}) {
        request.setProtocolMode(mode);
        // Mode 1 gives "2" and mode 3 gives "4". Mode 0 has no version text, as checked before the
        // loop.
        EXPECT_EQ(request.protocolModeAsVersionSpecifier(), QString::number(mode + 1));
        EXPECT_EQ(request.isNFSv4Permitted(), mode == 3);
    }

    request.setBlocksAttributeCaching(true);
    EXPECT_TRUE(request.blocksAttributeCaching());
    request.setBlocksAttributeCaching(false);
    // The filter matches substrings, so it catches noac, actimeo and the acreg and acdir words at
    // once. It would catch acl as well, so ACLs must stay off up to this point.
    EXPECT_EQ(request.optionList().filter(QStringLiteral("ac")), QStringList());

    // Switching a number on stores a preset value, and switching it off stores the value that
    // counts as unspecified, which is 0 for this port.
    request.setSpecifiesMountPortNumber(true);
    EXPECT_EQ(request.mountPortNumber(), 988u);
    EXPECT_TRUE(request.optionList().contains(QStringLiteral("mountport=988")));
    request.setSpecifiesMountPortNumber(false);
    EXPECT_EQ(request.mountPortNumber(), 0u);
    EXPECT_FALSE(request.specifiesMountPortNumber());
    request.setSpecifiesMaxNumberOfRetries(true);
    EXPECT_EQ(request.maxNumberOfRetries(), 10000u);
    // Here the unspecified value is 2049, the default that is not written to the list. Switching
    // the port on therefore stores 0, which differs from it.
    request.setSpecifiesMainNFSPortNumber(true);
    EXPECT_EQ(request.mainNFSPortNumber(), 0u);
    EXPECT_TRUE(request.specifiesMainNFSPortNumber());

    // A new request is soft and read-only: its implicit dead timeout is 60, so 0 is a choice.
    EXPECT_TRUE(request.specifiesDeadTimeout());
    // Giving up the choice returns to the implicit 60, not to 0.
    request.setSpecifiesDeadTimeout(false);
    EXPECT_EQ(request.deadTimeout(), 60u);
    // The stored 60 does not change, but without a soft mount the implicit value is 0, so the same
    // number now counts as a choice.
    request.setIsSoftMount(false);
    EXPECT_TRUE(request.specifiesDeadTimeout());
    request.setSpecifiesDeadTimeout(false);
    EXPECT_EQ(request.deadTimeout(), 0u);
    request.setSpecifiesDeadTimeout(true);
    EXPECT_EQ(request.deadTimeout(), 60u);

    // Nil turns a number into 0, but a boolean has no such substitute and the call is refused.
    EXPECT_TRUE(request.setNilValueForKey(QStringLiteral("readSize")));
    EXPECT_EQ(request.readSize(), 0u);
    EXPECT_FALSE(request.setNilValueForKey(QStringLiteral("isSoftMount")));
    EXPECT_TRUE(NFSMountRequest::isNumericValueRepresentedByKey(QStringLiteral("deadTimeout")));
    EXPECT_FALSE(NFSMountRequest::isNumericValueRepresentedByKey(QStringLiteral("transportMode")));
}

TEST(NFSMountRequest, PropertyListForm)
{
    NFSMountRequest request;
    request.setMountSpecifier(QStringLiteral("host:/export"));
    request.setReadSize(32768);
    // A negative mode shows that the property list keeps the value signed and unchecked.
    request.setTransportMode(-1);
    request.setKerberosRealm(QStringLiteral("EXAMPLE.COM"));
    request.setIsAllowingETypeAES256(true);
    QVariantMap plist = request.propertyList();
    // The total is 56 because the nil mechanism has no entry. An empty principal, by contrast, is
    // stored as an empty string.
    EXPECT_EQ(plist.size(), 13 + 43);
    EXPECT_FALSE(plist.contains(QStringLiteral("Security")));
    EXPECT_EQ(plist.value(QStringLiteral("ReadSize")).typeId(), QMetaType::ULongLong);
    EXPECT_EQ(plist.value(QStringLiteral("TransportMode")), QVariant::fromValue<qint64>(-1));
    EXPECT_EQ(plist.value(QStringLiteral("Soft")), QVariant(true));
    EXPECT_EQ(plist.value(QStringLiteral("Principal")), QVariant(QString()));

    // Setting the mechanism adds the optional key, so the comparison of whole maps below covers it
    // too.
    request.setSecurityMechanism(QStringLiteral("krb5"));
    plist = request.propertyList();
    EXPECT_EQ(plist.value(QStringLiteral("Security")), QVariant(QStringLiteral("krb5")));
    auto back = NFSMountRequest::initFromPropertyList(plist);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->propertyList(), plist);

    // Missing keys and values of another kind keep the values of a new request.
    back = NFSMountRequest::initFromPropertyList(QVariantMap{
        {QStringLiteral("Retries"), QStringLiteral("5")},
        {QStringLiteral("ReadAheadCount"), qint64(4)},
        {QStringLiteral("Realm"), 12},
        {QStringLiteral("Principal"), QStringLiteral("me")},
        {QStringLiteral("ProtocolSelection"), 3.0},
    });
    ASSERT_TRUE(back);
    // Text is not parsed as a number, so "5" is ignored and the start value 0 stays. Numbers of
    // another type are converted: the signed 4 and the double 3.0 are both taken. The 12 given for
    // the realm is not text, so the realm stays empty.
    EXPECT_EQ(back->maxNumberOfRetries(), 0u);
    EXPECT_TRUE(back->isSoftMount());
    EXPECT_EQ(back->readAheadCount(), 4u);
    EXPECT_EQ(back->kerberosRealm(), QString());
    EXPECT_EQ(back->kerberosPrincipal(), QStringLiteral("me"));
    EXPECT_EQ(back->protocolMode(), 3);
    // The start options are all still there because their keys were missing from the map. Only the
    // read-ahead count, the principal and mode 3, written as vers=4, were added.
    EXPECT_EQ(back->optionList(), QString::fromLatin1("nosuid ro bg resvport soft vers=4 readahead=4 deadtimeout=0 principal=me")
                                      .split(QLatin1Char(' ')));
}
