// nfsd for a system root: checks exports files, and stands in for the running NFS server, which
// rereads "/etc/exports" when it gets a hangup signal.
//
//   nfsd [-F file] checkexports   checks the file (default "/etc/exports"); one problem per line
//                                 on standard error; exits 0 when it is accepted, 1 otherwise
//   nfsd                          runs as the server until SIGTERM or SIGINT
//
// The running server serves each accepted file through nfs-ganesha, its child (GaneshaServer);
// a rejected file changes nothing that is served.
//
// The running server writes its process identifier to "/var/run/nfsd.pid" once it is ready for
// handledSignals, and appends one line per reload to "/var/run/nfsd.reloads" (the reload's number and
// whether the file was accepted, and the folders now served when ganesha serves them), so that
// whoever signalled it can see that it reread the file.
// Exits 64 for a wrong command line.

#include "ExportsFileCheck.h"
#include "GaneshaServer.h"

#include "platform/PathUtilities.h"
#include "platform/SystemLayout.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

#include <csignal>
#include <cstdio>

#include <sys/prctl.h>
#include <sysexits.h>
#include <unistd.h>

namespace {

const QString ExportsFile = QStringLiteral("/etc/exports");
const QString PidFile = QStringLiteral("/var/run/nfsd.pid");
const QString ReloadsFile = QStringLiteral("/var/run/nfsd.reloads");

int usage()
{
    std::fprintf(stderr, "usage: nfsd [-F file] checkexports\n       nfsd\n");
    return EX_USAGE;
}

void printProblems(const QStringList &problems)
{
    for (const QString &problem : problems)
        std::fprintf(stderr, "nfsd: %s\n", qPrintable(problem));
}

int checkExports(const QString &path)
{
    const QStringList problems = ExportsFileCheck::problemsOfFileAtPath(path);
    printProblems(problems);
    return problems.isEmpty() ? 0 : 1;
}

bool writeFile(const QString &systemPath, const QByteArray &contents, QIODevice::OpenMode mode)
{
    const QString location = SystemLayout::path(systemPath);
    QDir().mkpath(QFileInfo(location).path());
    QFile file(location);
    return file.open(QIODevice::WriteOnly | mode) && file.write(contents) == contents.size();
}

// The pid file is made anew, so that it is this server's file (the application trusts only a
// pid file of root's) whoever owned a file of that name before.
bool writePidFile()
{
    const QString location = SystemLayout::path(PidFile);
    QDir().mkpath(QFileInfo(location).path());
    QSaveFile file(location);
    file.setDirectWriteFallback(false);
    const QByteArray contents = QByteArray::number(::getpid()) + '\n';
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size() && file.commit()
        && QFile::setPermissions(
            location, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
}

// Reads the exports file as the server would export it, serves it when it is accepted, and says
// how that went. Served folders are written as the export list shows them, so blanks in them
// stand as octal escapes.
QString load(GaneshaServer &server)
{
    QList<std::shared_ptr<NFSExport>> shares;
    const QStringList problems = ExportsFileCheck::problemsOfFileAtPath(ExportsFile, &shares);
    printProblems(problems);
    if (!problems.isEmpty())
        return QStringLiteral("rejected, %1 problems").arg(problems.size());
    QString outcome = QStringLiteral("accepted, %1 shares").arg(shares.size());
    const QStringList served = server.serve(shares);
    if (server.isRunning()) {
        outcome += QStringLiteral(", serving");
        for (const QString &folder : served)
            outcome += u' ' + QString::fromUtf8(PathUtilities::octalEscapedPath(folder));
    }
    return outcome;
}

int serve()
{
    // Whatever started the program, the process table must show the server's name, since that
    // is how the application finds the process to signal.
    ::prctl(PR_SET_NAME, "nfsd", 0, 0, 0);

    // The handledSignals are taken one at a time from the pending set, so a hangup that arrives while a
    // reload runs leads to one more reload instead of interrupting this one.
    sigset_t handledSignals;
    sigemptyset(&handledSignals);
    sigaddset(&handledSignals, SIGHUP);
    sigaddset(&handledSignals, SIGTERM);
    sigaddset(&handledSignals, SIGINT);
    if (::sigprocmask(SIG_BLOCK, &handledSignals, nullptr) != 0)
        return 1;

    GaneshaServer server;
    load(server);
    if (!writePidFile()) {
        std::fprintf(stderr, "nfsd: cannot write %s\n", qPrintable(PidFile));
        return 1;
    }
    for (int reloads = 0;;) {
        int signal = 0;
        if (::sigwait(&handledSignals, &signal) != 0)
            continue;
        if (signal != SIGHUP)
            break;
        const QString outcome = load(server);
        ++reloads;
        writeFile(ReloadsFile, QStringLiteral("reload %1: %2\n").arg(reloads).arg(outcome).toUtf8(),
            QIODevice::Append);
    }
    server.stop();
    QFile::remove(SystemLayout::path(PidFile));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QStringList arguments = application.arguments().mid(1);
    if (arguments.isEmpty())
        return serve();

    QString path = ExportsFile;
    if (arguments.first() == QLatin1String("-F")) {
        if (arguments.size() < 2)
            return usage();
        path = arguments.at(1);
        arguments = arguments.mid(2);
    }
    if (arguments != QStringList{QStringLiteral("checkexports")})
        return usage();
    return checkExports(path);
}
