#pragma once

#include "platform/KernelNFSSource.h"

#include <QByteArray>
#include <QList>

#include <cstdint>

// The kernel's export and user statistics buffers: packed records in host byte order, in the two
// generations of KernelNFSSource::RecordLayout. The offsets are the kernel's; readers take every
// field by its offset, never by laying a structure over the bytes, since the records are packed
// and the data may end anywhere. The writers build what a kernel hands out, for the simulated
// kernel and for tests.
class NFSStatisticsRecords
{
public:
    static constexpr uint32_t RecordVersion = 1;
    static constexpr int PathFieldSize = 1025; // NUL-terminated text

    // Export buffer: u32 version at 0, then the record count (u32 at 4 before 10.16, u64 at 4 from
    // 10.16 on), then the records.
    static constexpr int ExportRecordSize = 1049;
    static constexpr int ExportPathOffset = 0;
    static constexpr int ExportOperationsOffset = 1025;
    static constexpr int ExportReadBytesOffset = 1033;
    static constexpr int ExportWrittenBytesOffset = 1041;
    static constexpr int exportHeaderSize(KernelNFSSource::RecordLayout layout)
    {
        return layout == KernelNFSSource::RecordLayout::OS11 ? 12 : 8;
    }

    // User buffer: u32 version at 0, u32 count at 4 (counting path and user records), records from 8.
    static constexpr int UserHeaderSize = 8;
    static constexpr uint8_t UserRecordType = 0;
    static constexpr uint8_t PathRecordType = 1;
    static constexpr int PathRecordSize = 1026; // type byte, then the path field
    static constexpr int UserIDOffset = 1;
    static constexpr int SocketAddressOffset = 5;
    static constexpr int SocketAddressSize = 128; // sockaddr_storage: length byte, family byte ...
    static constexpr int UserOperationsOffset = 133;
    static constexpr int UserReadBytesOffset = 141;
    static constexpr int UserWrittenBytesOffset = 149;
    static constexpr int UserStartTimeOffset = 157;
    static constexpr int userLastUseTimeOffset(KernelNFSSource::RecordLayout layout)
    {
        return layout == KernelNFSSource::RecordLayout::OS11 ? 165 : 161;
    }
    static constexpr int userRecordSize(KernelNFSSource::RecordLayout layout)
    {
        return layout == KernelNFSSource::RecordLayout::OS11 ? 173 : 165;
    }
    // Address families as the kernel numbers them, with the address's place in the socket address.
    static constexpr uint8_t IPv4Family = 2;
    static constexpr int IPv4AddressOffset = 4;
    static constexpr uint8_t IPv6Family = 30;
    static constexpr int IPv6AddressOffset = 8;

    struct ExportRecord
    {
        QByteArray path;
        uint64_t operations = 0;
        uint64_t readBytes = 0;
        uint64_t writtenBytes = 0;
    };

    struct UserRecord
    {
        uint32_t userID = 0;
        uint8_t family = 0;  // IPv4Family, IPv6Family, or another family without an address
        QByteArray address;  // 4 or 16 bytes in network order
        uint64_t operations = 0;
        uint64_t readBytes = 0;
        uint64_t writtenBytes = 0;
        int64_t startTime = 0;   // seconds since 1970; 32 bits wide before 10.16
        int64_t lastUseTime = 0;
    };

    struct ExportUsers
    {
        QByteArray path;
        QList<UserRecord> users;
    };

    static QByteArray exportBuffer(KernelNFSSource::RecordLayout layout, const QList<ExportRecord> &exports);
    // One path record per export, each followed by its users, in list order.
    static QByteArray userBuffer(KernelNFSSource::RecordLayout layout, const QList<ExportUsers> &exports);

    // The pieces, for buffers that the two above cannot make.
    static void appendExportRecord(QByteArray *buffer, const ExportRecord &record);
    static void appendPathRecord(QByteArray *buffer, const QByteArray &path);
    static void appendUserRecord(QByteArray *buffer, KernelNFSSource::RecordLayout layout, const UserRecord &record);
    static void appendPathField(QByteArray *buffer, const QByteArray &path);
    template<typename T>
    static void appendValue(QByteArray *buffer, T value)
    {
        buffer->append(reinterpret_cast<const char *>(&value), sizeof value);
    }
};
