#pragma once

#include "foundation/QRVIPv4Address.h"
#include "foundation/QRVIPv6Address.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <variant>

// One address of a host, IPv4 or IPv6.
using QRVIPAddress = std::variant<QRVIPv4Address, QRVIPv6Address>;

// One computer, given by the administrator as a host name or a numeric address, or the local
// computer. It is resolved twice: a quick lookup on the caller's thread and a thorough one on a
// thread of its own, whose results replace the quick ones. The names and addresses found are
// kept under a lock, always replaced and read all three together.
//
// Hosts live in shared pointers: the background lookup holds its host until it ends, so a host
// may be let go while its lookup still runs.
class QRVHost : public std::enable_shared_from_this<QRVHost>
{
public:
    enum QueryKind { LocalComputerQuery = 0, HostNameQuery = 1, NumericAddressQuery = 2 };

    // The request keys of a background lookup.
    static inline const QString QueryKey = QStringLiteral("Query");
    static inline const QString SpecifierKey = QStringLiteral("Specifier");

    // Empty lists and not yet complete: the plain initialiser. Use the factories below for a
    // host that is looked up.
    QRVHost();

    // The local computer, specified as "localhost"; returns without waiting for the lookup.
    static std::shared_ptr<QRVHost> localHost();
    // A host for a name or numeric address; nullptr for an empty text. Blocks for the quick
    // lookup, and until the background lookup ends unless a name, or both an IPv4 and an IPv6
    // address, are already known.
    static std::shared_ptr<QRVHost> initWithString(const QString &string);

    // The representation of a host of which nothing is known: "<?>".
    static QString specifierForFailedDNSRequest();
    // The DNS name of the primary network service's address, "localhost" when it has none.
    static QString primaryNameOfLocalHost();
    // The first address text of the primary network service; empty when there is none.
    static QString firstAddressOfLocalPrimaryNetworkServiceUseIPV6(bool useIPv6);

    // Whether text may stand for a host on a program's command line: a numeric IPv4 or IPv6
    // address, or a host name made of labels of letters, digits, '-' and '_' that neither begin
    // nor end with '-'. Anything else (an option such as "-o", spaces, an empty text) is refused,
    // so that no host text can change what a program is asked to do.
    static bool isValidHostSpecifier(const QString &text);

    bool isLikelyComplete() const { return m_isLikelyComplete.load(); }
    QString originalSpecifier() const;

    QString bestRepresentation() const;
    QStringList knownNames() const;
    QList<QRVIPv4Address> knownIPv4Addresses() const;
    QList<QRVIPv6Address> knownIPv6Addresses() const;
    // IPv4 then IPv6.
    QList<QRVIPAddress> knownAddresses() const;
    // The shortest actual host name; empty when there is none.
    QString shortestName() const;
    // The longest actual host name, else the first name; empty without names.
    QString longestName() const;
    bool isLocalHost() const;
    // Whether the best representation can be reached without bringing a connection up.
    bool canBeReachedWithoutIntervention() const;
    // Blocks until the background lookup has ended, however long the resolver takes.
    void waitForCompleteResults() const;
    QString description() const;

    // The lookups. The quick one runs on the caller's thread; the background one on a detached
    // thread that ends by marking the host complete (on the caller's thread instead when the host
    // is not held by a shared pointer).
    void performQuickQuery(int kind, const QString &specifier);
    void performBackgroundQuery(int kind, const QString &specifier);
    void runBackgroundResolverRequest(const QVariantMap &request);

    // Replaces the names and both address lists at once. Texts that are no address are logged
    // and dropped.
    void updateHostDataWithNames(const QStringList &names, const QStringList &addressStrings);
    // Copies of the three lists, taken together.
    void getNames(QStringList *names, QList<QRVIPv4Address> *v4Addresses, QList<QRVIPv6Address> *v6Addresses) const;

    static QString firstNonLoopbackIPv4StringFromList(const QList<QRVIPv4Address> &list);
    static QString firstNonLoopbackIPv6StringFromList(const QList<QRVIPv6Address> &list);
    // The first name of the smallest length among the actual host names; empty when none is.
    static QString shortestTrueHostNameFromList(const QStringList &list);
    // Neither an IPv4 nor an IPv6 address, nor "localhost".
    static bool isActualHostName(const QString &name);
    // Ends in ".local" (case-sensitive).
    static bool isBonjourName(const QString &name);

private:
    void setOriginalSpecifier(const QString &specifier);
    void markComplete();

    std::atomic<bool> m_isLikelyComplete{false};
    // The access lock: guards the specifier and the three lists.
    mutable std::mutex m_accessLock;
    QString m_originalSpecifier;
    QStringList m_names;
    QList<QRVIPv4Address> m_ipv4Addresses;
    QList<QRVIPv6Address> m_ipv6Addresses;
    // Wakes the waiters the moment the background lookup ends.
    mutable std::mutex m_completionLock;
    mutable std::condition_variable m_completion;
};
