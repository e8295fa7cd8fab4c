#pragma once

#include <QList>
#include <QString>

#include <optional>

#include <sys/types.h>

// What both programs ask about the running system: the platform's version as one comparable
// number, the operating system's family name for messages, and the kernel's process table.
// Every operation may be called from any thread.
class NSProcessInfoQRVAdditions
{
public:
    // Linux keeps 15 bytes of a command name (16 with the terminating NUL), one fewer than the
    // platform the system was designed for. Names are compared on these first 15 bytes, so a
    // longer name finds the processes whose command name is its truncated form.
    static constexpr int CommandNameLength = 15;

    // The version of the system root packed into hexadecimal digits (10.15.6 is 0x10F6). Read
    // from the system-version file on the first call and kept for the life of the process.
    static qint64 operatingSystemVersionCode();
    // "Mac OS X", "OS X" or "macOS", after the version code.
    static QString operatingSystemMarketingName();

    // The packing itself: (major / 10) x 0x1000 + (major % 10) x 0x100 + minor x 0x10 + patch,
    // without clamping, so 10.16.0 and 11.0.0 share 0x1100.
    static qint64 versionCode(qint64 major, qint64 minor, qint64 patch);
    // The code of a version text ("10.15.7"); an empty text is 0.0.0.
    static qint64 versionCodeOfProductVersion(const QString &productVersion);
    static QString marketingName(qint64 versionCode);
    // Whether a version code is of 10.13 or later: above 10.12.15's code, 0x10CF.
    static bool isHighSierraOrLater(qint64 versionCode);

    // The identifiers of the processes named name, in ascending order and possibly none.
    // Kernel threads never count: the kernel's own NFS server runs threads named "nfsd", and
    // callers signal the process they find. No value for an empty name or an unreadable table.
    static std::optional<QList<pid_t>> identifiersForRunningProcessesNamed(const QString &name);
    static bool isProcessRunningWithName(const QString &name);

    // The command name of the process processID, and its effective user ID through
    // effectiveUserID when given. No value, and effectiveUserID untouched, when there is no
    // such process (identifiers of threads other than a process's main thread included).
    static std::optional<QString> processNameForProcessID(pid_t processID, uid_t *effectiveUserID = nullptr);
};
