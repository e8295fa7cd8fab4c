/*
 * Hands out the account database in use: a replacement held in an atomic pointer while one is set,
 * otherwise the system's, built on first request.
 */
#include "foundation/NameServiceDatabase.h"

#include "foundation/SystemNameServiceDatabase.h"

#include <atomic>

namespace {

std::atomic<const NameServiceDatabase *> replacement{nullptr};

} // namespace

const NameServiceDatabase &NameServiceDatabase::shared()
{
    static const SystemNameServiceDatabase system;
    const NameServiceDatabase *database = replacement.load();
    return database ? *database : system;
}

void NameServiceDatabase::setShared(const NameServiceDatabase *database)
{
    replacement.store(database);
}
