#pragma once

#include "foundation/QRVActiveFileSystem.h"
#include "platform/SimulatedMountTable.h"

#include <QString>

// The volumes of a 10.15 computer with one external disk, written as the current system root's
// simulated mount table: the data volume at "/System/Volumes/Data" and a secondary volume at
// external. Header-only, so that only tests that link the mount table use it.
inline bool writeDataAndExternalVolumes(const QString &external = QStringLiteral("/Volumes/External"))
{
    SimulatedMountTable::Mount data;
    data.mountPoint = QStringLiteral("/System/Volumes/Data");
    data.source = QStringLiteral("/dev/disk1s2");
    data.type = QStringLiteral("apfs");
    data.flags = QRVActiveFileSystem::Local;
    SimulatedMountTable::Mount secondary = data;
    secondary.mountPoint = external;
    secondary.source = QStringLiteral("/dev/disk2s1");
    return SimulatedMountTable::write({data, secondary});
}
