#pragma once

#include "platform/KernelMountTable.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The kernel's mount table as /proc/self/mountinfo lists it, one entry per mount in mount order.
class QRVKernelMountTable
{
public:
    using Entry = KernelMountTable::Entry;

    static inline const QString MountInfoPath = QStringLiteral("/proc/self/mountinfo");

    // Parses mountinfo text; malformed lines are skipped. Paths have the kernel's octal escapes
    // ("\040" for a blank) decoded.
    static QList<Entry> parse(const QByteArray &text);
    // The current table of this process's mount namespace.
    static QList<Entry> current();
    // The same with the table's generation: a number that changes whenever the table is read
    // anew after a change, never 0 for a table that was read.
    static QList<Entry> current(quint64 *generation);

    // The entry whose mount point is the longest prefix (on component boundaries) of an absolute,
    // clean path; the last mounted wins among equal mount points. Null when none matches.
    static const Entry *entryForPath(const QList<Entry> &entries, const QString &path);
};
