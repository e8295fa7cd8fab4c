/*
 * Checks that unusable or unknown names give an empty result instead of a wrong match.
 */
#include "foundation/SystemNameServiceDatabase.h"

#include <gtest/gtest.h>

TEST(SystemNameServiceDatabase, NamesThatCannotBeLookedUpFindNothing)
{
    const SystemNameServiceDatabase database;
    // The second name is six characters long with a NUL after "root"; cut there as a C string, it
    // could find the account root.
    const QString unusable[] = {QString(), QString::fromLatin1("root\0x", 6)};
    for (const QString &name : unusable) {
        EXPECT_FALSE(database.userWithName(name));
        EXPECT_FALSE(database.groupWithName(name));
        EXPECT_FALSE(database.groupIDsOfUser(name, 0));
        EXPECT_FALSE(database.isKnownNetgroup(name));
        EXPECT_FALSE(database.networkNumberWithName(name));
    }
    EXPECT_FALSE(database.isKnownNetgroup(QStringLiteral("tarnwick-no-such-netgroup")));
}
