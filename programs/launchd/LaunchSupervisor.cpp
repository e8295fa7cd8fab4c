/*
 * Keeps the table of jobs by label and serves it from a single poll loop. The loop watches a
 * signal descriptor, the control channel and the sockets of jobs that are not running; a client on
 * such a socket starts its job, which then accepts by itself until it ends and is reaped. Control
 * requests go through handle to the functions that load, remove or print jobs, each answering with
 * a status and two texts. As everything happens on one thread, the table needs no lock, but a slow
 * step holds up all the others.
 */
#include "LaunchSupervisor.h"

#include "foundation/QRVTaskExecutor.h"
#include "platform/Error.h"
#include "platform/LaunchControlChannel.h"
#include "platform/Log.h"
#include "platform/MessageConnection.h"
#include "platform/MessageListener.h"
#include "platform/PropertyList.h"
#include "platform/SystemLayout.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <vector>

#include <csignal>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const Log &supervisorLog()
{
    static const Log log(QStringLiteral("launchd"), QStringLiteral("supervisor"));
    return log;
}

// A control client gets this long to send its request; the supervisor serves one at a time.
constexpr int ControlTimeoutMs = 2000;

// launchctl's status for a service it does not know, and for one that is disabled.
constexpr int NoSuchService = 113;
constexpr int ServiceDisabled = 119;

QString statusText(qint64 status)
{
    // The marker for a job that never ended is a huge number, so it has to be replaced before
    // anything is printed.
    return status == LaunchJob::NoExitStatus ? QStringLiteral("-") : QString::number(status);
}

} // namespace

LaunchSupervisor::LaunchSupervisor() = default;

LaunchSupervisor::~LaunchSupervisor()
{
    // Ending the supervisor ends its jobs.
    m_jobs.clear();
    // The socket file is removed only when this supervisor opened the channel itself.
    if (m_control) {
        m_control.reset();
        QFile::remove(SystemLayout::path(LaunchControlChannel::SocketPath));
    }
}

int LaunchSupervisor::run()
{
    // signalfd only reports signals that are blocked; left unblocked, SIGTERM would end the
    // process by its default action, before any job is stopped in the destructor.
    sigset_t handled;
    sigemptyset(&handled);
    for (int signal : {SIGCHLD, SIGTERM, SIGINT, SIGHUP})
        sigaddset(&handled, signal);
    ::sigprocmask(SIG_BLOCK, &handled, nullptr);
    const int signalDescriptor = ::signalfd(-1, &handled, SFD_CLOEXEC);

    // The jobs are loaded before the control channel opens, so whoever finds the channel finds
    // the jobs' sockets too.
    loadAll();
    Error error;
    m_control = MessageListener::listenOnPath(SystemLayout::path(LaunchControlChannel::SocketPath), 0600, &error);
    if (!m_control || signalDescriptor < 0) {
        supervisorLog().error(QStringLiteral("Cannot open the control channel: %1").arg(error.localizedDescription()));
        return 1;
    }
    supervisorLog().notice(QStringLiteral("Serving the system root %1.").arg(SystemLayout::root()));

    for (;;) {
        // Entry 0 is the signal descriptor, entry 1 the control channel, and the listeners of jobs
        // follow from 2. The two null owners keep both lists at the same index.
        std::vector<pollfd> descriptors{{signalDescriptor, POLLIN, 0}, {m_control->descriptor(), POLLIN, 0}};
        std::vector<LaunchJob *> owners{nullptr, nullptr};
        // A negative timeout lets poll wait without limit, which is right while no job is held
        // back.
        int timeout = -1;
        for (auto &[label, job] : m_jobs) {
            // A running job accepts on its sockets itself.
            if (job->isRunning())
                continue;
            // A job still in its restart interval is left out of the poll, because a waiting
            // client would make poll return at once, again and again. The shortest wait becomes
            // the timeout: with 700 and 200 ms the loop wakes after 200 and builds its lists anew.
            if (const qint64 wait = job->millisecondsUntilStartAllowed(); wait > 0) {
                timeout = timeout < 0 ? int(wait) : std::min(timeout, int(wait));
                continue;
            }
            for (const auto &listener : job->listeners()) {
                descriptors.push_back({listener->descriptor(), POLLIN, 0});
                owners.push_back(job.get());
            }
        }
        if (::poll(descriptors.data(), descriptors.size(), timeout) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        if (descriptors[0].revents & POLLIN) {
            signalfd_siginfo info{};
            // One signal is taken per round; others still pending keep the descriptor readable for
            // the next poll.
            if (::read(signalDescriptor, &info, sizeof info) == sizeof info) {
                if (info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT) {
                    supervisorLog().notice(QStringLiteral("Ending with %1 jobs.").arg(m_jobs.size()));
                    // Leaves the jobs running at this point; the destructor is what stops them.
                    return 0;
                }
                // Picks up new and changed descriptions. Jobs whose description file has gone stay
                // loaded, as loadAll never removes a label for being absent.
                if (info.ssi_signo == SIGHUP)
                    loadAll();
            }
            reapChildren();
        }
        if (descriptors[1].revents & POLLIN) {
            if (auto connection = m_control->accept())
                serveControlConnection(connection.get());
        }
        for (size_t i = 2; i < descriptors.size(); ++i) {
            if ((descriptors[i].revents & POLLIN) && !owners[i]->isRunning())
                startJob(owners[i]);
        }
    }
}

void LaunchSupervisor::reapChildren()
{
    int status = 0;
    pid_t pid = 0;
    // Several children may end behind a single SIGCHLD, since pending signals of one kind merge,
    // so this goes on until no ended child is left. A process ended by stop was already reaped
    // there and does not appear here.
    while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
        for (auto &[label, job] : m_jobs) {
            if (job->pid() == pid) {
                job->processEnded(status);
                supervisorLog().notice(QStringLiteral("Job %1 ended with status %2.").arg(label, statusText(job->lastExitStatus())));
            }
        }
    }
}

void LaunchSupervisor::startJob(LaunchJob *job)
{
    const QString program = SystemLayout::path(job->program());
    QString problem;
    // Refused permissions and a failed fork both lead on to the turning away of clients. A program
    // that cannot be executed still counts as started, and shows up later as an end with status
    // 127.
    if (!QRVTaskExecutor::hasExecutableSafePermissionsAtPath(program)) {
        problem = QStringLiteral("its program %1 has unsafe permissions").arg(job->program());
    } else if (job->start(&problem)) {
        supervisorLog().notice(QStringLiteral("Started job %1 as process %2.").arg(job->label()).arg(job->pid()));
        return;
    }
    supervisorLog().error(QStringLiteral("Job %1 is not started: %2.").arg(job->label(), problem));
    // Turn the waiting clients away rather than leave them hanging.
    for (const auto &listener : job->listeners()) {
        pollfd waiting{listener->descriptor(), POLLIN, 0};
        // The poll with timeout 0 keeps accept from blocking once the queue is empty. Clients left
        // in the queue would make the main loop try this job again at once: without a successful
        // start there is no restart interval to hold it back.
        while (::poll(&waiting, 1, 0) > 0 && (waiting.revents & POLLIN))
            listener->accept();
    }
}

void LaunchSupervisor::loadAll()
{
    const QDir folder(SystemLayout::path(DaemonFolder));
    // Sorted by name, so the outcome does not depend on the folder's order: when "a.plist" and
    // "b.plist" carry the same label, the job of "b.plist" replaces the other. A description that
    // fails is logged and the rest are still loaded.
    for (const QFileInfo &entry : folder.entryInfoList({QStringLiteral("*.plist")}, QDir::Files, QDir::Name)) {
        const QString descriptionPath = DaemonFolder + QLatin1Char('/') + entry.fileName();
        const Reply reply = load(descriptionPath, false);
        if (reply.status != 0)
            supervisorLog().error(QStringLiteral("%1: %2").arg(descriptionPath, reply.errorOutput.trimmed()));
    }
}

// Everything that can be checked without side effects comes first, so a malformed description
// leaves a loaded job of the same label untouched. With enable set, a disabled mark is cleared
// before the sockets open, and stays cleared if that fails.
LaunchSupervisor::Reply LaunchSupervisor::load(const QString &descriptionPath, bool enable)
{
    Error error;
    const QVariant description = PropertyList::readFile(SystemLayout::path(descriptionPath), &error);
    if (description.typeId() != QMetaType::QVariantMap)
        return {1, {}, QStringLiteral("Load failed: %1 is no job description\n").arg(descriptionPath)};
    QString problem;
    std::unique_ptr<LaunchJob> job = LaunchJob::fromDescription(description.toMap(), descriptionPath, &problem);
    if (!job)
        return {1, {}, QStringLiteral("Load failed: %1\n").arg(problem)};
    if (enable)
        setDisabled(job->label(), false);
    else if (isDisabled(job->label()))
        return {ServiceDisabled, {}, QStringLiteral("Load failed: the service %1 is disabled\n").arg(job->label())};
    const auto existing = m_jobs.find(job->label());
    if (existing != m_jobs.end()) {
        // An unchanged description stays loaded as it is; a changed one replaces the job.
        if (existing->second->descriptionPath() == descriptionPath && existing->second->program() == job->program()
            && existing->second->arguments() == job->arguments() && existing->second->serviceNames() == job->serviceNames())
            return {};
        // Erasing stops the old process and removes its socket files. This has to come before
        // listen: in the other order, a service name common to both jobs would lose the new job's
        // socket file. If listen then fails, no job remains under the label.
        m_jobs.erase(existing);
    }
    if (!job->listen(&problem))
        return {1, {}, QStringLiteral("Load failed: %1\n").arg(problem)};
    supervisorLog().notice(QStringLiteral("Loaded job %1 from %2.").arg(job->label(), descriptionPath));
    // Copied first, so the key does not hang on a job that the same call moves from.
    const QString label = job->label();
    m_jobs.emplace(label, std::move(job));
    return {};
}

LaunchSupervisor::Reply LaunchSupervisor::bootout(const QString &label)
{
    // An empty label, as findLabelOfDescription gives for an unreadable description, finds nothing
    // here, because fromDescription refuses jobs without a label.
    const auto found = m_jobs.find(label);
    if (found == m_jobs.end())
        return {NoSuchService, {}, QStringLiteral("Boot-out failed: %1: No such process\n").arg(label)};
    // The job's destructor waits for its process to end, so the reply may take as long as the
    // grace period of stop, five seconds by default.
    m_jobs.erase(found);
    supervisorLog().notice(QStringLiteral("Removed job %1.").arg(label));
    return {};
}

LaunchSupervisor::Reply LaunchSupervisor::print(const QString &target) const
{
    if (target == QLatin1String("system")) {
        QString text = QStringLiteral("system = {\n\ttype = system\n\tservices = {\n");
        // The columns are process, last status and label, with 0 for a job that is not running.
        // Status and label go in with one arg call, so a "%3" inside a value is not taken for a
        // place marker.
        for (const auto &[label, job] : m_jobs)
            text += QStringLiteral("\t\t%1\t%2\t%3\n").arg(job->isRunning() ? job->pid() : 0).arg(statusText(job->lastExitStatus()), label);
        text += QStringLiteral("\t}\n}\n");
        return {0, text, {}};
    }
    if (!target.startsWith(QLatin1String("system/")))
        return {1, {}, QStringLiteral("Unrecognized target specifier.\n")};
    // 7 is the length of "system/"; the rest is the label, as it stands.
    const QString label = target.mid(7);
    const auto found = m_jobs.find(label);
    if (found == m_jobs.end())
        return {NoSuchService, {}, QStringLiteral("Could not find service \"%1\" in domain for system\n").arg(label)};
    const LaunchJob &job = *found->second;
    QString text = QStringLiteral("%1 = {\n").arg(label);
    text += QStringLiteral("\tactive count = %1\n").arg(job.isRunning() ? 1 : 0);
    text += QStringLiteral("\tpath = %1\n").arg(job.descriptionPath());
    text += QStringLiteral("\ttype = LaunchDaemon\n");
    text += QStringLiteral("\tstate = %1\n").arg(job.isRunning() ? QStringLiteral("running") : QStringLiteral("waiting"));
    text += QStringLiteral("\tprogram = %1\n").arg(job.program());
    if (job.isRunning())
        text += QStringLiteral("\tpid = %1\n").arg(job.pid());
    text += QStringLiteral("\tlast exit code = %1\n").arg(job.lastExitStatus() == LaunchJob::NoExitStatus
                                                                ? QStringLiteral("(never exited)")
                                                                : QString::number(job.lastExitStatus()));
    text += QStringLiteral("\tendpoints = {\n");
    for (const QString &service : job.serviceNames())
        text += QStringLiteral("\t\t\"%1\" = {\n\t\t\tactive = %2\n\t\t}\n").arg(service).arg(job.isRunning() ? 1 : 0);
    text += QStringLiteral("\t}\n}\n");
    return {0, text, {}};
}

QString LaunchSupervisor::findLabelOfDescription(const QString &descriptionPath) const
{
    // Loaded jobs are asked first, because the file may have changed or gone since, while the
    // table still knows the job by its old label. The file is read only for a description that is
    // not loaded.
    for (const auto &[label, job] : m_jobs) {
        if (job->descriptionPath() == descriptionPath)
            return label;
    }
    const QVariant description = PropertyList::readFile(SystemLayout::path(descriptionPath));
    return description.toMap().value(QStringLiteral("Label")).toString();
}

// Each form is matched by its command word and exact number of arguments, except that "bootout
// system/<label>" ignores what follows. Whatever matches no form, including a known command with a
// wrong count, ends at the last line.
LaunchSupervisor::Reply LaunchSupervisor::handle(const QStringList &arguments)
{
    const QString command = arguments.value(0);
    if (command == QLatin1String("print") && arguments.size() == 2)
        return print(arguments.at(1));
    if (command == QLatin1String("bootout") && arguments.size() >= 2) {
        // "bootout system/<label> [description]" or "bootout system <description>"
        if (arguments.at(1).startsWith(QLatin1String("system/")))
            return bootout(arguments.at(1).mid(7));
        if (arguments.at(1) == QLatin1String("system") && arguments.size() == 3)
            return bootout(findLabelOfDescription(arguments.at(2)));
    }
    if (command == QLatin1String("remove") && arguments.size() == 2)
        return bootout(arguments.at(1));
    // Unlike "load -w", this cannot bring in a disabled service; load refuses it with
    // ServiceDisabled.
    if (command == QLatin1String("bootstrap") && arguments.size() == 3 && arguments.at(1) == QLatin1String("system"))
        return load(arguments.at(2), false);
    if (command == QLatin1String("load") && arguments.size() >= 2) {
        // The flag shifts the expected count: "load x" has 2 arguments, "load -w x" has 3. "load
        // -w" alone has 2 where 3 are needed and is rejected, not taken as a file named "-w".
        const bool enable = arguments.at(1) == QLatin1String("-w");
        if (arguments.size() == (enable ? 3 : 2))
            return load(arguments.last(), enable);
    }
    if (command == QLatin1String("unload") && arguments.size() >= 2) {
        const bool disable = arguments.at(1) == QLatin1String("-w");
        if (arguments.size() == (disable ? 3 : 2)) {
            const QString label = findLabelOfDescription(arguments.last());
            // Marked before the removal and regardless of its result, so a service that is not
            // loaded can still be disabled, though the reply then says there is no such process.
            if (disable)
                setDisabled(label, true);
            return bootout(label);
        }
    }
    return {64, {}, QStringLiteral("Unrecognized subcommand or arguments: %1\n").arg(arguments.join(QLatin1Char(' ')))};
}

void LaunchSupervisor::serveControlConnection(MessageConnection *connection)
{
    // Only root controls the jobs of the root.
    const MessageConnection::PeerCredentials peer = connection->peerCredentials();
    if (!peer.valid || peer.uid != 0) {
        supervisorLog().error(QStringLiteral("Refused a control request from user %1.").arg(peer.uid));
        return;
    }
    // Split into seconds and microseconds: 2000 ms gives 2 and 0, while 1500 would give 1 and
    // 500000. Without the limits a silent client would stop the whole loop.
    timeval timeout{ControlTimeoutMs / 1000, (ControlTimeoutMs % 1000) * 1000};
    ::setsockopt(connection->descriptor(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    connection->setSendTimeout(ControlTimeoutMs);
    QVariantMap request;
    if (!connection->receive(&request))
        return;
    QStringList arguments;
    for (const QVariant &argument : request.value(QStringLiteral("Arguments")).toList()) {
        // A request with anything but texts is dropped without a reply; the client just sees the
        // connection end.
        if (argument.typeId() != QMetaType::QString)
            return;
        arguments.append(argument.toString());
    }
    const Reply reply = handle(arguments);
    connection->send({{QStringLiteral("Status"), reply.status},
                      {QStringLiteral("Output"), reply.output},
                      {QStringLiteral("ErrorOutput"), reply.errorOutput}});
}

bool LaunchSupervisor::isDisabled(const QString &label) const
{
    // Read afresh for each question, so an edit of the file counts from the next load on. A
    // missing file or label gives an empty value, which reads as false: the service is enabled.
    const QVariant list = PropertyList::readFile(SystemLayout::path(DisabledListPath));
    const QVariant value = list.toMap().value(label);
    return PropertyList::isNumber(value) && value.toBool();
}

void LaunchSupervisor::setDisabled(const QString &label, bool disabled)
{
    const QString location = SystemLayout::path(DisabledListPath);
    QVariantMap list = PropertyList::readFile(location).toMap();
    // A label without an entry is enabled already, so the file is not written, or even created,
    // for it. An existing entry is set to false rather than taken out.
    if (!disabled && !list.contains(label))
        return;
    list.insert(label, disabled);
    QDir().mkpath(QFileInfo(location).path());
    // QSaveFile writes beside the target and replaces it only on commit, so a failed or short
    // write leaves the former list in place.
    QSaveFile file(location);
    const QByteArray data = PropertyList::toData(list, PropertyList::Format::XML);
    if (file.open(QIODevice::WriteOnly) && file.write(data) == data.size())
        file.commit();
}
