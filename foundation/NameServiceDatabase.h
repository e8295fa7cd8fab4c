#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// The system's account, netgroup and network databases as the name-service switch answers them.
// Everything that asks who an account is goes through the shared database, so that a test or a
// tool can put a database of its own in its place.
class NameServiceDatabase
{
public:
    struct UserEntry
    {
        QString name;
        uint32_t uid = 0;
        uint32_t gid = 0;
        // Absent fields stay empty optionals, which the identity classes show as "<NULL>".
        std::optional<QString> fullName;
        std::optional<QString> homeDirectory;
        std::optional<QString> shell;
    };

    struct GroupEntry
    {
        QString name;
        uint32_t gid = 0;
        QStringList memberNames;
    };

    virtual ~NameServiceDatabase() = default;

    virtual std::optional<UserEntry> userWithID(uint32_t uid) const = 0;
    virtual std::optional<UserEntry> userWithName(const QString &name) const = 0;
    virtual std::optional<GroupEntry> groupWithID(uint32_t gid) const = 0;
    virtual std::optional<GroupEntry> groupWithName(const QString &name) const = 0;

    // Every entry in the database's own order; an ID may appear more than once when several
    // sources list it.
    virtual QList<UserEntry> allUsers() const = 0;
    virtual QList<GroupEntry> allGroups() const = 0;

    // The GIDs of the user's groups as the database lists them, the primary GID among them; none
    // when the database could not give the complete list.
    virtual std::optional<QList<uint32_t>> groupIDsOfUser(const QString &name, uint32_t primaryGID) const = 0;

    // Whether the netgroup database has at least one entry for the name.
    virtual bool isKnownNetgroup(const QString &name) const = 0;

    // The network number (host order, right-aligned) of a name in the networks database.
    virtual std::optional<uint32_t> networkNumberWithName(const QString &name) const = 0;

    // The database everything asks: the system's own unless one was set.
    static const NameServiceDatabase &shared();
    // Replaces the shared database; nullptr returns to the system's. The caller keeps ownership
    // and keeps the database alive while it is set.
    static void setShared(const NameServiceDatabase *database);
};
