#pragma once

#include <QString>

class Error;

// The system-version file of the system root, "/System/Library/CoreServices/SystemVersion.plist",
// which says which version of the platform this root is.
class SystemVersionFile
{
public:
    static inline const QString Path = QStringLiteral("/System/Library/CoreServices/SystemVersion.plist");
    static inline const QString ProductVersionKey = QStringLiteral("ProductVersion");

    // The "ProductVersion" text ("10.15.7"); an empty text and an error when the file is missing,
    // malformed, or has no such string.
    static QString productVersion(Error *error = nullptr);
    // Whether the root's version is at least major.minor.patch, as the platform's process
    // information answers it; a root whose version cannot be read counts as older.
    static bool isOperatingSystemAtLeastVersion(int major, int minor, int patch);
};
