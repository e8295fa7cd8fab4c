#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// Reads one Mach-O executable, thin or universal (32-bit fat header), checks every record against
// the file's bounds and keeps, per architecture part, its header, segment and section records, its
// code-signature blobs and a SHA-1 digest of its section contents.
//
// The digest keys the request tokens between the application and the helper, and both compute it
// independently from the same installed file: the rules of descriptorForSections() are therefore
// fixed to the byte and must not change.
//
// Records are kept as byte arrays in host byte order, with the lengths of the file's own records
// (a 68-byte section is a 32-bit one, an 80-byte section a 64-bit one), so that the diagnostic
// texts and the digest can tell the two layouts apart by length alone.
class QRVMachOProcessor
{
public:
    // The file format's records, as published for the format.
    struct FatArch
    {
        int32_t cputype;
        int32_t cpusubtype;
        uint32_t offset;
        uint32_t size;
        uint32_t align;
    };
    struct MachHeader
    {
        uint32_t magic;
        int32_t cputype;
        int32_t cpusubtype;
        uint32_t filetype;
        uint32_t ncmds;
        uint32_t sizeofcmds;
        uint32_t flags;
    };
    struct MachHeader64
    {
        uint32_t magic;
        int32_t cputype;
        int32_t cpusubtype;
        uint32_t filetype;
        uint32_t ncmds;
        uint32_t sizeofcmds;
        uint32_t flags;
        uint32_t reserved;
    };
    struct LoadCommand
    {
        uint32_t cmd;
        uint32_t cmdsize;
    };
    struct SegmentCommand
    {
        uint32_t cmd;
        uint32_t cmdsize;
        char segname[16];
        uint32_t vmaddr;
        uint32_t vmsize;
        uint32_t fileoff;
        uint32_t filesize;
        int32_t maxprot;
        int32_t initprot;
        uint32_t nsects;
        uint32_t flags;
    };
    struct SegmentCommand64
    {
        uint32_t cmd;
        uint32_t cmdsize;
        char segname[16];
        uint64_t vmaddr;
        uint64_t vmsize;
        uint64_t fileoff;
        uint64_t filesize;
        int32_t maxprot;
        int32_t initprot;
        uint32_t nsects;
        uint32_t flags;
    };
    struct Section
    {
        char sectname[16];
        char segname[16];
        uint32_t addr;
        uint32_t size;
        uint32_t offset;
        uint32_t align;
        uint32_t reloff;
        uint32_t nreloc;
        uint32_t flags;
        uint32_t reserved1;
        uint32_t reserved2;
    };
    struct Section64
    {
        char sectname[16];
        char segname[16];
        uint64_t addr;
        uint64_t size;
        uint32_t offset;
        uint32_t align;
        uint32_t reloff;
        uint32_t nreloc;
        uint32_t flags;
        uint32_t reserved1;
        uint32_t reserved2;
        uint32_t reserved3;
    };
    struct LinkeditDataCommand
    {
        uint32_t cmd;
        uint32_t cmdsize;
        uint32_t dataoff;
        uint32_t datasize;
    };

    static constexpr uint32_t FatMagic = 0xCAFEBABE;
    static constexpr uint32_t Magic = 0xFEEDFACE;
    static constexpr uint32_t Cigam = 0xCEFAEDFE;
    static constexpr uint32_t Magic64 = 0xFEEDFACF;
    static constexpr uint32_t Cigam64 = 0xCFFAEDFE;
    static constexpr uint32_t LoadCommandSegment = 0x1;
    static constexpr uint32_t LoadCommandSegment64 = 0x19;
    static constexpr uint32_t LoadCommandCodeSignature = 0x1D;

    // A processor for the file, or none when it is not a valid Mach-O file (a structural fault is
    // logged at error level; a file that is no Mach-O file at all is not).
    static std::optional<QRVMachOProcessor> initForFileAtPath(const QString &path);
    // The same for the contents of a file already read.
    static std::optional<QRVMachOProcessor> initWithData(const QByteArray &data);

    // The 40-character digest of each part, in part order.
    QStringList descriptorsForRelevantSectionsPerFilePart() const { return m_partDescriptors; }
    quint64 countOfFatFileParts() const { return quint64(m_fileParts.size()); }
    std::optional<FatArch> fatFileHeaderAtIndex(quint64 index) const;
    // The part's header; a 32-bit header is widened with a zero reserved field.
    std::optional<MachHeader64> machHeaderForPartAtIndex(quint64 index) const;
    // 28 or 32; 0 when out of range.
    quint64 sizeOfMachHeaderForPartAtIndex(quint64 index) const;
    bool isByteSwappedPartAtIndex(quint64 index) const;
    // Segment command records (56 or 72 bytes) in load-command order.
    std::optional<QList<QByteArray>> segmentsForPartAtIndex(quint64 index) const;
    // "segment,section" to section record (68 or 80 bytes).
    std::optional<QMap<QString, QByteArray>> sectionsByNameForPartAtIndex(quint64 index) const;
    // Signature blobs are numbered by the order they were met, not by part.
    std::optional<QByteArray> signatureForPartAtIndex(quint64 index) const;

    static bool isFatBinary(const QByteArray &data);
    static bool isMachOFile(const QByteArray &data);
    // The bytes up to the first NUL, at most maxLength, as UTF-8; none for a null pointer or a
    // maximum of 0.
    static std::optional<QString> stringFromCString(const char *bytes, quint64 maxLength);

    static QString descriptionForMachOFileType(quint64 fileType);
    static QString descriptionForMachOFlags(quint64 flags);
    static QString descriptionForSegmentFlags(quint64 flags);
    static QString descriptionForSectionFlags(quint64 flags);
    static QString descriptionForSegment(const QByteArray &segmentRecord);
    static QString descriptionForSection(const QByteArray &sectionRecord);

private:
    QRVMachOProcessor() = default;

    bool createSegmentsFromData(const QByteArray &data);
    bool addSegmentLoadCommand(const char *command, const QByteArray &data, quint64 filePartOffset, bool swapped,
                               QList<QByteArray> *list, QMap<QString, QByteArray> *sections) const;
    bool addSegment64LoadCommand(const char *command, const QByteArray &data, quint64 filePartOffset, bool swapped,
                                 QList<QByteArray> *list, QMap<QString, QByteArray> *sections) const;
    bool addCodeSignatureCommand(const char *command, const QByteArray &data, quint64 filePartOffset, bool swapped);
    std::optional<QString> descriptorForSections(const QMap<QString, QByteArray> &sections, quint64 filePartOffset,
                                                 const QByteArray &data) const;

    QList<QByteArray> m_fileParts;
    QList<QByteArray> m_machHeaders;
    QList<bool> m_byteOrderFlags;
    QList<QList<QByteArray>> m_segmentsPerPart;
    QList<QMap<QString, QByteArray>> m_sectionsByName;
    QStringList m_partDescriptors;
    QList<QByteArray> m_signaturesPerPart;
};
