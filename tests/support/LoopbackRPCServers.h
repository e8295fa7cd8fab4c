#pragma once

#include "support/DaemonProcess.h"
#include "support/PrivateNetwork.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

// The real RPC servers that the probes talk to, on the loopback interface of a private network:
// rpcbind as the port mapper, and optionally the NFS server with its mount daemon, exporting two
// temporary folders to 127.0.0.1, the second with blanks in a long name. Each has its configuration in a temporary folder; nothing of the
// machine's own configuration is read or written. The calling thread is inside the network while
// the object lives, so what the test starts from it reaches the servers at 127.0.0.1.
class LoopbackRPCServers
{
public:
    LoopbackRPCServers();
    ~LoopbackRPCServers();

    LoopbackRPCServers(const LoopbackRPCServers &) = delete;
    LoopbackRPCServers &operator=(const LoopbackRPCServers &) = delete;

    // False where this machine cannot hold a private network; skipReason() says why.
    bool isAvailable() const { return m_available; }
    const QString &skipReason() const { return m_skipReason; }

    // Each returns false with a description in *failure when the server did not come up.
    bool startPortMapper(QString *failure);
    // Needs the port mapper; ready once the server has registered every version of NFS and of
    // the mount daemon and their TCP ports accept connections.
    bool startNFSServer(QString *failure);

    // The network the servers run in, for starting further programs inside it.
    const PrivateNetwork &network() const { return *m_network; }

    // The folders the NFS server exports, in the order it lists them.
    QString exportedPath() const;
    QString exportedPathWithBlanks() const;

    // A socket on 127.0.0.1 port 111 that takes questions and never answers: a datagram one, or
    // a stream one whose connections the kernel accepts from its backlog. -1 on failure; the
    // caller closes it.
    static int openSilentPortMapper(int socketType);

private:
    QString logText(const QString &name) const;

    std::unique_ptr<PrivateNetwork> m_network;
    QTemporaryDir m_folder;
    DaemonProcess m_portMapper;
    DaemonProcess m_nfsServer;
    bool m_available = false;
    QString m_skipReason;
};
