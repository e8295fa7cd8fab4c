#pragma once

#include <QByteArray>
#include <QList>

#include <cstdint>

// One mount-argument record of the kernel's NFS mount information, one field per attribute. The
// kernel hands these out XDR-encoded; encoded() writes that form (the stand-in mount program keeps
// it in the simulated kernel state), and the active-mount report decodes it.
struct NFSMountArguments
{
    // Attribute bits of bitmap word 0.
    enum Attribute : uint32_t {
        MountFlagsAttribute = 0,
        NFSVersionAttribute = 1,
        NFSMinorVersionAttribute = 2,
        ReadSizeAttribute = 3,
        WriteSizeAttribute = 4,
        ReadDirSizeAttribute = 5,
        ReadAheadAttribute = 6,
        AttributeCacheRegularMinimum = 7,
        AttributeCacheRegularMaximum = 8,
        AttributeCacheDirectoryMinimum = 9,
        AttributeCacheDirectoryMaximum = 10,
        LockModeAttribute = 11,
        SecurityAttribute = 12,
        MaxGroupListAttribute = 13,
        SocketTypeAttribute = 14,
        NFSPortAttribute = 15,
        MountPortAttribute = 16,
        RequestTimeoutAttribute = 17,
        SoftRetryCountAttribute = 18,
        DeadTimeoutAttribute = 19,
        FileHandleAttribute = 20,
        FileSystemLocationsAttribute = 21,
        FileSystemMountFlagsAttribute = 22,
        MountedFromAttribute = 23,
        KerberosRealmAttribute = 24,
        KerberosPrincipalAttribute = 25,
        KerberosServicePrincipalAttribute = 26,
        NFSVersionRangeAttribute = 27,
        KerberosEncryptionTypesAttribute = 28,
    };

    // Mount flag bits (the mask says which were specified, the values what they are).
    enum MountFlag : uint32_t {
        SoftFlag = 0,
        IntrFlag = 1,
        ResvPortFlag = 2,
        NoConnectFlag = 3,
        DumbTimerFlag = 4,
        CallUnmountFlag = 5,
        RDirPlusFlag = 6,
        NoNegativeNameCacheFlag = 7,
        MuteJukeboxFlag = 8,
        EphemeralFlag = 9,
        NoCallbackFlag = 10,
        NamedAttributesFlag = 11,
        NoACLFlag = 12,
        ACLOnlyFlag = 13,
        NFCFlag = 14,
        NoQuotaFlag = 15,
        MountUDPFlag = 16,
    };

    // The platform's highest version of the record, the first in XDR form.
    static constexpr uint32_t CurrentVersion = 88;

    struct Time
    {
        uint32_t seconds = 0;
        uint32_t nanoseconds = 0;
    };

    struct Server
    {
        QByteArray name;
        QList<QByteArray> addresses;
    };

    struct Location
    {
        QList<Server> servers;
        QList<QByteArray> components;
    };

    uint32_t version = CurrentVersion;
    uint32_t length = 0;
    uint32_t xdrVersion = 0;
    uint32_t attributes = 0; // bitmap word 0
    uint32_t attributesLength = 0;

    uint32_t mountFlagsMask = 0;
    uint32_t mountFlags = 0;
    uint32_t nfsVersion = 0;
    uint32_t nfsMinorVersion = 0;
    uint32_t nfsVersionMinimum = 0; // major in the upper 16 bits, minor in the lower 16
    uint32_t nfsVersionMaximum = 0;
    uint32_t readSize = 0;
    uint32_t writeSize = 0;
    uint32_t readDirSize = 0;
    uint32_t readAhead = 0;
    Time attributeCacheRegularMinimum;
    Time attributeCacheRegularMaximum;
    Time attributeCacheDirectoryMinimum;
    Time attributeCacheDirectoryMaximum;
    uint32_t lockMode = 0; // 0 locks, 1 no locks, 2 local locks
    QList<uint32_t> securityFlavors;
    uint32_t selectedEncryptionType = 0; // index into encryptionTypes
    QList<uint32_t> encryptionTypes;
    uint32_t maxGroupList = 0;
    QByteArray socketType;
    uint32_t nfsPort = 0;
    uint32_t mountPort = 0;
    Time requestTimeout;
    uint32_t softRetryCount = 0;
    Time deadTimeout;
    QByteArray fileHandle;
    QList<Location> locations;
    uint32_t fileSystemMountFlags = 0;
    QByteArray mountedFrom;
    QByteArray realm;
    QByteArray principal;
    QByteArray servicePrincipal;

    bool has(Attribute attribute) const { return attributes & (1u << attribute); }
    void set(Attribute attribute) { attributes |= 1u << attribute; }
    bool hasFlag(MountFlag flag) const { return mountFlagsMask & (1u << flag); }
    bool flag(MountFlag flag) const { return mountFlags & (1u << flag); }
    // Marks the flag as specified, with its value (and the record as having mount flags).
    void setFlag(MountFlag flag, bool value);

    // The XDR record of the attributes that are set, with version, length and attributes length
    // as the kernel writes them. The version and the counts are written as they stand, so tests
    // can make records that a reader must refuse.
    QByteArray encoded() const;
};
