#pragma once

#include "platform/NetService.h"

#include <QList>
#include <QObject>
#include <QTimer>

#include <memory>

class AvahiClientSession;
struct AvahiServiceResolver;

// Resolves one found service to its host name, port and addresses through the Avahi daemon,
// over IPv4 and IPv6 at once, within a time limit. Each address that arrives is reported with
// the service as known so far; when the limit passes without any, or both lookups fail, the
// failure is reported once. After stop() (or the end of the object) nothing more is reported.
class NetServiceResolver : public QObject
{
    Q_OBJECT

public:
    explicit NetServiceResolver(const NetService &service, QObject *parent = nullptr);
    ~NetServiceResolver() override;

    const NetService &service() const { return m_service; }
    void resolveWithTimeout(double seconds);
    void stop();
    bool isResolving() const { return m_timeLimit.isActive(); }

signals:
    void didResolveAddress(const NetService &service);
    void didNotResolve(int errorCode);

private:
    void resolverEvent(AvahiServiceResolver *resolver, int event, int interface, const char *hostName,
                       const void *address, quint16 port);
    void endWithFailure(int errorCode);
    void freeResolvers();

    NetService m_service;
    std::shared_ptr<AvahiClientSession> m_session;
    QList<AvahiServiceResolver *> m_resolvers;
    QTimer m_timeLimit;
    // Counts the resolutions started and stopped, so that a failure reported late for one
    // already stopped is dropped.
    quint64 m_generation = 0;
};
