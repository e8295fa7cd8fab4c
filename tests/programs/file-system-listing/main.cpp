// Prints the mounted file systems of the system root as the system lists them, one per line:
// type, source and mount point, separated by tabs. Tests run it inside a private mount namespace,
// where only a process of that namespace sees the mounts made in it.

#include "foundation/QRVActiveFileSystem.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    for (const QRVActiveFileSystem &fileSystem : QRVActiveFileSystem::mountedFileSystemsEnforcingUpdate(false)) {
        std::printf("%s\t%s\t%s\n", qPrintable(fileSystem.fileSystemTypeName()), qPrintable(fileSystem.mountSourcePath()),
                    qPrintable(fileSystem.mountPointPath()));
    }
    return 0;
}
