/*
 * Parses a Mach-O image held in memory, either a single-architecture file or a fat file with
 * several, into records kept in host byte order. initWithData first lists the file's parts and
 * copies their headers, then createSegmentsFromData uses those lists to walk the load commands of
 * each part and collect segments, sections and signatures, plus a SHA-1 over the section contents.
 * The second stage depends on the part, header and byte-order lists of the first, which share one
 * index per part. An inconsistency in one part rejects the whole file, so callers never receive a
 * half-filled processor. The static description functions work on the stored records and turn them
 * into readable text.
 */
#include "foundation/QRVMachOProcessor.h"

#include "platform/Log.h"

#include <QFile>
#include <QStringDecoder>
#include <QtEndian>

#include <nettle/sha1.h>

#include <cstring>
#include <type_traits>

namespace {

const QString ClassName = QStringLiteral("QRVMachOProcessor");

void logFailure(const QString &text)
{
    Log::defaultLog().error(ClassName + QStringLiteral(": ") + text);
}

// Copies a T out of raw bytes. Records in the file may start at an address that does not suit T's
// alignment, so a memcpy is used instead of a cast pointer. There is no range check here: the
// caller must know that sizeof(T) bytes are readable at that address.
template<typename T>
T readRecord(const char *at)
{
    static_assert(std::is_trivially_copyable_v<T>);
    T record;
    std::memcpy(&record, at, sizeof(T));
    return record;
}

// The reverse of readRecord: a deep copy of the struct's bytes, so the stored record does not
// depend on the local variable it came from. The size of the result later tells 32-bit from 64-bit
// layouts.
template<typename T>
QByteArray recordBytes(const T &record)
{
    return QByteArray(reinterpret_cast<const char *>(&record), qsizetype(sizeof(T)));
}

template<typename T>
void swapField(T &field)
{
    field = qbswap(field);
}

// A 32-bit header travels in the leading fields of the 64-bit struct, with reserved left at zero.
// The magic is swapped too, so a stored header no longer shows that its part was in foreign byte
// order; m_byteOrderFlags keeps that fact.
void swapHeader(QRVMachOProcessor::MachHeader64 &header, bool is64)
{
    swapField(header.magic);
    swapField(header.cputype);
    swapField(header.cpusubtype);
    swapField(header.filetype);
    swapField(header.ncmds);
    swapField(header.sizeofcmds);
    swapField(header.flags);
    if (is64)
        swapField(header.reserved);
}

// True when length bytes from offset lie inside a buffer of size bytes, without overflowing.
bool fits(quint64 offset, quint64 length, quint64 size)
{
    // Adding offset and length could wrap around, so the length is compared with the room that is
    // left; the first test keeps that subtraction from wrapping. With size 100, offset 90 and
    // length 20, only 10 bytes remain and the answer is false. A zero length at offset 100 still
    // fits.
    return offset <= size && length <= size - offset;
}

QString joinedNames(const QStringList &names)
{
    return names.isEmpty() ? QStringLiteral("<none>") : names.join(QStringLiteral(", "));
}

struct FlagName
{
    quint64 flag;
    const char *name;
};

// Names come out in table order, not bit order, and bits without a table entry are dropped
// silently.
QString flagNames(quint64 flags, const FlagName *table, size_t count)
{
    QStringList names;
    for (size_t i = 0; i < count; ++i) {
        if (flags & table[i].flag)
            names.append(QString::fromLatin1(table[i].name));
    }
    return joinedNames(names);
}

// Names in records are fixed 16-byte fields; a full field has no terminating NUL.
QString nameField(const char (&field)[16])
{
    // A name that is not UTF-8 formats like the missing object it is.
    return QRVMachOProcessor::stringFromCString(field, 16).value_or(QStringLiteral("(null)"));
}

// Builds keys such as "__TEXT,__text". The key identifies a section within its part and also fixes
// the order in which descriptorForSections hashes, so changing its form can change the digests.
QString sectionKey(const char (&segname)[16], const char (&sectname)[16])
{
    return nameField(segname) + QLatin1Char(',') + nameField(sectname);
}

// One template serves both widths because swapField swaps each field at its own size. The segment
// name is a byte array and has no byte order, so it is left alone.
template<typename Segment>
void swapSegment(Segment &segment)
{
    swapField(segment.cmd);
    swapField(segment.cmdsize);
    swapField(segment.vmaddr);
    swapField(segment.vmsize);
    swapField(segment.fileoff);
    swapField(segment.filesize);
    swapField(segment.maxprot);
    swapField(segment.initprot);
    swapField(segment.nsects);
    swapField(segment.flags);
}

template<typename SectionRecord>
void swapSection(SectionRecord &section)
{
    swapField(section.addr);
    swapField(section.size);
    swapField(section.offset);
    swapField(section.align);
    swapField(section.reloff);
    swapField(section.nreloc);
    swapField(section.flags);
    swapField(section.reserved1);
    swapField(section.reserved2);
    // Only one of the two section layouts has this field; the requires test drops the statement at
    // compile time for the other.
    if constexpr (requires { section.reserved3; })
        swapField(section.reserved3);
}

// Both segment layouts are read alike; only the record sizes and the word width differ. The
// sections follow the segment command directly, whatever its stated size.
template<typename Segment, typename SectionRecord>
bool addSegment(const char *command, const QByteArray &data, bool swapped, const QString &width,
                QList<QByteArray> *list, QMap<QString, QByteArray> *sections)
{
    // The command pointer must point into data's own buffer, since the file position is recovered
    // by subtraction. All range checks then use positions instead of pointers.
    const quint64 position = quint64(command - data.constData());
    const quint64 length = quint64(data.size());
    const auto missingSections = [&width](uint32_t count) {
        logFailure(QStringLiteral("error in %1 segment command: could not find expected %2 sections!").arg(width).arg(count));
    };
    // The caller has only checked the size that the command states, which may be less than a full
    // segment record. The section count cannot be read yet, so the message reports 0.
    if (!fits(position, sizeof(Segment), length)) {
        missingSections(0);
        return false;
    }
    Segment segment = readRecord<Segment>(command);
    if (swapped)
        swapSegment(segment);
    // A command can be long enough for the generic load command header and so pass the caller's
    // check, yet be too short for a segment.
    if (segment.cmdsize < sizeof(Segment)) {
        missingSections(segment.nsects);
        return false;
    }
    // The segment is added before its sections are checked. That does no harm on failure, because
    // the caller drops both collections when this returns false.
    list->append(recordBytes(segment));
    const quint64 first = position + sizeof(Segment);
    // The count is widened to 64 bits before the multiplication; a large nsects could otherwise
    // wrap to a small product and pass the check.
    if (!fits(first, quint64(segment.nsects) * sizeof(SectionRecord), length)) {
        missingSections(segment.nsects);
        return false;
    }
    for (quint64 i = 0; i < segment.nsects; ++i) {
        SectionRecord section = readRecord<SectionRecord>(data.constData() + first + i * sizeof(SectionRecord));
        if (swapped)
            swapSection(section);
        // Records are stored in host order. Two sections with the same segment and section name in
        // one part share a key, and the later one replaces the earlier.
        sections->insert(sectionKey(section.segname, section.sectname), recordBytes(section));
    }
    return true;
}

// The low byte of a section's flags is its type, the remaining bits are attributes. The two
// zero-fill values are also positions in the type name table of descriptionForSectionFlags, so
// both places must agree.
constexpr uint32_t SectionTypeMask = 0xFF;
constexpr uint32_t SectionTypeZeroFill = 1;
constexpr uint32_t SectionTypeGigabyteZeroFill = 12;

} // namespace

std::optional<QRVMachOProcessor> QRVMachOProcessor::initForFileAtPath(const QString &path)
{
    // Read rather than mapped: the helper runs as root, and a mapping of a file that someone
    // truncates while we walk it would end the process with a bus error.
    QFile file(path);
    // A file that cannot be opened gives nullopt without a log entry.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return initWithData(file.readAll());
}

std::optional<QRVMachOProcessor> QRVMachOProcessor::initWithData(const QByteArray &data)
{
    // Data that is neither format is an ordinary answer and is not logged. From here on the data
    // claims to be Mach-O, so each rejection found while reading it is logged.
    if (!isFatBinary(data) && !isMachOFile(data))
        return std::nullopt;

    QRVMachOProcessor processor;
    const quint64 length = quint64(data.size());
    const char *bytes = data.constData();
    if (isFatBinary(data)) {
        // The fat table is big-endian on every host. It starts after the 8-byte fat header with 20
        // bytes per entry, so entry 1 is at 28 and entry 2 at 48. A count of zero is accepted and
        // gives a processor without parts.
        const quint64 count = qFromBigEndian<uint32_t>(bytes + 4);
        for (quint64 i = 0; i < count; ++i) {
            const quint64 at = 8 + 20 * i;
            if (!fits(at, sizeof(FatArch), length)) {
                logFailure(QStringLiteral("fat file structure invalid!"));
                return std::nullopt;
            }
            FatArch arch = readRecord<FatArch>(bytes + at);
            arch.cputype = qFromBigEndian(arch.cputype);
            arch.cpusubtype = qFromBigEndian(arch.cpusubtype);
            arch.offset = qFromBigEndian(arch.offset);
            arch.size = qFromBigEndian(arch.size);
            arch.align = qFromBigEndian(arch.align);
            processor.m_fileParts.append(recordBytes(arch));
        }
    } else {
        // A file with a single architecture gets a made-up table entry at offset 0, so that the
        // loops below handle both kinds alike. Its CPU type is taken from the header and brought
        // to host order, as the comparison further down expects.
        const MachHeader header = readRecord<MachHeader>(bytes);
        const bool swapped = header.magic == Cigam || header.magic == Cigam64;
        FatArch arch{};
        arch.cputype = swapped ? qbswap(header.cputype) : header.cputype;
        arch.cpusubtype = swapped ? qbswap(header.cpusubtype) : header.cpusubtype;
        arch.offset = 0;
        arch.size = uint32_t(length);
        arch.align = 0;
        processor.m_fileParts.append(recordBytes(arch));
    }

    for (qsizetype part = 0; part < processor.m_fileParts.size(); ++part) {
        const FatArch arch = readRecord<FatArch>(processor.m_fileParts.at(part).constData());
        // Four bytes are enough to read the magic, which decides how large a header must fit. A
        // table entry can point anywhere, so this has to come before the read.
        if (!fits(arch.offset, 4, length)) {
            logFailure(QStringLiteral("fat file header %1 has inconsistent offset %2.").arg(part).arg(arch.offset));
            return std::nullopt;
        }
        // The magic is read in host order on purpose: Magic and Magic64 then mean the part matches
        // the host, Cigam and Cigam64 mean its fields need swapping. Each part is judged
        // separately, so a fat file may mix byte orders and widths.
        const uint32_t magic = readRecord<uint32_t>(bytes + arch.offset);
        bool is64 = false;
        if (magic == Magic || magic == Cigam) {
            if (!fits(arch.offset, sizeof(MachHeader), length)) {
                logFailure(QStringLiteral("mach file structure (32) inconsistent in part %1.").arg(part));
                return std::nullopt;
            }
        } else if (magic == Magic64 || magic == Cigam64) {
            if (!fits(arch.offset, sizeof(MachHeader64), length)) {
                logFailure(QStringLiteral("mach file structure (64) inconsistent in part %1.").arg(part));
                return std::nullopt;
            }
            is64 = true;
        } else {
            logFailure(QStringLiteral("bad magic number (%1) of mach header in part %2.").arg(magic, 0, 16).arg(part));
            return std::nullopt;
        }
        const bool swapped = magic == Cigam || magic == Cigam64;
        const size_t headerSize = is64 ? sizeof(MachHeader64) : sizeof(MachHeader);
        // The struct starts zeroed and receives only headerSize bytes. This relies on the 32-bit
        // header being a prefix of the 64-bit one, and leaves reserved at zero for 32-bit parts.
        MachHeader64 header{};
        std::memcpy(&header, bytes + arch.offset, headerSize);
        processor.m_byteOrderFlags.append(swapped);
        if (swapped)
            swapHeader(header, is64);
        // Only the real header length is stored. createSegmentsFromData needs that length to find
        // the first load command, and sizeOfMachHeaderForPartAtIndex reports it.
        processor.m_machHeaders.append(QByteArray(reinterpret_cast<const char *>(&header), qsizetype(headerSize)));
        // Must come after the swap: the table entry is already in host order, and an unswapped
        // header would never match it for a part in foreign order.
        if (header.cputype != arch.cputype || header.cpusubtype != arch.cpusubtype) {
            logFailure(QStringLiteral("fat file part %1 declares CPU type (%2-%3) for mach-o component with type (%4-%5).")
                           .arg(part)
                           .arg(arch.cputype)
                           .arg(arch.cpusubtype)
                           .arg(header.cputype)
                           .arg(header.cpusubtype));
            return std::nullopt;
        }
    }

    if (!processor.createSegmentsFromData(data))
        return std::nullopt;
    return processor;
}

// Walks the load commands of each part and appends one entry per part to the segment, section and
// descriptor lists, so these stay aligned with m_fileParts. It stops at the first bad part, and
// the caller then discards the processor.
bool QRVMachOProcessor::createSegmentsFromData(const QByteArray &data)
{
    const quint64 length = quint64(data.size());
    const char *bytes = data.constData();
    for (qsizetype part = 0; part < m_fileParts.size(); ++part) {
        const FatArch arch = readRecord<FatArch>(m_fileParts.at(part).constData());
        const bool swapped = m_byteOrderFlags.at(part);
        MachHeader64 header{};
        std::memcpy(&header, m_machHeaders.at(part).constData(), size_t(m_machHeaders.at(part).size()));
        // Load commands follow the header directly. For a 64-bit part at offset 4096 with its
        // 32-byte header, the walk starts at 4128.
        quint64 position = quint64(arch.offset) + quint64(m_machHeaders.at(part).size());
        if (!fits(position, header.sizeofcmds, length)) {
            logFailure(QStringLiteral("invalid load commands in file part %1!").arg(part));
            return false;
        }

        // Collected locally and appended to the members only after the whole part has passed,
        // including its descriptor.
        QList<QByteArray> segments;
        QMap<QString, QByteArray> sections;
        for (quint64 index = 0; index < header.ncmds; ++index) {
            if (!fits(position, sizeof(LoadCommand), length)) {
                logFailure(QStringLiteral("invalid load commands in file part %1!").arg(part));
                return false;
            }
            // Only the two common fields are read and swapped here. The handlers below get the
            // address of the raw bytes and must read and swap their own, longer record.
            LoadCommand command = readRecord<LoadCommand>(bytes + position);
            if (swapped) {
                swapField(command.cmd);
                swapField(command.cmdsize);
            }
            // A command shorter than its own header would make the walk stand still on it; with
            // ncmds up to 2^32 a hostile file could keep us re-reading one segment for hours.
            if (command.cmdsize < sizeof(LoadCommand) || !fits(position, command.cmdsize, length)) {
                logFailure(QStringLiteral("invalid size (%1) of load command %2 in file part %3!")
                               .arg(command.cmdsize)
                               .arg(index)
                               .arg(part));
                return false;
            }
            const char *at = bytes + position;
            bool ok = true;
            // Unknown commands are not an error; they are stepped over by their stated size.
            switch (command.cmd) {
            case LoadCommandSegment:
                ok = addSegmentLoadCommand(at, data, arch.offset, swapped, &segments, &sections);
                break;
            case LoadCommandSegment64:
                ok = addSegment64LoadCommand(at, data, arch.offset, swapped, &segments, &sections);
                break;
            case LoadCommandCodeSignature:
                ok = addCodeSignatureCommand(at, data, arch.offset, swapped);
                break;
            default:
                break;
            }
            if (!ok)
                return false;
            // The stated size leads to the next command, not the size of the struct read. A
            // 72-byte command at 4128 puts the next one at 4200.
            position += command.cmdsize;
        }
        // Runs once all commands of the part are read, because the digest covers the sections of
        // all its segments together. The sections are in host order by now, so the byte-order flag
        // is not needed.
        const std::optional<QString> descriptor = descriptorForSections(sections, arch.offset, data);
        if (!descriptor)
            return false;
        m_segmentsPerPart.append(segments);
        m_sectionsByName.append(sections);
        m_partDescriptors.append(*descriptor);
    }
    return true;
}

// Selects the 32-bit layouts for addSegment. The part offset is not used: section offsets are kept
// relative to the part, as the file states them, and descriptorForSections adds the offset when it
// reads the contents.
bool QRVMachOProcessor::addSegmentLoadCommand(const char *command, const QByteArray &data, quint64, bool swapped,
                                              QList<QByteArray> *list, QMap<QString, QByteArray> *sections) const
{
    return addSegment<SegmentCommand, Section>(command, data, swapped, QStringLiteral("32-bit"), list, sections);
}

bool QRVMachOProcessor::addSegment64LoadCommand(const char *command, const QByteArray &data, quint64, bool swapped,
                                                QList<QByteArray> *list, QMap<QString, QByteArray> *sections) const
{
    return addSegment<SegmentCommand64, Section64>(command, data, swapped, QStringLiteral("64-bit"), list, sections);
}

bool QRVMachOProcessor::addCodeSignatureCommand(const char *command, const QByteArray &data, quint64 filePartOffset,
                                                bool swapped)
{
    const quint64 position = quint64(command - data.constData());
    const quint64 length = quint64(data.size());
    if (!fits(position, sizeof(LinkeditDataCommand), length)) {
        logFailure(QStringLiteral("error in codesign linkedit command: could not access code signature!"));
        return false;
    }
    LinkeditDataCommand signature = readRecord<LinkeditDataCommand>(command);
    if (swapped) {
        swapField(signature.dataoff);
        swapField(signature.datasize);
    }
    // The data offset counts from the start of the part, not of the file. For a part at 16384 and
    // a dataoff of 1000, the signature starts at byte 17384. The sum is 64 bits wide, so the check
    // below sees the true position.
    const quint64 start = filePartOffset + signature.dataoff;
    if (!fits(start, signature.datasize, length)) {
        logFailure(QStringLiteral("error in codesign linkedit command: could not access code signature!"));
        return false;
    }
    m_signaturesPerPart.append(data.mid(qsizetype(start), qsizetype(signature.datasize)));
    return true;
}

// Hashes the contents of a part's sections one after another in key order and returns the digest
// as 40 lower-case hex digits. Names, addresses and headers do not enter it, so it does not depend
// on the order of the sections in the file. A part without section contents gets the SHA-1 of
// empty input. Contents that lie outside the file give nullopt, which fails the whole parse.
std::optional<QString> QRVMachOProcessor::descriptorForSections(const QMap<QString, QByteArray> &sections,
                                                                quint64 filePartOffset, const QByteArray &data) const
{
    // QMap orders its QString keys by UTF-16 code unit, the plain case-sensitive comparison that
    // every other reader of this digest sorts with; no locale may enter here.
    sha1_ctx context;
    sha1_init(&context);
    const quint64 length = quint64(data.size());
    for (const QByteArray &record : sections) {
        quint64 size = 0;
        quint64 offset = 0;
        uint32_t type = 0;
        // The record carries no width marker, so its exact size tells which layout it has.
        if (record.size() == qsizetype(sizeof(Section64))) {
            const Section64 section = readRecord<Section64>(record.constData());
            size = section.size;
            offset = section.offset;
            type = section.flags & SectionTypeMask;
        } else if (record.size() == qsizetype(sizeof(Section))) {
            const Section section = readRecord<Section>(record.constData());
            size = section.size;
            offset = section.offset;
            type = section.flags & SectionTypeMask;
        } else {
            continue;
        }
        // Zero-fill sections have no bytes in the file, whatever their offset says.
        if (type == SectionTypeZeroFill || type == SectionTypeGigabyteZeroFill)
            continue;
        // Section offsets are relative to the part, hence the added part offset, while the limit
        // is the length of the whole file.
        if (!fits(filePartOffset + offset, size, length)) {
            logFailure(QStringLiteral("found section referring to invalid data in mach-o file!"));
            return std::nullopt;
        }
        sha1_update(&context, size_t(uint32_t(size)),
                    reinterpret_cast<const uint8_t *>(data.constData() + filePartOffset + offset));
    }
    uint8_t digest[SHA1_DIGEST_SIZE];
    sha1_digest(&context, sizeof(digest), digest);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), sizeof(digest)).toHex());
}

// Answers for single-architecture files as well, from the entry made up in initWithData. The
// fields are in host order.
std::optional<QRVMachOProcessor::FatArch> QRVMachOProcessor::fatFileHeaderAtIndex(quint64 index) const
{
    if (index >= quint64(m_fileParts.size()))
        return std::nullopt;
    return readRecord<FatArch>(m_fileParts.at(qsizetype(index)).constData());
}

// Returns both widths in the 64-bit struct, with reserved at zero for a 32-bit part. Use
// sizeOfMachHeaderForPartAtIndex to learn which width the file really had.
std::optional<QRVMachOProcessor::MachHeader64> QRVMachOProcessor::machHeaderForPartAtIndex(quint64 index) const
{
    if (index >= quint64(m_machHeaders.size()))
        return std::nullopt;
    MachHeader64 header{};
    const QByteArray &record = m_machHeaders.at(qsizetype(index));
    std::memcpy(&header, record.constData(), size_t(record.size()));
    return header;
}

// An index out of range gives 0, which no stored header can have as its size.
quint64 QRVMachOProcessor::sizeOfMachHeaderForPartAtIndex(quint64 index) const
{
    return index < quint64(m_machHeaders.size()) ? quint64(m_machHeaders.at(qsizetype(index)).size()) : 0;
}

// False means either host byte order or an index out of range; callers that need the difference
// must check the index themselves.
bool QRVMachOProcessor::isByteSwappedPartAtIndex(quint64 index) const
{
    return index < quint64(m_byteOrderFlags.size()) && m_byteOrderFlags.at(qsizetype(index));
}

std::optional<QList<QByteArray>> QRVMachOProcessor::segmentsForPartAtIndex(quint64 index) const
{
    if (index >= quint64(m_segmentsPerPart.size()))
        return std::nullopt;
    return m_segmentsPerPart.at(qsizetype(index));
}

std::optional<QMap<QString, QByteArray>> QRVMachOProcessor::sectionsByNameForPartAtIndex(quint64 index) const
{
    if (index >= quint64(m_sectionsByName.size()))
        return std::nullopt;
    return m_sectionsByName.at(qsizetype(index));
}

std::optional<QByteArray> QRVMachOProcessor::signatureForPartAtIndex(quint64 index) const
{
    if (index >= quint64(m_signaturesPerPart.size()))
        return std::nullopt;
    return m_signaturesPerPart.at(qsizetype(index));
}

// Besides the magic, the whole architecture table must be present: two entries need 8 + 40 = 48
// bytes. The count is widened first, so even the largest 32-bit value cannot overflow the product.
// Only the table is checked here, not the parts it points to.
bool QRVMachOProcessor::isFatBinary(const QByteArray &data)
{
    if (data.size() <= 7 || qFromBigEndian<uint32_t>(data.constData()) != FatMagic)
        return false;
    const quint64 count = qFromBigEndian<uint32_t>(data.constData() + 4);
    return quint64(data.size()) >= 8 + 20 * count;
}

bool QRVMachOProcessor::isMachOFile(const QByteArray &data)
{
    if (data.size() < qsizetype(sizeof(MachHeader)))
        return false;
    // All four magics are accepted, in either byte order, so reading as little-endian gives the
    // same answer on any host. The length test above lets initWithData read a 32-bit header
    // without another check.
    const uint32_t magic = qFromLittleEndian<uint32_t>(data.constData());
    return magic == Magic || magic == Magic64 || magic == Cigam || magic == Cigam64;
}

// Reads up to the first NUL or maxLength bytes, whichever comes first, so a 16-byte field holding
// "__TEXT" gives 6 characters and a completely filled one gives all 16 bytes. A null pointer, a
// zero limit or invalid UTF-8 gives nullopt, whereas a field starting with NUL gives an empty
// string.
std::optional<QString> QRVMachOProcessor::stringFromCString(const char *bytes, quint64 maxLength)
{
    if (!bytes || maxLength == 0)
        return std::nullopt;
    const size_t length = strnlen(bytes, size_t(maxLength));
    // Stateless makes a character cut off at the end of the field count as an error; otherwise the
    // decoder would hold it back and wait for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(bytes, qsizetype(length)));
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Values without a case here, such as 0, 3, 9 and those above 10, are reported as unknown.
QString QRVMachOProcessor::descriptionForMachOFileType(quint64 fileType)
{
    switch (fileType) {
    case 1: return QStringLiteral("intermediate object file");
    case 2: return QStringLiteral("executable");
    case 4: return QStringLiteral("core dump");
    case 5: return QStringLiteral("firmware executable");
    case 6: return QStringLiteral("dynamic shared library");
    case 7: return QStringLiteral("dynamic linker shared library");
    case 8: return QStringLiteral("loadable bundle (plug-in)");
    case 10: return QStringLiteral("symbol table");
    default: return QStringLiteral("unknown file type");
    }
}

QString QRVMachOProcessor::descriptionForMachOFlags(quint64 flags)
{
    // The order of the entries is the order of the output. Flags 0x85 give "no undefined
    // references, for dynamic linker, two-level namespace".
    static const FlagName names[] = {
        {0x1, "no undefined references"},  {0x2, "incremental link output"}, {0x4, "for dynamic linker"},
        {0x80, "two-level namespace"},     {0x8, "bind at load"},            {0x10, "prebound"},
        {0x800, "prebindable"},            {0x400, "no fix prebinding"},     {0x1000, "all modules bound"},
        {0x4000, "canonicalized"},         {0x20, "split segments"},         {0x100, "force flat namespace"},
        {0x2000, "subsections via symbols"}, {0x200, "no multiple definitions"},
    };
    return flagNames(flags, names, std::size(names));
}

QString QRVMachOProcessor::descriptionForSegmentFlags(quint64 flags)
{
    static const FlagName names[] = {{0x1, "high virtual memory"}, {0x4, "no relocation"}};
    return flagNames(flags, names, std::size(names));
}

QString QRVMachOProcessor::descriptionForSectionFlags(quint64 flags)
{
    // Indexed directly by the type value, so the position of each text matters: 1 and 12 must
    // remain the zero-fill types.
    static const char *const typeNames[] = {
        "regular",
        "zero-fill on demand",
        "C string literals",
        "4-byte literals",
        "8-byte literals",
        "literal pointers",
        "non-lazy symbol pointers",
        "lazy symbol pointers",
        "symbol stubs",
        "module initialization function pointers",
        "module termination function pointers",
        "coalesced",
        "zero-fill on demand > 4 GB",
    };
    static const FlagName attributes[] = {
        {0x80000000, "pure instructions"},
        {0x400, "some instructions"},
        {0x40000000, "not for table of contents"},
        {0x200, "external relocations"},
        {0x100, "local relocations"},
        {0x20000000, "static symbols can be stripped"},
        {0x10000000, "must not be dead-stripped"},
        {0x8000000, "must not be dead-stripped if live code"},
    };
    const quint64 type = flags & SectionTypeMask;
    QStringList names;
    names.append(QStringLiteral("type: %1")
                     .arg(type < std::size(typeNames) ? QString::fromLatin1(typeNames[type]) : QStringLiteral("unknown")));
    for (const FlagName &attribute : attributes) {
        if (flags & attribute.flag)
            names.append(QString::fromLatin1(attribute.name));
    }
    return joinedNames(names);
}

namespace {

// The texts are filled in one pass: names come from the file, and a name holding "%3" must not
// be taken for a placeholder by a later argument.
template<typename Segment>
QString segmentText(const QString &format, const Segment &segment)
{
    // The arguments match %1 to %9 by position, so a changed format must keep this order. Numbers
    // are printed in decimal, and the protections as unsigned values.
    return format.arg(nameField(segment.segname), QString::number(segment.vmaddr), QString::number(segment.vmsize),
                      QString::number(segment.fileoff), QString::number(segment.filesize),
                      QString::number(uint32_t(segment.maxprot)), QString::number(uint32_t(segment.initprot)),
                      QString::number(segment.nsects),
                      QRVMachOProcessor::descriptionForSegmentFlags(segment.flags));
}

// Works like segmentText, with the section's two names as %1 and %2. The caller's format states
// the width, which the record itself does not show.
template<typename SectionRecord>
QString sectionText(const QString &format, const SectionRecord &section)
{
    return format.arg(nameField(section.segname), nameField(section.sectname), QString::number(section.addr),
                      QString::number(section.size), QString::number(section.offset), QString::number(section.align),
                      QString::number(section.reloff), QString::number(section.nreloc),
                      QRVMachOProcessor::descriptionForSectionFlags(section.flags));
}

} // namespace

// Expects a record as stored by addSegment, in host order. The size is checked along with the
// command type, so a record too short for its segment layout falls through to the generic text
// instead of being read past its end.
QString QRVMachOProcessor::descriptionForSegment(const QByteArray &segmentRecord)
{
    if (segmentRecord.size() < qsizetype(sizeof(LoadCommand)))
        return QStringLiteral("<nil>");
    const LoadCommand command = readRecord<LoadCommand>(segmentRecord.constData());
    if (command.cmd == LoadCommandSegment64 && segmentRecord.size() >= qsizetype(sizeof(SegmentCommand64))) {
        return segmentText(QStringLiteral("segment (64 bit): '%1'\n[VM: %2 size: %3 offset: %4 size: %5 maximum "
                                          "protection: %6 initial protection: %7 sections: %8 flags: %9]\n"),
                           readRecord<SegmentCommand64>(segmentRecord.constData()));
    }
    if (command.cmd == LoadCommandSegment && segmentRecord.size() >= qsizetype(sizeof(SegmentCommand))) {
        return segmentText(QStringLiteral("segment (32 bit): '%1'\n[VM: %2 size: %3 offset: %4 size: %5 maximum "
                                          "protection: %6 initial protection: %7 sections: %8 flags: %9]\n"),
                           readRecord<SegmentCommand>(segmentRecord.constData()));
    }
    // The type is printed in hexadecimal without a prefix, the size in decimal: type 0x1d with
    // size 16 reads "type 1d, size 16".
    return QStringLiteral("non-segment load command (type %1, size %2)")
        .arg(QString::number(command.cmd, 16), QString::number(command.cmdsize));
}

// Section records have no type field, so the exact size is the only way to tell the layouts apart.
// Data of another size is described only by its length.
QString QRVMachOProcessor::descriptionForSection(const QByteArray &sectionRecord)
{
    if (sectionRecord.isEmpty())
        return QStringLiteral("<nil>");
    if (sectionRecord.size() == qsizetype(sizeof(Section64))) {
        return sectionText(QStringLiteral("section (64 bit) '%1,%2': address: %3 size: %4 offset: %5 alignment: %6 "
                                          "relocation offset: %7 number of relocation entries: %8 flags: %9"),
                           readRecord<Section64>(sectionRecord.constData()));
    }
    if (sectionRecord.size() == qsizetype(sizeof(Section))) {
        return sectionText(QStringLiteral("section (32 bit) '%1,%2': address: %3 size: %4 offset: %5 alignment: %6 "
                                          "relocation offset: %7 number of relocation entries: %8 flags: %9"),
                           readRecord<Section>(sectionRecord.constData()));
    }
    return QStringLiteral("non-section data of size %1\n").arg(quint64(sectionRecord.size()));
}
