/*
 * Translates the options of an NFS mount request into mount flags and argument records. A flag
 * left false, or a size, count or time left at zero, gets no attribute mark, so the marks tell
 * what was given from what was left open. The original arguments hold the given settings and the
 * share's identity. The current arguments start from the same values, then gain defaults for
 * several attributes that are still unmarked, and a file handle. No state is kept between calls,
 * so equal requests and specifiers give equal records.
 */
#include "MountArgumentsBuilder.h"

#include "foundation/QRVActiveFileSystem.h"
#include "model/NFSMountRequest.h"

#include <QCryptographicHash>
#include <QStringList>

namespace {

using Arguments = NFSMountArguments;

// The security flavours by the names the option words use.
uint32_t flavorNumber(const QString &name)
{
    if (name == QLatin1String("krb5"))
        return 390003;
    if (name == QLatin1String("krb5i"))
        return 390004;
    if (name == QLatin1String("krb5p"))
        return 390005;
    if (name == QLatin1String("none"))
        return 0;
    // Any word not matched above ends here too, so the result is always a usable number and the
    // caller needs no error path.
    return 1; // sys
}

Arguments::Time seconds(quint64 value)
{
    // A larger value is held at 4294967295, because a plain cast would wrap: 4294967296 would turn
    // into 0. The second member is the part below one second, in nanoseconds.
    return {uint32_t(qMin<quint64>(value, UINT32_MAX)), 0};
}

// The server's name and the share path's components, as the kernel keeps the location.
Arguments::Location locationOf(const QString &specifier)
{
    // The specifier must contain a colon, and the first one divides it: "server:/export/home"
    // gives the server "server" and the components "export" and "home".
    const qsizetype colon = specifier.indexOf(QLatin1Char(':'));
    Arguments::Location location;
    location.servers.append({specifier.left(colon).toUtf8(), {}});
    // Skipping empty parts drops the leading slash and doubled slashes, so "server:/" gives a
    // location with no components at all.
    for (const QString &component : specifier.mid(colon + 1).split(QLatin1Char('/'), Qt::SkipEmptyParts))
        location.components.append(component.toUtf8());
    return location;
}

// A false value is not recorded as an explicit "off": the flag simply stays as it was. This
// function never clears a flag.
void setFlagIfGiven(Arguments &arguments, Arguments::MountFlag flag, bool value)
{
    if (value)
        arguments.setFlag(flag, true);
}

// The settings that the command line gave, each with its attribute; open settings stay unset.
void addGivenSettings(const NFSMountRequest &request, Arguments &arguments)
{
    setFlagIfGiven(arguments, Arguments::SoftFlag, request.isSoftMount());
    setFlagIfGiven(arguments, Arguments::IntrFlag, request.isInterruptible());
    setFlagIfGiven(arguments, Arguments::ResvPortFlag, request.usesReservedPort());
    setFlagIfGiven(arguments, Arguments::NoConnectFlag, request.avoidsUDPConnects());
    setFlagIfGiven(arguments, Arguments::DumbTimerFlag, request.enforcesDumbTimer());
    setFlagIfGiven(arguments, Arguments::RDirPlusFlag, request.usesRDirPlus());
    setFlagIfGiven(arguments, Arguments::NoNegativeNameCacheFlag, request.blocksNegativeNameCache());
    setFlagIfGiven(arguments, Arguments::MuteJukeboxFlag, request.hidesUnresponsiveness());
    setFlagIfGiven(arguments, Arguments::NoCallbackFlag, request.blocksV4Callbacks());
    setFlagIfGiven(arguments, Arguments::NamedAttributesFlag, request.enforcesNamedAttributes());
    setFlagIfGiven(arguments, Arguments::ACLOnlyFlag, request.blocksPOSIXModes());
    setFlagIfGiven(arguments, Arguments::NFCFlag, request.usesNFCEncoding());
    setFlagIfGiven(arguments, Arguments::NoQuotaFlag, request.blocksQuotas());
    setFlagIfGiven(arguments, Arguments::MountUDPFlag, request.enforcesUDPForMount());

    // The version arrives as text and is stored as a number. Without one the attribute stays
    // unset, which lets currentArguments fill in 3.
    if (const auto version = request.protocolModeAsVersionSpecifier()) {
        arguments.set(Arguments::NFSVersionAttribute);
        arguments.nfsVersion = version->toUInt();
    }
    // Zero means that the option was not given, so neither the mark nor the field is touched. A
    // read size of 0 is therefore absent from the original arguments and becomes 32768 in the
    // current ones. Values beyond 32 bits are held at the maximum.
    const auto number = [&](Arguments::Attribute attribute, quint64 value, uint32_t *field) {
        if (value != 0) {
            arguments.set(attribute);
            *field = uint32_t(qMin<quint64>(value, UINT32_MAX));
        }
    };
    number(Arguments::ReadSizeAttribute, request.readSize(), &arguments.readSize);
    number(Arguments::WriteSizeAttribute, request.writeSize(), &arguments.writeSize);
    number(Arguments::ReadDirSizeAttribute, request.dirReadSize(), &arguments.readDirSize);
    number(Arguments::ReadAheadAttribute, request.readAheadCount(), &arguments.readAhead);
    number(Arguments::MaxGroupListAttribute, request.maxNumberOfGroups(), &arguments.maxGroupList);
    number(Arguments::NFSPortAttribute, request.mainNFSPortNumber(), &arguments.nfsPort);
    number(Arguments::MountPortAttribute, request.mountPortNumber(), &arguments.mountPort);
    number(Arguments::SoftRetryCountAttribute, request.maxSoftRetransmits(), &arguments.softRetryCount);
    if (request.initialTimeout() != 0) {
        // The option counts tenths of a second.
        arguments.set(Arguments::RequestTimeoutAttribute);
        // The remainder becomes nanoseconds: an option value of 15 gives 15 / 10 = 1 second and 5
        // * 100000000 = 500000000 nanoseconds.
        arguments.requestTimeout = {uint32_t(request.initialTimeout() / 10),
                                    uint32_t(request.initialTimeout() % 10) * 100000000u};
    }
    if (request.deadTimeout() != 0) {
        arguments.set(Arguments::DeadTimeoutAttribute);
        // This option counts whole seconds, unlike the request timeout above, so it needs no
        // splitting.
        arguments.deadTimeout = seconds(request.deadTimeout());
    }
    if (request.blocksLocking() || request.usesLocalLocks()) {
        arguments.set(Arguments::LockModeAttribute);
        // Blocked locking wins when both options are given. Mode 0, the remaining case, is never
        // written here; currentArguments supplies it when neither option is set.
        arguments.lockMode = request.blocksLocking() ? 1 : 2;
    }
    if (const auto mechanism = request.securityMechanism(); mechanism && !mechanism->isEmpty()) {
        arguments.set(Arguments::SecurityAttribute);
        // The order of the list is kept, and each word becomes one number: "krb5p:krb5i:sys" gives
        // 390005, 390004, 1.
        for (const QString &name : mechanism->split(QLatin1Char(':'), Qt::SkipEmptyParts))
            arguments.securityFlavors.append(flavorNumber(name));
    }
    if (request.transportMode() != 0) {
        arguments.set(Arguments::SocketTypeAttribute);
        // Zero leaves the transport open, 2 selects UDP, and every other value is recorded as TCP.
        arguments.socketType = request.transportMode() == 2 ? "udp" : "tcp";
    }
    const auto text = [&](Arguments::Attribute attribute, const QString &value, QByteArray *field) {
        if (!value.isEmpty()) {
            arguments.set(attribute);
            *field = value.toUtf8();
        }
    };
    text(Arguments::KerberosRealmAttribute, request.kerberosRealm(), &arguments.realm);
    text(Arguments::KerberosPrincipalAttribute, request.kerberosPrincipal(), &arguments.principal);
    text(Arguments::KerberosServicePrincipalAttribute, request.kerberosNFSPrincipal(), &arguments.servicePrincipal);
    // The numbers are the Kerberos encryption type numbers. Allowing both AES types gives the list
    // 17, 18. With none allowed the attribute stays unset, so the record never claims an empty
    // list as a choice.
    for (const auto &[allowed, type] : {std::pair{request.isAllowingETypeDES3(), 16u},
                                        std::pair{request.isAllowingETypeAES128(), 17u},
                                        std::pair{request.isAllowingETypeAES256(), 18u}}) {
        if (allowed) {
            arguments.set(Arguments::KerberosEncryptionTypesAttribute);
            arguments.encryptionTypes.append(type);
        }
    }
    // As with the other numbers, zero leaves the attribute unset; the only difference is that the
    // value is stored as a time in whole seconds.
    const auto cacheTime = [&](Arguments::Attribute attribute, quint64 value, Arguments::Time *field) {
        if (value != 0) {
            arguments.set(attribute);
            *field = seconds(value);
        }
    };
    cacheTime(Arguments::AttributeCacheRegularMinimum, request.minFileAttribCacheTime(),
              &arguments.attributeCacheRegularMinimum);
    cacheTime(Arguments::AttributeCacheRegularMaximum, request.maxFileAttribCacheTime(),
              &arguments.attributeCacheRegularMaximum);
    cacheTime(Arguments::AttributeCacheDirectoryMinimum, request.minDirAttribCacheTime(),
              &arguments.attributeCacheDirectoryMinimum);
    cacheTime(Arguments::AttributeCacheDirectoryMaximum, request.maxDirAttribCacheTime(),
              &arguments.attributeCacheDirectoryMaximum);
}

// These attributes describe the mount itself rather than a choice, so they are set without any
// condition and appear in both the original and the current arguments.
void addIdentity(const NFSMountRequest &request, const QString &specifier, Arguments &arguments)
{
    arguments.set(Arguments::MountedFromAttribute);
    arguments.mountedFrom = specifier.toUtf8();
    arguments.set(Arguments::FileSystemLocationsAttribute);
    arguments.locations.append(locationOf(specifier));
    arguments.set(Arguments::FileSystemMountFlagsAttribute);
    // The field has 32 bits, so only flags in the low half of the 64-bit value reach the record.
    arguments.fileSystemMountFlags = uint32_t(MountArgumentsBuilder::mountFlags(request));
}

} // namespace

quint64 MountArgumentsBuilder::mountFlags(const NFSMountRequest &request)
{
    quint64 flags = 0;
    // Each option can only add its bit, so the order of the calls below does not matter and a
    // request with none of these options gives 0.
    const auto add = [&flags](bool set, quint64 flag) {
        if (set)
            flags |= flag;
    };
    add(request.isReadOnly(), QRVActiveFileSystem::ReadOnly);
    add(request.usesSynchronousIO(), QRVActiveFileSystem::Synchronous);
    add(request.blocksExecution(), QRVActiveFileSystem::NoExec);
    add(request.blocksSIDFlags(), QRVActiveFileSystem::NoSUID);
    add(request.ignoresDeviceFiles(), QRVActiveFileSystem::NoDev);
    add(request.createsUnion(), QRVActiveFileSystem::Union);
    add(request.ignoresOwnership(), QRVActiveFileSystem::NoOwners);
    add(request.hidesInFileBrowsers(), QRVActiveFileSystem::NoBrowse);
    add(request.ignoresAccessTime(), QRVActiveFileSystem::NoAccessTime);
    return flags;
}

NFSMountArguments MountArgumentsBuilder::originalArguments(const NFSMountRequest &request, const QString &specifier)
{
    Arguments arguments;
    addGivenSettings(request, arguments);
    addIdentity(request, specifier, arguments);
    return arguments;
}

NFSMountArguments MountArgumentsBuilder::currentArguments(const NFSMountRequest &request, const QString &specifier)
{
    // Starting from the given settings is what lets them win over the defaults below.
    Arguments arguments = originalArguments(request, specifier);
    const auto fill = [&](Arguments::Attribute attribute, uint32_t value, uint32_t *field) {
        // The test looks at the mark and not at the value. With a read size of 65536 and no write
        // size given, 65536 stays and the write size becomes 32768.
        if (!arguments.has(attribute)) {
            arguments.set(attribute);
            *field = value;
        }
    };
    fill(Arguments::NFSVersionAttribute, 3, &arguments.nfsVersion);
    fill(Arguments::ReadSizeAttribute, 32768, &arguments.readSize);
    fill(Arguments::WriteSizeAttribute, 32768, &arguments.writeSize);
    fill(Arguments::ReadDirSizeAttribute, 32768, &arguments.readDirSize);
    fill(Arguments::ReadAheadAttribute, 16, &arguments.readAhead);
    fill(Arguments::LockModeAttribute, 0, &arguments.lockMode);
    fill(Arguments::MaxGroupListAttribute, 16, &arguments.maxGroupList);
    fill(Arguments::NFSPortAttribute, 2049, &arguments.nfsPort);
    // Zero is a real value here: the attribute is marked as set, whereas the original arguments
    // leave a zero count unmarked.
    fill(Arguments::SoftRetryCountAttribute, 0, &arguments.softRetryCount);
    if (!arguments.has(Arguments::SocketTypeAttribute)) {
        arguments.set(Arguments::SocketTypeAttribute);
        arguments.socketType = "tcp";
    }
    if (!arguments.has(Arguments::SecurityAttribute)) {
        arguments.set(Arguments::SecurityAttribute);
        // This is the same number that flavorNumber returns for "sys".
        arguments.securityFlavors = {1};
    }
    if (!arguments.has(Arguments::RequestTimeoutAttribute)) {
        arguments.set(Arguments::RequestTimeoutAttribute);
        arguments.requestTimeout = seconds(1);
    }
    // The pointers lead into the local arguments object, so the table is only good until this
    // function returns.
    const std::pair<Arguments::Attribute, Arguments::Time *> cacheTimes[] = {
        {Arguments::AttributeCacheRegularMinimum, &arguments.attributeCacheRegularMinimum},
        {Arguments::AttributeCacheRegularMaximum, &arguments.attributeCacheRegularMaximum},
        {Arguments::AttributeCacheDirectoryMinimum, &arguments.attributeCacheDirectoryMinimum},
        {Arguments::AttributeCacheDirectoryMaximum, &arguments.attributeCacheDirectoryMaximum},
    };
    // The defaults, in seconds, are matched to the table above by position: 5 and 60 for regular
    // files, then 5 and 60 for directories. A change to one array needs the same change in the
    // other.
    const uint32_t defaults[] = {5, 60, 5, 60};
    for (size_t index = 0; index < std::size(cacheTimes); ++index) {
        if (!arguments.has(cacheTimes[index].first)) {
            arguments.set(cacheTimes[index].first);
            *cacheTimes[index].second = seconds(defaults[index]);
        }
    }
    // The server hands out a handle of its own for the share; any stable value stands in for it.
    arguments.set(Arguments::FileHandleAttribute);
    // Hashing the specifier gives the same 32 bytes for the same share each time, without storing
    // anything. Only the current arguments carry a handle.
    arguments.fileHandle = QCryptographicHash::hash(specifier.toUtf8(), QCryptographicHash::Sha256);
    return arguments;
}

NFSMountInformation MountArgumentsBuilder::mountInformation(const NFSMountRequest &request, const QString &specifier)
{
    NFSMountInformation information;
    information.statusFlags = 0;
    information.originalArguments = originalArguments(request, specifier);
    // Both records come from the same request and specifier, so they differ only by the defaults
    // and the file handle that currentArguments adds.
    information.currentArguments = currentArguments(request, specifier);
    information.currentLocation = NFSMountInformation::CurrentLocation{};
    return information;
}
