#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// The section digest of an ELF executable, the counterpart of QRVMachOProcessor's for the programs
// this system builds: SHA-1 over the contents of every section that is loaded (SHF_ALLOC) and has
// bytes in the file (not SHT_NOBITS), taken in ascending byte order of the section names, written
// as 40 lower-case hexadecimal characters. A later section of a name replaces an earlier one.
//
// Only loaded contents are covered, so stripping symbols, dropping debug information or adding
// unloaded sections leaves the digest alone, while any change of code or data changes it. Any
// client must be able to compute the same value from the installed helper: the rule is fixed to
// the byte.
//
// Both classes (32- and 64-bit) and both byte orders are read; every record is checked against the
// file's bounds.
class QRVELFProcessor
{
public:
    struct SectionExtent
    {
        quint64 offset = 0;
        quint64 size = 0;
    };

    // A processor for the file, or none when it is not a valid ELF file (a structural fault is
    // logged at error level; a file that is no ELF file at all is not).
    static std::optional<QRVELFProcessor> initForFileAtPath(const QString &path);
    static std::optional<QRVELFProcessor> initWithData(const QByteArray &data);

    static bool isELFFile(const QByteArray &data);

    // One digest: an ELF file is a single part.
    QStringList descriptorsForRelevantSectionsPerFilePart() const { return {m_descriptor}; }
    // The digested sections by name, in digest order.
    const QMap<QByteArray, SectionExtent> &relevantSections() const { return m_sections; }

private:
    QRVELFProcessor() = default;

    QMap<QByteArray, SectionExtent> m_sections;
    QString m_descriptor;
};
