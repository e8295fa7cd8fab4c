/*
 * Turns a set of mount options into one binary XDR record for the kernel. The attribute bits
 * decide what is written: encoded() asks has() before each field, so a value whose bit is not set
 * stays out of the record. The values go into a body first, which is then wrapped in a header
 * holding the attribute bits and the lengths. Nothing in the body names its fields, so a reader
 * can only tell them apart by those bits and the fixed order.
 */
#include "platform/NFSMountArguments.h"

#include "platform/XDRWriter.h"

namespace {

void writeTime(XDRWriter &writer, const NFSMountArguments::Time &value)
{
    writer.word(value.seconds);
    writer.word(value.nanoseconds);
}

void writeWords(XDRWriter &writer, const QList<uint32_t> &values)
{
    writer.word(uint32_t(values.size()));
    for (uint32_t value : values)
        writer.word(value);
}

// Each list is preceded by its count, at every level: locations, then a location's servers, then a
// server's addresses. An empty list is therefore a single 0 word.
void writeLocations(XDRWriter &writer, const QList<NFSMountArguments::Location> &locations)
{
    writer.word(uint32_t(locations.size()));
    for (const NFSMountArguments::Location &location : locations) {
        writer.word(uint32_t(location.servers.size()));
        for (const NFSMountArguments::Server &server : location.servers) {
            writer.string(server.name);
            writer.word(uint32_t(server.addresses.size()));
            for (const QByteArray &address : server.addresses)
                writer.string(address);
            writer.word(0); // no server information
        }
        writer.word(uint32_t(location.components.size()));
        for (const QByteArray &component : location.components)
            writer.string(component);
        writer.word(0); // no location information
    }
}

} // namespace

void NFSMountArguments::setFlag(MountFlag flag, bool value)
{
    set(MountFlagsAttribute);
    // The mask records that the flag was given a value, the other word which value. Clearing flag
    // 3 leaves mask bit 0x8 set and value bit 0x8 clear, which differs from never mentioning it.
    // The flag must be below 32, the width of the shift.
    mountFlagsMask |= 1u << flag;
    if (value)
        mountFlags |= 1u << flag;
    else
        mountFlags &= ~(1u << flag);
}

QByteArray NFSMountArguments::encoded() const
{
    // Attributes in the kernel's order, which is not the order of their bits.
    XDRWriter body;
    if (has(MountFlagsAttribute)) {
        // Mask and values are each an array of one word, so each has its own count in front.
        body.word(1);
        body.word(mountFlagsMask);
        body.word(1);
        body.word(mountFlags);
    }
    if (has(NFSVersionAttribute))
        body.word(nfsVersion);
    if (has(NFSMinorVersionAttribute))
        body.word(nfsMinorVersion);
    if (has(NFSVersionRangeAttribute)) {
        body.word(nfsVersionMinimum);
        body.word(nfsVersionMaximum);
    }
    if (has(ReadSizeAttribute))
        body.word(readSize);
    if (has(WriteSizeAttribute))
        body.word(writeSize);
    if (has(ReadDirSizeAttribute))
        body.word(readDirSize);
    if (has(ReadAheadAttribute))
        body.word(readAhead);
    if (has(AttributeCacheRegularMinimum))
        writeTime(body, attributeCacheRegularMinimum);
    if (has(AttributeCacheRegularMaximum))
        writeTime(body, attributeCacheRegularMaximum);
    if (has(AttributeCacheDirectoryMinimum))
        writeTime(body, attributeCacheDirectoryMinimum);
    if (has(AttributeCacheDirectoryMaximum))
        writeTime(body, attributeCacheDirectoryMaximum);
    if (has(LockModeAttribute))
        body.word(lockMode);
    if (has(SecurityAttribute))
        writeWords(body, securityFlavors);
    if (has(KerberosEncryptionTypesAttribute)) {
        // The selected entry sits between the count and the types, so writeWords does not fit
        // here. Two types with selection 1 give 2, 1, then both types.
        body.word(uint32_t(encryptionTypes.size()));
        body.word(selectedEncryptionType);
        for (uint32_t type : encryptionTypes)
            body.word(type);
    }
    if (has(MaxGroupListAttribute))
        body.word(maxGroupList);
    if (has(SocketTypeAttribute))
        body.string(socketType);
    if (has(NFSPortAttribute))
        body.word(nfsPort);
    if (has(MountPortAttribute))
        body.word(mountPort);
    if (has(RequestTimeoutAttribute))
        writeTime(body, requestTimeout);
    if (has(SoftRetryCountAttribute))
        body.word(softRetryCount);
    if (has(DeadTimeoutAttribute))
        writeTime(body, deadTimeout);
    if (has(FileHandleAttribute))
        body.string(fileHandle);
    if (has(FileSystemLocationsAttribute))
        writeLocations(body, locations);
    if (has(FileSystemMountFlagsAttribute))
        body.word(fileSystemMountFlags);
    if (has(MountedFromAttribute))
        body.string(mountedFrom);
    if (has(KerberosRealmAttribute))
        body.string(realm);
    if (has(KerberosPrincipalAttribute))
        body.string(principal);
    if (has(KerberosServicePrincipalAttribute))
        body.string(servicePrincipal);

    XDRWriter record;
    record.word(version);
    record.word(0); // the record's length, known at the end
    record.word(xdrVersion);
    record.word(1);
    record.word(attributes);
    record.word(uint32_t(body.size()));
    record.bytes(body.data());
    // Byte offset 4 is the second word, written as 0 above. The length covers the whole record:
    // six header words and an 8-byte body give 24 + 8 = 32.
    record.setWord(4, uint32_t(record.size()));
    return record.data();
}
