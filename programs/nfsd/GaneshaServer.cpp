/*
 * Runs ganesha.nfsd as a child process and hands it the accepted shares. Each call of serve first
 * looks whether the child still lives, then builds and checks the configuration, writes it
 * together with the export ids, and at last starts the child or signals it to reread the file.
 * Giving up is final: the flag is not cleared, and later calls return no folders. The folders of
 * the last successful call are kept as the answer for a configuration that could not be used.
 */
#include "GaneshaServer.h"

#include "GaneshaConfiguration.h"
#include "GaneshaExportIds.h"

#include "platform/LoopbackNetwork.h"
#include "platform/SystemLayout.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Used as it stands, while the two folders below are placed under the system root by
// SystemLayout::path.
const QString Program = QStringLiteral("/usr/bin/ganesha.nfsd");
const QString RunFolder = QStringLiteral("/var/run/nfsd-ganesha");
const QString StateFolder = QStringLiteral("/var/db/nfsd-ganesha");

QString location(const QString &folder, const QString &name)
{
    return SystemLayout::path(folder + u'/' + name);
}

} // namespace

GaneshaServer::~GaneshaServer()
{
    stop();
}

void GaneshaServer::giveUp(const QString &reason)
{
    if (!m_hasGivenUp)
        std::fprintf(stderr, "nfsd: not serving through nfs-ganesha: %s\n", qPrintable(reason));
    m_hasGivenUp = true;
}

QStringList GaneshaServer::serve(const QList<std::shared_ptr<NFSExport>> &shares)
{
    // m_pid stays set after the child has ended until reap() collects it, so this test comes
    // before anything that relies on a running child. An ended child is not started again.
    if (m_pid > 0 && !reap())
        giveUp(QStringLiteral("it ended; the log is %1/ganesha.log").arg(RunFolder));
    if (m_hasGivenUp)
        return {};
    if (m_pid <= 0) {
        if (!LoopbackNetwork::isCurrent()) {
            giveUp(QStringLiteral("this is the machine's own network"));
            return {};
        }
        if (!QFileInfo(Program).isExecutable()) {
            giveUp(QStringLiteral("%1 is not installed").arg(Program));
            return {};
        }
    }

    QStringList problems;
    const GaneshaConfiguration configuration = GaneshaConfiguration::initWithShares(shares, &problems);
    const QString idsFile = StateFolder + QStringLiteral("/export-ids");
    GaneshaExportIds ids = GaneshaExportIds::loadFromFileAtPath(idsFile);
    // The ids are in the order of folders(), so one index stands for the same folder in the text
    // and in the loop below.
    const QList<quint16> assigned = ids.assignIdsToFolders(configuration.folders());
    const QString recovery = location(StateFolder, QStringLiteral("recovery"));
    QDir().mkpath(recovery);
    const QString text = configuration.textWithExportIds(assigned, recovery);
    // The two lists differ in weight: a problem from initWithShares costs only the share it names,
    // while one found in the text stops the whole reload.
    const QStringList textProblems = GaneshaConfiguration::problemsOfText(text);
    for (const QString &problem : problems + textProblems)
        std::fprintf(stderr, "nfsd: %s\n", qPrintable(problem));
    // A configuration the server could misread would drop every export: what it serves stays.
    if (!textProblems.isEmpty())
        return m_served;
    QStringList served;
    for (qsizetype index = 0; index < assigned.size(); ++index) {
        if (assigned.at(index) != 0)
            served.append(configuration.folders().at(index));
        else
            std::fprintf(stderr, "nfsd: '%s' cannot be served: no export id is left\n",
                         qPrintable(configuration.folders().at(index)));
    }

    const QString configurationFile = location(RunFolder, QStringLiteral("ganesha.conf"));
    QDir().mkpath(QFileInfo(configurationFile).path());
    QSaveFile file(configurationFile);
    const QByteArray contents = text.toUtf8();
    // The child is started or signalled only after both files are written, so it is not told of
    // ids that the table on disk does not hold.
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size() || !file.commit()
        || !ids.writeToFileAtPath(idsFile)) {
        std::fprintf(stderr, "nfsd: cannot write %s\n", qPrintable(configurationFile));
        return m_served;
    }
    if (m_pid > 0)
        ::kill(m_pid, SIGHUP);
    else if (!start(configurationFile))
        return {};
    m_served = served;
    return served;
}

bool GaneshaServer::start(const QString &configuration)
{
    const QByteArray path = Program.toLocal8Bit();
    const QByteArray configurationPath = configuration.toLocal8Bit();
    const QByteArray logPath = location(RunFolder, QStringLiteral("ganesha.log")).toLocal8Bit();
    const QByteArray pidPath = location(RunFolder, QStringLiteral("ganesha.pid")).toLocal8Bit();
    // The array holds bare pointers, so the byte arrays above have to live until execv. "-F" keeps
    // the server in the foreground, so that the forked process is the one m_pid signals and waits
    // for.
    const char *const arguments[] = {path.constData(), "-F", "-f", configurationPath.constData(), "-L",
                                     logPath.constData(), "-p", pidPath.constData(), "-N", "NIV_EVENT", nullptr};
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        giveUp(QStringLiteral("cannot start a process"));
        return false;
    }
    if (pid == 0) {
        // The server must take the signals nfsd keeps for itself, and must not outlive nfsd.
        sigset_t none;
        // A signal mask passes through fork and execv, so without this the server would begin with
        // the SIGHUP, SIGTERM and SIGINT that main.cpp blocks.
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If nfsd ended before prctl took effect, no death signal would come. The child then has
        // another parent than the one noted before the fork, and leaves.
        if (::getppid() != parent)
            ::_exit(127);
        // O_CLOEXEC closes this descriptor at execv; the copies made by dup2 do not carry the flag
        // and stay open for the server.
        const int output = ::open(logPath.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (output >= 0) {
            ::dup2(output, STDOUT_FILENO);
            ::dup2(output, STDERR_FILENO);
        }
        const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (input >= 0)
            ::dup2(input, STDIN_FILENO);
        ::execv(arguments[0], const_cast<char *const *>(arguments));
        ::_exit(127);
    }
    // Success here means only that the fork worked. A child that exits with 127 is noticed by
    // reap() in the next serve().
    m_pid = pid;
    return true;
}

bool GaneshaServer::reap()
{
    if (m_pid <= 0)
        return false;
    int status = 0;
    // With WNOHANG, 0 means the child still runs. Its pid or an error means there is nothing left
    // to wait for, and m_pid is cleared so that no signal goes to a later process with the same
    // number.
    const pid_t result = ::waitpid(m_pid, &status, WNOHANG);
    if (result == 0)
        return true;
    m_pid = -1;
    return false;
}

void GaneshaServer::stop()
{
    // Makes a second call harmless, as when the destructor follows the stop() at the end of
    // main.cpp's loop.
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    // The server ends within a fraction of a second; one that does not is killed after 5 s.
    for (int waited = 0; waited < 500; ++waited) {
        // An error counts as ended too, since waiting longer would not help. The 500 rounds of 10
        // ms make the 5 s.
        if (::waitpid(m_pid, nullptr, WNOHANG) != 0) {
            m_pid = -1;
            return;
        }
        ::usleep(10000);
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}
