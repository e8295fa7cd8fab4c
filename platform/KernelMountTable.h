#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The lines of the kernel's mount table as /proc/<pid>/mountinfo lists them, one entry per mount
// in mount order. Reading the table as it stands, with its changes, is foundation's
// QRVKernelMountTable; this is the text form both it and the kernel source of platform read.
class KernelMountTable
{
public:
    struct Entry
    {
        int mountID = 0;
        int parentID = 0;
        unsigned major = 0;
        unsigned minor = 0;
        QString root;       // the folder of the file system that is mounted (not "/" for bind mounts)
        QString mountPoint;
        QString mountOptions;
        QString type;       // with its subtype, as "fuse.sshfs"
        QString source;
        QString superOptions;

        bool hasMountOption(const QString &option) const;
    };

    // Parses mountinfo text; malformed lines are skipped. Paths have the kernel's octal escapes
    // ("\040" for a blank) decoded.
    static QList<Entry> parse(const QByteArray &text);
};
