#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

class NFSExport;

// nfs-ganesha as nfsd's child, serving what nfsd accepted. It serves only in a network of its own
// (a private namespace with nothing but loopback, such as the tests and the sample system run
// in), never on the machine's,
// where it would register with the machine's port mapper and take the NFS port. When it cannot
// run, nfsd says so once and goes on checking and rereading as before.
//
// Its files are under the system root: the configuration, log and pid file in
// "/var/run/nfsd-ganesha", the export ids and the recovery state in "/var/db/nfsd-ganesha".
class GaneshaServer
{
public:
    GaneshaServer() = default;
    ~GaneshaServer();

    GaneshaServer(const GaneshaServer &) = delete;
    GaneshaServer &operator=(const GaneshaServer &) = delete;

    // Serves these shares (those of an accepted file): writes the configuration once it checked,
    // then starts the server the first time and makes it reread the file later. Returns the
    // folders now served, none when the server does not run; when the new configuration cannot
    // be written or fails its check, the server keeps what it served.
    QStringList serve(const QList<std::shared_ptr<NFSExport>> &shares);

    // Ends the server and waits for it.
    void stop();

    bool isRunning() const { return m_pid > 0; }

private:
    bool start(const QString &configuration);
    // Reaps the child when it has ended; true while it runs.
    bool reap();
    // The one message of a server that cannot run; false from then on.
    void giveUp(const QString &reason);

    pid_t m_pid = -1;
    QStringList m_served;
    bool m_hasGivenUp = false;
};
