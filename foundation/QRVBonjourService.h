#pragma once

#include "platform/NetService.h"

#include <QObject>
#include <QStringList>

#include <optional>

// One service found by Bonjour browsing, with the host name that best presents it. The browser
// sets the service and marks it resolved once its addresses are known; the host names follow
// both, and every change of either is announced for them too.
class QRVBonjourService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isResolved READ isResolved WRITE setIsResolved NOTIFY isResolvedChanged)
    Q_PROPERTY(QStringList hostNames READ hostNames NOTIFY hostNamesChanged)
    Q_PROPERTY(QString bestHostName READ bestHostName NOTIFY bestHostNameChanged)

public:
    explicit QRVBonjourService(QObject *parent = nullptr);

    bool isResolved() const { return m_isResolved; }
    void setIsResolved(bool isResolved);
    const std::optional<NetService> &netService() const { return m_netService; }
    void setNetService(const std::optional<NetService> &netService);

    // The names of the service's addresses, in address order: the resolver's name of each, or its
    // numeric form when it has none. Empty while the service is unresolved. The reverse lookups
    // block.
    QStringList hostNames() const;
    // The highest-scoring host name; empty when there is none.
    QString bestHostName() const;

    // The scoring rule: the name's length, less 100000 for a numeric address (a scoped IPv6
    // address included), 10000 for
    // "localhost" and 1000 for a Bonjour name, so that a real host name wins over all of them.
    static int scoreOfHostName(const QString &name);
    // The name of the highest score; of equal scores the last one in the list. Empty for none.
    static QString bestHostNameFromList(const QStringList &names);

signals:
    void isResolvedChanged();
    void netServiceChanged();
    void hostNamesChanged();
    void bestHostNameChanged();

private:
    void announceHostNamesChange();

    bool m_isResolved = false;
    std::optional<NetService> m_netService;
};
