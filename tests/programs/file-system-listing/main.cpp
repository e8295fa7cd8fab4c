// Prints the mounted file systems of the system root as the system lists them, one per line:
// type, source and mount point, separated by tabs; with "--report <mount point>", the active-mount
// report of that mount instead (exit 1 when there is none, after saying so on the error output:
// a question about the mount that hung keeps the program from ending until it returned). Tests run it inside a private mount
// namespace, where only a process of that namespace sees the mounts made in it.

#include "foundation/QRVActiveFileSystem.h"
#include "model/NFSMountInfo.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--report") == 0) {
        const auto report = NFSMountInfo::initForMountPath(QString::fromLocal8Bit(argv[2]));
        if (!report || report->localizedDescription().isEmpty()) {
            std::fputs("no active-mount report\n", stderr);
            return 1;
        }
        std::fputs(qPrintable(report->localizedDescription()), stdout);
        return 0;
    }
    for (const QRVActiveFileSystem &fileSystem : QRVActiveFileSystem::mountedFileSystemsEnforcingUpdate(false)) {
        std::printf("%s\t%s\t%s\n", qPrintable(fileSystem.fileSystemTypeName()), qPrintable(fileSystem.mountSourcePath()),
                    qPrintable(fileSystem.mountPointPath()));
    }
    return 0;
}
