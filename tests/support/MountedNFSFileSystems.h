#pragma once

#include "foundation/QRVActiveFileSystem.h"

#include <QList>

// The NFS file systems of the current system root, freshly listed, in the kernel's order: what the
// active-mounts list shows. Header-only, so that only tests that link the file-system listings use it.
inline QList<QRVActiveFileSystem> mountedNFSFileSystems()
{
    QList<QRVActiveFileSystem> result;
    for (const QRVActiveFileSystem &fileSystem : QRVActiveFileSystem::mountedFileSystemsEnforcingUpdate(true)) {
        if (fileSystem.fileSystemTypeName() == QLatin1String("nfs"))
            result.append(fileSystem);
    }
    return result;
}
