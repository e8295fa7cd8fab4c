// The installation of the helper as the system's launchd daemon, run as root by the application
// (through pkexec when the application is not root). It takes nothing from its caller but its
// own location and the system root: the helper copy comes from the bundle this program lies in,
// so a caller cannot make root install anything else, and the root must be root's alone.
#include "app/installer/HelperInstallation.h"
#include "platform/SystemLayout.h"
#include "protocol/QRVPrivilegedToolOperationSetNFS.h"

#include <QFileInfo>
#include <QString>

#include <cstdio>

#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc > 2) {
        std::fputs("usage: HelvaneInstaller [system root]\n", stderr);
        return HelperInstallation::Failed;
    }
    if (::getuid() != 0 || ::geteuid() != 0) {
        std::fputs("This program needs root privileges.\n", stderr);
        return HelperInstallation::Failed;
    }
    // pkexec clears the environment, so the application names its system root here. Whoever
    // started pkexec chose it: it is taken only when nobody but root could have laid it out.
    if (argc == 2) {
        QString problem;
        const QString root = HelperInstallation::acceptedSystemRoot(QString::fromLocal8Bit(argv[1]), &problem);
        if (root.isEmpty()) {
            std::fprintf(stderr, "%s\n", problem.toUtf8().constData());
            return HelperInstallation::Failed;
        }
        SystemLayout::setRoot(root);
    }
    // <bundle>/Contents/MacOS/<this program>, with every link resolved.
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QFileInfo folder(QFileInfo(self).path());
    const QString contents = folder.path();
    if (folder.fileName() != QLatin1String("MacOS") || QFileInfo(contents).fileName() != QLatin1String("Contents")) {
        std::fputs("This program must be run from inside its application bundle.\n", stderr);
        return HelperInstallation::Failed;
    }
    const HelperInstallation installation(QFileInfo(contents).path(),
                                          QRVPrivilegedToolOperationSetNFS::privilegedOperationSet().fileNameForHelper());
    QString problem;
    const HelperInstallation::Status status = installation.install(&problem);
    if (status != HelperInstallation::Installed)
        std::fprintf(stderr, "%s\n", problem.toUtf8().constData());
    return status;
}
