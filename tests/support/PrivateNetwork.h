#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

// A private network namespace with only a loopback interface, held open by a small child process
// of the test. Servers started in it own the well-known ports (111, 2049) without colliding with
// the machine's own servers or with other tests running at the same time, and nothing in it can
// reach a name server outside the machine. It has a private mount namespace with its own /run as
// well, because rpcbind keeps its socket and lock file there and registrations go through that
// socket.
//
// The holder dies with the test program and is stopped by its process id when the object ends.
class PrivateNetwork
{
public:
    PrivateNetwork();
    ~PrivateNetwork();

    PrivateNetwork(const PrivateNetwork &) = delete;
    PrivateNetwork &operator=(const PrivateNetwork &) = delete;

    // False where the machine allows no namespaces (not root, or a container that forbids them);
    // reason() then says why, for the test's skip message.
    bool isValid() const { return m_holder > 0; }
    const QString &reason() const { return m_reason; }

    // The program and arguments that run program with arguments inside the namespace. The
    // launcher replaces itself with the program, so the process id it is started as stays the
    // program's own.
    QString launcher() const;
    QStringList launcherArguments(const QString &program, const QStringList &arguments) const;

    // Moves the calling thread into the namespace; threads and processes it starts from then on
    // are inside too. leave() moves it back. Returns false when that failed.
    bool enter();
    void leave();

private:
    pid_t m_holder = -1;
    int m_originalNetwork = -1;
    QString m_reason;
};
