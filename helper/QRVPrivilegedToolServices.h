#pragma once

#include "platform/Error.h"

#include <QString>
#include <QVariantList>

class Log;

// The parts of the helper's own service operations that need nothing of the running service:
// removing files (operation 9996, and the uninstall's removal of the helper's files) and the
// security-policy probe (operation 9994). The service object's methods of the same names call
// these.
class QRVPrivilegedToolServices
{
public:
    // Removes each text element of paths in order (other elements are skipped), logging each at
    // info level. Every path is tried; the result is null when all removals succeeded, otherwise
    // the error of the last one that failed.
    static Error deleteFileSystemObjectsWithPaths(const QVariantList &paths, const Log &log);

    // Removes one object of the system root, never following a symbolic link: a folder only when
    // it is empty. The path is found as the file operations find theirs (QRVSystemRootPath), so
    // nothing outside the root is ever reached. EINVAL for an empty path, the POSIX error of a failed look-up or removal, EIO
    // for a whiteout and for an object the kernel keeps immutable or append-only (this kernel has
    // no flags that the helper could clear first).
    static bool enforceRemovalOfFileSystemObjectAtPath(const QString &path, Error *error);

    // Whether root may read folders that the platform's privacy protection guards, as the result
    // carrier of the probe: granted only when the version says there is no such protection or a
    // guarded folder could be listed with entries, denied when the listing was refused, and
    // undetermined whenever the probe could not tell, an unreadable system version included.
    static Error checkSecurityPolicyWithArguments(const QVariantList &arguments);
};
