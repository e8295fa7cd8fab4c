/*
 * Checks how NFSMountRequest turns its settings into a list of mount option words and reads such a
 * list back. Table-driven tests set values by key or feed in a word list, then compare the result
 * with literals, and a randomised test joins both directions in a round trip. The table and
 * round-trip tests start from or read into a reset request, because a new one already carries
 * options of its own. Lists are compared as ordered string lists, so the order of the words is
 * part of what is checked.
 */
#include "model/NFSMountRequest.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <utility>
#include <vector>

namespace {

using Settings = std::vector<std::pair<const char *, QVariant>>;

// Skipping empty parts makes "" an empty list rather than a list with one empty word, which is
// what the cases expecting no options compare against. A word such as "retrycnt=" still stays
// whole.
QStringList words(const char *text)
{
    return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// The explicit template argument fixes the type held by the variant. u64(16) holds a quint64
// although the literal is an int, so a setting gets the same kind of number that its property
// uses.
QVariant u64(quint64 value)
{
    return QVariant::fromValue<quint64>(value);
}

// The signed counterpart, used for transportMode, protocolMode and internetAddressMode, whose
// values are qint64.
QVariant s64(qint64 value)
{
    return QVariant::fromValue<qint64>(value);
}

// A reset request: every setting unset, so that a list says exactly what it contains.
std::unique_ptr<NFSMountRequest> resetRequest()
{
    auto request = std::make_unique<NFSMountRequest>();
    // Without this step the start values, such as nosuid and resvport, would turn up in each
    // expected list.
    request->resetAllOptions();
    return request;
}

// ASSERT_TRUE needs a function returning void, and a failure leaves this helper alone. The
// settings after the refused key are then not applied, but the calling test goes on and compares
// its list.
void apply(NFSMountRequest &request, const Settings &settings)
{
    for (const auto &[key, value] : settings)
        ASSERT_TRUE(request.setValueForKey(value, QString::fromLatin1(key))) << key;
}

} // namespace

TEST(NFSMountRequestOptions, NewRequestWritesItsStartValues)
{
    NFSMountRequest request;
    // The start values are soft and read-only, a pair that implies a dead timeout of 60. The
    // stored 0 differs from that, so it has to be written out.
    EXPECT_EQ(request.optionList(), words("nosuid ro bg resvport soft deadtimeout=0"));
    // The port and the read-ahead count have values here yet are absent from the list above: a
    // number equal to its default is not written.
    EXPECT_EQ(request.mainNFSPortNumber(), 2049u);
    EXPECT_EQ(request.readAheadCount(), 16u);
    EXPECT_EQ(request.kerberosRealm(), QString());
    EXPECT_FALSE(request.securityMechanism().has_value());
    // Resetting clears the options but leaves the mount specifier at its start value.
    request.resetAllOptions();
    EXPECT_EQ(request.optionList(), QStringList());
    EXPECT_EQ(request.mountSpecifier(), QStringLiteral("server:/share"));
}

// The words come out in the writer's own order, not in the order of the settings. The last case
// sets usesACLs first and ignoresAccessTime last, and still expects "noatime bg nolocks acl".
TEST(NFSMountRequestOptions, Writer)
{
    // Several cases mark where a default ends. Port 2049 gives no word, while 2050 and even 0 do.
    // Transport mode 7 still writes tcp, but protocol mode 9 writes nothing. The four cache times
    // collapse into one actimeo word when all are equal, and otherwise the ones that are set are
    // written singly. A dead timeout of 60 is left out for a soft read-only mount and written
    // without those two settings.
    const struct {
        Settings settings;
        const char *expected;
    } cases[] = {
        {{{"mainNFSPortNumber", u64(2049)}}, ""},
        {{{"mainNFSPortNumber", u64(2050)}}, "port=2050"},
        {{{"mainNFSPortNumber", u64(0)}}, "port=0"},
        {{{"maxNumberOfRetries", u64(3)}, {"mountPortNumber", u64(988)}}, "retrycnt=3 mountport=988"},
        {{{"transportMode", s64(1)}}, "tcp"},
        {{{"transportMode", s64(2)}}, "udp"},
        {{{"transportMode", s64(7)}}, "tcp"},
        {{{"protocolMode", s64(1)}}, "vers=2"},
        {{{"protocolMode", s64(3)}}, "vers=4"},
        {{{"protocolMode", s64(9)}}, ""},
        {{{"internetAddressMode", s64(1)}}, "inet"},
        {{{"internetAddressMode", s64(2)}}, "inet6"},
        {{{"securityMechanism", QStringLiteral("krb5p")}}, "sec=krb5p"},
        {{{"securityMechanism", QString()}}, ""},
        {{{"readSize", u64(32768)}, {"writeSize", u64(8192)}, {"dirReadSize", u64(1024)}},
         "rsize=32768 wsize=8192 dsize=1024"},
        {{{"readAheadCount", u64(16)}, {"maxNumberOfGroups", u64(16)}, {"initialTimeout", u64(10)}}, ""},
        {{{"readAheadCount", u64(4)}, {"maxNumberOfGroups", u64(64)}, {"initialTimeout", u64(5)},
          {"maxSoftRetransmits", u64(3)}},
         "readahead=4 maxgroups=64 timeo=5 retrans=3"},
        // The cache rule.
        {{{"minFileAttribCacheTime", u64(30)}, {"maxFileAttribCacheTime", u64(30)},
          {"minDirAttribCacheTime", u64(30)}, {"maxDirAttribCacheTime", u64(30)}},
         "actimeo=30"},
        {{{"blocksAttributeCaching", true}}, "noac"},
        {{{"maxDirAttribCacheTime", u64(30)}}, "acdirmax=30"},
        {{{"minFileAttribCacheTime", u64(1)}, {"maxDirAttribCacheTime", u64(0)}}, "acregmin=1 acdirmax=0"},
        // The implicit dead timeout.
        {{{"isSoftMount", true}, {"isReadOnly", true}, {"deadTimeout", u64(60)}}, "ro soft"},
        {{{"isSoftMount", true}, {"isReadOnly", true}}, "ro soft deadtimeout=0"},
        {{{"isSoftMount", true}}, "soft"},
        {{{"deadTimeout", u64(60)}}, "deadtimeout=60"},
        // The etype rule.
        {{{"isAllowingETypeDES3", true}, {"isAllowingETypeAES128", true}, {"isAllowingETypeAES256", true}},
         "etype=des3-cbc-sha1-kd:aes128-cts-hmac-sha1-96:aes256-cts-hmac-sha1-96"},
        {{{"isAllowingETypeAES256", true}}, "etype=aes256-cts-hmac-sha1-96"},
        {{{"kerberosRealm", QStringLiteral("EXAMPLE.COM")}, {"kerberosNFSPrincipal", QStringLiteral("nfs/host")}},
         "realm=EXAMPLE.COM sprincipal=nfs/host"},
        {{{"usesACLs", true}, {"blocksLocking", true}, {"retriesInBackground", true}, {"ignoresAccessTime", true}},
         "noatime bg nolocks acl"},
    };
    for (const auto &entry : cases) {
        // A fresh request for each case keeps the settings of one row from leaking into the next.
        const auto request = resetRequest();
        apply(*request, entry.settings);
        EXPECT_EQ(request->optionList(), words(entry.expected)) << entry.expected;
    }
}

// The result and the processed count answer different questions. An unknown word is skipped
// without failing, so "ro soft xyz" gives true with 2 processed. Setting the same option twice, as
// in "tcp udp", gives false although both words are processed and the later one wins. Repeated
// realm and etype words are accepted.
TEST(NFSMountRequestOptions, Reader)
{
    // The k suffix multiplies sizes by 1024, so 32k is 32768, but readahead=8k stays 8. For
    // 9007199254740993k the product is 2^63 + 1024, beyond the signed 64-bit top, so it stops at
    // 9223372036854775807. Long and short forms treat negatives differently: retrycnt=-5 becomes
    // 0, while "-R -5" goes through 32 bits and becomes 4294967296 - 5 = 4294967291.
    const struct {
        const char *list;
        bool result;
        // Counts list elements, not options: "-r 8K" counts as 2 and "rsize=32k" as 1.
        qsizetype processed;
        // A partial check: settings not named in a row are not compared. Rows therefore list a
        // false or 0 value where a word must have had no effect.
        Settings expected;
    } cases[] = {
        {"ro soft xyz", true, 2, {{"isReadOnly", true}, {"isSoftMount", true}, {"retriesInBackground", false}}},
        {"rsize=32k", true, 1, {{"readSize", u64(32768)}}},
        {"-r 8K", true, 2, {{"readSize", u64(8192)}}},
        {"readahead=8k", true, 1, {{"readAheadCount", u64(8)}}},
        {"rwsize=4k dsize=2K -w 1", false, 4, {{"readSize", u64(4096)}, {"writeSize", u64(1)}, {"dirReadSize", u64(2048)}}},
        {"tcp udp", false, 2, {{"transportMode", s64(2)}}},
        {"-T", true, 1, {{"transportMode", s64(1)}}},
        {"proto=udp", true, 1, {{"transportMode", s64(2)}}},
        {"proto=sctp", true, 1, {{"transportMode", s64(0)}}},
        {"rwsize=8192 wsize=4096", false, 2, {{"readSize", u64(8192)}, {"writeSize", u64(4096)}}},
        {"realm=A realm=B", true, 2, {{"kerberosRealm", QStringLiteral("B")}}},
        {"vers=4.1", true, 1, {{"protocolMode", s64(0)}}},
        {"vers=4.1 nfsv3", false, 2, {{"protocolMode", s64(2)}}},
        {"nfsvers=3", true, 1, {{"protocolMode", s64(2)}}},
        {"-2", true, 1, {{"protocolMode", s64(1)}}},
        {"retrycnt=-5", true, 1, {{"maxNumberOfRetries", u64(0)}}},
        {"-R -5", true, 2, {{"maxNumberOfRetries", u64(4294967291u)}}},
        {"retrycnt=+12abc", true, 1, {{"maxNumberOfRetries", u64(12)}}},
        {"retrycnt=", true, 1, {{"maxNumberOfRetries", u64(0)}}},
        // Integers saturate as the platform's number parsing does.
        {"retrycnt=99999999999999999999", true, 1, {{"maxNumberOfRetries", u64(9223372036854775807ull)}}},
        {"-R 99999999999", true, 2, {{"maxNumberOfRetries", u64(2147483647u)}}},
        {"-R -99999999999", true, 2, {{"maxNumberOfRetries", u64(2147483648u)}}},
        // The kilo rule stops at the same top, so that the size written reads back unchanged.
        {"rsize=99999999999999999999k", true, 1, {{"readSize", u64(9223372036854775807ull)}}},
        {"rsize=9007199254740993k", true, 1, {{"readSize", u64(9223372036854775807ull)}}},
        // A short form takes the next element, whatever it is; at the end its value is 0.
        {"-t soft", true, 2, {{"initialTimeout", u64(0)}, {"isSoftMount", false}}},
        {"-x", true, 1, {{"maxSoftRetransmits", u64(0)}}},
        {"sec=", true, 1, {{"securityMechanism", QVariant()}}},
        {"sec=krb5i", true, 1, {{"securityMechanism", QStringLiteral("krb5i")}}},
        {"sprincipal=", true, 1, {{"kerberosNFSPrincipal", QString()}}},
        {"principal=me@EXAMPLE", true, 1, {{"kerberosPrincipal", QStringLiteral("me@EXAMPLE")}}},
        {"actimeo=30 acregmin=1", false, 2,
         {{"minFileAttribCacheTime", u64(1)}, {"maxFileAttribCacheTime", u64(30)}, {"maxDirAttribCacheTime", u64(30)}}},
        {"noac", true, 1, {{"blocksAttributeCaching", true}}},
        {"etype=AES256:des3", true, 1,
         {{"isAllowingETypeAES256", true}, {"isAllowingETypeDES3", true}, {"isAllowingETypeAES128", false}}},
        {"etype=aes128-cts-hmac-sha1 etype=rc4", true, 2, {{"isAllowingETypeAES128", true}}},
        {"acl noacl", false, 2, {{"usesACLs", false}}},
        {"nolockd -L", false, 2, {{"blocksLocking", true}}},
        {"inet6", true, 1, {{"internetAddressMode", s64(2)}}},
        {"port=2050 mountport=700", true, 2, {{"mainNFSPortNumber", u64(2050)}, {"mountPortNumber", u64(700)}}},
        {"TCP Soft", true, 0, {{"transportMode", s64(0)}, {"isSoftMount", false}}},
        {"noasync async soft", false, 3, {{"isSoftMount", true}}},
        // A soft read-only mount without a dead timeout has the mount command's implicit one.
        {"soft ro", true, 2, {{"deadTimeout", u64(60)}}},
        {"soft ro deadtimeout=0", true, 3, {{"deadTimeout", u64(0)}}},
        {"soft", true, 1, {{"deadTimeout", u64(0)}}},
    };
    for (const auto &entry : cases) {
        const auto request = resetRequest();
        // Starting at -1 shows whether the reader stored a count at all, which matters for the row
        // that expects 0.
        qsizetype processed = -1;
        EXPECT_EQ(request->setOptionsFromList(words(entry.list), &processed), entry.result) << entry.list;
        EXPECT_EQ(processed, entry.processed) << entry.list;
        // Must follow the call above, which fills the request. EXPECT rather than ASSERT lets one
        // run report all mismatching keys of a row.
        for (const auto &[key, value] : entry.expected)
            EXPECT_EQ(request->valueForKey(QString::fromLatin1(key)), value) << entry.list << ": " << key;
    }
}

TEST(NFSMountRequestOptions, ValueRules)
{
    EXPECT_EQ(NFSMountRequest::variablePartOfOption(QStringLiteral("sec=krb5")), QStringLiteral("krb5"));
    // The split is at the first equals sign, so a value may itself contain one.
    EXPECT_EQ(NFSMountRequest::variablePartOfOption(QStringLiteral("a=b=c")), QStringLiteral("b=c"));
    // An empty value counts as no value, the same answer as for a word without an equals sign.
    EXPECT_FALSE(NFSMountRequest::variablePartOfOption(QStringLiteral("sec=")));
    EXPECT_FALSE(NFSMountRequest::variablePartOfOption(QStringLiteral("=")));
    EXPECT_FALSE(NFSMountRequest::variablePartOfOption(QStringLiteral("soft")));
    EXPECT_EQ(NFSMountRequest::positiveValueOfString(QString()), 0u);
    // Leading white space is skipped and reading stops at the first character that is not a digit,
    // giving 42 and not 427.
    EXPECT_EQ(NFSMountRequest::positiveValueOfString(QStringLiteral("\t42 7")), 42u);
    EXPECT_EQ(NFSMountRequest::positiveValueOfString(QStringLiteral("-1")), 0u);
    EXPECT_TRUE(NFSMountRequest::optionHasKiloMultiplier(QStringLiteral("8K")));
    EXPECT_FALSE(NFSMountRequest::optionHasKiloMultiplier(QString()));
}

// Whatever the settings, reading the written list into a reset request gives them back, except
// for the forms the list cannot tell apart: transport modes beyond UDP read as TCP, protocol
// and address modes beyond the known ones are not written, an empty mechanism reads as nil, and
// numbers beyond the largest signed 64-bit value read as that value.
TEST(NFSMountRequestOptions, RandomSettingsSurviveTheOptionList)
{
    // The fixed seed produces the same sequence in each run, so a failing round can be repeated.
    QRandomGenerator random(20261219);
    const QStringList texts{QString(), QStringLiteral("EXAMPLE.COM"), QStringLiteral("nfs/server@X")};
    for (int round = 0; round < 400; ++round) {
        NFSMountRequest request;
        for (const QString &key : request.settingKeys()) {
            // The type of the present value decides which kind of random value suits the key. The
            // mechanism has to be picked out by name before that, because it is nil in a new
            // request and its variant does not show that it takes text.
            const QVariant current = request.valueForKey(key);
            // One number in four is large. The shift clears the top bit, so it is at most
            // 9223372036854775807, the highest value the reader returns. The others are 0 to 99, a
            // range that includes defaults such as 16.
            QVariant value;
            if (key == QLatin1String("mountSpecifier") || key == QLatin1String("mountPoint"))
                continue;
            // The upper bound is exclusive, so protocolMode gets 0 to 3 and the other two get 0 to
            // 2. These are the modes that survive being written and read.
            if (key == QLatin1String("transportMode") || key == QLatin1String("protocolMode")
                || key == QLatin1String("internetAddressMode"))
                value = s64(random.bounded(key == QLatin1String("protocolMode") ? 4 : 3));
            else if (key == QLatin1String("securityMechanism"))
                value = random.bounded(2) ? QVariant(QStringLiteral("krb5")) : QVariant();
            else if (current.typeId() == QMetaType::Bool)
                value = random.bounded(2) == 1;
            else if (current.typeId() == QMetaType::QString)
                value = texts.at(random.bounded(int(texts.size())));
            else
                value = u64(random.bounded(4) == 0 ? (random.generate64() >> 1) : quint64(random.bounded(100)));
            ASSERT_TRUE(request.setValueForKey(value, key)) << key.toStdString();
        }
        // Named attributes may be both blocked and enforced here: the list still says so.
        const QStringList list = request.optionList();
        // Settings left out of the list must already be unset here. In a new request a missing
        // nosuid, for instance, would stay on and break the comparison.
        const auto back = resetRequest();
        qsizetype processed = 0;
        ASSERT_TRUE(back->setOptionsFromList(list, &processed)) << list.join(u',').toStdString();
        // Each written element has to be recognised, so a word the reader skips shows up even if
        // its setting happens to match.
        EXPECT_EQ(processed, list.size());
        for (const QString &key : request.settingKeys()) {
            if (key == QLatin1String("mountSpecifier") || key == QLatin1String("mountPoint"))
                continue;
            EXPECT_EQ(back->valueForKey(key), request.valueForKey(key))
                << key.toStdString() << " from " << list.join(u',').toStdString();
        }
    }
}

TEST(NFSMountRequestOptions, DependentKeys)
{
    const QSet<QString> marker = NFSMountRequest::keyPathsForValuesAffectingValueForKey(QStringLiteral("modificationMarker"));
    // The sizes pin the sets: 57 keys here and 55 for optionList below. A key added to or dropped
    // from either set needs the matching number changed.
    EXPECT_EQ(marker.size(), 13 + 44);
    EXPECT_EQ(NFSMountRequest::keyPathsForValuesAffectingValueForKey(QStringLiteral("optionList")).size(), 11 + 44);
    EXPECT_EQ(NFSMountRequest::keyPathsForValuesAffectingValueForKey(QStringLiteral("specifiesMountPortNumber")),
              QSet<QString>{QStringLiteral("mountPortNumber")});
    // Both flags matter because together they imply the timeout of 60. The extra parentheses keep
    // the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(NFSMountRequest::keyPathsForValuesAffectingValueForKey(QStringLiteral("deadTimeout")),
              (QSet<QString>{QStringLiteral("isSoftMount"), QStringLiteral("isReadOnly")}));
    EXPECT_EQ(NFSMountRequest::keyPathsForValuesAffectingValueForKey(QStringLiteral("blocksAttributeCaching")).size(), 4);
    EXPECT_EQ(NFSMountRequest::keyPathsForValuesAffectingValueForKey(QStringLiteral("shareURL")),
              QSet<QString>{QStringLiteral("mountSpecifier")});
}
