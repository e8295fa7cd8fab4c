/*
 * Runs a private D-Bus system bus and an avahi-daemon inside a private network, and announces
 * services there through avahi-publish processes. The constructor decides whether this can work
 * and prepares the bus address; start() then brings up the bus before the daemon, which connects
 * to it. Each publication is one running process in m_publications, found by its number. Readiness
 * is read from the log files in m_folder, except for the bus, whose socket must appear.
 */
#include "support/LoopbackAvahiDaemon.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QString BusProgram = QStringLiteral("/usr/bin/dbus-daemon");
const QString DaemonProgram = QStringLiteral("/usr/sbin/avahi-daemon");
const QString PublishProgram = QStringLiteral("/usr/bin/avahi-publish");
const char *const BusAddressVariable = "DBUS_SYSTEM_BUS_ADDRESS";

// The bus socket has one path per test program: the D-Bus library reads the system bus address
// once per process, so every daemon of a program must be reachable where the first one was (the
// test main names it the process's system bus from the start, see systemBusAddress()).
QString busFolder()
{
    // The process id keeps test programs that run at the same time apart: process 4711 uses
    // tarnwick-avahi-bus-4711 in the temporary folder.
    return QDir::temp().filePath(QStringLiteral("tarnwick-avahi-bus-%1").arg(QCoreApplication::applicationPid()));
}

QString busSocket()
{
    return QDir(busFolder()).filePath(QStringLiteral("system_bus_socket"));
}

bool writeFile(const QString &path, const QString &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0;
}

} // namespace

QByteArray LoopbackAvahiDaemon::systemBusAddress()
{
    return "unix:path=" + QFile::encodeName(busSocket());
}

LoopbackAvahiDaemon::LoopbackAvahiDaemon()
    : m_network(std::make_unique<PrivateNetwork>())
{
    // A later finding replaces an earlier one, so the reason shown is the last problem met; a
    // network that is not valid hides a missing program.
    for (const QString &program : {BusProgram, DaemonProgram, PublishProgram}) {
        if (!QFileInfo(program).isExecutable())
            m_skipReason = QStringLiteral("%1 is not installed (see scripts/packages.txt)").arg(program);
    }
    // An address equal to systemBusAddress() is accepted, because the test main may already have
    // set it. Any other address would leave this process talking to a different bus than the
    // daemon.
    const QByteArray inForce = qgetenv(BusAddressVariable);
    if (!m_network->isValid())
        m_skipReason = m_network->reason();
    else if (!inForce.isEmpty() && inForce != systemBusAddress())
        m_skipReason = QStringLiteral("this program's system bus is %1, given when it started, which the D-Bus library "
                                      "keeps for the whole process")
                           .arg(QString::fromLocal8Bit(inForce));
    else if (!m_folder.isValid())
        m_skipReason = QStringLiteral("no temporary folder");
    // From here on the bus folder and the environment are changed; the destructor relies on
    // neither being touched when there is a skip reason.
    if (!m_skipReason.isEmpty())
        return;
    QDir().mkpath(busFolder());
    // start() takes the existence of this path as the sign that the bus is up, so a socket left by
    // an earlier bus would end that wait too soon.
    QFile::remove(busSocket());
    m_busAddress = std::make_unique<EnvironmentVariableScope>(BusAddressVariable, systemBusAddress());
}

LoopbackAvahiDaemon::~LoopbackAvahiDaemon()
{
    // Taken down in the reverse order of starting: the publishers use the daemon, the daemon uses
    // the bus, and all of them run in the network.
    m_publications.clear();
    m_daemon.stop();
    m_bus.stop();
    m_network.reset();
    if (!isAvailable())
        return;
    // The socket goes first, as rmdir removes only an empty folder.
    QFile::remove(busSocket());
    QDir().rmdir(busFolder());
    m_busAddress.reset();
}

QString LoopbackAvahiDaemon::logText(const QString &name) const
{
    // Cuts to the last 2000 bytes, enough for a failure message. The waits for readiness search
    // the same tail, so the awaited text has to be among the newest output.
    QFile file(m_folder.filePath(name));
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll().right(2000)) : QString();
}

bool LoopbackAvahiDaemon::start(QString *failure)
{
    // Kept unescaped for the wait below; only the copy placed in the XML is escaped, so that a &
    // in the path would become &amp; there.
    const QString socket = busSocket();
    // A bus that lets everyone own and call everything: only this test and its daemon are on it.
    const QString busConfiguration = QStringLiteral(
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig>\n"
        "  <type>system</type>\n"
        "  <listen>unix:path=%1</listen>\n"
        "  <auth>EXTERNAL</auth>\n"
        "  <policy context=\"default\">\n"
        "    <allow user=\"*\"/>\n"
        "    <allow own=\"*\"/>\n"
        "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
        "    <allow receive_sender=\"*\"/>\n"
        "    <allow eavesdrop=\"true\"/>\n"
        "  </policy>\n"
        "</busconfig>\n")
        .arg(socket.toHtmlEscaped());
    // Only the loopback interface, only IPv4, no wide-area lookups: nothing leaves the namespace.
    const QString daemonConfiguration = QStringLiteral(
        "[server]\nallow-interfaces=lo\nuse-ipv4=yes\nuse-ipv6=no\nenable-dbus=yes\n"
        "[wide-area]\nenable-wide-area=no\n"
        "[publish]\npublish-hinfo=no\npublish-workstation=no\n");
    const QString busFile = m_folder.filePath(QStringLiteral("bus.conf"));
    const QString daemonFile = m_folder.filePath(QStringLiteral("avahi-daemon.conf"));
    // An unavailable object fails here with the same message, before either file is written.
    if (!isAvailable() || !writeFile(busFile, busConfiguration) || !writeFile(daemonFile, daemonConfiguration)) {
        *failure = QStringLiteral("could not write the configurations");
        return false;
    }
    // With --nofork the bus stays the very process that m_bus started, so that stopping m_bus
    // stops the bus.
    const bool busStarted = m_bus.start(
        m_network->launcher(),
        m_network->launcherArguments(BusProgram, {QStringLiteral("--config-file=") + busFile, QStringLiteral("--nofork"),
                                                  QStringLiteral("--nopidfile")}),
        {}, m_folder.filePath(QStringLiteral("bus.log")));
    if (!busStarted || !m_bus.waitUntil([&socket] { return QFileInfo::exists(socket); })) {
        *failure = QStringLiteral("dbus-daemon did not come up: %1").arg(logText(QStringLiteral("bus.log")));
        return false;
    }
    const QString daemonLog = m_folder.filePath(QStringLiteral("avahi-daemon.log"));
    // Needs the bus to be listening already, since enable-dbus=yes makes the daemon connect as it
    // starts. The three options keep it from changing user, root folder and resource limits.
    const bool daemonStarted = m_daemon.start(
        m_network->launcher(),
        m_network->launcherArguments(DaemonProgram, {QStringLiteral("-f"), daemonFile, QStringLiteral("--no-drop-root"),
                                                     QStringLiteral("--no-chroot"), QStringLiteral("--no-rlimits")}),
        {}, daemonLog);
    const auto ready = [this] { return logText(QStringLiteral("avahi-daemon.log")).contains("Server startup complete"); };
    if (!daemonStarted || !m_daemon.waitUntil(ready)) {
        *failure = QStringLiteral("avahi-daemon did not come up: %1").arg(logText(QStringLiteral("avahi-daemon.log")));
        return false;
    }
    return true;
}

void LoopbackAvahiDaemon::stopDaemon()
{
    // The publishers stay in m_publications, so their numbers can still be given to withdraw().
    m_daemon.stop();
}

int LoopbackAvahiDaemon::startPublisher(const QStringList &arguments, const QString &readyText, QString *failure)
{
    // Counted up before the start, so a failed attempt uses up its number too: if 1 fails, the
    // next try is 2 with publish-2.log. The new log name keeps an earlier publisher's text from
    // passing as this one's success, and 0 stays free to mean failure.
    const int number = ++m_lastPublication;
    const QString logName = QStringLiteral("publish-%1.log").arg(number);
    auto process = std::make_unique<DaemonProcess>();
    const bool started = process->start(m_network->launcher(), m_network->launcherArguments(PublishProgram, arguments),
                                        {}, m_folder.filePath(logName));
    if (!started || !process->waitUntil([&] { return logText(logName).contains(readyText); })) {
        *failure = QStringLiteral("avahi-publish did not announce: %1").arg(logText(logName));
        return 0;
    }
    // Only an announced publisher gets into the list; on the failure path above, process is
    // destroyed on return.
    m_publications.push_back(Publication{number, std::move(process)});
    return number;
}

int LoopbackAvahiDaemon::publish(const QString &name, const QString &type, quint16 port, const QStringList &txt,
                                 QString *failure, const QString &host, const QString &domain)
{
    // Options come before the positional arguments, and the TXT entries come last. Name Share,
    // type _nfs._tcp, port 2049 and one entry a=b give: -s Share _nfs._tcp 2049 a=b.
    QStringList arguments{QStringLiteral("-s")};
    if (!host.isEmpty())
        arguments << QStringLiteral("-H") << host;
    if (!domain.isEmpty())
        arguments << QStringLiteral("-d") << domain;
    return startPublisher(arguments + QStringList{name, type, QString::number(port)} + txt,
                          QStringLiteral("Established under name"), failure);
}

int LoopbackAvahiDaemon::publishAddress(const QString &host, const QString &address, QString *failure)
{
    // With -R no reverse entry is announced, so an address that already maps back to another name
    // causes no conflict.
    return startPublisher({QStringLiteral("-a"), QStringLiteral("-R"), host, address},
                          QStringLiteral("Established under name"), failure);
}

void LoopbackAvahiDaemon::withdraw(int publication)
{
    // Erasing the entry destroys its DaemonProcess, which ends the announcement. A number not in
    // the list, 0 included, changes nothing.
    m_publications.remove_if([publication](const Publication &item) { return item.number == publication; });
}
