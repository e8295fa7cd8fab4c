/*
 * Stores, finds and updates passwords in a running keyring, where service name and account
 * together identify an item. A second store for the same pair is refused, so the caller looks the
 * item up and hands the QRVKeyChainItem it receives to updatePassword. The tests do not remove
 * what they store and expect their first store to succeed, so each uses service names of its own
 * and needs a keyring without leftovers.
 */
#include "foundation/QRVKeyChainManager.h"

#include <gtest/gtest.h>

// These run against gnome-keyring in a session of their own (support/keyring-session.sh).

TEST(QRVKeyChainManager, SecondStoreFailsAndTheCallerUpdatesTheFoundItem)
{
    const QRVKeyChainManager keychain;
    const QString service = QStringLiteral("Tarnwick: od://HOST/LDAPv3/ldap.example");
    ASSERT_TRUE(keychain.storePassword(QStringLiteral("first"), QStringLiteral("admin"), service));
    // The same service and account again: refused, and the stored password stays.
    EXPECT_FALSE(keychain.storePassword(QStringLiteral("second"), QStringLiteral("admin"), service));
    // Filled in by the lookup with the service and account of the match, which is what
    // updatePassword needs to find it again.
    QRVKeyChainItem item;
    EXPECT_EQ(keychain.passwordForAccount(QStringLiteral("admin"), service, &item), QStringLiteral("first"));
    EXPECT_EQ(item.serviceName, service);
    EXPECT_EQ(item.account, QStringLiteral("admin"));
    EXPECT_TRUE(keychain.updatePassword(QStringLiteral("second"), item));
    EXPECT_EQ(keychain.passwordForAccount(QStringLiteral("admin"), service), QStringLiteral("second"));

    // Another account of the service is another item.
    EXPECT_TRUE(keychain.storePassword(QStringLiteral("other"), QStringLiteral("root"), service));
    EXPECT_EQ(keychain.passwordForAccount(QStringLiteral("admin"), service), QStringLiteral("second"));
    // An item that does not exist cannot be updated.
    EXPECT_FALSE(keychain.updatePassword(QStringLiteral("x"), QRVKeyChainItem{service, QStringLiteral("nobody")}));
    // A lookup without a match returns a null string, not merely an empty one.
    EXPECT_TRUE(keychain.passwordForAccount(QStringLiteral("nobody"), service).isNull());
}

TEST(QRVKeyChainManager, EmptyArgumentsAreRefusedBeforeTheKeychainIsAsked)
{
    const QRVKeyChainManager keychain;
    const QString service = QStringLiteral("Tarnwick: dsremote:host");
    // One argument is empty at a time while the other two are usable, so each refusal has a single
    // cause.
    EXPECT_FALSE(keychain.storePassword(QString(), QStringLiteral("a"), service));
    EXPECT_FALSE(keychain.storePassword(QStringLiteral("p"), QString(), service));
    EXPECT_FALSE(keychain.storePassword(QStringLiteral("p"), QStringLiteral("a"), QString()));
    EXPECT_TRUE(keychain.passwordForAccount(QString(), service).isNull());
    // The item must exist before the update below; otherwise the update would fail for want of an
    // item and prove nothing about the empty password.
    ASSERT_TRUE(keychain.storePassword(QStringLiteral("p"), QStringLiteral("a"), service));
    EXPECT_FALSE(keychain.updatePassword(QString(), QRVKeyChainItem{service, QStringLiteral("a")}));
    EXPECT_EQ(keychain.passwordForAccount(QStringLiteral("a"), service), QStringLiteral("p"));
}

TEST(QRVKeyChainManager, NonASCIIPasswordsRoundTrip)
{
    const QRVKeyChainManager keychain;
    // In UTF-8 these characters take two, three and four bytes, and the key symbol is a surrogate
    // pair in a QString. The account is not plain ASCII either, so the search has to encode it
    // just as the store did.
    const QString password = QStringLiteral("Grüße, 東京 🔑 \"quoted\"");
    const QString account = QStringLiteral("jürgen@filer.example");
    ASSERT_TRUE(keychain.storePassword(password, account, QStringLiteral("Tarnwick: dsremote:filer.example")));
    EXPECT_EQ(keychain.passwordForAccount(account, QStringLiteral("Tarnwick: dsremote:filer.example")), password);
}

TEST(QRVKeyChainManager, FirstMatchByServiceGivesAccountAndPassword)
{
    const QRVKeyChainManager keychain;
    ASSERT_TRUE(keychain.storePassword(QStringLiteral("p1"), QStringLiteral("alice@h1"), QStringLiteral("Tarnwick: dsremote:h1")));
    // With two items stored, the answer must be chosen by service; the account is a result here,
    // not part of the search.
    ASSERT_TRUE(keychain.storePassword(QStringLiteral("p2"), QStringLiteral("bob@h2"), QStringLiteral("Tarnwick: dsremote:h2")));
    QString account;
    QString password;
    ASSERT_TRUE(keychain.getAccountAndPassword(&account, &password, QStringLiteral("Tarnwick: dsremote:h2")));
    EXPECT_EQ(account, QStringLiteral("bob@h2"));
    EXPECT_EQ(password, QStringLiteral("p2"));
    // Either pointer may be left out.
    account.clear();
    EXPECT_TRUE(keychain.getAccountAndPassword(&account, nullptr, QStringLiteral("Tarnwick: dsremote:h1")));
    EXPECT_EQ(account, QStringLiteral("alice@h1"));
    EXPECT_FALSE(keychain.getAccountAndPassword(&account, &password, QStringLiteral("Tarnwick: dsremote:none")));
}
