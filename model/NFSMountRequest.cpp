/*
 * Holds the settings of one NFS mount as rows of a table and translates them to and from mount
 * options, archives and property lists. A row's position is its NFSSetting number, so the table,
 * the switches and the stores depend on one shared order. optionList writes words from the rows,
 * and readOptionList matches words against a second table of accepted spellings and stores into
 * the same rows. The setters pass through the row store and announce a key when its value changed.
 * isValidGetError corrects some stored values as it checks, so its corrections show in an option
 * list written afterwards.
 */
#include "model/NFSMountRequest.h"

#include "foundation/QRVIPv6Address.h"
#include "model/QRVTarnwickError.h"
#include "platform/Error.h"
#include "platform/KeyedArchiver.h"
#include "platform/KeyedUnarchiver.h"

#include <QSet>

#include <array>
#include <initializer_list>
#include <limits>

using Type = QRVMountSetting::Type;
using enum NFSMountRequest::NFSSetting;
using Writing = QRVMountSetting::Writing;

namespace {

// The option table, in the order of the option list, the archive, the property list and the
// reset. The rows 39 to 44 may be named twice in one list; the etypes and "NamedAttributes" came
// later than the rest and are missing from older archives.
const std::array<QRVMountSetting, 44> NFSSettings{{
    {"retriesInBackground", "Background", Type::Bool, Writing::Word, "bg"},
    {"maxNumberOfRetries", "Retries", Type::Unsigned, Writing::Number, "retrycnt="},
    {"transportMode", "TransportMode", Type::Signed, Writing::Special, ""},
    {"enforcesUDPForMount", "UDPMount", Type::Bool, Writing::Word, "mntudp"},
    {"mountPortNumber", "MountPort", Type::Unsigned, Writing::Number, "mountport="},
    {"mainNFSPortNumber", "NFSPort", Type::Unsigned, Writing::Number, "port=", 2049},
    {"avoidsUDPConnects", "AvoidConnect", Type::Bool, Writing::Word, "noconn"},
    {"usesReservedPort", "ReservedPort", Type::Bool, Writing::Word, "resvport"},
    {"isInterruptible", "Interruptible", Type::Bool, Writing::Word, "intr"},
    {"isSoftMount", "Soft", Type::Bool, Writing::Word, "soft"},
    {"protocolMode", "ProtocolSelection", Type::Signed, Writing::Special, "vers="},
    {"securityMechanism", "Security", Type::Text, Writing::Text, "sec=", 0, true},
    {"readSize", "ReadSize", Type::Unsigned, Writing::Number, "rsize="},
    {"writeSize", "WriteSize", Type::Unsigned, Writing::Number, "wsize="},
    {"dirReadSize", "DirReadSize", Type::Unsigned, Writing::Number, "dsize="},
    {"readAheadCount", "ReadAheadCount", Type::Unsigned, Writing::Number, "readahead=", 16},
    {"usesRDirPlus", "RDirPlus", Type::Bool, Writing::Word, "rdirplus"},
    {"minFileAttribCacheTime", "minFileAttribCacheTime", Type::Unsigned, Writing::Special, "acregmin=", 5},
    {"maxFileAttribCacheTime", "maxFileAttribCacheTime", Type::Unsigned, Writing::Special, "acregmax=", 60},
    {"minDirAttribCacheTime", "minDirAttribCacheTime", Type::Unsigned, Writing::Special, "acdirmin=", 5},
    {"maxDirAttribCacheTime", "maxDirAttribCacheTime", Type::Unsigned, Writing::Special, "acdirmax=", 60},
    {"blocksNegativeNameCache", "NoNegativeNameCache", Type::Bool, Writing::Word, "nonegnamecache"},
    {"usesLocalLocks", "LocalLocks", Type::Bool, Writing::Word, "locallocks"},
    {"blocksLocking", "NoLocking", Type::Bool, Writing::Word, "nolocks"},
    {"maxNumberOfGroups", "MaxGroups", Type::Unsigned, Writing::Number, "maxgroups=", 16},
    {"enforcesDumbTimer", "DumbTimer", Type::Bool, Writing::Word, "dumbtimer"},
    {"initialTimeout", "InitialTimeoutTenth", Type::Unsigned, Writing::Number, "timeo=", 10},
    {"maxSoftRetransmits", "MaxRetransmits", Type::Unsigned, Writing::Number, "retrans=", 10},
    {"deadTimeout", "DeadTimeout", Type::Unsigned, Writing::Special, "deadtimeout="},
    {"hidesUnresponsiveness", "MuteJukebox", Type::Bool, Writing::Word, "mutejukebox"},
    {"internetAddressMode", "AddressMode", Type::Signed, Writing::Special, ""},
    {"blocksQuotas", "NoQuota", Type::Bool, Writing::Word, "noquota"},
    {"blocksV4Callbacks", "NoCallback", Type::Bool, Writing::Word, "nocallback"},
    {"blocksNamedAttributes", "NoNamedAttributes", Type::Bool, Writing::Word, "nonamedattr"},
    {"enforcesNamedAttributes", "NamedAttributes", Type::Bool, Writing::Word, "namedattr", 0, false, false, true},
    {"usesACLs", "UseACLs", Type::Bool, Writing::Word, "acl"},
    {"blocksPOSIXModes", "ACLsOnly", Type::Bool, Writing::Word, "aclonly"},
    {"usesNFCEncoding", "NFCEncoding", Type::Bool, Writing::Word, "nfc"},
    {"kerberosRealm", "Realm", Type::Text, Writing::Text, "realm=", 0, false, true},
    {"kerberosPrincipal", "Principal", Type::Text, Writing::Text, "principal=", 0, false, true},
    {"kerberosNFSPrincipal", "ServicePrincipal", Type::Text, Writing::Text, "sprincipal=", 0, false, true},
    {"isAllowingETypeDES3", "AllowsETypeDES3", Type::Bool, Writing::Special, "", 0, false, true, true},
    {"isAllowingETypeAES128", "AllowsETypeAES128", Type::Bool, Writing::Special, "", 0, false, true, true},
    {"isAllowingETypeAES256", "AllowsETypeAES256", Type::Bool, Writing::Special, "", 0, false, true, true},
}};

// How an option is spelled: a whole word, a prefix ending in "=" followed by the value, or a
// short form of the mount command whose value is the next element of the list.
enum class Form { Word, Prefix, Short };

// What a recognised option does to its rows.
enum class Effect {
    Store,      // stores the constant (YES, NO, a mode or a time)
    Number,     // stores the option's number
    Transport,  // "tcp" or "udp" as the value
    Version,    // "2", "3" or "4" as the value
    Mechanism,  // the value text, nil without one
    Kerberos,   // the value text, only when there is one
    ETypes,     // allows the encryption types named in the value
};

// One accepted spelling and what it does. Several spellings may lead to the same row, such as
// "soft" and "-s", and one spelling may fill several rows, such as "rwsize=" for the read and the
// write size.
struct OptionForm
{
    // Compared with regard to case; a prefix includes its "=", so "port=" cannot match
    // "mountport=...".
    const char *text;
    Form form;
    Effect effect;
    // Positions in NFSSettings. Each row listed here also counts as named by the list, which is
    // how "rsize=" followed by "rwsize=" is noticed as a contradiction.
    std::initializer_list<int> rows;
    // Read for Effect::Store alone. For a Bool row any value but 0 means true, so "noacl" carries
    // 0 and "acl" carries 1 for the same row.
    quint64 constant = 0;
    // With this set, a trailing "k" or "K" multiplies the number by 1024: "rsize=32k" stores
    // 32768. Without it the letter just ends the number.
    bool hasKiloMultiplier = false;
};

// Every form the reader accepts, in the order in which they are tried. The first match applies.
const std::array<OptionForm, 77> OptionForms{{
    {"bg", Form::Word, Effect::Store, {RetriesInBackground}, 1},
    {"-b", Form::Word, Effect::Store, {RetriesInBackground}, 1},
    {"retrycnt=", Form::Prefix, Effect::Number, {MaxNumberOfRetries}},
    {"-R", Form::Short, Effect::Number, {MaxNumberOfRetries}},
    {"udp", Form::Word, Effect::Store, {TransportMode}, 2},
    {"tcp", Form::Word, Effect::Store, {TransportMode}, 1},
    {"-T", Form::Word, Effect::Store, {TransportMode}, 1},
    {"proto=", Form::Prefix, Effect::Transport, {TransportMode}},
    {"mntudp", Form::Word, Effect::Store, {EnforcesUDPForMount}, 1},
    {"-U", Form::Word, Effect::Store, {EnforcesUDPForMount}, 1},
    {"mountport=", Form::Prefix, Effect::Number, {MountPortNumber}},
    {"port=", Form::Prefix, Effect::Number, {MainNFSPortNumber}},
    {"noconn", Form::Word, Effect::Store, {AvoidsUDPConnects}, 1},
    {"-c", Form::Word, Effect::Store, {AvoidsUDPConnects}, 1},
    {"resvport", Form::Word, Effect::Store, {UsesReservedPort}, 1},
    {"-P", Form::Word, Effect::Store, {UsesReservedPort}, 1},
    {"intr", Form::Word, Effect::Store, {IsInterruptible}, 1},
    {"-i", Form::Word, Effect::Store, {IsInterruptible}, 1},
    {"soft", Form::Word, Effect::Store, {IsSoftMount}, 1},
    {"-s", Form::Word, Effect::Store, {IsSoftMount}, 1},
    {"vers=", Form::Prefix, Effect::Version, {ProtocolMode}},
    {"nfsvers=", Form::Prefix, Effect::Version, {ProtocolMode}},
    {"nfsv2", Form::Word, Effect::Store, {ProtocolMode}, 1},
    {"-2", Form::Word, Effect::Store, {ProtocolMode}, 1},
    {"nfsv3", Form::Word, Effect::Store, {ProtocolMode}, 2},
    {"-3", Form::Word, Effect::Store, {ProtocolMode}, 2},
    {"nfsv4", Form::Word, Effect::Store, {ProtocolMode}, 3},
    {"-4", Form::Word, Effect::Store, {ProtocolMode}, 3},
    {"sec=", Form::Prefix, Effect::Mechanism, {SecurityMechanism}},
    {"rsize=", Form::Prefix, Effect::Number, {ReadSize}, 0, true},
    {"-r", Form::Short, Effect::Number, {ReadSize}, 0, true},
    {"rwsize=", Form::Prefix, Effect::Number, {ReadSize, WriteSize}, 0, true},
    {"wsize=", Form::Prefix, Effect::Number, {WriteSize}, 0, true},
    {"-w", Form::Short, Effect::Number, {WriteSize}, 0, true},
    {"dsize=", Form::Prefix, Effect::Number, {DirReadSize}, 0, true},
    {"-I", Form::Short, Effect::Number, {DirReadSize}, 0, true},
    {"readahead=", Form::Prefix, Effect::Number, {ReadAheadCount}},
    {"-a", Form::Short, Effect::Number, {ReadAheadCount}},
    {"rdirplus", Form::Word, Effect::Store, {UsesRDirPlus}, 1},
    {"-l", Form::Word, Effect::Store, {UsesRDirPlus}, 1},
    {"acregmin=", Form::Prefix, Effect::Number, {MinFileAttribCacheTime}},
    {"actimeo=", Form::Prefix, Effect::Number, {MinFileAttribCacheTime, MaxFileAttribCacheTime, MinDirAttribCacheTime, MaxDirAttribCacheTime}},
    {"noac", Form::Word, Effect::Store, {MinFileAttribCacheTime, MaxFileAttribCacheTime, MinDirAttribCacheTime, MaxDirAttribCacheTime}, 0},
    {"acregmax=", Form::Prefix, Effect::Number, {MaxFileAttribCacheTime}},
    {"acdirmin=", Form::Prefix, Effect::Number, {MinDirAttribCacheTime}},
    {"acdirmax=", Form::Prefix, Effect::Number, {MaxDirAttribCacheTime}},
    {"nonegnamecache", Form::Word, Effect::Store, {BlocksNegativeNameCache}, 1},
    {"locallocks", Form::Word, Effect::Store, {UsesLocalLocks}, 1},
    {"nolocks", Form::Word, Effect::Store, {BlocksLocking}, 1},
    {"nolockd", Form::Word, Effect::Store, {BlocksLocking}, 1},
    {"nolock", Form::Word, Effect::Store, {BlocksLocking}, 1},
    {"nonlm", Form::Word, Effect::Store, {BlocksLocking}, 1},
    {"-L", Form::Word, Effect::Store, {BlocksLocking}, 1},
    {"maxgroups=", Form::Prefix, Effect::Number, {MaxNumberOfGroups}},
    {"-g", Form::Short, Effect::Number, {MaxNumberOfGroups}},
    {"dumbtimer", Form::Word, Effect::Store, {EnforcesDumbTimer}, 1},
    {"-d", Form::Word, Effect::Store, {EnforcesDumbTimer}, 1},
    {"timeo=", Form::Prefix, Effect::Number, {InitialTimeout}},
    {"-t", Form::Short, Effect::Number, {InitialTimeout}},
    {"retrans=", Form::Prefix, Effect::Number, {MaxSoftRetransmits}},
    {"-x", Form::Short, Effect::Number, {MaxSoftRetransmits}},
    {"deadtimeout=", Form::Prefix, Effect::Number, {DeadTimeout}},
    {"mutejukebox", Form::Word, Effect::Store, {HidesUnresponsiveness}, 1},
    {"inet", Form::Word, Effect::Store, {InternetAddressMode}, 1},
    {"inet6", Form::Word, Effect::Store, {InternetAddressMode}, 2},
    {"noquota", Form::Word, Effect::Store, {BlocksQuotas}, 1},
    {"nocallback", Form::Word, Effect::Store, {BlocksV4Callbacks}, 1},
    {"nonamedattr", Form::Word, Effect::Store, {BlocksNamedAttributes}, 1},
    {"namedattr", Form::Word, Effect::Store, {EnforcesNamedAttributes}, 1},
    {"acl", Form::Word, Effect::Store, {UsesACLs}, 1},
    {"noacl", Form::Word, Effect::Store, {UsesACLs}, 0},
    {"aclonly", Form::Word, Effect::Store, {BlocksPOSIXModes}, 1},
    {"nfc", Form::Word, Effect::Store, {UsesNFCEncoding}, 1},
    {"realm=", Form::Prefix, Effect::Kerberos, {KerberosRealm}},
    {"principal=", Form::Prefix, Effect::Kerberos, {KerberosPrincipal}},
    {"sprincipal=", Form::Prefix, Effect::Kerberos, {KerberosNFSPrincipal}},
    {"etype=", Form::Prefix, Effect::ETypes, {IsAllowingETypeDES3, IsAllowingETypeAES128, IsAllowingETypeAES256}},
}};

// The encryption types in the order the etype word lists them, each with the names it is read by.
struct EncryptionType
{
    // The flag that says whether this type is allowed; the writer and the reader both reach the
    // setting through it.
    int row;
    // The spelling put into the option list. It must also appear in names, or a written list would
    // not read back.
    const char *written;
    // These must be in lower case, because the reader lowers the text from the list before it
    // compares.
    std::initializer_list<const char *> names;
};
// All three types share a single "etype=" word, which is written at the DES3 row; the order here
// is the order within that word.
const std::array<EncryptionType, 3> EncryptionTypes{{
    {IsAllowingETypeDES3, "des3-cbc-sha1-kd", {"des3", "des3-cbc-sha1", "des3-cbc-sha1-kd"}},
    {IsAllowingETypeAES128, "aes128-cts-hmac-sha1-96", {"aes128", "aes128-cts-hmac-sha1", "aes128-cts-hmac-sha1-96"}},
    {IsAllowingETypeAES256, "aes256-cts-hmac-sha1-96", {"aes256", "aes256-cts-hmac-sha1", "aes256-cts-hmac-sha1-96"}},
}};

// The "specifies" check boxes: the setting, and what ticking the box stores.
struct SpecifiesBox
{
    // The key under which the box is read and set. It is no row of the option table, so
    // valueForKey and setValueForKey look it up here.
    const char *property;
    int row;
    // Must differ from the row's unset value, because a box counts as ticked exactly when the two
    // differ. A 0 here would leave a row whose unset value is 0 unticked, which is why the retries
    // start at 10000 and the mount port at 988.
    quint64 startValue;
};
const std::array<SpecifiesBox, 10> SpecifiesBoxes{{
    {"specifiesMaxNumberOfRetries", MaxNumberOfRetries, 10000},
    {"specifiesMountPortNumber", MountPortNumber, 988},
    {"specifiesMainNFSPortNumber", MainNFSPortNumber, 0},
    {"specifiesMinFileAttribCacheTime", MinFileAttribCacheTime, 0},
    {"specifiesMaxFileAttribCacheTime", MaxFileAttribCacheTime, 0},
    {"specifiesMinDirAttribCacheTime", MinDirAttribCacheTime, 0},
    {"specifiesMaxDirAttribCacheTime", MaxDirAttribCacheTime, 0},
    {"specifiesMaxNumberOfGroups", MaxNumberOfGroups, 0},
    {"specifiesInitialTimeout", InitialTimeout, 0},
    {"specifiesMaxSoftRetransmits", MaxSoftRetransmits, 0},
}};

// The order is part of the interface: securityMechanismAsIndex gives the position plus one, so
// "sys" is 1 and "krb5p" is 4, with 0 kept for no choice.
const std::array<const char *, 4> SupportedSecurityMechanisms{{"sys", "krb5", "krb5i", "krb5p"}};

// The leading decimal integer of a text, as the platform's number parsing reads it: blanks and a
// sign first, digits up to the first other character, 0 without digits, and the limits of the
// type instead of an overflow.
qint64 leadingInteger(QStringView text, qint64 minimum, qint64 maximum)
{
    // Blanks are skipped first and then at most one sign, so " -12k" gives -12, while "- 12" has
    // no digit right after its sign and gives 0.
    qsizetype position = 0;
    while (position < text.size() && text.at(position).isSpace())
        ++position;
    bool negative = false;
    if (position < text.size() && (text.at(position) == u'-' || text.at(position) == u'+')) {
        negative = text.at(position) == u'-';
        ++position;
    }
    // Accumulated as a negative number, whose range holds the magnitude of both limits.
    qint64 value = 0;
    // A positive number may go down to -maximum, not to minimum, so that turning the sign round at
    // the end cannot overflow.
    const qint64 limit = negative ? minimum : -maximum;
    bool saturated = false;
    // isDigit also accepts digits of other scripts, for which subtracting '0' would give nonsense;
    // the test against 128 keeps to ASCII digits.
    for (; position < text.size() && text.at(position).isDigit() && text.at(position).unicode() < 128; ++position) {
        const int digit = text.at(position).unicode() - '0';
        // Tests before multiplying, so the product itself cannot overflow. With a maximum of
        // 2147483647 and value at -214748364, the digit 7 gives a bound of -214748364 and is
        // taken; the digit 8 gives -214748363, which value is below, and the number saturates.
        if (value < (limit + digit) / 10) {
            saturated = true;
            break;
        }
        value = value * 10 - digit;
    }
    // Digits after the point of overflow are not looked at; the sign alone decides which limit is
    // returned.
    if (saturated)
        return negative ? minimum : maximum;
    // value is zero or negative here whatever the sign in the text, so it is the positive number
    // that has to be negated.
    return negative ? value : -value;
}

// The kilo rule may meet a number near the top of the range; the result stays at the top
// rather than wrapping round to a small size. The top is the largest number the reader takes
// without the rule, so that the list written for the result reads back as the same size.
quint64 timesKilo(quint64 value)
{
    constexpr quint64 top = quint64(std::numeric_limits<qint64>::max());
    // Dividing the limit instead of multiplying the value keeps the comparison from wrapping. The
    // largest value still multiplied is 9007199254740991; one more gives the top.
    return value > top / 1024 ? top : value * 1024;
}

// One error for both refusals in validateKerberosSpecificer: a blank inside the name, and a comma
// or control character.
Error kerberosError()
{
    return QRVTarnwickError::make(263, "You have specified multiple words for a Kerberos configuration value.",
                                  "The Kerberos parameter contains a blank or similar character.",
                                  "Please enter a single name only, removing any blanks or similar characters.");
}

// Looks at a single character, so length and position within the name are not judged. Letters
// outside ASCII and the underscore fail, and hasWarningGetError then warns.
bool isHostNameCharacter(QChar character)
{
    const char16_t c = character.unicode();
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'.' || c == u'-';
}

// For the static methods, which have no object and therefore no m_nfs to ask. The row is not
// checked and must lie inside the table.
QString propertyOf(int row)
{
    return QString::fromLatin1(NFSSettings[size_t(row)].property);
}

} // namespace

// Delegates to the blank constructor first, so the base and the table exist by the time initialize
// stores the start values.
NFSMountRequest::NFSMountRequest()
    : NFSMountRequest(Blank)
{
    initialize();
}

// Leaves out initialize, which suits decoding: initWithCoder starts from this state and the values
// come from the archive.
NFSMountRequest::NFSMountRequest(BlankTag)
    : QRVMountRequest(Blank)
    , m_nfs(NFSSettings)
{
}

// The base comes first, then the unset value for the whole table, then the few settings that start
// out differently. The order matters, because prepareEmptyObject would overwrite anything set
// before it.
void NFSMountRequest::initialize()
{
    QRVMountRequest::initialize();
    prepareEmptyObject();
    // These three flags are on in a new request but off after resetAllOptions, which goes back to
    // the unset values. They are written straight into the table, so no change is announced while
    // the object is being set up.
    m_nfs.setFlag(RetriesInBackground, true);
    m_nfs.setFlag(UsesReservedPort, true);
    m_nfs.setFlag(IsSoftMount, true);
    // 0 means no choice in both modes: no "vers=" word and neither "inet" nor "inet6" is written.
    m_nfs.setSignedValue(ProtocolMode, 0);
    m_nfs.setSignedValue(InternetAddressMode, 0);
}

std::unique_ptr<NFSMountRequest> NFSMountRequest::initFromPropertyList(const QVariant &plist)
{
    return makeFromPropertyList<NFSMountRequest>(plist);
}

QString NFSMountRequest::className() const
{
    return QStringLiteral("NFSMountRequest");
}

void NFSMountRequest::prepareEmptyObject()
{
    // Stores silently, unlike resetAllOptions, which announces the settings it changes.
    m_nfs.storeUnsetValues();
}

void NFSMountRequest::resetAllOptions()
{
    // The base resets its own options first; the loop below then handles the rows of this class
    // one at a time, so that observers hear of exactly those that had another value.
    QRVMountRequest::resetAllOptions();
    for (int index = 0; index < m_nfs.size(); ++index)
        didChangeValueForKeyIf(m_nfs.storeUnsetValue(index), m_nfs.property(index));
}

// States which keys a derived key is computed from. keyDependencies calls it to build the table
// that observers use, so a change in what a derived value reads must be followed here.
QSet<QString> NFSMountRequest::keyPathsForValuesAffectingValueForKey(const QString &key)
{
    QSet<QString> keys;
    if (key == QLatin1String("serverSpecifier") || key == QLatin1String("shareSpecifier")
        || key == QLatin1String("shareURL")) {
        // All three are cut out of the one stored text and have no storage of their own.
        keys.insert(QStringLiteral("mountSpecifier"));
    } else if (key == QLatin1String("blocksAttributeCaching")) {
        // The flag is true when all four times are 0, so a change to any one of them can switch
        // it.
        for (int row : {MinFileAttribCacheTime, MaxFileAttribCacheTime, MinDirAttribCacheTime, MaxDirAttribCacheTime})
            keys.insert(propertyOf(row));
    } else if (key == QLatin1String("securityMechanismAsIndex")) {
        keys.insert(propertyOf(SecurityMechanism));
    } else if (key == QLatin1String("specifiesDeadTimeout")) {
        // The box compares against the implicit timeout, which depends on the soft and read-only
        // flags; changing either can move the box while the stored timeout stays as it is.
        keys = {propertyOf(DeadTimeout), propertyOf(IsSoftMount), QStringLiteral("isReadOnly")};
    } else if (key == QLatin1String("deadTimeout")) {
        // The two flags that implicitDeadTimeout reads; observers of the timeout are told when
        // either changes.
        keys = {propertyOf(IsSoftMount), QStringLiteral("isReadOnly")};
    } else if (key == QLatin1String("isNFSv4Permitted")) {
        keys.insert(propertyOf(ProtocolMode));
    } else if (key == QLatin1String("optionList") || key == QLatin1String("modificationMarker")) {
        // Any row may add or remove a word, so the whole table is joined to what the base already
        // depends on.
        keys = QRVMountRequest::keyPathsForValuesAffectingValueForKey(key);
        for (const QRVMountSetting &setting : NFSSettings)
            keys.insert(QString::fromLatin1(setting.property));
    } else {
        // The simple boxes each depend on one row, the one they compare with its unset value.
        for (const SpecifiesBox &box : SpecifiesBoxes) {
            if (key == QLatin1String(box.property))
                return {propertyOf(box.row)};
        }
        keys = QRVMountRequest::keyPathsForValuesAffectingValueForKey(key);
    }
    return keys;
}

bool NFSMountRequest::isNumericValueRepresentedByKey(const QString &key)
{
    // Only unsigned rows count. The modes, such as transportMode, are signed and give false, as do
    // keys that are not in the table; setNilValueForKey relies on this answer.
    for (const QRVMountSetting &setting : NFSSettings) {
        if (key == QLatin1String(setting.property))
            return setting.type == Type::Unsigned;
    }
    return false;
}

// ---- Option list

QStringList NFSMountRequest::optionList() const
{
    // The words of the base class come first and those of this class follow in table order. Rows
    // marked Special cannot be written from their own value alone and go to appendSpecialWords.
    QStringList words = QRVMountRequest::optionList();
    for (int index = 0; index < m_nfs.size(); ++index) {
        if (m_nfs.row(index).writing == Writing::Special)
            appendSpecialWords(index, words);
        else
            m_nfs.appendWrittenWord(index, words);
    }
    return words;
}

// Writes the words that need a mapping, a comparison with other settings or several rows at once.
// It must have a case for one row of each group, and the remaining rows of the group must fall to
// the default so that nothing is written twice.
void NFSMountRequest::appendSpecialWords(int setting, QStringList &words) const
{
    switch (setting) {
    case TransportMode:
        // 0 leaves the transport open and writes nothing; 2 is "udp" and any other value is
        // written as "tcp".
        if (transportMode() != 0)
            words.append(transportMode() == 2 ? QStringLiteral("udp") : QStringLiteral("tcp"));
        break;
    case ProtocolMode:
        // The mode is one less than the version it stands for, so mode 2 is written as "vers=3".
        if (const auto version = protocolModeAsVersionSpecifier())
            words.append(QStringLiteral("vers=") + *version);
        break;
    case MinFileAttribCacheTime: {
        // The four cache times are written together at the first of them.
        const quint64 time = minFileAttribCacheTime();
        // Four equal times fit into one word: all 0 give "noac", all 30 give "actimeo=30".
        // readOptionList spreads either word over the four rows again.
        if (time == maxFileAttribCacheTime() && time == minDirAttribCacheTime() && time == maxDirAttribCacheTime()) {
            words.append(time == 0 ? QStringLiteral("noac") : QStringLiteral("actimeo=%1").arg(time));
            break;
        }
        // Unequal times are written one by one, leaving out those at their unset value. With 5,
        // 30, 5 and 60, the one word written is "acregmax=30".
        for (int row : {MinFileAttribCacheTime, MaxFileAttribCacheTime, MinDirAttribCacheTime, MaxDirAttribCacheTime}) {
            if (!m_nfs.isUnset(row))
                words.append(QString::fromLatin1(m_nfs.row(row).written) + QString::number(m_nfs.unsignedValue(row)));
        }
        break;
    }
    case DeadTimeout:
        // The implicit value is left out since the reader puts it back. A soft read-only mount
        // with 60 writes nothing, but with 0 it writes "deadtimeout=0"; for other mounts it is the
        // other way round.
        if (deadTimeout() != implicitDeadTimeout())
            words.append(QStringLiteral("deadtimeout=%1").arg(deadTimeout()));
        break;
    case InternetAddressMode:
        if (internetAddressMode() == 1)
            words.append(QStringLiteral("inet"));
        else if (internetAddressMode() == 2)
            words.append(QStringLiteral("inet6"));
        break;
    case IsAllowingETypeDES3: {
        QStringList allowed;
        for (const EncryptionType &type : EncryptionTypes) {
            if (m_nfs.flag(type.row))
                allowed.append(QString::fromLatin1(type.written));
        }
        // Allowing DES3 and AES-256 gives "etype=des3-cbc-sha1-kd:aes256-cts-hmac-sha1-96". With
        // no type allowed the word is left out altogether rather than written with an empty value.
        if (!allowed.isEmpty())
            words.append(QStringLiteral("etype=") + allowed.join(QLatin1Char(':')));
        break;
    }
    // Reached by the last three cache times and the two AES types, whose words were written at the
    // first row of their group.
    default:
        break;
    }
}

quint64 NFSMountRequest::implicitDeadTimeout() const
{
    // The timeout in seconds that applies when the list names none. The writer, the reader and the
    // "specifies" box must agree on this rule, and readOptionList repeats it in its own terms.
    return isSoftMount() && isReadOnly() ? 60 : 0;
}

std::optional<QString> NFSMountRequest::variablePartOfOption(const QString &option)
{
    // Cuts at the first "=", so "realm=a=b" gives "a=b". No "=" and nothing after the "=" both
    // give no value, which the callers cannot tell apart.
    const qsizetype equals = option.indexOf(QLatin1Char('='));
    if (option.size() <= 1 || equals < 0 || equals + 1 >= option.size())
        return std::nullopt;
    return option.mid(equals + 1);
}

quint64 NFSMountRequest::positiveValueOfOption(const QString &option)
{
    // A missing value counts as 0, so "rsize=" reads as a size of 0.
    const auto value = variablePartOfOption(option);
    return value ? positiveValueOfString(*value) : 0;
}

quint64 NFSMountRequest::positiveValueOfString(const QString &string)
{
    // Reads the leading number and ignores what follows, so "32k" gives 32 and the caller applies
    // the kilo rule separately. A negative number becomes 0.
    const qint64 value =
        leadingInteger(string, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
    return value < 0 ? 0 : quint64(value);
}

bool NFSMountRequest::optionHasKiloMultiplier(const QString &string)
{
    // Looks at the last character alone; whether the option allows the suffix is for the caller to
    // check.
    return string.endsWith(QLatin1Char('k')) || string.endsWith(QLatin1Char('K'));
}

// Stores what the list says and marks the elements it understood. The result is false when the
// base reader says so or when the list names a setting twice, and even then the values stay
// stored. recognised must have an entry for every element of the list, since it is indexed by
// position without a check.
bool NFSMountRequest::readOptionList(const QStringList &list, QList<bool> &recognised)
{
    // The base reads the same list first. Both share recognised, so an element is left unmarked
    // only if neither knows it.
    bool result = QRVMountRequest::readOptionList(list, recognised);
    // The rows the list has set so far, used for finding repeats and for deciding on the implicit
    // dead timeout at the end.
    QSet<int> named;
    for (qsizetype position = 0; position < list.size(); ++position) {
        const QString &element = list.at(position);
        const OptionForm *match = nullptr;
        for (const OptionForm &form : OptionForms) {
            // Only a prefix form may be followed by more text; words and short forms must match as
            // a whole. That is why "nolock" and "nolocks" can stand side by side in any order.
            const bool matches = form.form == Form::Prefix ? element.startsWith(QLatin1String(form.text))
                                                           : element == QLatin1String(form.text);
            if (matches) {
                match = &form;
                break;
            }
        }
        // Elements unknown to this class are passed over without changing the result; the caller
        // finds them through recognised.
        if (!match)
            continue;
        // Recognising the option does not depend on its value: "vers=5" is marked as well, though
        // it leaves the protocol mode unchanged.
        recognised[position] = true;

        // The number of a short form is the next element, whatever it says; the mount command
        // reads it as a 32-bit integer.
        quint64 number = 0;
        if (match->form == Form::Short) {
            // A short form at the end of the list has no value to take, and the number stays 0.
            if (position + 1 < list.size()) {
                // Moves past the value so that the loop does not read it as an option of its own.
                ++position;
                recognised[position] = true;
                const QString &value = list.at(position);
                // Held to the signed 32-bit range first and then taken as unsigned, so 5000000000
                // becomes 2147483647.
                number = quint32(qint32(leadingInteger(value, std::numeric_limits<qint32>::min(),
                                                       std::numeric_limits<qint32>::max())));
                // The suffix is applied after the limit to 32 bits, so the pair "-r" and "32k"
                // stores 32768.
                if (match->hasKiloMultiplier && optionHasKiloMultiplier(value))
                    number = timesKilo(number);
            }
        } else if (match->effect == Effect::Number) {
            number = positiveValueOfOption(element);
            if (match->hasKiloMultiplier && optionHasKiloMultiplier(element))
                number = timesKilo(number);
        }

        // Empty for words, for short forms and for a prefix with nothing after it; the cases below
        // decide what that means.
        const std::optional<QString> value = match->form == Form::Prefix ? variablePartOfOption(element) : std::nullopt;
        switch (match->effect) {
        case Effect::Store:
            // The row's type decides the form of the constant: a Bool row gets true or false,
            // while a mode or a time gets the number itself.
            for (int row : match->rows)
                storeValue(row, m_nfs.row(row).type == Type::Bool ? QVariant(match->constant != 0)
                                                                : QVariant::fromValue<quint64>(match->constant));
            break;
        case Effect::Number:
            // One number may go to several rows: "actimeo=30" sets all four cache times to 30.
            for (int row : match->rows)
                setUnsignedValue(NFSSetting(row), number);
            break;
        case Effect::Transport:
            // A missing or unknown value equals neither text and leaves the mode as it was.
            if (value == QLatin1String("tcp"))
                setTransportMode(1);
            else if (value == QLatin1String("udp"))
                setTransportMode(2);
            break;
        case Effect::Version:
            // The stored mode is the version less one, the reverse of
            // protocolModeAsVersionSpecifier.
            if (value == QLatin1String("2"))
                setProtocolMode(1);
            else if (value == QLatin1String("3"))
                setProtocolMode(2);
            else if (value == QLatin1String("4"))
                setProtocolMode(3);
            break;
        case Effect::Mechanism:
            // "sec=" without a value stores nil, which means no choice. The name is not checked
            // here; isValidGetError does that later.
            setSecurityMechanism(value);
            break;
        case Effect::Kerberos:
            // Unlike "sec=", an empty "realm=" leaves the earlier text in place.
            if (value)
                setText(NFSSetting(*match->rows.begin()), value);
            break;
        case Effect::ETypes:
            // Adds to the types already allowed and takes none away, so two "etype=" words
            // combine. Unknown names are skipped: "etype=AES128:other" allows just AES-128.
            for (const QString &name : value.value_or(QString()).split(QLatin1Char(':'))) {
                const QString lowered = name.toLower();
                for (const EncryptionType &type : EncryptionTypes) {
                    for (const char *known : type.names) {
                        if (lowered == QLatin1String(known))
                            setFlag(NFSSetting(type.row), true);
                    }
                }
            }
            break;
        }

        // A setting named twice makes the list contradictory; the later value stands all the same.
        for (int row : match->rows) {
            // The Kerberos names and the encryption types may occur more than once without making
            // the list contradictory.
            if (m_nfs.row(row).isRepeatable)
                continue;
            // Naming a row again counts even with the same value, and through different spellings:
            // "tcp" together with "proto=tcp" gives false.
            if (named.contains(row))
                result = false;
            named.insert(row);
        }
    }

    // The mount command gives a soft read-only mount a dead timeout of 60 s when the list names
    // none, and the writer leaves it out in exactly that case; reading must agree, or the list
    // would come back with an explicit "deadtimeout=0" that means something else.
    if (named.contains(IsSoftMount) && !named.contains(DeadTimeout) && list.contains(QLatin1String("ro")))
        setDeadTimeout(60);
    return result;
}

// ---- Archive

std::shared_ptr<NFSMountRequest> NFSMountRequest::initWithCoder(KeyedUnarchiver &coder)
{
    // Begins with the blank constructor, which does not run initialize.
    return decodedRequest(std::shared_ptr<NFSMountRequest>(new NFSMountRequest(Blank)), coder);
}

QStringList NFSMountRequest::archiveClassNames() const
{
    // Runs from this class up to its bases, with the most derived name first.
    return QStringList{QStringLiteral("NFSMountRequest")} + QRVMountRequest::archiveClassNames();
}

void NFSMountRequest::encodeWithCoder(KeyedArchiver &coder) const
{
    // The base writes its part before the table; decodeWithCoder reads in the same order.
    QRVMountRequest::encodeWithCoder(coder);
    m_nfs.encode(coder);
}

void NFSMountRequest::decodeWithCoder(KeyedUnarchiver &coder)
{
    QRVMountRequest::decodeWithCoder(coder);
    m_nfs.decode(coder);
    // The Kerberos names were added together; an archive without a realm predates all three.
    if (!coder.containsValueForKey(m_nfs.key(KerberosRealm))) {
        // Sets all three to an empty text, which passes validateKerberosSpecificer, and writes
        // straight into the table, so no change is announced.
        for (NFSSetting setting : {KerberosRealm, KerberosPrincipal, KerberosNFSPrincipal})
            m_nfs.setText(setting, QString());
    }
}

const ObservableObject::KeyDependencies &NFSMountRequest::keyDependencies() const
{
    // Observers follow the same dependencies that keyPathsForValuesAffectingValueForKey states.
    const auto affecting = [](const char *key) {
        const QString name = QString::fromLatin1(key);
        // Pairs the key with its sources, taken from the one function that knows them, so that the
        // two lists cannot drift apart.
        return std::pair(name, keyPathsForValuesAffectingValueForKey(name).values());
    };
    // Built at the first call and then shared by all requests, which works because the
    // dependencies do not rest on any one object's state. A new derived key needs its entry here
    // as well as its branch in keyPathsForValuesAffectingValueForKey.
    static const KeyDependencies table(
        QRVMountRequest::keyDependencies(),
        {affecting("serverSpecifier"), affecting("shareSpecifier"), affecting("shareURL"),
         affecting("blocksAttributeCaching"), affecting("securityMechanismAsIndex"),
         affecting("specifiesMaxNumberOfRetries"), affecting("specifiesMountPortNumber"),
         affecting("specifiesMainNFSPortNumber"), affecting("specifiesMinFileAttribCacheTime"),
         affecting("specifiesMaxFileAttribCacheTime"), affecting("specifiesMinDirAttribCacheTime"),
         affecting("specifiesMaxDirAttribCacheTime"), affecting("specifiesMaxNumberOfGroups"),
         affecting("specifiesInitialTimeout"), affecting("specifiesMaxSoftRetransmits"),
         affecting("specifiesDeadTimeout"), affecting("deadTimeout"), affecting("isNFSv4Permitted"),
         affecting("optionList"), affecting("modificationMarker")});
    return table;
}

// ---- Property list

QVariantMap NFSMountRequest::propertyList() const
{
    // The base fills the map first and the table adds its own entries to the same map.
    QVariantMap plist = QRVMountRequest::propertyList();
    m_nfs.writePropertyList(plist);
    return plist;
}

void NFSMountRequest::readPropertyList(const QVariantMap &plist)
{
    QRVMountRequest::readPropertyList(plist);
    m_nfs.readPropertyList(plist);
}

// ---- Validation

bool NFSMountRequest::validateWithQuietAutocorrectionOfValue(quint64 *value, qint64 maximumLimit, qint64 minimumLimit)
{
    // Moves a number into the range instead of refusing it, so the result is true in every case
    // and callers must look at the value to learn of a change. The assertion guards against limits
    // passed in the wrong order, since the maximum comes before the minimum.
    Q_ASSERT_X(maximumLimit >= 2 && minimumLimit < maximumLimit, "NFSMountRequest", "invalid limits specified");
    if (!value)
        return true;
    const qint64 number = qint64(*value);
    if (number > maximumLimit)
        *value = quint64(maximumLimit);
    else if (number < minimumLimit)
        *value = quint64(minimumLimit);
    return true;
}

bool NFSMountRequest::validateMountPortNumber(quint64 *value, Error *) const
{
    // The range of a TCP or UDP port: 70000 becomes 65535. No error is ever set, as the value is
    // corrected rather than refused.
    return validateWithQuietAutocorrectionOfValue(value, 65535, 0);
}

bool NFSMountRequest::validateMainNFSPortNumber(quint64 *value, Error *) const
{
    return validateWithQuietAutocorrectionOfValue(value, 65535, 0);
}

bool NFSMountRequest::validateReadAheadCount(quint64 *value, Error *) const
{
    return validateWithQuietAutocorrectionOfValue(value, 128, 0);
}

bool NFSMountRequest::validateMaxNumberOfGroups(quint64 *value, Error *) const
{
    // The lower limit is 1, so the 0 stored by ticking "specifiesMaxNumberOfGroups" becomes 1 when
    // isValidGetError runs.
    return validateWithQuietAutocorrectionOfValue(value, 255, 1);
}

bool NFSMountRequest::validateSecurityMechanism(std::optional<QString> *value, Error *error) const
{
    // nil means that no mechanism was chosen and is valid.
    if (!value || !value->has_value())
        return true;
    // Compared with regard to case, and unlike the numbers an unknown name is refused, because
    // there is no nearest value to move it to.
    for (const char *mechanism : SupportedSecurityMechanisms) {
        if (**value == QLatin1String(mechanism))
            return true;
    }
    setError(error, QRVTarnwickError::make(253, "The specified security mechanism is unknown.",
                                           "The specified mechanism is unknown.",
                                           "Please specify an existing security mechanism."));
    return false;
}

bool NFSMountRequest::validateKerberosSpecificer(QString *value, Error *error)
{
    // The names are optional, so an empty one is valid.
    if (!value || value->isEmpty())
        return true;
    const auto hasBlank = [](const QString &text) {
        return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); });
    };
    // Works on a copy, so the caller's text stays untouched when the value is refused.
    QString candidate = *value;
    if (hasBlank(candidate)) {
        // Blanks at the ends are forgiven and removed; one that is still there afterwards lies
        // inside the name and is an error. " REALM " becomes "REALM", while "MY REALM" is refused.
        candidate = candidate.trimmed();
        if (hasBlank(candidate)) {
            setError(error, kerberosError());
            return false;
        }
    }
    // The value becomes one word of the option list that the mount command reads as root: a
    // comma would start another option there, and control characters have no place in a name.
    const bool splits = std::any_of(candidate.cbegin(), candidate.cend(), [](QChar c) {
        return c == u',' || c.category() == QChar::Other_Control;
    });
    if (splits) {
        setError(error, kerberosError());
        return false;
    }
    *value = candidate;
    return true;
}

bool NFSMountRequest::validateKerberosRealm(QString *value, Error *error) const
{
    return validateKerberosSpecificer(value, error);
}

bool NFSMountRequest::validateKerberosPrincipal(QString *value, Error *error) const
{
    return validateKerberosSpecificer(value, error);
}

bool NFSMountRequest::validateKerberosNFSPrincipal(QString *value, Error *error) const
{
    return validateKerberosSpecificer(value, error);
}

bool NFSMountRequest::validateServerSpecifier(QString *value, Error *error) const
{
    // Only an empty name is an error here; unusual characters lead to a warning in
    // hasWarningGetError instead.
    if (value && !value->isEmpty())
        return true;
    setError(error, QRVTarnwickError::make(255, "No server name has been specified.", "The server specifier is empty.",
                                           "Please provide the name or Internet address of the NFS server which "
                                           "should be contacted."));
    return false;
}

bool NFSMountRequest::validateShareSpecifier(QString *value, Error *error) const
{
    if (value && isAbsolutePath(*value))
        return true;
    setError(error, QRVTarnwickError::make(260, "The share name is invalid.",
                                           "The share name does not specify an absolute Unix path.",
                                           "Please specify an absolute Unix path as name of the share which should "
                                           "be mounted from the server."));
    return false;
}

// Runs a stored setting through its validator and stores the corrected value, if there is one.
// Returns false with the error set by the validator, and the setting then keeps its value.
bool NFSMountRequest::validatedAndStored(NFSSetting setting, Error *error)
{
    QVariant value = m_nfs.value(setting);
    const QString key = m_nfs.property(setting);
    if (!validateValueForKey(&value, key, error))
        return false;
    // Storing only a real correction keeps observers from being told of a change that did not
    // happen.
    if (value != m_nfs.value(setting))
        storeValue(setting, value);
    return true;
}

// Changes the object although it reads like a query: port numbers, the read-ahead and group counts
// and the Kerberos names may be corrected. It stops at the first failure, so corrections made
// before that point remain.
bool NFSMountRequest::isValidGetError(Error *error)
{
    if (!QRVMountRequest::isValidGetError(error))
        return false;
    // Single values are settled before the checks that compare settings with each other.
    for (NFSSetting setting : {MountPortNumber, MainNFSPortNumber, SecurityMechanism, ReadAheadCount, MaxNumberOfGroups}) {
        if (!validatedAndStored(setting, error))
            return false;
    }
    // Protocol mode 1 is NFS version 2.
    if (usesRDirPlus() && protocolMode() == 1) {
        setError(error, QRVTarnwickError::make(254, "The Readdir Plus feature cannot be used with NFS protocol version 2.",
                                               "The parameters are contradictory.",
                                               "Please switch off the Readdir Plus feature or select an NFS protocol "
                                               "version higher than 2."));
        return false;
    }
    // Any one of these settings makes sense with version 4 alone. A new option of that kind
    // belongs in this list, or it could be combined with version 2 or 3 without an error.
    const bool usesV4Features = blocksV4Callbacks() || blocksNamedAttributes() || enforcesNamedAttributes()
                                || usesACLs() || blocksPOSIXModes() || isAllowingETypeDES3()
                                || isAllowingETypeAES128() || isAllowingETypeAES256();
    // An open protocol mode still permits version 4, so this refuses just the modes fixed to
    // version 2 or 3.
    if (!isNFSv4Permitted() && usesV4Features) {
        setError(error, QRVTarnwickError::make(262, "You have disabled NFS version 4 although you have enabled version 4 "
                                                    "features.",
                                               "Options related to NFSv4 are contradictory.",
                                               "Please either permit the use of NFS version 4 or disabled the NFSv4 "
                                               "options."));
        return false;
    }
    if (blocksNamedAttributes() && enforcesNamedAttributes()) {
        setError(error, QRVTarnwickError::make(263, "You cannot disable and enforce named attributes at the same time.",
                                               "Options related to named attributes are contradictory.",
                                               "Remove one of the options to disable or enforce the use of extended "
                                               "attributes and named forks."));
        return false;
    }
    // The Kerberos names reach the mount command too, whichever way they were stored.
    for (NFSSetting setting : {KerberosRealm, KerberosPrincipal, KerberosNFSPrincipal}) {
        // This also stores the trimmed text, so a name kept with a blank at its end reaches the
        // option list without it.
        if (!validatedAndStored(setting, error))
            return false;
    }
    return true;
}

// True means that there is a warning, the opposite sense to isValidGetError. A warning of the base
// class goes first and hides those of this class.
bool NFSMountRequest::hasWarningGetError(Error *error) const
{
    if (QRVMountRequest::hasWarningGetError(error))
        return true;
    const std::optional<QString> server = serverSpecifier();
    // An IPv6 address must be let through before the character check, which would reject its
    // colons.
    if (server && server->contains(QLatin1Char(':')) && QRVIPv6Address::isValidAddress(*server))
        return false;
    // A specifier without a server part has no name to check, which counts as failing the check.
    if (!server || !std::all_of(server->cbegin(), server->cend(), isHostNameCharacter)) {
        setError(error, QRVTarnwickError::make(256, "The specified server name is not fully compliant with industry "
                                                    "standards.",
                                               "The specified host name is not compliant with RFC 952.",
                                               "You have specified a server name with characters which are not "
                                               "allowed according to the Internet standard RFC 952. Although this may "
                                               "work in your network, the usage of such names is not recommended."));
        return true;
    }
    return false;
}

// Validates the current value of a key and stores it again if the validator moved it. The error is
// dropped, since only the correction matters here.
void NFSMountRequest::autocorrectNumericValueForKey(const QString &key)
{
    Q_ASSERT_X(!key.isEmpty(), "NFSMountRequest", "no key specified");
    // The assertion stops debug builds alone; in release builds an empty key is simply ignored.
    if (key.isEmpty())
        return;
    QVariant value = valueForKey(key);
    const QVariant before = value;
    validateValueForKey(&value, key, nullptr);
    // Compares as integers, so a variant that merely changed its type does not count as a
    // correction.
    if (value.toLongLong() != before.toLongLong())
        setValueForKey(value, key);
}

// Clearing a number stores 0, not the unset value: an emptied NFS port becomes 0, which is
// different from its unset 2049. Other keys give false and stay unchanged.
bool NFSMountRequest::setNilValueForKey(const QString &key)
{
    if (!isNumericValueRepresentedByKey(key))
        return false;
    return setValueForKey(QVariant::fromValue<quint64>(0), key);
}

// ---- Derived values

std::optional<QString> NFSMountRequest::serverSpecifier() const
{
    const QString specifier = mountSpecifier();
    // Searches for ":/" rather than ":" so that the colons of an IPv6 address stay with the
    // server: "fe80::1:/data" gives "fe80::1". Without the pair, as in "/data", there is no server
    // part.
    const qsizetype separator = specifier.indexOf(QLatin1String(":/"));
    if (separator < 0)
        return std::nullopt;
    return specifier.left(separator);
}

void NFSMountRequest::setServerSpecifier(const QString &value)
{
    if (serverSpecifier())
        setMountSpecifier(value + QLatin1Char(':') + shareSpecifier());
    else
        setMountSpecifier(value);
}

QString NFSMountRequest::shareSpecifier() const
{
    const QString specifier = mountSpecifier();
    const qsizetype separator = specifier.indexOf(QLatin1String(":/"));
    // Skips just the colon, so "host:/data" gives "/data". Without a separator the whole text
    // counts as the share.
    return separator < 0 ? specifier : specifier.mid(separator + 1);
}

void NFSMountRequest::setShareSpecifier(const QString &value)
{
    if (const auto server = serverSpecifier())
        setMountSpecifier(*server + QLatin1Char(':') + value);
    else
        setMountSpecifier(value);
}

QUrl NFSMountRequest::shareURL() const
{
    const std::optional<QString> server = serverSpecifier();
    const QString share = shareSpecifier();
    // A URL needs both parts; with either missing, the result is an empty URL, which valueForKey
    // turns into nil.
    if (!server || server->isEmpty() || !isAbsolutePath(share))
        return {};
    QUrl url;
    url.setScheme(QStringLiteral("nfs"));
    url.setHost(*server);
    url.setPath(share);
    return url.isValid() ? url : QUrl();
}

std::optional<QString> NFSMountRequest::protocolModeAsVersionSpecifier() const
{
    // Modes 1, 2 and 3 are versions 2, 3 and 4. Any other mode has no version text, and the
    // "vers=" word is then left out.
    switch (protocolMode()) {
    case 1:
        return QStringLiteral("2");
    case 2:
        return QStringLiteral("3");
    case 3:
        return QStringLiteral("4");
    default:
        return std::nullopt;
    }
}

qint64 NFSMountRequest::securityMechanismAsIndex() const
{
    const std::optional<QString> mechanism = securityMechanism();
    // A nil and an empty mechanism both show as the first entry, no choice.
    if (!mechanism || mechanism->isEmpty())
        return 0;
    for (size_t index = 0; index < SupportedSecurityMechanisms.size(); ++index) {
        if (*mechanism == QLatin1String(SupportedSecurityMechanisms[index]))
            return qint64(index) + 1;
    }
    // A text outside the supported list, which readOptionList can store unchecked, has no entry to
    // show.
    return NotFound;
}

void NFSMountRequest::setSecurityMechanismAsIndex(qint64 index)
{
    // 0 clears the choice and 1 to 4 pick a mechanism; any other index changes nothing.
    if (index == 0)
        setSecurityMechanism(std::nullopt);
    else if (index >= 1 && index <= qint64(SupportedSecurityMechanisms.size()))
        setSecurityMechanism(QString::fromLatin1(SupportedSecurityMechanisms[size_t(index - 1)]));
}

bool NFSMountRequest::blocksAttributeCaching() const
{
    // Exactly the state that the option list writes as "noac".
    return minFileAttribCacheTime() == 0 && maxFileAttribCacheTime() == 0 && minDirAttribCacheTime() == 0
           && maxDirAttribCacheTime() == 0;
}

void NFSMountRequest::setBlocksAttributeCaching(bool value)
{
    // Switching off puts back the unset times 5, 60, 5 and 60. Times set before switching on are
    // not remembered.
    for (NFSSetting setting : {MinFileAttribCacheTime, MaxFileAttribCacheTime, MinDirAttribCacheTime, MaxDirAttribCacheTime})
        setUnsignedValue(setting, value ? 0 : m_nfs.row(setting).unset);
}

bool NFSMountRequest::isNFSv4Permitted() const
{
    // Mode 0 counts as permitting version 4, because it leaves the version open.
    return protocolMode() != 1 && protocolMode() != 2;
}

bool NFSMountRequest::specifies(NFSSetting setting) const
{
    // "Specified" means different from the unset value, not entered by the user: a group count of
    // 16 reads as unspecified.
    return !m_nfs.isUnset(setting);
}

void NFSMountRequest::setSpecifies(NFSSetting setting, bool value)
{
    // A setting without a box in the table is left alone. Unticking returns the row to its unset
    // value and gives up the number that was there.
    for (const SpecifiesBox &box : SpecifiesBoxes) {
        if (box.row == setting)
            setUnsignedValue(setting, value ? box.startValue : m_nfs.row(setting).unset);
    }
}

void NFSMountRequest::setSpecifiesDeadTimeout(bool value)
{
    // Ticking the box gives the value that differs from the implicit one, unticking the implicit one.
    const quint64 implicit = implicitDeadTimeout();
    // For a soft read-only mount the implicit value is 60, so ticking stores 0; for any other
    // mount the implicit value is 0 and ticking stores 60.
    setDeadTimeout(value ? (implicit == 60 ? 0 : 60) : implicit);
}

// ---- Stores and key-value access

void NFSMountRequest::setFlag(NFSSetting setting, bool value)
{
    // The table stores first and reports whether the value changed, so observers are told after
    // the store and only about real changes. The setters below work the same way.
    didChangeValueForKeyIf(m_nfs.setFlag(setting, value), m_nfs.property(setting));
}

void NFSMountRequest::setUnsignedValue(NFSSetting setting, quint64 value)
{
    didChangeValueForKeyIf(m_nfs.setUnsignedValue(setting, value), m_nfs.property(setting));
}

void NFSMountRequest::setSignedValue(NFSSetting setting, qint64 value)
{
    didChangeValueForKeyIf(m_nfs.setSignedValue(setting, value), m_nfs.property(setting));
}

void NFSMountRequest::setText(NFSSetting setting, const std::optional<QString> &value)
{
    didChangeValueForKeyIf(m_nfs.setText(setting, value), m_nfs.property(setting));
}

void NFSMountRequest::storeValue(int setting, const QVariant &value)
{
    // The store reports a change through this flag, which starts as false and alone decides
    // whether observers are told.
    bool changed = false;
    m_nfs.setValue(setting, value, &changed);
    didChangeValueForKeyIf(changed, m_nfs.property(setting));
}

QVariant NFSMountRequest::valueForKey(const QString &key) const
{
    // Looks in the option table first, then among the boxes and the derived values, and leaves
    // every other key to the base class.
    const int index = m_nfs.indexOfProperty(key);
    if (index >= 0)
        return m_nfs.value(index);
    for (const SpecifiesBox &box : SpecifiesBoxes) {
        if (key == QLatin1String(box.property))
            return specifies(NFSSetting(box.row));
    }
    if (key == QLatin1String("specifiesDeadTimeout"))
        return specifiesDeadTimeout();
    if (key == QLatin1String("serverSpecifier")) {
        const auto server = serverSpecifier();
        // No server part gives an invalid variant, so a caller can tell it from an empty server
        // name.
        return server ? QVariant(*server) : QVariant();
    }
    if (key == QLatin1String("shareSpecifier"))
        return shareSpecifier();
    if (key == QLatin1String("shareURL")) {
        const QUrl url = shareURL();
        return url.isValid() ? QVariant(url) : QVariant();
    }
    if (key == QLatin1String("protocolModeAsVersionSpecifier")) {
        const auto version = protocolModeAsVersionSpecifier();
        return version ? QVariant(*version) : QVariant();
    }
    if (key == QLatin1String("securityMechanismAsIndex"))
        return QVariant::fromValue<qint64>(securityMechanismAsIndex());
    if (key == QLatin1String("blocksAttributeCaching"))
        return blocksAttributeCaching();
    if (key == QLatin1String("isNFSv4Permitted"))
        return isNFSv4Permitted();
    return QRVMountRequest::valueForKey(key);
}

// Returns false when the value was not accepted. Derived keys that have no branch here, such as
// "shareURL", go on to the base class.
bool NFSMountRequest::setValueForKey(const QVariant &value, const QString &key)
{
    const int index = m_nfs.indexOfProperty(key);
    if (index >= 0) {
        bool changed = false;
        // A value that the row cannot take is refused here and not passed on to the base class.
        if (!m_nfs.setValue(index, value, &changed))
            return false;
        didChangeValueForKeyIf(changed, key);
        return true;
    }
    // Read once for all the check boxes. If the value is no truth value, their branches are
    // skipped and the key goes to the base class.
    const auto flag = QRVMountSettings::boolFromNumber(value);
    for (const SpecifiesBox &box : SpecifiesBoxes) {
        if (key == QLatin1String(box.property) && flag) {
            setSpecifies(NFSSetting(box.row), *flag);
            return true;
        }
    }
    if (key == QLatin1String("specifiesDeadTimeout") && flag) {
        setSpecifiesDeadTimeout(*flag);
        return true;
    }
    if (key == QLatin1String("blocksAttributeCaching") && flag) {
        setBlocksAttributeCaching(*flag);
        return true;
    }
    // An invalid variant stands for nil and is stored as an empty text; values of other types are
    // left to the base class.
    if ((key == QLatin1String("serverSpecifier") || key == QLatin1String("shareSpecifier"))
        && (value.typeId() == QMetaType::QString || !value.isValid())) {
        if (key == QLatin1String("serverSpecifier"))
            setServerSpecifier(value.toString());
        else
            setShareSpecifier(value.toString());
        return true;
    }
    if (key == QLatin1String("securityMechanismAsIndex")) {
        if (const auto index = QRVMountSettings::signedFromNumber(value)) {
            setSecurityMechanismAsIndex(*index);
            return true;
        }
        return false;
    }
    return QRVMountRequest::setValueForKey(value, key);
}

// Finds the validator by key and lets it work on a plain copy of the value. *value changes only
// when a correction was made, and the object itself does not change; storing the result is up to
// the caller.
bool NFSMountRequest::validateValueForKey(QVariant *value, const QString &key, Error *error) const
{
    using NumberValidator = bool (NFSMountRequest::*)(quint64 *, Error *) const;
    using TextValidator = bool (NFSMountRequest::*)(QString *, Error *) const;
    const std::pair<const char *, NumberValidator> numberValidators[] = {
        {"mountPortNumber", &NFSMountRequest::validateMountPortNumber},
        {"mainNFSPortNumber", &NFSMountRequest::validateMainNFSPortNumber},
        {"readAheadCount", &NFSMountRequest::validateReadAheadCount},
        {"maxNumberOfGroups", &NFSMountRequest::validateMaxNumberOfGroups},
    };
    const std::pair<const char *, TextValidator> textValidators[] = {
        {"kerberosRealm", &NFSMountRequest::validateKerberosRealm},
        {"kerberosPrincipal", &NFSMountRequest::validateKerberosPrincipal},
        {"kerberosNFSPrincipal", &NFSMountRequest::validateKerberosNFSPrincipal},
        {"serverSpecifier", &NFSMountRequest::validateServerSpecifier},
        {"shareSpecifier", &NFSMountRequest::validateShareSpecifier},
    };
    for (const auto &[name, validator] : numberValidators) {
        if (key != QLatin1String(name))
            continue;
        // A value that is no number is left to the store, which refuses it.
        const auto number = value ? QRVMountSettings::unsignedFromNumber(*value) : std::nullopt;
        if (!number)
            return true;
        quint64 corrected = *number;
        const bool valid = (this->*validator)(&corrected, error);
        // Writing back only on a correction keeps the variant's own number type when the value was
        // fine.
        if (corrected != *number)
            *value = QVariant::fromValue<quint64>(corrected);
        return valid;
    }
    for (const auto &[name, validator] : textValidators) {
        if (key != QLatin1String(name))
            continue;
        // A missing or nil value is checked as an empty text, so it fails as a server or share
        // name but passes as a Kerberos name.
        QString text = value ? value->toString() : QString();
        const bool valid = (this->*validator)(&text, error);
        // An invalid variant stays invalid instead of turning into an empty text.
        if (valid && value && value->isValid() && text != value->toString())
            *value = text;
        return valid;
    }
    // Kept apart from the text validators because nil and an empty text differ here: nil is valid,
    // while an empty text is no supported mechanism.
    if (key == QLatin1String("securityMechanism")) {
        std::optional<QString> mechanism;
        if (value && value->isValid())
            mechanism = value->toString();
        return validateSecurityMechanism(&mechanism, error);
    }
    return QRVMountRequest::validateValueForKey(value, key, error);
}

QStringList NFSMountRequest::settingKeys() const
{
    // The keys of the base class come first, followed by those of this class in table order.
    return QRVMountRequest::settingKeys() + m_nfs.properties();
}
