/*
 * Tests how QRVMachOProcessor reads Mach-O files, on files put together in memory. A PartSpec
 * lists segments and sections, build() turns it into bytes through Writer, and fatFile() can wrap
 * several parts into a universal file. The MachOFiles fixture saves the bytes to a temporary
 * directory and opens them by path, so tests can compare records, signatures and digests with what
 * went in. Damage comes from odd values in a spec or from patching finished bytes at fixed
 * offsets, which depend on the layout build() writes.
 */
#include "foundation/QRVMachOProcessor.h"

#include "support/CapturingLogSink.h"

#include <QTemporaryDir>
#include <QtEndian>

#include <nettle/sha1.h>

#include <gtest/gtest.h>

#include <optional>

namespace {

constexpr int32_t CPUTypeX86_64 = 0x01000007;
constexpr int32_t CPUTypeARM64 = 0x0100000C;
constexpr uint32_t ZeroFill = 1;
// The low byte of the section flags is the type and the higher bits are attributes, so this is a
// type like ZeroFill, while PureInstructions can be added to one. Unlike ZeroFill, sections of
// this type have their bytes digested.
constexpr uint32_t ThreadLocalZeroFill = 0x12;
constexpr uint32_t PureInstructions = 0x80000000;

struct SectionSpec
{
    QByteArray segname;
    QByteArray sectname;
    QByteArray contents;
    uint32_t flags = 0;
    // For zero-fill sections: a size with no bytes behind it, and an offset that means nothing.
    std::optional<uint64_t> statedSize = std::nullopt;
    // Unset, size and offset follow from contents and the computed layout. Set, they change what
    // the record states and move no bytes.
    std::optional<uint32_t> statedOffset = std::nullopt;
};

struct SegmentSpec
{
    QByteArray name;
    QList<SectionSpec> sections;
};

// Builds one Mach-O part the way a linker lays it out: header, load commands, section contents,
// then what the digest must not see (symbol table bytes and the code signature).
struct PartSpec
{
    bool is64 = true;
    bool bigEndian = false;
    int32_t cputype = CPUTypeX86_64;
    int32_t cpusubtype = 3;
    QList<SegmentSpec> segments;
    QByteArray signature;
    QByteArray symbols = "symbol table bytes";
    uint32_t extraCommandSize = 0; // added to sizeofcmds, to break the command area

    QByteArray build() const;
};

class Writer
{
public:
    explicit Writer(bool bigEndian)
        : m_big(bigEndian)
    {
    }
    template<typename T>
    void put(T v)
    {
        char b[sizeof(T)];
        if (m_big)
            qToBigEndian(v, b);
        else
            qToLittleEndian(v, b);
        bytes.append(b, sizeof(T));
    }
    void u32(uint32_t v) { put(v); }
    void u64(uint64_t v) { put(v); }
    void word(uint64_t v, bool is64) { is64 ? u64(v) : u32(uint32_t(v)); }
    // A shorter name is padded with NULs. One of 16 characters fills the field and leaves no NUL
    // to end it, so a reader has to stop at the field width.
    void name(const QByteArray &text) { bytes.append(text.left(16).leftJustified(16, '\0', true)); }
    QByteArray bytes;

private:
    bool m_big;
};

// Works in two passes: the first adds up sizes to learn where each section's contents will land,
// the second writes everything in that same order. Sizes counted first must match the fields
// written later, or the stated offsets point at wrong bytes.
QByteArray PartSpec::build() const
{
    Writer w(bigEndian);
    // Sums of the fields written below. A 64-bit section record has two 16-byte names, two 8-byte
    // words and eight 4-byte numbers, 32 + 16 + 32 = 80; a 32-bit one has 4-byte words and seven
    // numbers, 32 + 8 + 28 = 68.
    const uint32_t headerSize = is64 ? 32 : 28;
    const uint32_t segmentSize = is64 ? 72 : 56;
    const uint32_t sectionSize = is64 ? 80 : 68;
    uint32_t commandsSize = signature.isEmpty() ? 0 : 16;
    uint32_t commandCount = signature.isEmpty() ? 0 : 1;
    for (const SegmentSpec &segment : segments) {
        // For the 64-bit typicalPart() the four segments take 312 + 152 + 312 + 72 bytes, which
        // makes 864 with the signature command.
        commandsSize += segmentSize + sectionSize * uint32_t(segment.sections.size());
        ++commandCount;
    }
    // Section contents follow the commands; their offsets are known before the commands are written.
    uint32_t next = headerSize + commandsSize;
    QList<QList<uint32_t>> offsets;
    for (const SegmentSpec &segment : segments) {
        QList<uint32_t> list;
        for (const SectionSpec &section : segment.sections) {
            list.append(next);
            next += uint32_t(section.contents.size());
        }
        offsets.append(list);
    }
    // In typicalPart() the contents start at 896 and take 54 bytes; 18 symbol bytes then put the
    // signature at 968.
    const uint32_t signatureOffset = next + uint32_t(symbols.size());

    w.u32(is64 ? 0xFEEDFACF : 0xFEEDFACE);
    w.u32(uint32_t(cputype));
    w.u32(uint32_t(cpusubtype));
    w.u32(2);
    w.u32(commandCount);
    // The offsets were computed without the extra size, so nothing but this one field is wrong.
    w.u32(commandsSize + extraCommandSize);
    w.u32(0x85);
    if (is64)
        w.u32(0);
    for (qsizetype s = 0; s < segments.size(); ++s) {
        const SegmentSpec &segment = segments.at(s);
        // 0x19 and 0x1 are the 64-bit and 32-bit segment commands. The size after them includes
        // the section records, because a reader steps by it to the next command.
        w.u32(is64 ? 0x19 : 0x1);
        w.u32(segmentSize + sectionSize * uint32_t(segment.sections.size()));
        w.name(segment.name);
        w.word(0x1000, is64);
        w.word(0x2000, is64);
        w.word(0, is64);
        w.word(next, is64);
        w.u32(5);
        w.u32(5);
        w.u32(uint32_t(segment.sections.size()));
        w.u32(0);
        for (qsizetype i = 0; i < segment.sections.size(); ++i) {
            const SectionSpec &section = segment.sections.at(i);
            w.name(section.sectname);
            w.name(section.segname);
            w.word(0x1000, is64);
            w.word(section.statedSize.value_or(uint64_t(section.contents.size())), is64);
            w.u32(section.statedOffset.value_or(offsets.at(s).at(i)));
            w.u32(4);
            w.u32(0);
            w.u32(0);
            w.u32(section.flags);
            w.u32(0);
            w.u32(0);
            if (is64)
                w.u32(0);
        }
    }
    if (!signature.isEmpty()) {
        w.u32(0x1D);
        w.u32(16);
        w.u32(signatureOffset);
        w.u32(uint32_t(signature.size()));
    }
    for (const SegmentSpec &segment : segments) {
        for (const SectionSpec &section : segment.sections)
            w.bytes.append(section.contents);
    }
    w.bytes.append(symbols);
    w.bytes.append(signature);
    return w.bytes;
}

// The fat header is big-endian whatever byte order the parts use. declaredTypes needs one pair per
// part and is separate from the parts' own headers, so a test can make the two disagree.
QByteArray fatFile(const QList<QByteArray> &parts, const QList<std::pair<int32_t, int32_t>> &declaredTypes)
{
    Writer w(true);
    w.u32(0xCAFEBABE);
    w.u32(uint32_t(parts.size()));
    uint32_t offset = 4096;
    QList<uint32_t> offsets;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        offsets.append(offset);
        w.u32(uint32_t(declaredTypes.at(i).first));
        w.u32(uint32_t(declaredTypes.at(i).second));
        w.u32(offset);
        w.u32(uint32_t(parts.at(i).size()));
        w.u32(12);
        // Rounds up to the 4096-byte alignment that the 12 above states as a power of two: a
        // 982-byte part at 4096 puts the next one at 8192.
        offset += (uint32_t(parts.at(i).size()) + 4095) / 4096 * 4096;
    }
    for (qsizetype i = 0; i < parts.size(); ++i) {
        w.bytes = w.bytes.leftJustified(offsets.at(i), '\0');
        w.bytes.append(parts.at(i));
    }
    return w.bytes;
}

QString sha1Hex(const QByteArray &input)
{
    sha1_ctx context;
    sha1_init(&context);
    sha1_update(&context, size_t(input.size()), reinterpret_cast<const uint8_t *>(input.constData()));
    uint8_t digest[SHA1_DIGEST_SIZE];
    sha1_digest(&context, sizeof(digest), digest);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), sizeof(digest)).toHex());
}

// A part whose section keys exercise the digest's ordering: "__DATA" before "__DATA_CONST",
// "__StaticInit" before "__const", and sections declared out of that order.
PartSpec typicalPart()
{
    PartSpec part;
    // Tests change these entries by position: segments[0].sections[0] is the code,
    // segments[2].sections[1] is __bss and segments[2].sections[2] is __thread_bss, so reordering
    // them changes what those tests touch. The __bss offset 0xFFFFFF00 lies far past the end of
    // the file and must not be followed.
    part.segments = {
        {"__TEXT",
         {{"__TEXT", "__text", "CODE-BYTES", PureInstructions},
          {"__TEXT", "__const", "text-const"},
          {"__TEXT", "__StaticInit", "static-init"}}},
        {"__DATA_CONST", {{"__DATA_CONST", "__const", "data-const"}}},
        {"__DATA",
         {{"__DATA", "__data", "data"},
          {"__DATA", "__bss", QByteArray(), ZeroFill, 4096, 0xFFFFFF00},
          {"__DATA", "__thread_bss", "tlv-bytes", ThreadLocalZeroFill}}},
        {"__LINKEDIT", {}},
    };
    part.signature = "signature-blob";
    return part;
}

// The typical part's digest input in the order the digest must take the sections.
const QByteArray TypicalDigestInput = QByteArray("data") + "tlv-bytes" + "data-const" + "static-init" + "text-const"
                                    + "CODE-BYTES";

class MachOFiles : public ::testing::Test
{
protected:
    QString write(const QByteArray &contents)
    {
        const QString path = m_dir.filePath(QStringLiteral("file%1").arg(m_count++));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The bytes are flushed when file is destroyed on return, before a caller opens the path.
        file.write(contents);
        return path;
    }
    std::optional<QRVMachOProcessor> open(const QByteArray &contents)
    {
        return QRVMachOProcessor::initForFileAtPath(write(contents));
    }
    // Gives the first part's digest, or an empty string if the file is refused or has no parts.
    // Two refused files would therefore compare equal.
    QString digestOf(const QByteArray &contents)
    {
        const std::optional<QRVMachOProcessor> processor = open(contents);
        return processor && !processor->descriptorsForRelevantSectionsPerFilePart().isEmpty()
                   ? processor->descriptorsForRelevantSectionsPerFilePart().first()
                   : QString();
    }

    QTemporaryDir m_dir;
    int m_count = 0;
};

} // namespace

// A thin file has no fat header, so its single part is described from the file itself: offset 0
// and the whole file size.
TEST_F(MachOFiles, ThinExecutableGivesOnePartWithItsRecordsAndDigest)
{
    const QByteArray file = typicalPart().build();
    const std::optional<QRVMachOProcessor> processor = open(file);
    ASSERT_TRUE(processor);
    ASSERT_EQ(processor->countOfFatFileParts(), 1u);
    const auto arch = processor->fatFileHeaderAtIndex(0);
    ASSERT_TRUE(arch);
    EXPECT_EQ(arch->cputype, CPUTypeX86_64);
    EXPECT_EQ(arch->cpusubtype, 3);
    EXPECT_EQ(arch->offset, 0u);
    EXPECT_EQ(arch->size, uint32_t(file.size()));
    EXPECT_EQ(processor->sizeOfMachHeaderForPartAtIndex(0), 32u);
    EXPECT_FALSE(processor->isByteSwappedPartAtIndex(0));
    EXPECT_EQ(processor->segmentsForPartAtIndex(0)->size(), 4);
    EXPECT_EQ(processor->sectionsByNameForPartAtIndex(0)->keys(),
              QStringList({"__DATA,__bss", "__DATA,__data", "__DATA,__thread_bss", "__DATA_CONST,__const",
                           "__TEXT,__StaticInit", "__TEXT,__const", "__TEXT,__text"}));
    EXPECT_EQ(processor->signatureForPartAtIndex(0), QByteArray("signature-blob"));
    // Sections are digested in the order of their sorted keys. ',' sorts before '_', so __DATA
    // comes ahead of __DATA_CONST, and 'S' before 'c', so __StaticInit comes ahead of __const. The
    // __bss key is listed above but adds no bytes.
    EXPECT_EQ(processor->descriptorsForRelevantSectionsPerFilePart(), QStringList{sha1Hex(TypicalDigestInput)});

    EXPECT_FALSE(processor->fatFileHeaderAtIndex(1));
    EXPECT_FALSE(processor->machHeaderForPartAtIndex(1));
    EXPECT_EQ(processor->sizeOfMachHeaderForPartAtIndex(1), 0u);
    EXPECT_FALSE(processor->segmentsForPartAtIndex(1));
    EXPECT_FALSE(processor->sectionsByNameForPartAtIndex(1));
    EXPECT_FALSE(processor->signatureForPartAtIndex(1));
}

TEST_F(MachOFiles, DigestCoversSectionContentsOnly)
{
    const QString reference = digestOf(typicalPart().build());
    // Guards the comparisons below, which two empty strings would satisfy.
    ASSERT_EQ(reference.size(), 40);

    PartSpec otherSymbols = typicalPart();
    otherSymbols.symbols = "a quite different and longer symbol table";
    PartSpec otherSignature = typicalPart();
    otherSignature.signature = "another signature";
    // Without the 16-byte signature command the contents start 16 bytes earlier, so this also
    // shows that file offsets stay out of the digest.
    PartSpec unsigned_ = typicalPart();
    unsigned_.signature.clear();
    PartSpec largerBss = typicalPart();
    largerBss.segments[2].sections[1].statedSize = 1 << 20;
    for (const PartSpec &same : {otherSymbols, otherSignature, unsigned_, largerBss})
        EXPECT_EQ(digestOf(same.build()), reference);

    PartSpec otherCode = typicalPart();
    otherCode.segments[0].sections[0].contents = "CODE-BYTEZ";
    PartSpec otherTls = typicalPart();
    otherTls.segments[2].sections[2].contents = "tlv-bytez";
    for (const PartSpec &changed : {otherCode, otherTls})
        EXPECT_NE(digestOf(changed.build()), reference);
}

TEST_F(MachOFiles, ReadsEveryWidthAndByteOrderAlike)
{
    const QString reference = digestOf(typicalPart().build());
    for (const bool is64 : {true, false}) {
        for (const bool bigEndian : {false, true}) {
            PartSpec part = typicalPart();
            part.is64 = is64;
            part.bigEndian = bigEndian;
            // The same CPU type is used for both widths, so the header size has to follow from the
            // magic number.
            part.cputype = 7;
            const std::optional<QRVMachOProcessor> processor = open(part.build());
            ASSERT_TRUE(processor) << is64 << bigEndian;
            EXPECT_EQ(processor->isByteSwappedPartAtIndex(0), bigEndian);
            EXPECT_EQ(processor->sizeOfMachHeaderForPartAtIndex(0), is64 ? 32u : 28u);
            EXPECT_EQ(processor->fatFileHeaderAtIndex(0)->cputype, 7);
            // Four segment commands plus the signature command. The count must come back in host
            // order: an unswapped big-endian 5 would read as 0x05000000 on a little-endian host.
            EXPECT_EQ(processor->machHeaderForPartAtIndex(0)->ncmds, 5u);
            EXPECT_EQ(processor->sectionsByNameForPartAtIndex(0)->value("__TEXT,__text").size(), is64 ? 80 : 68);
            EXPECT_EQ(processor->signatureForPartAtIndex(0), QByteArray("signature-blob"));
            EXPECT_EQ(processor->descriptorsForRelevantSectionsPerFilePart(), QStringList{reference});
        }
    }
}

TEST_F(MachOFiles, UniversalFileGivesOneDigestPerPartInOrder)
{
    PartSpec intel = typicalPart();
    PartSpec arm = typicalPart();
    arm.cputype = CPUTypeARM64;
    arm.cpusubtype = 0;
    arm.segments[0].sections[0].contents = "ARM-CODE";
    arm.signature = "second signature";
    const QByteArray file = fatFile({intel.build(), arm.build()}, {{CPUTypeX86_64, 3}, {CPUTypeARM64, 0}});
    const std::optional<QRVMachOProcessor> processor = open(file);
    ASSERT_TRUE(processor);
    ASSERT_EQ(processor->countOfFatFileParts(), 2u);
    EXPECT_EQ(processor->fatFileHeaderAtIndex(1)->offset, 8192u);
    EXPECT_EQ(processor->fatFileHeaderAtIndex(1)->align, 12u);
    // Each part must give the same digest as when it is opened as a thin file. Section offsets
    // count from the start of their part, so the second part's are relative to 8192.
    EXPECT_EQ(processor->descriptorsForRelevantSectionsPerFilePart(),
              QStringList({digestOf(intel.build()), digestOf(arm.build())}));
    EXPECT_EQ(processor->signatureForPartAtIndex(1), QByteArray("second signature"));

    // A universal file without parts is well formed and has nothing to digest.
    const std::optional<QRVMachOProcessor> empty = open(fatFile({}, {}));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->countOfFatFileParts(), 0u);
    EXPECT_TRUE(empty->descriptorsForRelevantSectionsPerFilePart().isEmpty());
}

TEST_F(MachOFiles, NamesAndEmptyParts)
{
    PartSpec longNames;
    longNames.segments = {{"__SIXTEEN_CHARS_", {{"__SIXTEEN_CHARS_", "__section_name16", "x"}}}};
    const std::optional<QRVMachOProcessor> processor = open(longNames.build());
    ASSERT_TRUE(processor);
    EXPECT_EQ(processor->sectionsByNameForPartAtIndex(0)->keys(), QStringList{"__SIXTEEN_CHARS_,__section_name16"});

    PartSpec duplicate;
    duplicate.segments = {{"__TEXT", {{"__TEXT", "__text", "first"}, {"__TEXT", "__text", "second"}}}};
    // Both sections have the key __TEXT,__text. The later one replaces the earlier, so just its
    // contents are digested.
    EXPECT_EQ(digestOf(duplicate.build()), sha1Hex("second"));

    PartSpec bare;
    bare.segments = {{"__PAGEZERO", {}}};
    EXPECT_EQ(digestOf(bare.build()), QStringLiteral("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
}

TEST_F(MachOFiles, StructuralFaultsRefuseTheFileWithOneErrorLine)
{
    const QByteArray good = typicalPart().build();
    PartSpec sectionsPastEnd;
    // The flags are 0, so the stated size must be backed by bytes. The zero-fill section in
    // DigestCoversSectionContentsOnly may state the same size.
    sectionsPastEnd.segments = {{"__TEXT", {{"__TEXT", "__text", "code", 0, 1 << 20}}}};
    PartSpec brokenCommands = typicalPart();
    brokenCommands.extraCommandSize = 1 << 20;
    PartSpec wrongCpu = typicalPart();
    wrongCpu.cpusubtype = 4;

    QByteArray fatPastEnd = fatFile({good}, {{CPUTypeX86_64, 3}});
    // The fat header takes 8 bytes and an entry begins with two 4-byte type numbers, so the first
    // offset field is at 16.
    qToBigEndian<uint32_t>(1 << 20, fatPastEnd.data() + 16);
    QByteArray badMagic = fatFile({good}, {{CPUTypeX86_64, 3}});
    // Little-endian 0xFEEDFACF begins with the byte 0xCF. Putting 'X', 0x58, there gives the
    // feedfa58 of the message.
    badMagic[4096] = 'X';
    QByteArray shortHeader = fatFile({good}, {{CPUTypeX86_64, 3}});
    shortHeader.truncate(4096 + 20);
    QByteArray commandTooLong = good;
    qToLittleEndian<uint32_t>(1 << 20, commandTooLong.data() + 32 + 4); // first command's size
    QByteArray commandSizeZero = good;
    // A reader stepping on by a size of 0 would stay at the same command forever, so 0 has to be
    // refused.
    qToLittleEndian<uint32_t>(0, commandSizeZero.data() + 32 + 4);
    QByteArray tooManySections = good;
    // nsects follows 8 bytes of type and size, the 16-byte name, four 8-byte words and two 4-byte
    // protections: 8 + 16 + 32 + 8 = 64.
    qToLittleEndian<uint32_t>(1000, tooManySections.data() + 32 + 64); // first segment's nsects
    QByteArray signaturePastEnd = good;
    // The command still states 14 signature bytes from 968, ending at 982, but the file now ends
    // at 978.
    signaturePastEnd.chop(4);

    const struct
    {
        const char *name;
        QByteArray file;
        const char *message;
    } cases[] = {
        {"part offset past end", fatPastEnd, "fat file header 0 has inconsistent offset 1048576."},
        {"bad magic", badMagic, "bad magic number (feedfa58) of mach header in part 0."},
        {"short header", shortHeader, "mach file structure (64) inconsistent in part 0."},
        {"cpu mismatch", fatFile({wrongCpu.build()}, {{CPUTypeX86_64, 3}}),
         "fat file part 0 declares CPU type (16777223-3) for mach-o component with type (16777223-4)."},
        {"commands past end", brokenCommands.build(), "invalid load commands in file part 0!"},
        {"command past end", commandTooLong, "invalid size (1048576) of load command 0 in file part 0!"},
        {"command of size zero", commandSizeZero, "invalid size (0) of load command 0 in file part 0!"},
        {"sections past end", tooManySections, "error in 64-bit segment command: could not find expected 1000 sections!"},
        {"signature past end", signaturePastEnd, "error in codesign linkedit command: could not access code signature!"},
        {"section data past end", sectionsPastEnd.build(), "found section referring to invalid data in mach-o file!"},
    };
    for (const auto &c : cases) {
        CapturingLogSink log;
        EXPECT_FALSE(open(c.file)) << c.name;
        EXPECT_EQ(log.messages(LogLevel::Error),
                  QStringList{QStringLiteral("QRVMachOProcessor: ") + QString::fromLatin1(c.message)})
            << c.name;
    }

    // A file of another kind and a missing file are refused without a message; error lines are for
    // files that look like Mach-O and turn out damaged.
    CapturingLogSink log;
    EXPECT_FALSE(open("#!/bin/sh\necho not a mach-o file\n"));
    EXPECT_FALSE(QRVMachOProcessor::initForFileAtPath(m_dir.filePath("missing")));
    EXPECT_TRUE(log.messages().isEmpty());
}

// A fat header needs 8 bytes plus 20 per entry, so 28 bytes are enough for one entry. A thin file
// needs 28 bytes even with the 64-bit magic number, so a true answer does not promise a complete
// 32-byte header.
TEST(QRVMachOProcessor, RecognisesHeaders)
{
    const auto bytes = [](std::initializer_list<uint8_t> list, qsizetype size) {
        QByteArray data(reinterpret_cast<const char *>(std::data(list)), qsizetype(list.size()));
        return data.leftJustified(size, '\0');
    };
    const struct
    {
        QByteArray data;
        bool fat;
        bool thin;
    } cases[] = {
        {bytes({0xCA, 0xFE, 0xBA, 0xBE, 0, 0, 0, 1}, 28), true, false},
        {bytes({0xCA, 0xFE, 0xBA, 0xBE, 0, 0, 0, 2}, 47), false, false}, // two entries need 48 bytes
        {bytes({0xCA, 0xFE, 0xBA, 0xBF, 0, 0, 0, 0}, 8), false, false},  // the 64-bit fat header
        {bytes({0xBE, 0xBA, 0xFE, 0xCA, 0, 0, 0, 0}, 8), false, false},  // a little-endian fat header
        {bytes({0xCF, 0xFA, 0xED, 0xFE}, 28), false, true},
        {bytes({0xFE, 0xED, 0xFA, 0xCE}, 28), false, true},
        {bytes({0xCE, 0xFA, 0xED, 0xFE}, 27), false, false},
        {bytes({0x7F, 'E', 'L', 'F'}, 64), false, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(QRVMachOProcessor::isFatBinary(c.data), c.fat) << c.data.toHex().constData();
        EXPECT_EQ(QRVMachOProcessor::isMachOFile(c.data), c.thin) << c.data.toHex().constData();
    }
    // A null pointer or a length of 0 gives no value, whereas text that starts with a NUL gives an
    // empty string.
    EXPECT_FALSE(QRVMachOProcessor::stringFromCString(nullptr, 16));
    EXPECT_FALSE(QRVMachOProcessor::stringFromCString("x", 0));
    EXPECT_EQ(QRVMachOProcessor::stringFromCString("\0abc", 16), QString());
    EXPECT_EQ(QRVMachOProcessor::stringFromCString("abcdef", 3), QStringLiteral("abc"));
}

// Flag names come in a fixed order, not in bit order: for 0x88, two-level namespace (0x80)
// precedes bind at load (0x8). Section flags are split into a type from the low byte and
// attributes from the rest, so 0x80000400 is type 0 with two attributes.
TEST(QRVMachOProcessor, DescribesRecordsForReports)
{
    const struct
    {
        QString text;
        const char *expected;
    } cases[] = {
        {QRVMachOProcessor::descriptionForMachOFileType(2), "executable"},
        {QRVMachOProcessor::descriptionForMachOFileType(3), "unknown file type"},
        {QRVMachOProcessor::descriptionForMachOFlags(0x85), "no undefined references, for dynamic linker, two-level namespace"},
        {QRVMachOProcessor::descriptionForMachOFlags(0x88), "two-level namespace, bind at load"},
        {QRVMachOProcessor::descriptionForMachOFlags(0), "<none>"},
        {QRVMachOProcessor::descriptionForSegmentFlags(0x5), "high virtual memory, no relocation"},
        {QRVMachOProcessor::descriptionForSectionFlags(0x80000400), "type: regular, pure instructions, some instructions"},
        {QRVMachOProcessor::descriptionForSectionFlags(0x0C), "type: zero-fill on demand > 4 GB"},
        {QRVMachOProcessor::descriptionForSectionFlags(0x12), "type: unknown"},
        {QRVMachOProcessor::descriptionForSection(QByteArray()), "<nil>"},
        {QRVMachOProcessor::descriptionForSection(QByteArray(12, '\0')), "non-section data of size 12\n"},
        {QRVMachOProcessor::descriptionForSegment(QByteArray()), "<nil>"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.text, QString::fromLatin1(c.expected));

    PartSpec part;
    // If a description were built by chained QString::arg calls, the %3 in an inserted name could
    // be taken for a placeholder. The expected texts keep it as written.
    part.segments = {{"__TEXT%3", {{"__TEXT%3", "__text", "code", PureInstructions}}}};
    QTemporaryDir dir;
    QFile file(dir.filePath("part"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(part.build());
    file.close();
    const std::optional<QRVMachOProcessor> processor = QRVMachOProcessor::initForFileAtPath(file.fileName());
    ASSERT_TRUE(processor);
    // A 32-byte header, a 72-byte segment command and one 80-byte section record put the contents
    // at 184, and their 4 bytes end at 188.
    EXPECT_EQ(QRVMachOProcessor::descriptionForSegment(processor->segmentsForPartAtIndex(0)->first()),
              QStringLiteral("segment (64 bit): '__TEXT%3'\n[VM: 4096 size: 8192 offset: 0 size: 188 maximum "
                             "protection: 5 initial protection: 5 sections: 1 flags: <none>]\n"));
    EXPECT_EQ(QRVMachOProcessor::descriptionForSection(processor->sectionsByNameForPartAtIndex(0)->first()),
              QStringLiteral("section (64 bit) '__TEXT%3,__text': address: 4096 size: 4 offset: 184 alignment: 4 "
                             "relocation offset: 0 number of relocation entries: 0 flags: type: regular, pure "
                             "instructions"));
}
