#pragma once

#include "foundation/NameServiceDatabase.h"

// The name-service switch of the C library: whatever sources the computer is configured with
// (files, LDAP, ...) answer here.
class SystemNameServiceDatabase : public NameServiceDatabase
{
public:
    std::optional<UserEntry> userWithID(uint32_t uid) const override;
    std::optional<UserEntry> userWithName(const QString &name) const override;
    std::optional<GroupEntry> groupWithID(uint32_t gid) const override;
    std::optional<GroupEntry> groupWithName(const QString &name) const override;
    QList<UserEntry> allUsers() const override;
    QList<GroupEntry> allGroups() const override;
    std::optional<QList<uint32_t>> groupIDsOfUser(const QString &name, uint32_t primaryGID) const override;
    bool isKnownNetgroup(const QString &name) const override;
    std::optional<uint32_t> networkNumberWithName(const QString &name) const override;
};
