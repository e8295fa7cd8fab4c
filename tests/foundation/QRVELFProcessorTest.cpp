/*
 * Checks the section digest from two sides: against files that the machine's own cc, strip and
 * objcopy produce, and against small ELF files put together byte by byte. The fixture builds
 * programs in a temporary folder and works out the expected digest a second time from what readelf
 * and objcopy report, so the processor is not compared with itself. Other tests damage single
 * header fields to see a file refused, or go through the inspector that takes ELF and Mach-O
 * alike. The synthetic files cover both classes and both byte orders, which one machine's compiler
 * would not give.
 */
#include "foundation/QRVELFProcessor.h"
#include "foundation/QRVExecutableInspector.h"

#include "support/CapturingLogSink.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>

#include <nettle/sha1.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <elf.h>

namespace {

// OFFSET is left undefined here and must come from the compiler's command line, so two builds can
// differ in code alone. The text constants and the nonzero counter give the program .rodata and
// .data sections.
const char *const ProgramSource = R"(#include <stdio.h>
static const char greeting[] = "GREETING";
int counter = 5;
int main(void) { printf("%s %d\n", greeting, counter + OFFSET); return 0; }
)";

struct SyntheticSection
{
    QByteArray name;
    uint32_t type;
    uint64_t flags;
    QByteArray contents;
    std::optional<uint64_t> statedSize = std::nullopt; // for NOBITS: a size with no bytes behind it
};

// A minimal ELF file in any class and byte order: header, section contents, the name table, then
// the section header table.
QByteArray syntheticELF(bool is64, bool bigEndian, const QList<SyntheticSection> &sections)
{
    QByteArray out;
    // The type of the argument decides how many bytes are written, so callers cast to the exact
    // width of the header field. A wrong width would shift all that follows.
    const auto put = [&out, bigEndian](auto value) {
        char bytes[sizeof(value)];
        if (bigEndian)
            qToBigEndian(value, bytes);
        else
            qToLittleEndian(value, bytes);
        out.append(bytes, sizeof(value));
    };
    // Fields that are 8 bytes in the 64-bit class and 4 in the 32-bit one. In the latter the upper
    // half is dropped: a stated size of 1 << 40 is written as 0.
    const auto word = [&put, is64](uint64_t value) { is64 ? put(value) : put(uint32_t(value)); };
    const uint64_t headerSize = is64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);
    const uint16_t entrySize = is64 ? sizeof(Elf64_Shdr) : sizeof(Elf32_Shdr);

    // The name table starts with a null byte, so that offset 0 is the empty name, which section 0
    // uses. The length is given because the text alone would count as empty.
    QByteArray names("\0", 1);
    QList<uint64_t> nameOffsets, offsets;
    // Offsets are worked out before anything is written, since the header comes first and must
    // already hold the table's position. After a 64-byte header, contents of 10 and 4 bytes lie at
    // 64 and 74, and the next section starts at 78.
    uint64_t next = headerSize;
    for (const SyntheticSection &section : sections) {
        nameOffsets.append(uint64_t(names.size()));
        names += section.name + '\0';
        offsets.append(next);
        next += uint64_t(section.contents.size());
    }
    // The table holds its own name too, so this name must be added before the table's size is used
    // for the position of the section headers.
    const uint64_t namesNameOffset = uint64_t(names.size());
    names += QByteArray(".shstrtab") + '\0';
    const uint64_t namesOffset = next;
    const uint64_t tableOffset = namesOffset + uint64_t(names.size());

    out.append(ELFMAG, SELFMAG);
    out.append(char(is64 ? ELFCLASS64 : ELFCLASS32));
    out.append(char(bigEndian ? ELFDATA2MSB : ELFDATA2LSB));
    out.append(char(EV_CURRENT));
    // Magic, class, byte order and version take 7 bytes; zeros fill the identification up to its
    // 16.
    out.append(QByteArray(EI_NIDENT - 7, '\0'));
    put(uint16_t(ET_EXEC));
    put(uint16_t(EM_NONE));
    put(uint32_t(EV_CURRENT));
    word(0); // entry
    word(0); // program headers
    word(tableOffset);
    put(uint32_t(0));
    put(uint16_t(headerSize));
    put(uint16_t(0));
    put(uint16_t(0));
    put(entrySize);
    // Two more than the given sections: the null section in front and the name table at the end.
    // Seven sections make 9 entries, with the name table at index 8.
    put(uint16_t(sections.size() + 2));
    put(uint16_t(sections.size() + 1));
    for (const SyntheticSection &section : sections)
        out += section.contents;
    out += names;

    // Writes one section header. The fields come in the same order in both classes, so only the
    // width of the word fields differs.
    const auto header = [&](uint64_t name, uint32_t type, uint64_t flags, uint64_t offset, uint64_t size) {
        put(uint32_t(name));
        put(type);
        word(flags);
        word(0); // address
        word(offset);
        word(size);
        put(uint32_t(0));
        put(uint32_t(0));
        word(1);
        word(0);
    };
    header(0, SHT_NULL, 0, 0, 0);
    for (qsizetype i = 0; i < sections.size(); ++i) {
        const SyntheticSection &section = sections.at(i);
        // A stated size changes only this header field. It did not move the offsets above, so the
        // sections after a NOBITS one still point at their own bytes.
        header(nameOffsets.at(i), section.type, section.flags, offsets.at(i),
               section.statedSize.value_or(uint64_t(section.contents.size())));
    }
    header(namesNameOffset, SHT_STRTAB, 0, namesOffset, uint64_t(names.size()));
    return out;
}

QString sha1Hex(const QByteArray &input)
{
    sha1_ctx context;
    sha1_init(&context);
    sha1_update(&context, size_t(input.size()), reinterpret_cast<const uint8_t *>(input.constData()));
    uint8_t bytes[SHA1_DIGEST_SIZE];
    sha1_digest(&context, sizeof(bytes), bytes);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), sizeof(bytes)).toHex());
}

// Builds real programs with the machine's compiler and binutils, since the digest must hold for
// what the linker and strip really produce.
class ELFPrograms : public ::testing::Test
{
protected:
    QString path(const QString &name) const { return m_dir.filePath(name); }

    // Records a test failure and returns false when the program does not start, runs longer than a
    // minute, crashes or exits with a nonzero code. The failure is not fatal, so callers must
    // check the result.
    bool run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        process.start(program, arguments);
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            ADD_FAILURE() << program.toStdString() << " " << arguments.join(' ').toStdString() << ": "
                          << process.readAllStandardError().toStdString();
            return false;
        }
        // Replaced by each successful run, so a caller has to read it before it runs another
        // program.
        m_output = process.readAllStandardOutput();
        return true;
    }

    // Compiles the program with OFFSET defined as offset; extra flags go to the compiler.
    QString build(const QString &name, int offset, const QStringList &flags = {})
    {
        QFile source(path(name + ".c"));
        EXPECT_TRUE(source.open(QIODevice::WriteOnly));
        source.write(ProgramSource);
        // Closing flushes the buffered text, which the compiler would otherwise not find in the
        // file.
        source.close();
        QStringList arguments = flags;
        arguments << QStringLiteral("-DOFFSET=%1").arg(offset) << source.fileName() << "-o" << path(name);
        // An empty path means the build failed; the source file stays in the folder and can be
        // compiled again.
        return run("cc", arguments) ? path(name) : QString();
    }

    QString digest(const QString &file)
    {
        // A refused file gives an empty string, so two refused files would compare equal. Tests
        // guard against that by checking for 40 digits.
        const std::optional<QRVELFProcessor> processor = QRVELFProcessor::initForFileAtPath(file);
        return processor ? processor->descriptorsForRelevantSectionsPerFilePart().value(0) : QString();
    }

    // What the digest must cover, as binutils sees the file: the names of loaded sections with
    // bytes in the file.
    QList<QByteArray> loadedSectionsByReadelf(const QString &file)
    {
        QList<QByteArray> names;
        if (!run("readelf", {"-S", "-W", file}))
            return names;
        // Matches one row of the section table, which -W keeps on one line. The groups are index,
        // name, type and flags: a row for .interp gives 1, .interp, PROGBITS and A. The flags may
        // be missing, as for .comment in some files.
        static const QRegularExpression row(QStringLiteral(
            R"(^\s*\[\s*(\d+)\]\s+(\S+)\s+(\S+)\s+[0-9a-f]+\s+[0-9a-f]+\s+[0-9a-f]+\s+[0-9a-f]+\s+([A-Za-z]*)\s+\d+\s+\d+\s+\d+\s*$)"));
        for (const QString &line : QString::fromUtf8(m_output).split('\n')) {
            const QRegularExpressionMatch match = row.match(line);
            if (match.hasMatch() && match.captured(1) != "0" && match.captured(4).contains('A')
                && match.captured(3) != "NOBITS")
                names.append(match.captured(2).toUtf8());
        }
        return names;
    }

    // objcopy is given a scratch output because without one it would rewrite the input file.
    QByteArray dumpSection(const QString &file, const QByteArray &name)
    {
        const QString out = path("dump");
        // With the old dump gone, a section that was not written shows up as a failed open instead
        // of returning the previous section's bytes.
        QFile::remove(out);
        if (!run("objcopy", {"--dump-section", QString::fromUtf8(name) + "=" + out, file, path("scratch")}))
            return {};
        QFile dump(out);
        EXPECT_TRUE(dump.open(QIODevice::ReadOnly));
        return dump.readAll();
    }

    // The digest computed from binutils' view of the file alone.
    QString independentDigest(const QString &file)
    {
        QList<QByteArray> names = loadedSectionsByReadelf(file);
        // QByteArray compares by bytes, not by locale, so upper case comes before lower case. Only
        // the contents are hashed; the names just set their order.
        std::sort(names.begin(), names.end());
        QByteArray input;
        for (const QByteArray &name : names)
            input += dumpSection(file, name);
        return sha1Hex(input);
    }

    QByteArray contents(const QString &file)
    {
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }

    QString write(const QString &name, const QByteArray &bytes)
    {
        QFile f(path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        // The file is closed when f goes out of scope, so its bytes are on disk before the caller
        // uses the path.
        return f.fileName();
    }

    QTemporaryDir m_dir;
    QByteArray m_output;
};

} // namespace

TEST_F(ELFPrograms, StrippingAndUnloadedSectionsLeaveTheDigestAlone)
{
    const QString program = build("program", 1, {"-O1", "-g"});
    ASSERT_FALSE(program.isEmpty());
    const QString reference = digest(program);
    ASSERT_EQ(reference.size(), 40);

    const QString stripped = path("stripped");
    ASSERT_TRUE(run("strip", {"--strip-all", program, "-o", stripped}));
    const QString extended = path("extended");
    write("blob", "an unloaded note that must not count");
    ASSERT_TRUE(run("objcopy", {"--add-section", ".tarnwick.note=" + path("blob"), program, extended}));
    // Both tools must really have changed the file, or the equal digests below would prove
    // nothing.
    ASSERT_NE(contents(stripped), contents(program));
    ASSERT_NE(contents(extended), contents(program));
    EXPECT_EQ(digest(stripped), reference);
    EXPECT_EQ(digest(extended), reference);

    // The same program with other code gives another digest.
    EXPECT_NE(digest(build("other", 2, {"-O1", "-g"})), reference);
}

TEST_F(ELFPrograms, DigestsLoadedSectionsInByteOrderOfTheirNames)
{
    const QString program = build("program", 1, {"-O1"});
    ASSERT_FALSE(program.isEmpty());
    const std::optional<QRVELFProcessor> processor = QRVELFProcessor::initForFileAtPath(program);
    ASSERT_TRUE(processor);
    const QList<QByteArray> names = processor->relevantSections().keys();
    for (const char *loaded : {".text", ".rodata", ".data", ".dynsym", ".note.gnu.build-id"})
        EXPECT_TRUE(names.contains(loaded)) << loaded;
    // .bss is loaded but has no bytes in the file; the others have bytes but are not loaded.
    for (const char *unloaded : {".bss", ".symtab", ".strtab", ".comment", ".shstrtab"})
        EXPECT_FALSE(names.contains(unloaded)) << unloaded;
    EXPECT_EQ(processor->descriptorsForRelevantSectionsPerFilePart(), QStringList{independentDigest(program)});

    // The 32-bit class reads alike: an object file converted to it.
    const QString object = path("object.o");
    ASSERT_TRUE(run("cc", {"-c", "-O1", "-DOFFSET=1", path("program.c"), "-o", object}));
    const QString object32 = path("object32.o");
    ASSERT_TRUE(run("objcopy", {"-O", "elf32-i386", object, object32}));
    // Makes sure the conversion took effect, since otherwise the 64-bit class would be tested
    // twice.
    ASSERT_EQ(contents(object32).at(EI_CLASS), ELFCLASS32);
    EXPECT_EQ(digest(object32), independentDigest(object32));
    EXPECT_EQ(digest(object32).size(), 40);
}

TEST_F(ELFPrograms, StructuralFaultsRefuseTheFileWithOneErrorLine)
{
    const QString program = build("program", 1, {"-O1"});
    ASSERT_FALSE(program.isEmpty());
    const QByteArray good = contents(program);
    // These reads, and the patches below, take the program for a 64-bit little-endian file, so the
    // test needs a compiler that produces such files by default.
    const auto shoff = qFromLittleEndian<uint64_t>(good.constData() + offsetof(Elf64_Ehdr, e_shoff));
    const auto shstrndx = qFromLittleEndian<uint16_t>(good.constData() + offsetof(Elf64_Ehdr, e_shstrndx));
    const auto shnum = qFromLittleEndian<uint16_t>(good.constData() + offsetof(Elf64_Ehdr, e_shnum));
    // Overwrites as many bytes as the value's type has, in a copy, so each case starts from the
    // undamaged program.
    const auto patched = [&good](qsizetype at, auto value) {
        QByteArray bytes = good;
        qToLittleEndian(value, bytes.data() + at);
        return bytes;
    };
    const qsizetype namesHeader = qsizetype(shoff + shstrndx * sizeof(Elf64_Shdr));
    const QList<QByteArray> loaded = loadedSectionsByReadelf(program);
    ASSERT_FALSE(loaded.isEmpty());
    // Section 1 is the first loaded one in a linked program.
    const qsizetype firstLoadedHeader = qsizetype(shoff + sizeof(Elf64_Shdr));

    // Each case breaks one thing. Valid name table indexes run from 0 to shnum - 1, so shnum
    // itself is the first one past the table; 16 bytes are too few for a 64-byte entry; and 1 <<
    // 40 lies far beyond the file's end.
    const struct
    {
        const char *name;
        QByteArray file;
        const char *message;
    } cases[] = {
        {"table cut off", good.left(good.size() - 10), "section header table invalid!"},
        {"name table index past the table", patched(offsetof(Elf64_Ehdr, e_shstrndx), uint16_t(shnum)),
         "section header table invalid!"},
        {"entries too small", patched(offsetof(Elf64_Ehdr, e_shentsize), uint16_t(16)), "section header table invalid!"},
        {"name table past end", patched(namesHeader + offsetof(Elf64_Shdr, sh_offset), uint64_t(1) << 40),
         "section name table invalid!"},
        {"name outside the name table", patched(firstLoadedHeader + offsetof(Elf64_Shdr, sh_name), uint32_t(1) << 30),
         "name of section 1 invalid!"},
        {"contents past end", patched(firstLoadedHeader + offsetof(Elf64_Shdr, sh_size), uint64_t(1) << 40),
         "found section referring to invalid data in ELF file!"},
    };
    for (const auto &c : cases) {
        // A new sink for each case, so the comparison sees only the messages of that file.
        CapturingLogSink log;
        EXPECT_FALSE(QRVELFProcessor::initWithData(c.file)) << c.name;
        EXPECT_EQ(log.messages(LogLevel::Error), QStringList{QStringLiteral("QRVELFProcessor: ") + c.message}) << c.name;
    }

    // Data that is not ELF, or too short to tell, is refused without a log message, unlike the
    // damaged files above.
    CapturingLogSink log;
    EXPECT_FALSE(QRVELFProcessor::initWithData("#!/bin/sh\n"));
    EXPECT_FALSE(QRVELFProcessor::initWithData(good.left(40))); // shorter than its own header
    EXPECT_TRUE(log.messages().isEmpty());
}

TEST_F(ELFPrograms, InspectorDigestsEitherFormat)
{
    const QString program = build("program", 1, {"-O1"});
    ASSERT_FALSE(program.isEmpty());
    EXPECT_EQ(QRVExecutableInspector::sectionDescriptorsForFileAtPath(program), QStringList{digest(program)});

    // The smallest thin Mach-O file: a 64-bit header without load commands.
    QByteArray macho(32, '\0');
    // Only the first four bytes are set. The command count stays zero, so there are no sections
    // and the expected digest is that of empty input.
    qToLittleEndian<uint32_t>(0xFEEDFACF, macho.data());
    EXPECT_EQ(QRVExecutableInspector::sectionDescriptorsForFileAtPath(write("macho", macho)),
              QStringList{"da39a3ee5e6b4b0d3255bfef95601890afd80709"});

    EXPECT_TRUE(QRVExecutableInspector::sectionDescriptorsForFileAtPath(write("text", "plain text")).isEmpty());
    EXPECT_TRUE(QRVExecutableInspector::sectionDescriptorsForFileAtPath(path("missing")).isEmpty());
}

TEST(QRVELFProcessor, ReadsEveryClassAndByteOrderAlike)
{
    // The .bss entry claims 1 << 40 bytes that the file does not have, and must be left out rather
    // than refused as pointing past the end.
    const QList<SyntheticSection> sections = {
        {".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, "first code"},
        {".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, "data"},
        {".bss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE, QByteArray(), uint64_t(1) << 40},
        {".comment", SHT_PROGBITS, 0, "unloaded"},
        {".Text", SHT_PROGBITS, SHF_ALLOC, "upper case sorts first"},
        {".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, "second code"}, // replaces the first
        {".note.x", SHT_NOTE, SHF_ALLOC, "note"},
    };
    // In byte order "T" comes before "d", "n" and "t", which gives .Text, .data, .note.x, .text.
    // The first .text, .bss and .comment add nothing.
    const QString expected = sha1Hex(QByteArray("upper case sorts first") + "data" + "note" + "second code");
    for (const bool is64 : {true, false}) {
        for (const bool bigEndian : {false, true}) {
            const std::optional<QRVELFProcessor> processor =
                QRVELFProcessor::initWithData(syntheticELF(is64, bigEndian, sections));
            ASSERT_TRUE(processor) << is64 << bigEndian;
            EXPECT_EQ(processor->relevantSections().keys(), QList<QByteArray>({".Text", ".data", ".note.x", ".text"}));
            EXPECT_EQ(processor->descriptorsForRelevantSectionsPerFilePart(), QStringList{expected})
                << is64 << bigEndian;
        }
    }
    // A file without loaded sections digests the empty input.
    EXPECT_EQ(QRVELFProcessor::initWithData(syntheticELF(true, false, {}))->descriptorsForRelevantSectionsPerFilePart(),
              QStringList{"da39a3ee5e6b4b0d3255bfef95601890afd80709"});
}
