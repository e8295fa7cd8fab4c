#pragma once

#include "support/DaemonProcess.h"
#include "support/EnvironmentVariableScope.h"
#include "support/PrivateNetwork.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <list>
#include <memory>

// A real avahi-daemon answering on the loopback interface of a private network, with a system
// bus of its own: a dbus-daemon listening on a socket in a temporary folder, which this process
// and the daemon reach through DBUS_SYSTEM_BUS_ADDRESS (set while the object lives). Services are
// announced with avahi-publish and withdrawn by ending it. Every process is started and stopped
// by its process id; nothing of the machine's own bus or daemon is touched.
class LoopbackAvahiDaemon
{
public:
    LoopbackAvahiDaemon();
    ~LoopbackAvahiDaemon();

    LoopbackAvahiDaemon(const LoopbackAvahiDaemon &) = delete;
    LoopbackAvahiDaemon &operator=(const LoopbackAvahiDaemon &) = delete;

    // The address of the system bus that every daemon of this program listens on. The D-Bus
    // library reads the system bus address once per process, at the first connection, so the
    // test main names this address from the start: the tests that reach the system bus before
    // any daemon runs then leave it where the later daemons listen, and never reach the
    // machine's own bus.
    static QByteArray systemBusAddress();

    // False where the machine cannot hold a private network or lacks the programs, or where the
    // program was started with a system bus of its own (which the process keeps).
    bool isAvailable() const { return m_skipReason.isEmpty(); }
    const QString &skipReason() const { return m_skipReason; }

    // Starts the bus and the daemon; false with the reason in *failure.
    bool start(QString *failure);
    // Ends the daemon (the bus stays), as when it stops on a running system.
    void stopDaemon();

    // Announces a service until withdraw() with the returned number; 0 on failure, with the
    // reason in *failure. Ready once the daemon has established the name.
    // With a host, the service is announced as one of that host (whose address needs announcing
    // too, by publishAddress()); with a domain, in that domain instead of "local.".
    int publish(const QString &name, const QString &type, quint16 port, const QStringList &txt, QString *failure,
                const QString &host = QString(), const QString &domain = QString());
    void withdraw(int publication);

    // Runs avahi-publish's address form, announcing host at address.
    int publishAddress(const QString &host, const QString &address, QString *failure);

private:
    QString logText(const QString &name) const;
    int startPublisher(const QStringList &arguments, const QString &readyText, QString *failure);

    std::unique_ptr<PrivateNetwork> m_network;
    QTemporaryDir m_folder;
    DaemonProcess m_bus;
    DaemonProcess m_daemon;
    struct Publication
    {
        int number = 0;
        std::unique_ptr<DaemonProcess> process;
    };
    std::list<Publication> m_publications;
    int m_lastPublication = 0;
    std::unique_ptr<EnvironmentVariableScope> m_busAddress;
    QString m_skipReason;
};
