#pragma once

#include "foundation/NameServiceDatabase.h"

// A name-service database that knows nothing: no accounts, no netgroups, no networks. Tests derive
// from it and answer only the questions they are about.
class EmptyNameServiceDatabase : public NameServiceDatabase
{
public:
    std::optional<UserEntry> userWithID(uint32_t) const override { return std::nullopt; }
    std::optional<UserEntry> userWithName(const QString &) const override { return std::nullopt; }
    std::optional<GroupEntry> groupWithID(uint32_t) const override { return std::nullopt; }
    std::optional<GroupEntry> groupWithName(const QString &) const override { return std::nullopt; }
    QList<UserEntry> allUsers() const override { return {}; }
    QList<GroupEntry> allGroups() const override { return {}; }
    std::optional<QList<uint32_t>> groupIDsOfUser(const QString &, uint32_t) const override { return std::nullopt; }
    bool isKnownNetgroup(const QString &) const override { return false; }
    std::optional<uint32_t> networkNumberWithName(const QString &) const override { return std::nullopt; }
};
