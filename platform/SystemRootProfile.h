#pragma once

#include <QString>

// Where the system root keeps what other layouts keep elsewhere, as its profile file
// "/System/Library/CoreServices/SystemRootProfile.plist" says:
// - "DataVolumePrefix": the folder under which the writable data volume appears, for a root whose
//   system volume is read-only (mount points chosen elsewhere are moved below it, and a chosen
//   folder then also shows at its path without the prefix);
// - "AutomounterServerFolder": the folder below which the automounter mounts net automounts when
//   its "-fstab" map is not mounted.
// A root without the file, or without a key, has one volume and no such folder: an empty text.
// Values that are no absolute paths count as missing.
class SystemRootProfile
{
public:
    static inline const QString Path = QStringLiteral("/System/Library/CoreServices/SystemRootProfile.plist");
    static inline const QString DataVolumePrefixKey = QStringLiteral("DataVolumePrefix");
    static inline const QString AutomounterServerFolderKey = QStringLiteral("AutomounterServerFolder");

    static QString dataVolumePrefix();
    static QString automounterServerFolder();

    // The path a user chose, moved below the data-volume prefix when there is one and the path
    // is not already there; unchanged otherwise.
    static QString pathOnDataVolume(const QString &path);
    // The path on the system volume under which a path below the data-volume prefix also
    // appears; empty when there is no prefix, the path is not below it, or only the prefix or
    // the prefix and a slash remain.
    static QString firmLinkedPathOfDataVolumePath(const QString &path);

private:
    static QString pathValue(const QString &key);
};
