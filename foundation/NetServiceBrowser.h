#pragma once

#include "platform/NetService.h"

#include <QHash>
#include <QSet>
#include <QObject>
#include <QString>

#include <memory>

class AvahiClientSession;
struct AvahiDomainBrowser;
struct AvahiServiceBrowser;

// Finds the browsable domains, or the services of one type in one domain, through the Avahi
// daemon, and tells what appears and disappears while it searches. Every signal comes on the
// thread that started the search, from its event loop; after stop() (or the end of the object)
// no further signal comes.
//
// Domains are named with their closing dot ("local."), and so are service types
// ("_nfs._tcp."). A service announced on several interfaces or over IPv4 and IPv6 is found once,
// and removed once its last announcement is gone.
class NetServiceBrowser : public QObject
{
    Q_OBJECT

public:
    explicit NetServiceBrowser(QObject *parent = nullptr);
    ~NetServiceBrowser() override;

    void searchForBrowsableDomains();
    void searchForServicesOfType(const QString &type, const QString &domain);
    void stop();
    bool isSearching() const { return m_domainBrowser || m_serviceBrowser; }

    // "local" and "local." name one domain; so do "_nfs._tcp" and "_nfs._tcp.".
    static QString withClosingDot(const QString &name);
    static QString withoutClosingDot(const QString &name);

signals:
    void didFindDomain(const QString &domain);
    void didRemoveDomain(const QString &domain);
    void didFindService(const NetService &service);
    void didRemoveService(const NetService &service);
    // The search could not start or has ended for good (the daemon went away).
    void didNotSearch(int errorCode, const QString &errorText);

private:
    bool openSession();
    void reportFailure(int errorCode, const QString &errorText);
    void domainEvent(int event, int interface, int protocol, const char *domain);
    // How a search that ends with the session's error says so: from the event loop when it could
    // not start (see reportFailure), at once when its browser failed later.
    enum class FailureNotice { FromEventLoop, AtOnce };
    // Stops the search with the session's last error.
    void endWithFailure(FailureNotice notice);
    // Notes that one announcement of key appeared or went; true when the key is new or now gone.
    static bool noteInstance(QHash<QString, QSet<qint64>> *table, const QString &key, qint64 instance, bool appeared);
    void serviceEvent(int event, int interface, int protocol, const char *name, const char *type, const char *domain);

    std::shared_ptr<AvahiClientSession> m_session;
    AvahiDomainBrowser *m_domainBrowser = nullptr;
    AvahiServiceBrowser *m_serviceBrowser = nullptr;
    // Announcements seen per domain and per service: the interface and protocol of each.
    QHash<QString, QSet<qint64>> m_domainInstances;
    QHash<QString, QSet<qint64>> m_serviceInstances;
    // Counts the searches started and stopped, so that a failure reported late for a search
    // already stopped is dropped.
    quint64 m_generation = 0;
};
