/*
 * Computes one SHA-1 digest over the loaded sections of an ELF file. initWithData checks the
 * identification bytes, finds the section header table through a reader that hides byte order and
 * word width, and collects section extents in a map sorted by name. Hashing waits until the map is
 * full, because the digest follows name order and not file order. The reader checks no bounds
 * itself, so each check must stay ahead of the reads it covers. A structural fault gives up the
 * whole file, never a digest of part of it.
 */
#include "foundation/QRVELFProcessor.h"

#include "platform/Log.h"

#include <QFile>
#include <QtEndian>

#include <nettle/sha1.h>

#include <cstddef>
#include <cstring>

#include <elf.h>

namespace {

const QString ClassName = QStringLiteral("QRVELFProcessor");

void logFailure(const QString &text)
{
    Log::defaultLog().error(ClassName + QStringLiteral(": ") + text);
}

// Subtracts instead of adding, since offset + length could wrap around in 64 bits. With size 120,
// offset 100 and length 50, the test is 50 <= 20, which fails.
bool fits(quint64 offset, quint64 length, quint64 size)
{
    return offset <= size && length <= size - offset;
}

// Reads the fields of one file in its own byte order and word width; callers check bounds first.
class FieldReader
{
public:
    FieldReader(const QByteArray &data, bool bigEndian, bool is64)
        : m_data(data)
        , m_bigEndian(bigEndian)
        , m_is64(is64)
    {
    }

    bool is64() const { return m_is64; }

    quint64 u16(quint64 at) const { return read<uint16_t>(at); }
    quint64 u32(quint64 at) const { return read<uint32_t>(at); }
    // A field that is 32 bits wide in the 32-bit class and 64 bits wide in the 64-bit one.
    quint64 word(quint64 at) const { return m_is64 ? read<uint64_t>(at) : read<uint32_t>(at); }

private:
    // Offsets from the file may be unaligned, which Qt's endian functions accept. Results are
    // widened to 64 bits, so callers calculate alike for both classes.
    template<typename T>
    quint64 read(quint64 at) const
    {
        const char *p = m_data.constData() + at;
        return m_bigEndian ? qFromBigEndian<T>(p) : qFromLittleEndian<T>(p);
    }

    // A reference, not a copy: the array must outlive the reader.
    const QByteArray &m_data;
    bool m_bigEndian;
    bool m_is64;
};

// The header fields used here, widened so that one type serves both classes.
struct SectionHeader
{
    quint64 name;
    quint64 type;
    quint64 flags;
    quint64 offset;
    quint64 size;
    quint64 link;
};

// The caller must have checked that a whole header of the file's class fits at this offset. Name,
// type and link are 32 bits wide in both classes; flags, offset and size follow the word width.
SectionHeader sectionHeaderAt(const FieldReader &reader, quint64 at)
{
    if (reader.is64()) {
        return {reader.u32(at + offsetof(Elf64_Shdr, sh_name)),   reader.u32(at + offsetof(Elf64_Shdr, sh_type)),
                reader.word(at + offsetof(Elf64_Shdr, sh_flags)), reader.word(at + offsetof(Elf64_Shdr, sh_offset)),
                reader.word(at + offsetof(Elf64_Shdr, sh_size)),  reader.u32(at + offsetof(Elf64_Shdr, sh_link))};
    }
    return {reader.u32(at + offsetof(Elf32_Shdr, sh_name)),   reader.u32(at + offsetof(Elf32_Shdr, sh_type)),
            reader.word(at + offsetof(Elf32_Shdr, sh_flags)), reader.word(at + offsetof(Elf32_Shdr, sh_offset)),
            reader.word(at + offsetof(Elf32_Shdr, sh_size)),  reader.u32(at + offsetof(Elf32_Shdr, sh_link))};
}

} // namespace

std::optional<QRVELFProcessor> QRVELFProcessor::initForFileAtPath(const QString &path)
{
    // Read rather than mapped, for the same reason as the Mach-O reader: a file truncated under a
    // mapping would end the root helper with a bus error.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return initWithData(file.readAll());
}

bool QRVELFProcessor::isELFFile(const QByteArray &data)
{
    if (data.size() < EI_NIDENT || std::memcmp(data.constData(), ELFMAG, SELFMAG) != 0)
        return false;
    // The class and encoding bytes lie at the same place in both classes, so they can be read
    // before the header's layout is known.
    const char elfClass = data.at(EI_CLASS);
    const char encoding = data.at(EI_DATA);
    const qsizetype headerSize = elfClass == ELFCLASS64 ? qsizetype(sizeof(Elf64_Ehdr)) : qsizetype(sizeof(Elf32_Ehdr));
    return (elfClass == ELFCLASS32 || elfClass == ELFCLASS64) && (encoding == ELFDATA2LSB || encoding == ELFDATA2MSB)
        && data.size() >= headerSize;
}

std::optional<QRVELFProcessor> QRVELFProcessor::initWithData(const QByteArray &data)
{
    if (!isELFFile(data))
        return std::nullopt;
    const quint64 length = quint64(data.size());
    const FieldReader reader(data, data.at(EI_DATA) == ELFDATA2MSB, data.at(EI_CLASS) == ELFCLASS64);

    quint64 tableOffset, entrySize, count, namesIndex;
    if (reader.is64()) {
        tableOffset = reader.word(offsetof(Elf64_Ehdr, e_shoff));
        entrySize = reader.u16(offsetof(Elf64_Ehdr, e_shentsize));
        count = reader.u16(offsetof(Elf64_Ehdr, e_shnum));
        namesIndex = reader.u16(offsetof(Elf64_Ehdr, e_shstrndx));
    } else {
        tableOffset = reader.word(offsetof(Elf32_Ehdr, e_shoff));
        entrySize = reader.u16(offsetof(Elf32_Ehdr, e_shentsize));
        count = reader.u16(offsetof(Elf32_Ehdr, e_shnum));
        namesIndex = reader.u16(offsetof(Elf32_Ehdr, e_shstrndx));
    }

    QRVELFProcessor processor;
    sha1_ctx context;
    sha1_init(&context);
    // A table offset of zero means that the file has no section headers; the digest is then that
    // of no bytes at all.
    if (tableOffset != 0) {
        const quint64 minimumEntrySize = reader.is64() ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);
        // Section 0 is checked alone first, because the count needed to check the whole table may
        // itself be stored there. Entries may be larger than the known header, so entrySize
        // remains the stride.
        if (entrySize < minimumEntrySize || !fits(tableOffset, minimumEntrySize, length)) {
            logFailure(QStringLiteral("section header table invalid!"));
            return std::nullopt;
        }
        // Files with very many sections keep the true count and name-table index in section 0.
        const SectionHeader first = sectionHeaderAt(reader, tableOffset);
        if (count == 0)
            count = first.size;
        if (namesIndex == SHN_XINDEX)
            namesIndex = first.link;
        // The division comes first so that count * entrySize cannot wrap: in 1000 bytes, entries
        // of 64 allow at most 15. entrySize is not zero here, having passed the minimum above.
        if (count > length / entrySize || !fits(tableOffset, count * entrySize, length) || namesIndex >= count) {
            logFailure(QStringLiteral("section header table invalid!"));
            return std::nullopt;
        }
        const SectionHeader names = sectionHeaderAt(reader, tableOffset + namesIndex * entrySize);
        if (names.type == SHT_NOBITS || !fits(names.offset, names.size, length)) {
            logFailure(QStringLiteral("section name table invalid!"));
            return std::nullopt;
        }

        for (quint64 index = 0; index < count; ++index) {
            const SectionHeader section = sectionHeaderAt(reader, tableOffset + index * entrySize);
            // A section without file bytes, such as .bss, still states a size, so it must be
            // skipped before its extent is checked against the file.
            if (!(section.flags & SHF_ALLOC) || section.type == SHT_NOBITS)
                continue;
            // A name must end inside the name table.
            const size_t nameRoom = section.name < names.size ? size_t(names.size - section.name) : 0;
            const char *nameStart = nameRoom ? data.constData() + names.offset + section.name : nullptr;
            const size_t nameLength = nameRoom ? strnlen(nameStart, nameRoom) : 0;
            // Equality means that no terminator was found in the room left, and also covers a name
            // offset outside the table, where both are 0. In a table of 10 bytes, a name at 7 must
            // end within 3 bytes.
            if (nameLength == nameRoom) {
                logFailure(QStringLiteral("name of section %1 invalid!").arg(index));
                return std::nullopt;
            }
            if (!fits(section.offset, section.size, length)) {
                logFailure(QStringLiteral("found section referring to invalid data in ELF file!"));
                return std::nullopt;
            }
            // Extents are offsets into the file, so they are of use only together with the same
            // data.
            processor.m_sections.insert(QByteArray(nameStart, qsizetype(nameLength)),
                                        SectionExtent{section.offset, section.size});
        }
    }

    // QByteArray keys sort by unsigned byte, the order every other reader of the digest uses.
    for (const SectionExtent &extent : std::as_const(processor.m_sections))
        sha1_update(&context, size_t(extent.size), reinterpret_cast<const uint8_t *>(data.constData() + extent.offset));
    uint8_t digest[SHA1_DIGEST_SIZE];
    sha1_digest(&context, sizeof(digest), digest);
    processor.m_descriptor = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), sizeof(digest)).toHex());
    return processor;
}
