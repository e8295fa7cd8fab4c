/*
 * Splits mount table text into lines and blank-separated fields, and keeps an entry only when its
 * numbers parse and its mount point is absolute.
 */
#include "platform/KernelMountTable.h"

#include "platform/PathUtilities.h"

#include <QStringList>

bool KernelMountTable::Entry::hasMountOption(const QString &option) const
{
    // Compares whole options: "ro" does not match "errors=remount-ro".
    return mountOptions.split(QLatin1Char(',')).contains(option);
}

QList<KernelMountTable::Entry> KernelMountTable::parse(const QByteArray &text)
{
    QList<Entry> entries;
    for (const QByteArray &line : text.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // id parent major:minor root mount-point options [optional fields...] - type source super-options
        const qsizetype separator = fields.indexOf("-");
        // In "25 1 8:2 / / rw shared:1 - ext4 /dev/sda2 rw" the separator is field 7 and field 10
        // is the last one needed; without optional fields it is field 6. An empty line has no
        // separator and is skipped.
        if (separator < 6 || separator + 3 >= fields.size())
            continue;
        const QList<QByteArray> device = fields.at(2).split(':');
        bool idOk = false;
        bool parentOk = false;
        bool majorOk = false;
        bool minorOk = false;
        Entry entry;
        entry.mountID = fields.at(0).toInt(&idOk);
        entry.parentID = fields.at(1).toInt(&parentOk);
        if (device.size() != 2)
            continue;
        entry.major = device.at(0).toUInt(&majorOk);
        entry.minor = device.at(1).toUInt(&minorOk);
        if (!idOk || !parentOk || !majorOk || !minorOk)
            continue;
        // Decoded only after the split, so that an escaped blank cannot divide a path.
        entry.root = PathUtilities::stringByDecodingOctalEscapes(fields.at(3));
        entry.mountPoint = PathUtilities::stringByDecodingOctalEscapes(fields.at(4));
        entry.mountOptions = QString::fromUtf8(fields.at(5));
        entry.type = PathUtilities::stringByDecodingOctalEscapes(fields.at(separator + 1));
        entry.source = PathUtilities::stringByDecodingOctalEscapes(fields.at(separator + 2));
        entry.superOptions = QString::fromUtf8(fields.at(separator + 3));
        if (!entry.mountPoint.startsWith(QLatin1Char('/')))
            continue;
        entries.append(entry);
    }
    return entries;
}
