/*
 * Asks the kernel for a mount's information block, decodes its XDR data and turns it into a
 * readable report. initForMountPath finds the mount table entry, fetchNFSMountInfo fills the
 * block, and descriptionForMountListEntry walks through it, decoding argument records with
 * decodeMountArguments and printing them with argumentsText. The state they share is the reader's
 * position: fields carry no tags, so they must be read in exactly the order in which they lie.
 * Decoders return 0 or the first error met, either an errno value or an XDRReader code. The
 * printing side then goes by the attribute bits that the decoder stored.
 */
#include "model/NFSMountInfo.h"

#include "foundation/QRVActiveFileSystem.h"
#include "platform/KernelNFSSource.h"
#include "platform/Log.h"
#include "platform/NFSMountInformation.h"
#include "platform/StringTable.h"
#include "platform/XDRReader.h"

#include <QByteArrayList>
#include <QFile>
#include <QtEndian>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

using Arguments = NFSMountArguments;

// A first guess at the size; fetchNFSMountInfo grows the block once if the kernel reports more
// data than this.
constexpr qsizetype InitialBlockSize = 4096;
// These limits are compared with counts and lengths taken from the data, before the items
// themselves are read. A value equal to its limit is still accepted.
constexpr uint32_t MaximumFlavors = 5;
constexpr uint32_t MaximumEncryptionTypes = 3;
// Just enough for the longest names socketTypeOption speaks of, "inet4" and "inet6".
constexpr uint32_t MaximumSocketTypeLength = 5;
constexpr uint32_t MaximumFileHandleLength = 128;
// Applies separately at each level of the location data: locations, servers of a location,
// addresses of a server.
constexpr uint32_t MaximumListCount = 255;
constexpr uint32_t MaximumPathLength = 1024;
constexpr uint32_t MaximumAddressLength = 255;
// What the record's fixed header takes before the attributes: version, length, XDR version, a
// one-word bitmap with its count, and the attributes length.
constexpr int64_t RecordHeaderLength = 24;

// The conversions of a printf format, each as its length modifier and conversion character. False
// for formats that are never handed to printf from a string table: positional arguments, '*'
// widths, %n, or conversions this code does not know.
bool conversionsOf(const QByteArray &format, QByteArrayList *conversions)
{
    // Walks the format once. "%s bogus mount info length: %d > %llu" gives "s", "d", "llu". Flags,
    // widths and precisions are skipped, so "%5d" and "%d" count as equal: both take one int.
    const qsizetype size = format.size();
    for (qsizetype index = 0; index < size; ++index) {
        if (format[index] != '%')
            continue;
        // "%%" prints a percent sign and takes no argument, so it adds no conversion. The
        // increment also moves past the '%' for the steps below.
        if (++index < size && format[index] == '%')
            continue;
        // strchr also matches the terminating NUL of its own list, so a NUL byte in the format has
        // to be ruled out separately, here and in the tests below.
        while (index < size && std::strchr("-+ #0'", format[index]) && format[index] != '\0')
            ++index;
        while (index < size && (std::isdigit(uchar(format[index])) || format[index] == '.'))
            ++index;
        // The digits before '$' in "%1$s" have been skipped by now, so a positional argument shows
        // up here. A '*' would take an extra int from the argument list.
        if (index < size && (format[index] == '$' || format[index] == '*'))
            return false;
        QByteArray conversion;
        while (index < size && format[index] != '\0' && std::strchr("hlLqjzt", format[index]))
            conversion += format[index++];
        // Also refuses a format that ends inside a conversion, such as "100%".
        if (index >= size || format[index] == '\0' || !std::strchr("diouxXcsp", format[index]))
            return false;
        // The length modifier stays part of the entry because "d" and "ld" read arguments of
        // different types.
        conversions->append(conversion + format[index]);
    }
    return true;
}

// The report's text, built with the printf formats of the report. Localized formats are taken
// only when they convert the same arguments the same way as the English ones: a translation with
// another conversion would make printf read arguments that are not there.
class ReportText
{
public:
    // Takes the text as it is, with no formatting. Use it for finished text, in which a percent
    // sign from a server name must not start a conversion.
    void append(const QByteArray &text) { m_text += text; }

    // The attribute counts the implicit object as parameter 1, so the format is 2 and its
    // arguments start at 3.
    void print(const char *format, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list arguments;
        va_start(arguments, format);
        vprint(format, arguments);
        va_end(arguments);
    }

    // The English format is both the key for the string table and the fallback, and the one whose
    // arguments the compiler checks.
    void printLocalized(const char *english, ...) __attribute__((format(printf, 2, 3)))
    {
        const QByteArray localized = StringTable::localizedString(english).toUtf8();
        QByteArrayList englishConversions;
        QByteArrayList localizedConversions;
        // The lists must agree in order as well as in content. For "%s error parsing mount info
        // (%d)" a translation that puts %d before %s gives "d", "s" instead of "s", "d", and the
        // English text is printed.
        const bool usable = localized != english && conversionsOf(english, &englishConversions)
            && conversionsOf(localized, &localizedConversions) && englishConversions == localizedConversions;
        va_list arguments;
        va_start(arguments, english);
        vprint(usable ? localized.constData() : english, arguments);
        va_end(arguments);
    }

    // The reference is valid only as long as this object; argumentsText returns a copy for that
    // reason.
    const QByteArray &bytes() const { return m_text; }

private:
    // Formats in two passes: the first measures, the second writes straight into the end of
    // m_text.
    void vprint(const char *format, va_list arguments)
    {
        // vsnprintf uses up the list it is given, so measuring works on a copy and leaves the
        // original for the writing pass.
        va_list measuring;
        va_copy(measuring, arguments);
        const int length = std::vsnprintf(nullptr, 0, format, measuring);
        va_end(measuring);
        // A negative length is a formatting error and 0 means nothing to add; either way the text
        // stays unchanged.
        if (length <= 0)
            return;
        const qsizetype start = m_text.size();
        // vsnprintf also writes a closing NUL, which needs a byte of its own and is chopped
        // afterwards. With 10 bytes present and 5 to add, the array grows to 16 and ends at 15.
        m_text.resize(start + length + 1);
        std::vsnprintf(m_text.data() + start, size_t(length) + 1, format, arguments);
        m_text.chop(1);
    }

    // UTF-8 bytes; the public methods convert them to a QString at the very end.
    QByteArray m_text;
};

// One group of options: the first follows a blank, the others a comma.
class OptionList
{
public:
    explicit OptionList(ReportText &text)
        : m_text(text)
    {
    }

    // Reading the separator does not change it. Whoever prints an option must call added()
    // afterwards, and must not when nothing was printed, so that the first option really shown
    // still gets the blank.
    char separator() const { return m_separator; }
    void added() { m_separator = ','; }

    // An option whose name stands plain when the flag's value is `plainWhen`, and after "no" otherwise.
    void flag(const Arguments &arguments, Arguments::MountFlag flag, const char *name, bool plainWhen = true)
    {
        // A flag that the mount did not specify prints nothing at all, which differs from one
        // specified as off.
        if (!arguments.hasFlag(flag))
            return;
        // For flags with a negative sense plainWhen is false: NoConnectFlag with the name "conn"
        // prints "noconn" when set and "conn" when clear.
        m_text.print("%c%s%s", m_separator, arguments.flag(flag) == plainWhen ? "" : "no", name);
        added();
    }

private:
    // Refers to the caller's text, which must outlive this list; direct prints and options go into
    // the same text in the order of the calls.
    ReportText &m_text;
    char m_separator = ' ';
};

// A bit of the general mount flags and the word printed for it.
struct FlagName
{
    uint32_t flag;
    const char *name;
};

// The order of the entries is the order in the report, not that of the bits. Flags 0x9 print as "
// ro,nosuid".
constexpr FlagName FirstFlagTable[] = {
    {0x1, "ro"},          {0x40, "async"},      {0x10, "nodev"},        {0x4, "noexec"},
    {0x8, "nosuid"},      {0x2, "sync"},        {0x20, "union"},        {0x400000, "automounted"},
    {0x2000000, "defwrite"}, {0x200000, "noowners"}, {0x10000000, "noatime"}, {0x400, "quarantine"},
    {0x100000, "nobrowse"}, {0x80, "protect"},  {0x1000000, "nouserxattr"},
};
// Kept apart from the first table because each table's names form their own group, opened by a
// blank: flags 0x1001 print as " ro local".
constexpr FlagName SecondFlagTable[] = {
    {0x4000, "rootfs"}, {0x1000, "local"}, {0x800000, "journaled"}, {0x8000, "dovolfs"},
    {0x2000, "with quotas"}, {0x100, "NFS exported"}, {0x4000000, "multilabel"},
};

// An unknown number still yields a word, so the printed list keeps one entry for each flavor in
// the record.
const char *flavorName(uint32_t flavor)
{
    switch (flavor) {
    case 0: return "none";
    case 1: return "sys";
    case 390003: return "krb5";
    case 390004: return "krb5i";
    case 390005: return "krb5p";
    default: return "?";
    }
}

// As with the flavors, an unknown type becomes "?" and keeps its place, so the mark for the
// selected type stays on the right entry.
const char *encryptionTypeName(uint32_t type)
{
    switch (type) {
    case 16: return "des3-cbc-sha1-kd";
    case 17: return "aes128-cts-hmac-sha1-96";
    case 18: return "aes256-cts-hmac-sha1-96";
    default: return "?";
    }
}

// The IPv4 and IPv6 forms become a "proto=" option, while the plain names pass unchanged: "tcp4"
// gives "proto=tcp", but "tcp" stays "tcp".
QByteArray socketTypeOption(const QByteArray &socketType)
{
    if (socketType == "tcp4")
        return "proto=tcp";
    if (socketType == "udp4")
        return "proto=udp";
    if (socketType == "tcp6")
        return "proto=tcp6";
    if (socketType == "udp6")
        return "proto=udp6";
    return socketType; // "tcp", "udp", "inet4", "inet6", "inet" and anything else stand as they are
}

// No components means the root and prints "/"; the components "a" and "b" print "/a/b".
void appendPath(ReportText &text, const Arguments::Location &location)
{
    if (location.components.isEmpty())
        text.append("/");
    for (const QByteArray &component : location.components)
        text.print("/%s", component.constData());
}

// Sets the printed bits' names of one table and clears them from *flags.
void appendFlagNames(ReportText &text, uint32_t *flags, const FlagName *table, size_t count)
{
    // Starts anew with each call, which is what separates the two groups. Bits without a name in
    // either table appear only in the hexadecimal number.
    char separator = ' ';
    for (size_t index = 0; index < count; ++index) {
        if (!(*flags & table[index].flag))
            continue;
        text.print("%c%s", separator, table[index].name);
        separator = ',';
        *flags &= ~table[index].flag;
    }
}

// version decides only the form of the locations part. It is passed separately from
// arguments.version because the effective options are printed in the form that belongs to the
// original ones.
QByteArray argumentsText(const Arguments &arguments, uint32_t version)
{
    ReportText text;
    // The line is printed even when the attribute is missing, then as 0x0 with no names.
    const uint32_t mountFlags = arguments.has(Arguments::FileSystemMountFlagsAttribute) ? arguments.fileSystemMountFlags : 0;
    text.printLocalized("\tGeneral mount flags: 0x%x", mountFlags);
    // A working copy from which named bits are cleared, so the second table is consulted only if
    // the first left something over.
    uint32_t remaining = mountFlags;
    if (remaining)
        appendFlagNames(text, &remaining, FirstFlagTable, std::size(FirstFlagTable));
    if (remaining)
        appendFlagNames(text, &remaining, SecondFlagTable, std::size(SecondFlagTable));

    // The leading line break ends the flags line. One OptionList then serves all options up to the
    // next line break, so they share a single run of commas.
    text.printLocalized("\n\tNFS parameters:");
    OptionList options(text);
    // An exact version takes precedence over a range. Version 4 with minor version 1 prints
    // "vers=4.1"; without the minor attribute it is "vers=4".
    if (arguments.has(Arguments::NFSVersionAttribute)) {
        text.print("%cvers=%d", options.separator(), int(arguments.nfsVersion));
        if (arguments.has(Arguments::NFSMinorVersionAttribute))
            text.print(".%d", int(arguments.nfsMinorVersion));
        options.added();
    } else if (arguments.has(Arguments::NFSVersionRangeAttribute)) {
        const uint32_t minimum = arguments.nfsVersionMinimum;
        const uint32_t maximum = arguments.nfsVersionMaximum;
        // Each end of the range holds the major version in its upper 16 bits and the minor one in
        // the lower 16; a minor of 0 is left out. 0x30000 and 0x40001 print "vers=3-4.1".
        text.print("%cvers=%d", options.separator(), int(minimum >> 16));
        if (minimum & 0xffff)
            text.print(".%d", int(minimum & 0xffff));
        text.print("-%d", int(maximum >> 16));
        if (maximum & 0xffff)
            text.print(".%d", int(maximum & 0xffff));
        options.added();
    }
    // The format must take a character and then an int, in that order. An absent attribute leaves
    // the separator as it was.
    auto number = [&](Arguments::Attribute attribute, const char *format, uint32_t value) {
        if (!arguments.has(attribute))
            return;
        text.print(format, options.separator(), int(value));
        options.added();
    };
    // Prints whole seconds and drops the nanoseconds; the format must take a character and then a
    // long.
    auto seconds = [&](Arguments::Attribute attribute, const char *format, const Arguments::Time &value) {
        if (!arguments.has(attribute))
            return;
        text.print(format, options.separator(), long(value.seconds));
        options.added();
    };
    if (arguments.has(Arguments::SocketTypeAttribute)) {
        text.print("%c%s", options.separator(), socketTypeOption(arguments.socketType).constData());
        options.added();
    }
    number(Arguments::NFSPortAttribute, "%cport=%d", arguments.nfsPort);
    number(Arguments::MountPortAttribute, "%cmountport=%d", arguments.mountPort);

    options.flag(arguments, Arguments::MountUDPFlag, "mntudp");
    // Not printed through flag(), since the opposite of "soft" is "hard" and not "nosoft".
    if (arguments.hasFlag(Arguments::SoftFlag)) {
        text.print("%c%s", options.separator(), arguments.flag(Arguments::SoftFlag) ? "soft" : "hard");
        options.added();
    }
    options.flag(arguments, Arguments::IntrFlag, "intr");
    options.flag(arguments, Arguments::ResvPortFlag, "resvport");
    options.flag(arguments, Arguments::NoConnectFlag, "conn", false);
    options.flag(arguments, Arguments::NoCallbackFlag, "callback", false);
    options.flag(arguments, Arguments::NoNegativeNameCacheFlag, "negnamecache", false);
    options.flag(arguments, Arguments::NamedAttributesFlag, "namedattr");
    options.flag(arguments, Arguments::NoACLFlag, "acl", false);
    options.flag(arguments, Arguments::ACLOnlyFlag, "aclonly");
    options.flag(arguments, Arguments::CallUnmountFlag, "callumnt");

    if (arguments.has(Arguments::LockModeAttribute)) {
        // Indexed by the lock mode: 0, 1 and 2 in this order. A larger value prints no option and
        // leaves the separator alone.
        const char *locks[] = {"%clocks", "%cnolocks", "%clocallocks"};
        if (arguments.lockMode < std::size(locks)) {
            text.print(locks[arguments.lockMode], options.separator());
            options.added();
        }
    }
    options.flag(arguments, Arguments::NoQuotaFlag, "quota", false);

    number(Arguments::ReadSizeAttribute, "%crsize=%d", arguments.readSize);
    number(Arguments::WriteSizeAttribute, "%cwsize=%d", arguments.writeSize);
    number(Arguments::ReadAheadAttribute, "%creadahead=%d", arguments.readAhead);
    number(Arguments::ReadDirSizeAttribute, "%cdsize=%d", arguments.readDirSize);
    options.flag(arguments, Arguments::RDirPlusFlag, "rdirplus");
    options.flag(arguments, Arguments::DumbTimerFlag, "dumbtimr");

    if (arguments.has(Arguments::RequestTimeoutAttribute)) {
        // In tenths of a second; the sum is taken in 64 bits so a large timeout cannot wrap.
        const int64_t tenths = int64_t(arguments.requestTimeout.seconds) * 10 + arguments.requestTimeout.nanoseconds / 100000000;
        // One second and 500000000 nanoseconds make 10 + 5 and print "timeo=15"; less than a tenth
        // is cut off.
        text.print("%ctimeo=%ld", options.separator(), long(tenths));
        options.added();
    }
    number(Arguments::SoftRetryCountAttribute, "%cretrans=%d", arguments.softRetryCount);
    number(Arguments::MaxGroupListAttribute, "%cmaxgroups=%d", arguments.maxGroupList);
    seconds(Arguments::AttributeCacheRegularMinimum, "%cacregmin=%ld", arguments.attributeCacheRegularMinimum);
    seconds(Arguments::AttributeCacheRegularMaximum, "%cacregmax=%ld", arguments.attributeCacheRegularMaximum);
    seconds(Arguments::AttributeCacheDirectoryMinimum, "%cacdirmin=%ld", arguments.attributeCacheDirectoryMinimum);
    seconds(Arguments::AttributeCacheDirectoryMaximum, "%cacdirmax=%ld", arguments.attributeCacheDirectoryMaximum);
    seconds(Arguments::DeadTimeoutAttribute, "%cdeadtimeout=%ld", arguments.deadTimeout);
    options.flag(arguments, Arguments::MuteJukeboxFlag, "mutejukebox");
    options.flag(arguments, Arguments::EphemeralFlag, "ephemeral");
    options.flag(arguments, Arguments::NFCFlag, "nfc");

    // An empty list names nothing, so it prints no word at all.
    if (arguments.has(Arguments::SecurityAttribute) && !arguments.securityFlavors.isEmpty()) {
        // Only the first flavor takes the option separator; the rest follow after colons, as in
        // "sec=krb5:sys".
        text.print("%csec=%s", options.separator(), flavorName(arguments.securityFlavors[0]));
        for (qsizetype index = 1; index < arguments.securityFlavors.size(); ++index)
            text.print(":%s", flavorName(arguments.securityFlavors[index]));
        options.added();
    }
    if (arguments.has(Arguments::KerberosEncryptionTypesAttribute) && !arguments.encryptionTypes.isEmpty()) {
        for (qsizetype index = 0; index < arguments.encryptionTypes.size(); ++index) {
            // The selection is a position in the list, not a type number. Types 18 and 17 with
            // selection 1 put the star before the aes128 name. A position past the end stars
            // nothing.
            const char *selected = arguments.selectedEncryptionType == uint32_t(index) ? "*" : "";
            const char *name = encryptionTypeName(arguments.encryptionTypes[index]);
            if (index == 0)
                text.print("%cetype=%s%s", options.separator(), selected, name);
            else
                text.print(":%s%s", selected, name);
        }
        options.added();
    }
    // The values are arguments of the format and never the format itself, so a percent sign in a
    // realm or principal is printed as it stands.
    auto string = [&](Arguments::Attribute attribute, const char *format, const QByteArray &value) {
        if (!arguments.has(attribute))
            return;
        text.print(format, options.separator(), value.constData());
        options.added();
    };
    string(Arguments::KerberosRealmAttribute, "%crealm=%s", arguments.realm);
    string(Arguments::KerberosPrincipalAttribute, "%cprincipal=%s", arguments.principal);
    string(Arguments::KerberosServicePrincipalAttribute, "%csprincipal=%s", arguments.servicePrincipal);
    text.append("\n");

    if (arguments.has(Arguments::FileSystemLocationsAttribute)) {
        text.printLocalized("\tFile system locations:\n");
        // Up to version 87 the part is one line with the mounted-from name and one address. Above
        // that there is a line for each location, such as "/export @ alpha (a,b)", with each
        // server followed by its addresses.
        if (version <= 87) {
            text.print("\t %s", arguments.has(Arguments::MountedFromAttribute) ? arguments.mountedFrom.constData() : "???");
            // Tested from the outside in, so that no first element is taken from an empty list.
            if (!arguments.locations.isEmpty() && !arguments.locations[0].servers.isEmpty()
                && !arguments.locations[0].servers[0].addresses.isEmpty())
                text.print(" (%s)", arguments.locations[0].servers[0].addresses[0].constData());
            text.append("\n");
        } else {
            for (const Arguments::Location &location : arguments.locations) {
                text.append("\t ");
                appendPath(text, location);
                text.append(" @");
                for (const Arguments::Server &server : location.servers) {
                    text.print(" %s (", server.name.constData());
                    const char *separator = "";
                    for (const QByteArray &address : server.addresses) {
                        text.print("%s%s", separator, address.constData());
                        separator = ",";
                    }
                    text.append(")");
                }
                text.append("\n");
            }
        }
    }
    return text.bytes();
}

// A bitmap: a word count, then the words; only the first is used.
int readBitmap(XDRReader &reader, uint32_t *first)
{
    uint32_t count = 0;
    if (int error = reader.word(&count))
        return error;
    *first = 0;
    // Words after the first are read and dropped, because the reader must stand behind the whole
    // bitmap for the next field. A count of 0 is valid and gives 0.
    for (uint32_t index = 0; index < count; ++index) {
        uint32_t word = 0;
        if (int error = reader.word(&word))
            return error;
        if (index == 0)
            *first = word;
    }
    return 0;
}

// A string whose length must lie in [minimum, maximum], else `outside` is the error.
int readString(XDRReader &reader, uint32_t minimum, uint32_t maximum, int outside, QByteArray *value)
{
    // The length is checked before the bytes are fetched, so an excessive one is refused by its
    // number alone. The caller picks the error because some fields report BadStructure and others
    // EINVAL.
    uint32_t length = 0;
    if (int error = reader.word(&length))
        return error;
    if (length < minimum || length > maximum)
        return outside;
    return reader.bytes(length, value);
}

// Two words, the seconds first.
int readTime(XDRReader &reader, Arguments::Time *time)
{
    if (int error = reader.word(&time->seconds))
        return error;
    return reader.word(&time->nanoseconds);
}

// On refusal *count already holds the excessive value, so callers must return on the error and not
// go on to use it.
int readCount(XDRReader &reader, uint32_t maximum, uint32_t *count)
{
    if (int error = reader.word(count))
        return error;
    return *count > maximum ? EINVAL : 0;
}

// Opaque data that the report does not use: its length, then the data, padded.
int skipOpaque(XDRReader &reader)
{
    uint32_t length = 0;
    if (int error = reader.word(&length))
        return error;
    // XDR pads data to a multiple of 4: a length of 5 skips 8 bytes, 8 skips 8. In 32 bits a
    // length of 0xfffffffd would round to 0 and leave the reader where it was.
    return reader.skip((uint64_t(length) + 3) & ~uint64_t(3));
}

// A location is a list of servers, then the path components, then opaque data; a server is a name,
// its addresses and opaque data of its own. Both opaque parts have to be stepped over or the next
// length would be read from the middle of them.
int readLocations(XDRReader &reader, QList<Arguments::Location> *locations)
{
    uint32_t locationCount = 0;
    if (int error = readCount(reader, MaximumListCount, &locationCount))
        return error;
    for (uint32_t locationIndex = 0; locationIndex < locationCount; ++locationIndex) {
        Arguments::Location location;
        uint32_t serverCount = 0;
        if (int error = readCount(reader, MaximumListCount, &serverCount))
            return error;
        for (uint32_t serverIndex = 0; serverIndex < serverCount; ++serverIndex) {
            Arguments::Server server;
            if (int error = readString(reader, 0, MaximumPathLength, EINVAL, &server.name))
                return error;
            uint32_t addressCount = 0;
            if (int error = readCount(reader, MaximumListCount, &addressCount))
                return error;
            for (uint32_t addressIndex = 0; addressIndex < addressCount; ++addressIndex) {
                QByteArray address;
                if (int error = readString(reader, 0, MaximumAddressLength, EINVAL, &address))
                    return error;
                server.addresses.append(address);
            }
            if (int error = skipOpaque(reader))
                return error;
            location.servers.append(server);
        }
        uint32_t componentCount = 0;
        if (int error = reader.word(&componentCount))
            return error;
        for (uint32_t componentIndex = 0; componentIndex < componentCount; ++componentIndex) {
            QByteArray component;
            if (int error = readString(reader, 0, MaximumPathLength, EINVAL, &component))
                return error;
            location.components.append(component);
        }
        if (int error = skipOpaque(reader))
            return error;
        // Added once it has been read completely. If a later location fails, the earlier ones stay
        // in the list until decodeMountArguments discards the whole record.
        locations->append(location);
    }
    return 0;
}

// Appends to the list without clearing it and trusts the count, so the callers check the count
// first and pass an empty list.
int readWords(XDRReader &reader, uint32_t count, QList<uint32_t> *words)
{
    for (uint32_t index = 0; index < count; ++index) {
        uint32_t word = 0;
        if (int error = reader.word(&word))
            return error;
        words->append(word);
    }
    return 0;
}

// Reads the header, then the attributes whose bits are set, in the record's fixed order. Moving
// one read changes the meaning of those after it. After an error *arguments is partly filled;
// decodeMountArguments clears it.
int decodeRecord(XDRReader &reader, uint64_t length, Arguments *arguments)
{
    if (int error = reader.word(&arguments->version))
        return error;
    // Older records are accepted, and newer ones are refused because their layout is not known
    // here.
    if (arguments->version > Arguments::CurrentVersion)
        return XDRReader::BadStructure;
    if (int error = reader.word(&arguments->length))
        return error;
    // The record repeats the length that stood before it; the two must agree.
    if (arguments->length != length)
        return XDRReader::BadStructure;
    if (int error = reader.word(&arguments->xdrVersion))
        return error;
    if (arguments->xdrVersion != 0)
        return EINVAL;
    if (int error = readBitmap(reader, &arguments->attributes))
        return error;
    // The attributes may take what the header leaves: at most 76 bytes in a record of 100. For a
    // record of 20 the limit is -4, and even an attributes length of 0 is refused.
    if (int error = reader.word(&arguments->attributesLength))
        return error;
    // In 64 bits: a record shorter than its header must not make the limit wrap to a huge one.
    if (int64_t(arguments->attributesLength) > int64_t(arguments->length) - RecordHeaderLength)
        return EINVAL;

    // An attribute whose bit is clear takes no space in the record. These helpers then report
    // success without moving the reader or touching the field.
    auto word = [&](Arguments::Attribute attribute, uint32_t *value) {
        return arguments->has(attribute) ? reader.word(value) : 0;
    };
    auto time = [&](Arguments::Attribute attribute, Arguments::Time *value) {
        return arguments->has(attribute) ? readTime(reader, value) : 0;
    };
    // A string attribute that is present must hold at least one byte; an empty one is EINVAL.
    auto string = [&](Arguments::Attribute attribute, QByteArray *value) {
        return arguments->has(attribute) ? readString(reader, 1, MaximumPathLength, EINVAL, value) : 0;
    };
    // One attribute bit covers two bitmaps, the mask and then the values.
    if (arguments->has(Arguments::MountFlagsAttribute)) {
        if (int error = readBitmap(reader, &arguments->mountFlagsMask))
            return error;
        if (int error = readBitmap(reader, &arguments->mountFlags))
            return error;
    }
    if (int error = word(Arguments::NFSVersionAttribute, &arguments->nfsVersion))
        return error;
    if (int error = word(Arguments::NFSMinorVersionAttribute, &arguments->nfsMinorVersion))
        return error;
    // Both ends of the range hang on the same bit, so either both words are read or neither.
    if (int error = word(Arguments::NFSVersionRangeAttribute, &arguments->nfsVersionMinimum))
        return error;
    if (int error = word(Arguments::NFSVersionRangeAttribute, &arguments->nfsVersionMaximum))
        return error;
    // The order here is the record's and differs from the report's, where the read-ahead comes
    // before the directory size.
    for (const auto &[attribute, value] : {std::pair{Arguments::ReadSizeAttribute, &arguments->readSize},
                                           std::pair{Arguments::WriteSizeAttribute, &arguments->writeSize},
                                           std::pair{Arguments::ReadDirSizeAttribute, &arguments->readDirSize},
                                           std::pair{Arguments::ReadAheadAttribute, &arguments->readAhead}}) {
        if (int error = word(attribute, value))
            return error;
    }
    for (const auto &[attribute, value] :
         {std::pair{Arguments::AttributeCacheRegularMinimum, &arguments->attributeCacheRegularMinimum},
          std::pair{Arguments::AttributeCacheRegularMaximum, &arguments->attributeCacheRegularMaximum},
          std::pair{Arguments::AttributeCacheDirectoryMinimum, &arguments->attributeCacheDirectoryMinimum},
          std::pair{Arguments::AttributeCacheDirectoryMaximum, &arguments->attributeCacheDirectoryMaximum}}) {
        if (int error = time(attribute, value))
            return error;
    }
    if (int error = word(Arguments::LockModeAttribute, &arguments->lockMode))
        return error;
    if (arguments->has(Arguments::SecurityAttribute)) {
        uint32_t count = 0;
        if (int error = readCount(reader, MaximumFlavors, &count))
            return error;
        if (int error = readWords(reader, count, &arguments->securityFlavors))
            return error;
    }
    if (arguments->has(Arguments::KerberosEncryptionTypesAttribute)) {
        uint32_t count = 0;
        if (int error = readCount(reader, MaximumEncryptionTypes, &count))
            return error;
        // The selected position lies between the count and the types, so it must be read here. It
        // is not compared with the count, which is enough as long as it is only compared with
        // positions and never used as an index.
        if (int error = reader.word(&arguments->selectedEncryptionType))
            return error;
        if (int error = readWords(reader, count, &arguments->encryptionTypes))
            return error;
    }
    if (int error = word(Arguments::MaxGroupListAttribute, &arguments->maxGroupList))
        return error;
    if (arguments->has(Arguments::SocketTypeAttribute)) {
        if (int error = readString(reader, 0, MaximumSocketTypeLength, XDRReader::BadStructure, &arguments->socketType))
            return error;
    }
    if (int error = word(Arguments::NFSPortAttribute, &arguments->nfsPort))
        return error;
    if (int error = word(Arguments::MountPortAttribute, &arguments->mountPort))
        return error;
    if (int error = time(Arguments::RequestTimeoutAttribute, &arguments->requestTimeout))
        return error;
    if (int error = word(Arguments::SoftRetryCountAttribute, &arguments->softRetryCount))
        return error;
    if (int error = time(Arguments::DeadTimeoutAttribute, &arguments->deadTimeout))
        return error;
    // The report does not print the file handle, but its bytes must be consumed to reach the
    // locations.
    if (arguments->has(Arguments::FileHandleAttribute)) {
        if (int error = readString(reader, 0, MaximumFileHandleLength, XDRReader::BadStructure, &arguments->fileHandle))
            return error;
    }
    if (arguments->has(Arguments::FileSystemLocationsAttribute)) {
        if (int error = readLocations(reader, &arguments->locations))
            return error;
    }
    if (int error = word(Arguments::FileSystemMountFlagsAttribute, &arguments->fileSystemMountFlags))
        return error;
    if (int error = string(Arguments::MountedFromAttribute, &arguments->mountedFrom))
        return error;
    if (int error = string(Arguments::KerberosRealmAttribute, &arguments->realm))
        return error;
    if (int error = string(Arguments::KerberosPrincipalAttribute, &arguments->principal))
        return error;
    // The last attribute, so its result is that of the whole record. Bytes left over behind it are
    // no error, since the caller steps on by the record's length.
    return string(Arguments::KerberosServicePrincipalAttribute, &arguments->servicePrincipal);
}

// Both the starting point of a decode and its result after a failure, so callers do not see a
// half-read record.
Arguments emptyArguments()
{
    Arguments arguments;
    arguments.version = 0;
    return arguments;
}

// Puts the file system ID, as two big-endian words, into the first 8 bytes of the block, which
// must already be that large.
void writeRequest(QByteArray *block, const int32_t fileSystemID[2])
{
    qToBigEndian(uint32_t(fileSystemID[0]), block->data());
    qToBigEndian(uint32_t(fileSystemID[1]), block->data() + 4);
}

} // namespace

int NFSMountInfo::decodeMountArguments(XDRReader &reader, uint64_t length, NFSMountArguments *arguments)
{
    *arguments = emptyArguments();
    // Eight bytes are used up by the version and length words alone, which leaves nothing to
    // decode.
    if (length <= 8)
        return XDRReader::BadStructure;
    // The record is read inside its own length, so a record can never read into what follows it,
    // and the reader goes on after it whatever attributes it held.
    XDRReader record = reader.subReader(length);
    int error = decodeRecord(record, length, arguments);
    // The outer reader moves only after a good decode, and by the full length. If that step fails,
    // the record counts as failed too and is cleared.
    if (!error)
        error = reader.skip(length);
    if (error)
        *arguments = emptyArguments();
    return error;
}

QString NFSMountInfo::descriptionOfMountArguments(const NFSMountArguments &arguments, uint32_t version)
{
    return QString::fromUtf8(argumentsText(arguments, version));
}

// A null string means the block ended within its own header or bitmaps. An unknown version, a
// wrong length or a bad record gives a text that says so, and initForMountPath accepts such a text
// as a result.
QString NFSMountInfo::descriptionForMountListEntry(const QRVFileSystemStatistics &entry, QByteArrayView block)
{
    const char *mountPoint = entry.f_mntonname.constData();
    XDRReader reader(block);
    ReportText text;
    uint32_t version = 0;
    if (reader.word(&version))
        return QString();
    if (version != 0) {
        text.printLocalized("%s unknown mount info version %d\n\n", mountPoint, int(version));
        return QString::fromUtf8(text.bytes());
    }
    uint32_t length = 0;
    if (reader.word(&length))
        return QString();
    // The block may be longer than the length it states, but not shorter: 200 stated in a block of
    // 150 bytes is reported as bogus.
    if (length > uint64_t(block.size())) {
        text.printLocalized("%s bogus mount info length: %d > %llu\n\n", mountPoint, int(length),
                            static_cast<unsigned long long>(block.size()));
        return QString::fromUtf8(text.bytes());
    }
    // The bits tell which parts follow, in this order: 0x1 the status flags, 0x2 the original
    // arguments, 0x4 the effective ones, 0x8 the current location.
    uint32_t attributes = 0;
    uint32_t flags = 0;
    if (readBitmap(reader, &attributes))
        return QString();
    if ((attributes & 0x1) && readBitmap(reader, &flags))
        return QString();
    text.printLocalized("%s from %s\n", mountPoint, entry.f_mntfromname.constData());

    NFSMountArguments original = emptyArguments();
    NFSMountArguments current = emptyArguments();
    NFSMountInformation::CurrentLocation location;
    int error = 0;
    // The original record lies before the effective one. After an error the reader's position
    // means nothing any more, so the remaining parts are not read.
    for (const auto &[bit, arguments] : {std::pair{0x2u, &original}, std::pair{0x4u, &current}}) {
        if (error || !(attributes & bit))
            continue;
        uint32_t argumentsLength = 0;
        error = reader.word(&argumentsLength);
        if (!error)
            error = decodeMountArguments(reader, argumentsLength, arguments);
    }
    if (!error && (attributes & 0x8)) {
        for (uint32_t *word : {&location.flags, &location.location, &location.server, &location.address}) {
            // The assignment is intended: it keeps the error for the message below and ends the
            // loop.
            if ((error = reader.word(word)))
                break;
        }
    }
    // Nothing from the decoded records is printed in this case, not even from one that was read
    // well. The "from" line above is already in the text and stays.
    if (error) {
        text.printLocalized("%s error parsing mount info (%d)", mountPoint, error);
        text.append("\n");
        return QString::fromUtf8(text.bytes());
    }

    if (attributes & 0x2) {
        text.printLocalized("**** Original mount options:\n");
        text.append(argumentsText(original, original.version));
    }
    if (attributes & 0x4) {
        text.printLocalized("**** Effective mount options:\n");
        // Without original arguments there is no other version to go by than the record's own.
        text.append(argumentsText(current, (attributes & 0x2) ? original.version : current.version));
        const QList<NFSMountArguments::Location> &locations = current.locations;
        // The current location is a set of positions in the lists of the effective arguments, so
        // it means nothing without them.
        if ((attributes & 0x8) && !locations.isEmpty()) {
            const NFSMountArguments::Location &first = locations[0];
            // With a single location, server and address there is no choice to report, and the
            // line is left out.
            const bool several = locations.size() > 1 || first.servers.size() > 1
                || (!first.servers.isEmpty() && first.servers[0].addresses.size() > 1);
            if (several) {
                text.printLocalized("\tCurrent location: 0x%x %d %d %d: ", location.flags, int(location.location),
                                    int(location.server), int(location.address));
                // Each position is checked before it is used to reach the next list, so the order
                // of the tests matters. Server 1 in a location with one server prints "<invalid>".
                if (location.location < uint64_t(locations.size())
                    && location.server < uint64_t(locations[location.location].servers.size())
                    && location.address < uint64_t(locations[location.location].servers[location.server].addresses.size())) {
                    const NFSMountArguments::Server &server = locations[location.location].servers[location.server];
                    text.append("\n\t");
                    appendPath(text, locations[location.location]);
                    text.print(" @ %s (%s)\n", server.name.constData(), server.addresses[location.address].constData());
                } else {
                    text.printLocalized("<invalid>\n");
                }
            }
        }
    }
    // Read first but printed last. The number shows all bits; words are added only for the three
    // tested here.
    if (attributes & 0x1) {
        text.printLocalized("\tStatus flags: 0x%x", flags);
        if (flags & NFSMountInformation::Dead)
            text.append(",dead");
        if (flags & NFSMountInformation::NotResponding)
            text.append(",not responding");
        if (flags & NFSMountInformation::Recovery)
            text.append(",recovery");
        text.append("\n");
    }
    text.append("\n");
    return QString::fromUtf8(text.bytes());
}

// Returns 0 with the block cut to the kernel's data, or an error, after which the contents must
// not be used. A caller may pass its own buffer; one too small for the request is replaced.
int NFSMountInfo::fetchNFSMountInfo(const int32_t fileSystemID[2], QByteArray *block)
{
    if (block->size() < 8 && !KernelNFSSource::allocateBuffer(block, InitialBlockSize))
        return ENOMEM;
    KernelNFSSource &source = KernelNFSSource::shared();
    int typeNumber = 0;
    if (source.fileSystemTypeNumber(&typeNumber) != 0) {
        Log::defaultLog().error(QStringLiteral("getvfsbyname() has no support for NFS in this operating system!"));
        return ENOTSUP;
    }
    // The block carries the request in and the answer out, so the ID has to be written before each
    // query.
    writeRequest(block, fileSystemID);
    // Going in, the length is the room in the block; coming back, it is the size of the data. A
    // larger value than the room means that the answer did not fit.
    std::size_t length = std::size_t(block->size());
    int error = source.query(typeNumber, KernelNFSSource::MountInformationSelector, block->data(), &length);
    if (!error && length > std::size_t(block->size())) {
        // The cap is tested first, so the reported length cannot lead to an unlimited allocation.
        // There is just one retry.
        if (length > KernelNFSSource::LargestBuffer || !KernelNFSSource::allocateBuffer(block, length))
            return ENOMEM;
        writeRequest(block, fileSystemID);
        length = std::size_t(block->size());
        error = source.query(typeNumber, KernelNFSSource::MountInformationSelector, block->data(), &length);
        // A block that grew again between the two calls is not read in part.
        if (!error && length > std::size_t(block->size()))
            error = ENOMEM;
    }
    if (error) {
        Log::defaultLog().error(QStringLiteral("Mount info sysctl failed for NFS."));
        return error;
    }
    // Only what the kernel returned is the mount information; the rest of the block never is.
    block->truncate(qsizetype(length));
    // The size is tested first because fewer than 4 bytes hold no version word to read.
    if (block->size() < 4 || qFromBigEndian<uint32_t>(block->constData()) != 0) {
        Log::defaultLog().error(QStringLiteral("Mount info version mismatch for NFS."));
        return XDRReader::BadStructure;
    }
    return 0;
}

// No value means an empty path or no mount list. If no entry matches or none can be read, the
// result is still an object, with its description never set.
std::optional<NFSMountInfo> NFSMountInfo::initForMountPath(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    QByteArray mountPoint = QFile::encodeName(path);
    // Mount points are compared byte by byte, so "/Volumes/a//" must become "/Volumes/a". The size
    // test keeps "/" itself.
    while (mountPoint.size() > 1 && mountPoint.endsWith('/'))
        mountPoint.chop(1);
    const QList<QRVActiveFileSystem> fileSystems = QRVActiveFileSystem::mountedFileSystemsEnforcingUpdate(false);
    if (fileSystems.isEmpty()) {
        Log::defaultLog().error(QStringLiteral("Could not get mount info."));
        return std::nullopt;
    }
    NFSMountInfo info;
    for (const QRVActiveFileSystem &fileSystem : fileSystems) {
        const QRVFileSystemStatistics &stats = fileSystem.stats();
        // Several entries can share a mount point, for example an autofs entry with the real mount
        // on top of it; the autofs one has no NFS information to show.
        if (stats.f_mntonname != mountPoint || stats.f_fstypename == "autofs")
            continue;
        QByteArray block;
        if (fetchNFSMountInfo(stats.f_fsid, &block) != 0) {
            Log::defaultLog().error(QStringLiteral("Could not decode mount info for '%1'.").arg(QString::fromUtf8(stats.f_mntonname)));
            // One failure does not end the search, as a later entry may have the same mount point.
            // The first entry that yields a text wins.
            continue;
        }
        const QString text = descriptionForMountListEntry(stats, block);
        if (!text.isNull()) {
            info.m_localizedDescription = text;
            break;
        }
    }
    return info;
}
