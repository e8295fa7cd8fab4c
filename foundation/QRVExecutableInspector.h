#pragma once

#include <QString>
#include <QStringList>

// The section digests of an executable of either format this system meets: Mach-O (thin or
// universal) and ELF, the format of the programs built here. The file is read once.
class QRVExecutableInspector
{
public:
    // One 40-character digest per architecture part, in part order; empty for a file that cannot
    // be read, is of neither format, or is structurally invalid.
    static QStringList sectionDescriptorsForFileAtPath(const QString &path);
};
