#include "foundation/AvahiClientSession.h"

#include <avahi-client/client.h>
#include <avahi-common/error.h>

#include <QList>
#include <QTimer>

AvahiClientSession::AvahiClientSession() = default;

AvahiClientSession::~AvahiClientSession()
{
    // Frees the browsers and resolvers left, and with them their watches and time-outs, while
    // the poll adapter still stands.
    if (m_client)
        avahi_client_free(m_client);
}

namespace {

std::weak_ptr<AvahiClientSession> &currentSession()
{
    thread_local std::weak_ptr<AvahiClientSession> current;
    return current;
}

// Sessions let go of, until the event loop turns. They live in a list rather than in the queued
// call: a call still queued when the application ends is destroyed while Qt holds its event lock,
// and freeing the client there would post events. What is left at the end of the process is
// simply not freed.
QList<std::shared_ptr<AvahiClientSession>> &pendingReleases()
{
    static auto *pending = new QList<std::shared_ptr<AvahiClientSession>>;
    return *pending;
}

// A session that only waits for its release is not handed out again: its users are gone.
bool isStillInUse(const std::shared_ptr<AvahiClientSession> &session)
{
    const long pending = long(pendingReleases().count(session));
    return session && session.use_count() - 1 > pending;
}

} // namespace

bool AvahiClientSession::isOpenOnThisThread()
{
    return !currentSession().expired();
}

void AvahiClientSession::releaseLater(std::shared_ptr<AvahiClientSession> session)
{
    if (!session)
        return;
    pendingReleases().append(std::move(session));
    QTimer::singleShot(0, [] { pendingReleases().clear(); });
}

std::shared_ptr<AvahiClientSession> AvahiClientSession::shared(int *errorCode, QString *errorText)
{
    std::weak_ptr<AvahiClientSession> &current = currentSession();
    if (std::shared_ptr<AvahiClientSession> session = current.lock(); isStillInUse(session) && !session->hasFailed())
        return session;
    std::shared_ptr<AvahiClientSession> session(new AvahiClientSession);
    int error = 0;
    // The state callback comes during the call already; the session is its user data from the
    // start, and m_client is set only afterwards.
    session->m_client = avahi_client_new(session->m_poll.poll(), AvahiClientFlags(0),
                                         [](AvahiClient *client, AvahiClientState state, void *userdata) {
                                             clientStateChanged(client, int(state), userdata);
                                         },
                                         session.get(), &error);
    if (!session->m_client) {
        if (errorCode)
            *errorCode = error;
        if (errorText)
            *errorText = QString::fromUtf8(avahi_strerror(error));
        return nullptr;
    }
    current = session;
    return session;
}

void AvahiClientSession::clientStateChanged(AvahiClient *client, int state, void *userdata)
{
    auto *session = static_cast<AvahiClientSession *>(userdata);
    if (state != AVAHI_CLIENT_FAILURE || session->m_failed)
        return;
    session->m_failed = true;
    emit session->failed(avahi_client_errno(client));
}

QString AvahiClientSession::lastErrorText() const
{
    return m_client ? QString::fromUtf8(avahi_strerror(avahi_client_errno(m_client))) : QString();
}
