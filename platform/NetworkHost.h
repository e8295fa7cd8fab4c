#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The platform's host object: the names and address texts the resolver knows for one computer.
// Every lookup blocks for as long as the resolver takes (files, then name servers).
class NetworkHost
{
public:
    // Forward lookup of a host name: the canonical name first, then the name as given when it
    // differs; the addresses in the resolver's order without repeats. Nothing when the name is
    // unknown.
    static std::optional<NetworkHost> hostWithName(const QString &name);
    // Reverse lookup of a numeric address: its name when the resolver has one, and the address.
    // Nothing when the text is not a numeric address.
    static std::optional<NetworkHost> hostWithAddress(const QString &address);
    // This computer: its host name, the names of its interface addresses, and those addresses
    // (loopback included, without scope suffixes).
    static NetworkHost currentHost();

    // The first name and the first address, empty when there is none.
    QString name() const { return m_names.value(0); }
    QString address() const { return m_addresses.value(0); }
    const QStringList &names() const { return m_names; }
    const QStringList &addresses() const { return m_addresses; }

    // The numeric text of a socket address (IPv4 or IPv6, without scope suffix), empty for
    // other families.
    static QString numericText(const void *socketAddress);
    // The name of a socket address from the resolver (getnameinfo with NI_NAMEREQD), empty
    // when it has none; with numeric, its numeric form as the resolver writes it (NI_NUMERICHOST,
    // an IPv6 scope included).
    static QString nameOfSocketAddress(const void *socketAddress, unsigned length, bool numeric = false);

private:
    QStringList m_names;
    QStringList m_addresses;
};
