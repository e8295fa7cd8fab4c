/*
 * Runs one Avahi browse at a time on a shared client session and turns its events, which come per
 * interface and protocol, into one signal per domain or service. A search opens the session and
 * creates a browser whose C callback gets this object back as userdata; each appearance or removal
 * then passes through noteInstance, which lets out only the first and the last. stop() is the one
 * way down: it frees the browser, empties the tables, gives back the session and advances the
 * generation.
 */
#include "foundation/NetServiceBrowser.h"

#include "foundation/AvahiClientSession.h"

#include <avahi-client/lookup.h>
#include <avahi-common/error.h>

#include <QMetaObject>

namespace {

// The protocol fills the low eight bits and the interface sits above them: interface 2 with
// protocol 1 gives 0x201. The mask keeps a negative protocol from overwriting the interface bits.
qint64 instanceKey(int interface, int protocol)
{
    return (qint64(interface) << 8) | qint64(protocol & 0xff);
}

QString serviceKey(const QString &name, const QString &type, const QString &domain)
{
    return name + QLatin1Char('\n') + type + QLatin1Char('\n') + domain;
}

} // namespace

NetServiceBrowser::NetServiceBrowser(QObject *parent)
    : QObject(parent)
{
}

NetServiceBrowser::~NetServiceBrowser()
{
    stop();
}

QString NetServiceBrowser::withClosingDot(const QString &name)
{
    return name.endsWith(QLatin1Char('.')) ? name : name + QLatin1Char('.');
}

QString NetServiceBrowser::withoutClosingDot(const QString &name)
{
    return name.endsWith(QLatin1Char('.')) ? name.chopped(1) : name;
}

bool NetServiceBrowser::openSession()
{
    // Ends a running search first, so that one object never has two browsers, and advances the
    // generation before a failure below captures it.
    stop();
    int errorCode = 0;
    QString errorText;
    m_session = AvahiClientSession::shared(&errorCode, &errorText);
    if (!m_session) {
        reportFailure(errorCode, errorText);
        return false;
    }
    connect(m_session.get(), &AvahiClientSession::failed, this, [this](int code) {
        if (!isSearching())
            return;
        // The text is read before stop(), which gives up m_session.
        const QString text = m_session->lastErrorText();
        stop();
        emit didNotSearch(code, text);
    });
    return true;
}

// A search that cannot start says so from the event loop, as one that fails later would, so that
// the caller's state is complete before it hears of it.
void NetServiceBrowser::reportFailure(int errorCode, const QString &errorText)
{
    const quint64 generation = m_generation;
    QMetaObject::invokeMethod(
        this,
        [this, generation, errorCode, errorText] {
            if (generation == m_generation)
                emit didNotSearch(errorCode, errorText);
        },
        Qt::QueuedConnection);
}

void NetServiceBrowser::searchForBrowsableDomains()
{
    if (!openSession())
        return;
    m_domainBrowser = avahi_domain_browser_new(
        m_session->client(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, nullptr, AVAHI_DOMAIN_BROWSER_BROWSE,
        AvahiLookupFlags(0),
        [](AvahiDomainBrowser *, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
           const char *domain, AvahiLookupResultFlags, void *userdata) {
            static_cast<NetServiceBrowser *>(userdata)->domainEvent(int(event), interface, protocol, domain);
        },
        this);
    if (!m_domainBrowser)
        endWithFailure(FailureNotice::FromEventLoop);
}

void NetServiceBrowser::domainEvent(int event, int interface, int protocol, const char *domain)
{
    if (event == AVAHI_BROWSER_FAILURE) {
        endWithFailure(FailureNotice::AtOnce);
        return;
    }
    // Avahi's other events mark progress ("all for now", "cache exhausted") and carry no name to
    // note.
    if (event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE)
        return;
    const QString name = withClosingDot(QString::fromUtf8(domain));
    if (noteInstance(&m_domainInstances, name, instanceKey(interface, protocol), event == AVAHI_BROWSER_NEW)) {
        if (event == AVAHI_BROWSER_NEW)
            emit didFindDomain(name);
        else
            emit didRemoveDomain(name);
    }
}

// With "local." announced as 0x200 and 0x201, the first insert returns true and the second false;
// removing 0x200 returns false, and removing 0x201 empties the set, drops the key and returns
// true. Removing an instance that was never noted returns false and changes nothing.
bool NetServiceBrowser::noteInstance(QHash<QString, QSet<qint64>> *table, const QString &key, qint64 instance,
                                     bool appeared)
{
    if (appeared) {
        QSet<qint64> &instances = (*table)[key];
        const bool first = instances.isEmpty();
        instances.insert(instance);
        return first;
    }
    const auto found = table->find(key);
    if (found == table->end() || !found->remove(instance) || !found->isEmpty())
        return false;
    table->erase(found);
    return true;
}

void NetServiceBrowser::endWithFailure(FailureNotice notice)
{
    // The error number and its text belong to the session, so both are taken before stop() gives
    // it up.
    const int code = avahi_client_errno(m_session->client());
    const QString text = m_session->lastErrorText();
    stop();
    if (notice == FailureNotice::FromEventLoop)
        reportFailure(code, text);
    else
        emit didNotSearch(code, text);
}

void NetServiceBrowser::searchForServicesOfType(const QString &type, const QString &domain)
{
    if (!openSession())
        return;
    // Both byte arrays are named because their constData() pointers must stay valid during the
    // call below. An empty domain is passed as null, which means the daemon's default domain.
    const QByteArray avahiType = withoutClosingDot(type).toUtf8();
    const QByteArray avahiDomain = withoutClosingDot(domain).toUtf8();
    m_serviceBrowser = avahi_service_browser_new(
        m_session->client(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, avahiType.constData(),
        avahiDomain.isEmpty() ? nullptr : avahiDomain.constData(), AvahiLookupFlags(0),
        [](AvahiServiceBrowser *, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
           const char *name, const char *type, const char *domain, AvahiLookupResultFlags, void *userdata) {
            static_cast<NetServiceBrowser *>(userdata)->serviceEvent(int(event), interface, protocol, name, type,
                                                                     domain);
        },
        this);
    if (!m_serviceBrowser)
        endWithFailure(FailureNotice::FromEventLoop);
}

void NetServiceBrowser::serviceEvent(int event, int interface, int protocol, const char *name, const char *type,
                                     const char *domain)
{
    if (event == AVAHI_BROWSER_FAILURE) {
        endWithFailure(FailureNotice::AtOnce);
        return;
    }
    if (event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE)
        return;
    NetService service;
    service.name = QString::fromUtf8(name);
    service.type = withClosingDot(QString::fromUtf8(type));
    service.domain = withClosingDot(QString::fromUtf8(domain));
    const QString key = serviceKey(service.name, service.type, service.domain);
    if (noteInstance(&m_serviceInstances, key, instanceKey(interface, protocol), event == AVAHI_BROWSER_NEW)) {
        if (event == AVAHI_BROWSER_NEW)
            emit didFindService(service);
        else
            emit didRemoveService(service);
    }
}

void NetServiceBrowser::stop()
{
    ++m_generation;
    if (m_domainBrowser)
        avahi_domain_browser_free(m_domainBrowser);
    if (m_serviceBrowser)
        avahi_service_browser_free(m_serviceBrowser);
    m_domainBrowser = nullptr;
    m_serviceBrowser = nullptr;
    m_domainInstances.clear();
    m_serviceInstances.clear();
    if (m_session) {
        // Disconnected first, since other holders may keep the shared session alive and its later
        // failure is no longer this object's concern.
        disconnect(m_session.get(), nullptr, this, nullptr);
        // stop() can run inside a callback of this very session, as when a browser reports
        // failure, so the session is handed over for a later release.
        AvahiClientSession::releaseLater(std::move(m_session));
    }
}
