#pragma once

#include "foundation/AvahiQtPoll.h"

#include <QObject>
#include <QString>

#include <memory>

struct AvahiClient;

// One connection to the Avahi daemon over the system bus, driven by the Qt event loop of the
// thread that opens it. The browsers and resolvers of one chooser share it: shared() hands out
// the thread's open session while anyone holds it and opens a new one after, so that a daemon
// restarted meanwhile (or a bus named anew by DBUS_SYSTEM_BUS_ADDRESS) is reached afresh.
class AvahiClientSession : public QObject
{
    Q_OBJECT

public:
    ~AvahiClientSession() override;

    // The thread's session; nullptr when the daemon cannot be reached, with Avahi's error code
    // in *errorCode and its text in *errorText.
    static std::shared_ptr<AvahiClientSession> shared(int *errorCode = nullptr, QString *errorText = nullptr);

    // Lets go of a session from the event loop's next turn, not now: a browser or resolver may
    // stop from inside one of the client's own callbacks, and the client must not be freed there.
    static void releaseLater(std::shared_ptr<AvahiClientSession> session);
    // Whether the thread has a session open, for tests that check a chooser left nothing behind.
    static bool isOpenOnThisThread();

    AvahiClient *client() const { return m_client; }
    bool hasFailed() const { return m_failed; }
    // The client's last error as Avahi words it.
    QString lastErrorText() const;

signals:
    // The daemon went away or the bus connection broke: every browse and resolve of this session
    // has ended.
    void failed(int errorCode);

private:
    AvahiClientSession();
    static void clientStateChanged(AvahiClient *client, int state, void *userdata);

    AvahiQtPoll m_poll;
    AvahiClient *m_client = nullptr;
    bool m_failed = false;
};
