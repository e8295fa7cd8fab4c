/*
 * Builds the export and user statistics buffers by appending packed fields one after another, so
 * the order of the append calls alone produces the offsets the header declares. The two buffer
 * functions write a version and a record count, then pass their entries to the record writers. The
 * layout decides the width of the export count and of the times in a user record.
 */
#include "platform/NFSStatisticsRecords.h"

QByteArray NFSStatisticsRecords::exportBuffer(KernelNFSSource::RecordLayout layout, const QList<ExportRecord> &exports)
{
    QByteArray buffer;
    appendValue<uint32_t>(&buffer, RecordVersion);
    if (layout == KernelNFSSource::RecordLayout::OS11)
        appendValue<uint64_t>(&buffer, uint64_t(exports.size()));
    else
        appendValue<uint32_t>(&buffer, uint32_t(exports.size()));
    for (const ExportRecord &record : exports)
        appendExportRecord(&buffer, record);
    return buffer;
}

QByteArray NFSStatisticsRecords::userBuffer(KernelNFSSource::RecordLayout layout, const QList<ExportUsers> &exports)
{
    QByteArray buffer;
    uint32_t count = 0;
    // The path record counts too: an export with 3 users adds 4, one without users adds 1.
    for (const ExportUsers &entry : exports)
        count += 1 + uint32_t(entry.users.size());
    appendValue<uint32_t>(&buffer, RecordVersion);
    appendValue<uint32_t>(&buffer, count);
    for (const ExportUsers &entry : exports) {
        appendPathRecord(&buffer, entry.path);
        for (const UserRecord &user : entry.users)
            appendUserRecord(&buffer, layout, user);
    }
    return buffer;
}

void NFSStatisticsRecords::appendPathField(QByteArray *buffer, const QByteArray &path)
{
    // Longer paths are cut so that the field keeps its terminating NUL, as the kernel's are.
    QByteArray field = path.left(PathFieldSize - 1);
    // Fills the field to 1025 bytes: a 10-byte path gets 1015 NULs, one of 1024 bytes or more gets
    // a single NUL.
    field.append(QByteArray(PathFieldSize - field.size(), '\0'));
    buffer->append(field);
}

void NFSStatisticsRecords::appendExportRecord(QByteArray *buffer, const ExportRecord &record)
{
    appendPathField(buffer, record.path);
    appendValue<uint64_t>(buffer, record.operations);
    appendValue<uint64_t>(buffer, record.readBytes);
    appendValue<uint64_t>(buffer, record.writtenBytes);
}

void NFSStatisticsRecords::appendPathRecord(QByteArray *buffer, const QByteArray &path)
{
    appendValue<uint8_t>(buffer, PathRecordType);
    appendPathField(buffer, path);
}

void NFSStatisticsRecords::appendUserRecord(QByteArray *buffer, KernelNFSSource::RecordLayout layout,
                                            const UserRecord &record)
{
    appendValue<uint8_t>(buffer, UserRecordType);
    appendValue<uint32_t>(buffer, record.userID);
    QByteArray address(SocketAddressSize, '\0');
    // Families other than IPv6 take the IPv4 place and length.
    const int place = record.family == IPv6Family ? IPv6AddressOffset : IPv4AddressOffset;
    address[0] = char(record.family == IPv6Family ? 28 : 16); // the platform's sockaddr_in6 and sockaddr_in lengths
    address[1] = char(record.family);
    // Replaces as many bytes as it inserts, so the field stays 128 bytes long; a 16-byte IPv6
    // address fills bytes 8 to 23.
    address.replace(place, qMin<qsizetype>(record.address.size(), SocketAddressSize - place),
                    record.address.left(SocketAddressSize - place));
    buffer->append(address);
    appendValue<uint64_t>(buffer, record.operations);
    appendValue<uint64_t>(buffer, record.readBytes);
    appendValue<uint64_t>(buffer, record.writtenBytes);
    if (layout == KernelNFSSource::RecordLayout::OS11) {
        appendValue<int64_t>(buffer, record.startTime);
        appendValue<int64_t>(buffer, record.lastUseTime);
    } else {
        // Keeps the low 32 bits of each time, which puts the last use at 157 + 4 = 161 and ends
        // the record at 165.
        appendValue<uint32_t>(buffer, uint32_t(record.startTime));
        appendValue<uint32_t>(buffer, uint32_t(record.lastUseTime));
    }
}
