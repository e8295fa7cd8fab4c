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

const char *const ProgramSource = R"(#include <stdio.h>
static const char greeting[] = "GREETING";
int counter = 5;
int main(void) { printf("%s %d\n", greeting, counter + OFFSET); return 0; }
)";

// Builds real programs with the machine's compiler and binutils, since the digest must hold for
// what the linker and strip really produce.
class ELFPrograms : public ::testing::Test
{
protected:
    QString path(const QString &name) const { return m_dir.filePath(name); }

    bool run(const QString &program, const QStringList &arguments)
    {
        QProcess process;
        process.start(program, arguments);
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
            ADD_FAILURE() << program.toStdString() << " " << arguments.join(' ').toStdString() << ": "
                          << process.readAllStandardError().toStdString();
            return false;
        }
        m_output = process.readAllStandardOutput();
        return true;
    }

    // Compiles the program with OFFSET defined as offset; extra flags go to the compiler.
    QString build(const QString &name, int offset, const QStringList &flags = {})
    {
        QFile source(path(name + ".c"));
        EXPECT_TRUE(source.open(QIODevice::WriteOnly));
        source.write(ProgramSource);
        source.close();
        QStringList arguments = flags;
        arguments << QStringLiteral("-DOFFSET=%1").arg(offset) << source.fileName() << "-o" << path(name);
        return run("cc", arguments) ? path(name) : QString();
    }

    QString digest(const QString &file)
    {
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

    QByteArray dumpSection(const QString &file, const QByteArray &name)
    {
        const QString out = path("dump");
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
        std::sort(names.begin(), names.end());
        sha1_ctx context;
        sha1_init(&context);
        for (const QByteArray &name : names) {
            const QByteArray contents = dumpSection(file, name);
            sha1_update(&context, size_t(contents.size()), reinterpret_cast<const uint8_t *>(contents.constData()));
        }
        uint8_t bytes[SHA1_DIGEST_SIZE];
        sha1_digest(&context, sizeof(bytes), bytes);
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), sizeof(bytes)).toHex());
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
    for (const char *unloaded : {".bss", ".symtab", ".strtab", ".comment", ".shstrtab"})
        EXPECT_FALSE(names.contains(unloaded)) << unloaded;
    EXPECT_EQ(processor->descriptorsForRelevantSectionsPerFilePart(), QStringList{independentDigest(program)});

    // The 32-bit class reads alike: an object file converted to it.
    const QString object = path("object.o");
    ASSERT_TRUE(run("cc", {"-c", "-O1", "-DOFFSET=1", path("program.c"), "-o", object}));
    const QString object32 = path("object32.o");
    ASSERT_TRUE(run("objcopy", {"-O", "elf32-i386", object, object32}));
    ASSERT_EQ(contents(object32).at(EI_CLASS), ELFCLASS32);
    EXPECT_EQ(digest(object32), independentDigest(object32));
    EXPECT_EQ(digest(object32).size(), 40);
}

TEST_F(ELFPrograms, StructuralFaultsRefuseTheFileWithOneErrorLine)
{
    const QString program = build("program", 1, {"-O1"});
    ASSERT_FALSE(program.isEmpty());
    const QByteArray good = contents(program);
    const auto shoff = qFromLittleEndian<uint64_t>(good.constData() + offsetof(Elf64_Ehdr, e_shoff));
    const auto shstrndx = qFromLittleEndian<uint16_t>(good.constData() + offsetof(Elf64_Ehdr, e_shstrndx));
    const auto shnum = qFromLittleEndian<uint16_t>(good.constData() + offsetof(Elf64_Ehdr, e_shnum));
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
        CapturingLogSink log;
        EXPECT_FALSE(QRVELFProcessor::initWithData(c.file)) << c.name;
        EXPECT_EQ(log.messages(LogLevel::Error), QStringList{QStringLiteral("QRVELFProcessor: ") + c.message}) << c.name;
    }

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
    qToLittleEndian<uint32_t>(0xFEEDFACF, macho.data());
    EXPECT_EQ(QRVExecutableInspector::sectionDescriptorsForFileAtPath(write("macho", macho)),
              QStringList{"da39a3ee5e6b4b0d3255bfef95601890afd80709"});

    EXPECT_TRUE(QRVExecutableInspector::sectionDescriptorsForFileAtPath(write("text", "plain text")).isEmpty());
    EXPECT_TRUE(QRVExecutableInspector::sectionDescriptorsForFileAtPath(path("missing")).isEmpty());
}
