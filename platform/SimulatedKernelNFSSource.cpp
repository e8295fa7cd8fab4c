/*
 * Answers NFS statistics queries from a property list and the simulated mount table instead of a
 * kernel, and hands what they don't cover to an optional fallback source. Each query reads the
 * property list afresh, so an edited file takes effect on the next call. The selector picks a
 * section of it; the helpers above the class turn that section's entries into typed records, which
 * NFSStatisticsRecords encodes in the layout the same list names. A section that is present, even
 * if empty, wins over the fallback. Counter queries also update m_available, the mask of counters
 * the last answer held.
 */
#include "platform/SimulatedKernelNFSSource.h"

#include "platform/NFSStatisticsRecords.h"
#include "platform/PropertyList.h"
#include "platform/SimulatedMountTable.h"
#include "platform/SystemLayout.h"

#include <QFileInfo>
#include <QtEndian>

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>

namespace {

// Missing, non-integer and negative values all read as 0; a plain cast would turn -1 into
// 18446744073709551615.
uint64_t number(const QVariantMap &entry, const QString &key)
{
    const QVariant value = entry.value(key);
    return PropertyList::isInteger(value) && value.toLongLong() > 0 ? uint64_t(value.toLongLong()) : 0;
}

// Keeps the sign, which the two time fields need; a missing or non-integer value reads as 0.
qint64 signedNumber(const QVariantMap &entry, const QString &key)
{
    const QVariant value = entry.value(key);
    return PropertyList::isInteger(value) ? value.toLongLong() : 0;
}

QByteArray text(const QVariantMap &entry, const QString &key)
{
    return entry.value(key).toString().toUtf8();
}

// Numeric address text to the kernel's family number and the address bytes; no address otherwise.
void parseAddress(const QString &address, NFSStatisticsRecords::UserRecord *record)
{
    // Characters outside Latin-1 don't survive this conversion, so text holding them fails both
    // parses and the record keeps its default family and address.
    const QByteArray ascii = address.toLatin1();
    // Sixteen bytes hold either family; QByteArray copies the 4 or 16 used, so the record doesn't
    // point into this stack buffer.
    unsigned char bytes[16];
    if (inet_pton(AF_INET, ascii.constData(), bytes) == 1) {
        record->family = NFSStatisticsRecords::IPv4Family;
        record->address = QByteArray(reinterpret_cast<const char *>(bytes), 4);
    } else if (inet_pton(AF_INET6, ascii.constData(), bytes) == 1) {
        record->family = NFSStatisticsRecords::IPv6Family;
        record->address = QByteArray(reinterpret_cast<const char *>(bytes), 16);
    }
}

QByteArray exportBuffer(KernelNFSSource::RecordLayout layout, const QVariantList &entries)
{
    QList<NFSStatisticsRecords::ExportRecord> records;
    for (const QVariant &value : entries) {
        const QVariantMap entry = value.toMap();
        records.append({text(entry, QStringLiteral("ExportPath")), number(entry, QStringLiteral("Operations")),
                        number(entry, QStringLiteral("ReadBytes")), number(entry, QStringLiteral("WrittenBytes"))});
    }
    return NFSStatisticsRecords::exportBuffer(layout, records);
}

QByteArray userBuffer(KernelNFSSource::RecordLayout layout, const QVariantList &entries)
{
    QList<NFSStatisticsRecords::ExportUsers> exports;
    for (const QVariant &value : entries) {
        const QVariantMap entry = value.toMap();
        NFSStatisticsRecords::UserRecord record;
        record.userID = uint32_t(number(entry, QStringLiteral("UserID")));
        parseAddress(entry.value(QStringLiteral("Address")).toString(), &record);
        record.operations = number(entry, QStringLiteral("Operations"));
        record.readBytes = number(entry, QStringLiteral("ReadBytes"));
        record.writtenBytes = number(entry, QStringLiteral("WrittenBytes"));
        record.startTime = signedNumber(entry, QStringLiteral("StartTime"));
        record.lastUseTime = signedNumber(entry, QStringLiteral("LastUseTime"));
        const QByteArray path = text(entry, QStringLiteral("ExportPath"));
        // Entries of one export needn't be adjacent: paths /a, /b, /a give two groups, /a with two
        // users and then /b with one, in order of first appearance.
        auto group = std::find_if(exports.begin(), exports.end(),
                                  [&](const NFSStatisticsRecords::ExportUsers &users) { return users.path == path; });
        if (group == exports.end())
            exports.append({path, {record}});
        else
            group->users.append(record);
    }
    return NFSStatisticsRecords::userBuffer(layout, exports);
}

// Only the integer 10 selects OS10; a missing or different value means OS11.
KernelNFSSource::RecordLayout layoutOf(const QVariantMap &state)
{
    return number(state, QStringLiteral("RecordLayout")) == 10 ? KernelNFSSource::RecordLayout::OS10
                                                                : KernelNFSSource::RecordLayout::OS11;
}

} // namespace

// The fallback may be null. Only the pointer is kept, so the object must stay valid as long as
// this source is used.
SimulatedKernelNFSSource::SimulatedKernelNFSSource(KernelNFSSource *fallback)
    : m_fallback(fallback)
{
}

// An absent file, or one whose top level is no dictionary, gives an empty map, in which every
// section counts as missing.
QVariantMap SimulatedKernelNFSSource::state() const
{
    const QString location = SystemLayout::path(Path);
    if (!QFileInfo::exists(location))
        return {};
    return PropertyList::readFile(location).toMap();
}

int SimulatedKernelNFSSource::fileSystemTypeNumber(int *typeNumber)
{
    // The mount table alone is enough, because mount information is answered from it without the
    // state file.
    if (QFileInfo::exists(SystemLayout::path(Path)) || QFileInfo::exists(SystemLayout::path(SimulatedMountTable::Path))) {
        *typeNumber = NFSTypeNumber;
        return 0;
    }
    return m_fallback ? m_fallback->fileSystemTypeNumber(typeNumber) : ENOENT;
}

KernelNFSSource::RecordLayout SimulatedKernelNFSSource::recordLayout() const
{
    if (!QFileInfo::exists(SystemLayout::path(Path)))
        return m_fallback ? m_fallback->recordLayout() : RecordLayout::OS11;
    return layoutOf(state());
}

// Without a fallback, whatever the simulation doesn't cover ends in ENOENT.
int SimulatedKernelNFSSource::fallbackQuery(int typeNumber, int selector, void *buffer, std::size_t *length)
{
    return m_fallback ? m_fallback->query(typeNumber, selector, buffer, length) : ENOENT;
}

int SimulatedKernelNFSSource::query(int typeNumber, int selector, void *buffer, std::size_t *length)
{
    if (typeNumber != NFSTypeNumber)
        return fallbackQuery(typeNumber, selector, buffer, length);
    // Read once, so the layout and the records of one answer come from the same contents.
    const QVariantMap state = this->state();
    const RecordLayout layout = layoutOf(state);
    switch (selector) {
    case CountersSelector: {
        if (!state.contains(QStringLiteral("Counters"))) {
            const int result = fallbackQuery(typeNumber, selector, buffer, length);
            // The words in the buffer are the fallback's, so its mask has to replace ours.
            if (result == 0 && m_fallback)
                m_available = m_fallback->availableCounters();
            return result;
        }
        const QVariantMap counters = state.value(QStringLiteral("Counters")).toMap();
        NFSStats block;
        CounterMask available;
        for (auto it = counters.cbegin(); it != counters.cend(); ++it) {
            // Names that match no counter word are skipped; a known name is marked available even
            // when its value reads as 0.
            const int word = NFSStats::wordForName(it.key());
            if (word < 0)
                continue;
            block.words[word] = number(counters, it.key());
            available.set(word);
        }
        return deliverCounters(block, available, buffer, length, &m_available);
    }
    case ExportStatisticsSelector:
        if (!state.contains(QStringLiteral("Exports")))
            return fallbackQuery(typeNumber, selector, buffer, length);
        return deliver(exportBuffer(layout, state.value(QStringLiteral("Exports")).toList()), buffer, length);
    case UserStatisticsSelector:
        if (!state.contains(QStringLiteral("Users")))
            return fallbackQuery(typeNumber, selector, buffer, length);
        return deliver(userBuffer(layout, state.value(QStringLiteral("Users")).toList()), buffer, length);
    case MountInformationSelector: {
        // The buffer carries the request in: a file system id of two big-endian 32-bit words, so
        // 00 00 00 01 00 00 00 02 means {1, 2}. It is decoded before deliver() is given the same
        // buffer for the answer.
        if (!buffer || *length < 8)
            return EINVAL;
        const auto *request = static_cast<const uchar *>(buffer);
        const SimulatedMountTable::FileSystemID id{qFromBigEndian<uint32_t>(request), qFromBigEndian<uint32_t>(request + 4)};
        for (const SimulatedMountTable::Mount &mount : SimulatedMountTable::read()) {
            if (SimulatedMountTable::kernelFileSystemID(mount) != id)
                continue;
            // A simulated mount without this data ends the query with ENOENT; only an id that
            // matches no simulated mount goes on to the fallback, with the request still intact in
            // the buffer.
            const QVariant information = mount.otherProperties.value(MountInformationKey);
            if (information.typeId() != QMetaType::QByteArray)
                return ENOENT;
            return deliver(information.toByteArray(), buffer, length);
        }
        return fallbackQuery(typeNumber, selector, buffer, length);
    }
    default:
        return ENOENT;
    }
}
