#include "support/LoopbackRPCServers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <map>
#include <tuple>

#include <rpc/pmap_clnt.h>
#include <rpc/rpc.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString PortMapperProgram = QStringLiteral("/usr/sbin/rpcbind");
const QString NFSServerProgram = QStringLiteral("/usr/bin/ganesha.nfsd");
constexpr unsigned long NFSProgram = 100003;
constexpr unsigned long MountProgram = 100005;

// The port of each program, version and protocol in the port mapper's listing. Its answer to
// the question for one program's port is no proof: it names the port of another version of the
// program when it has not the one asked for.
std::map<std::tuple<unsigned long, unsigned long, unsigned long>, unsigned long> registrations()
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(PMAPPORT);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The result is null when the port mapper does not answer or lists nothing; the loop then does
    // not run and the map stays empty, which callers see as nothing registered yet.
    pmaplist *list = ::pmap_getmaps(&address);
    std::map<std::tuple<unsigned long, unsigned long, unsigned long>, unsigned long> found;
    for (const pmaplist *entry = list; entry; entry = entry->pml_next)
        found[{entry->pml_map.pm_prog, entry->pml_map.pm_vers, entry->pml_map.pm_prot}] = entry->pml_map.pm_port;
    // The library allocated the whole chain of entries, and xdr_free releases it through the
    // pointer to its head. The ports were copied into the map before this.
    xdr_free(reinterpret_cast<xdrproc_t>(xdr_pmaplist_ptr), reinterpret_cast<char *>(&list));
    return found;
}

// The NFS server registers its programs one after the other, NFS version 4 last, some time
// after the mount daemon: it is up once the listing holds every one of them and both TCP ports
// take connections.
bool isNFSServerUp()
{
    // One listing serves all the lookups, so they judge the same moment; each new poll fetches
    // another.
    const auto listing = registrations();
    // Gives 0 for a missing entry, which is no usable port and so can stand for "not registered".
    const auto port = [&listing](unsigned long program, unsigned long version, unsigned long protocol) {
        const auto entry = listing.find({program, version, protocol});
        return entry == listing.end() ? 0ul : entry->second;
    };
    // Eight entries must be present: two protocols, each with NFS versions 3 and 4 and mount
    // versions 1 and 3. If just NFS version 4 over UDP is missing, the answer is still false.
    for (const unsigned long protocol : {IPPROTO_TCP, IPPROTO_UDP}) {
        for (const unsigned long version : {3ul, 4ul}) {
            if (port(NFSProgram, version, protocol) == 0)
                return false;
        }
        for (const unsigned long version : {1ul, 3ul}) {
            if (port(MountProgram, version, protocol) == 0)
                return false;
        }
    }
    // A registration alone does not prove that the server takes connections, so the TCP ports
    // listed for version 3 of both programs are tried as well.
    return DaemonProcess::isListeningOnTcp(quint16(port(NFSProgram, 3, IPPROTO_TCP)))
        && DaemonProcess::isListeningOnTcp(quint16(port(MountProgram, 3, IPPROTO_TCP)));
}

} // namespace

LoopbackRPCServers::LoopbackRPCServers()
    : m_network(std::make_unique<PrivateNetwork>())
{
    // Each later problem overwrites the reason, so a network that is not valid is reported in
    // place of a missing program.
    for (const QString &program : {PortMapperProgram, NFSServerProgram}) {
        if (!QFileInfo(program).isExecutable())
            m_skipReason = QStringLiteral("%1 is not installed (see scripts/packages.txt)").arg(program);
    }
    if (!m_network->isValid())
        m_skipReason = m_network->reason();
    if (!m_skipReason.isEmpty())
        return;
    // Entering comes last because it changes the calling thread; with a reason to skip, or without
    // a folder, the thread stays where it was.
    if (!m_folder.isValid() || !m_network->enter()) {
        m_skipReason = QStringLiteral("could not enter the private network");
        return;
    }
    m_available = true;
}

LoopbackRPCServers::~LoopbackRPCServers()
{
    // The NFS server stops while the port mapper it registered with is still running. The network
    // goes last, since both servers run in it.
    m_nfsServer.stop();
    m_portMapper.stop();
    m_network.reset();
}

QString LoopbackRPCServers::exportedPath() const
{
    // Only forms the path; the folder itself is made by startNFSServer().
    return m_folder.filePath(QStringLiteral("export"));
}

QString LoopbackRPCServers::exportedPathWithBlanks() const
{
    return m_folder.filePath(QStringLiteral("exported folder with blanks in a long name"));
}

QString LoopbackRPCServers::logText(const QString &name) const
{
    // Only the last 2000 bytes are returned, to keep failure messages short; a log that cannot be
    // opened gives an empty text.
    QFile file(m_folder.filePath(name));
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll().right(2000)) : QString();
}

bool LoopbackRPCServers::startPortMapper(QString *failure)
{
    // In the foreground, and without a warm start: its state stays in the private /run.
    const bool started = m_available
                         && m_portMapper.start(m_network->launcher(),
                                               m_network->launcherArguments(PortMapperProgram, {QStringLiteral("-f")}),
                                               {}, m_folder.filePath(QStringLiteral("rpcbind.log")));
    // Port 111 is tried from this thread, which is inside the private network, so an rpcbind of
    // the machine itself cannot satisfy the wait.
    if (started && m_portMapper.waitUntil([] { return DaemonProcess::isListeningOnTcp(111); }))
        return true;
    *failure = QStringLiteral("rpcbind did not come up: %1").arg(logText(QStringLiteral("rpcbind.log")));
    return false;
}

bool LoopbackRPCServers::startNFSServer(QString *failure)
{
    const QDir folder(m_folder.path());
    folder.mkpath(QStringLiteral("export"));
    folder.mkpath(exportedPathWithBlanks());
    folder.mkpath(QStringLiteral("recovery"));
    // Locking and quotas would only add daemons the probes never ask for.
    const QString configuration = QStringLiteral(
        "NFS_CORE_PARAM { Protocols = 3, 4; Enable_NLM = false; Enable_RQUOTA = false; }\n"
        "NFSv4 { RecoveryRoot = \"%1\"; Graceless = true; }\n"
        "EXPORT {\n"
        "    Export_Id = 1; Path = \"%2\"; Pseudo = /export;\n"
        "    Access_Type = None; Squash = No_Root_Squash; SecType = sys;\n"
        "    CLIENT { Clients = 127.0.0.1; Access_Type = RW; }\n"
        "    FSAL { Name = VFS; }\n"
        "}\n"
        "EXPORT {\n"
        "    Export_Id = 2; Path = \"%3\"; Pseudo = \"/exported with blanks\";\n"
        "    Access_Type = None; Squash = No_Root_Squash; SecType = sys;\n"
        "    CLIENT { Clients = 127.0.0.1; Access_Type = RW; }\n"
        "    FSAL { Name = VFS; }\n"
        "}\n")
        .arg(m_folder.filePath(QStringLiteral("recovery")), exportedPath(), exportedPathWithBlanks());
    QFile file(m_folder.filePath(QStringLiteral("ganesha.conf")));
    if (!m_available || !file.open(QIODevice::WriteOnly) || file.write(configuration.toUtf8()) < 0) {
        *failure = QStringLiteral("could not write the NFS server's configuration");
        return false;
    }
    // Closing flushes the buffered text to disk; the server opens the file by name and could
    // otherwise find it empty or cut short.
    file.close();
    // With -F the server stays in the foreground as the process m_nfsServer started. The file
    // given by -L is its own log, the one quoted on failure; ganesha.out takes just what it prints
    // directly.
    const QStringList arguments{QStringLiteral("-F"), QStringLiteral("-f"), file.fileName(),
                                QStringLiteral("-L"), m_folder.filePath(QStringLiteral("ganesha.log")),
                                QStringLiteral("-p"), m_folder.filePath(QStringLiteral("ganesha.pid")),
                                QStringLiteral("-N"), QStringLiteral("NIV_EVENT")};
    const bool started = m_nfsServer.start(m_network->launcher(),
                                           m_network->launcherArguments(NFSServerProgram, arguments), {},
                                           m_folder.filePath(QStringLiteral("ganesha.out")));
    // Passes a limit of its own instead of the default, as several registrations have to arrive
    // one after the other.
    if (started && m_nfsServer.waitUntil(isNFSServerUp, 20000))
        return true;
    *failure = QStringLiteral("the NFS server did not come up: %1").arg(logText(QStringLiteral("ganesha.log")));
    return false;
}

int LoopbackRPCServers::openSilentPortMapper(int socketType)
{
    // The close-on-exec flag keeps programs started later from inheriting the socket, which would
    // hold port 111 after the caller has closed it.
    const int fd = ::socket(AF_INET, socketType | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(111);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The bind fails while a port mapper holds the port for the same protocol, so this is used in
    // place of startPortMapper(), not beside it. Only a stream socket needs listen(); a datagram
    // one queues questions as soon as it is bound.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || (socketType == SOCK_STREAM && ::listen(fd, 4) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}
