// libsecret's headers come first: GLib uses "signals" as a name, which Qt defines as a keyword.
#include <libsecret/secret.h>

#include "foundation/QRVKeyChainManager.h"

#include <QByteArray>

#include <memory>

namespace {

const SecretSchema *schema()
{
    // Static because the library is handed a pointer to it. The null name ends the attribute list.
    // With SECRET_SCHEMA_NONE the schema name takes part in matching, so items stored under
    // another schema name are not found even when service and account agree.
    static const SecretSchema definition = {
        QRVKeyChainManager::SchemaName,
        SECRET_SCHEMA_NONE,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SecretSchemaAttributeType(0)}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &definition;
}

struct GObjectDeleter
{
    // Drops the one reference that secretService() hands over; unique_ptr does not call this for a
    // null pointer, so a failed connection needs no special case.
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Service = std::unique_ptr<SecretService, GObjectDeleter>;
using Attributes = std::unique_ptr<GHashTable, decltype(&g_hash_table_unref)>;

// The Secret Service of the session bus; nothing when there is no bus or no service on it.
Service secretService()
{
    GError *error = nullptr;
    // Opening the session here prepares the transfer of secrets. The error is freed and not passed
    // on, so callers learn of a failure only from the null result.
    SecretService *service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (error)
        g_error_free(error);
    return Service(service);
}

Attributes attributesFor(const QString &serviceName, const QString &account)
{
    // The table frees its keys and values with g_free, so each must be a g_strdup copy; the UTF-8
    // buffers are temporaries that end with their statement.
    Attributes attributes(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free), &g_hash_table_unref);
    g_hash_table_insert(attributes.get(), g_strdup("service"), g_strdup(serviceName.toUtf8().constData()));
    // A null account leaves the attribute out, so a search matches the service's items for any
    // account. An empty but non-null account would instead be matched as an empty value.
    if (!account.isNull())
        g_hash_table_insert(attributes.get(), g_strdup("account"), g_strdup(account.toUtf8().constData()));
    return attributes;
}

QString textOf(SecretValue *value)
{
    if (!value)
        return QString();
    // Takes over the caller's reference to the value. The text is copied by length before the
    // reference is dropped, since the bytes belong to the value.
    gsize length = 0;
    const gchar *bytes = secret_value_get(value, &length);
    const QString text = QString::fromUtf8(bytes, qsizetype(length));
    secret_value_unref(value);
    return text;
}

// The items of the service (and account, when given), unlocked and with their secrets.
GList *search(SecretService *service, const QString &serviceName, const QString &account, bool all)
{
    GError *error = nullptr;
    const Attributes attributes = attributesFor(serviceName, account);
    // Loading the secrets here is what lets callers read them from the items afterwards without
    // another request. Unlocking may prompt the user and block. Without SECRET_SEARCH_ALL at most
    // one item comes back.
    const int flags = SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS | (all ? SECRET_SEARCH_ALL : 0);
    GList *items = secret_service_search_sync(service, schema(), attributes.get(), SecretSearchFlags(flags), nullptr, &error);
    // A failed search returns null just as one without matches does. Otherwise the caller owns the
    // list and its items and frees both with g_list_free_full().
    if (error)
        g_error_free(error);
    return items;
}

bool store(SecretService *service, const QString &password, const QString &account, const QString &serviceName)
{
    const QByteArray secret = password.toUtf8();
    SecretValue *value = secret_value_new(secret.constData(), secret.size(), "text/plain");
    const Attributes attributes = attributesFor(serviceName, account);
    // Both names are filled in by one arg() call, so a "%2" inside the service name is kept as
    // text. Service "Mail" and account "anna" give "Mail (anna)".
    const QByteArray label = QStringLiteral("%1 (%2)").arg(serviceName, account).toUtf8();
    GError *error = nullptr;
    const bool stored = secret_service_store_sync(service, schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                                  label.constData(), value, nullptr, &error);
    secret_value_unref(value);
    if (error)
        g_error_free(error);
    return stored;
}

} // namespace

bool QRVKeyChainManager::storePassword(const QString &password, const QString &account, const QString &serviceName) const
{
    if (password.isEmpty() || account.isEmpty() || serviceName.isEmpty())
        return false;
    const Service service = secretService();
    if (!service)
        return false;
    // The service would silently replace an item with the same attributes; an existing item
    // makes the store fail instead, and the caller updates it when it means to.
    if (GList *existing = search(service.get(), serviceName, account, false)) {
        g_list_free_full(existing, g_object_unref);
        return false;
    }
    return store(service.get(), password, account, serviceName);
}

bool QRVKeyChainManager::updatePassword(const QString &password, const QRVKeyChainItem &item) const
{
    if (password.isEmpty() || !item.isValid())
        return false;
    const Service service = secretService();
    if (!service)
        return false;
    // Storing would create a missing item, so the search comes first to keep an update from adding
    // one. Only the item's existence matters, and the list is freed at once.
    GList *existing = search(service.get(), item.serviceName, item.account, false);
    if (!existing)
        return false;
    g_list_free_full(existing, g_object_unref);
    // Same attributes: the service replaces the item's secret and keeps the item.
    return store(service.get(), password, item.account, item.serviceName);
}

QString QRVKeyChainManager::passwordForAccount(const QString &account, const QString &serviceName, QRVKeyChainItem *item) const
{
    if (account.isEmpty() || serviceName.isEmpty())
        return QString();
    const Service service = secretService();
    if (!service)
        return QString();
    GList *items = search(service.get(), serviceName, account, false);
    if (!items)
        return QString();
    // textOf() makes its own copy, so the text outlives the list freed next. It is null when the
    // item came back without a secret, for example because it stayed locked.
    const QString password = textOf(secret_item_get_secret(SECRET_ITEM(items->data)));
    g_list_free_full(items, g_object_unref);
    if (password.isNull())
        return QString();
    // Filled in only on success; on every earlier return the caller's item keeps its old value.
    if (item)
        *item = QRVKeyChainItem{serviceName, account};
    return password;
}

bool QRVKeyChainManager::getAccountAndPassword(QString *account, QString *password, const QString &serviceName) const
{
    if (serviceName.isEmpty())
        return false;
    const Service service = secretService();
    if (!service)
        return false;
    // The null account makes this a search by service alone. When several accounts share the
    // service, which one is returned is up to the Secret Service.
    GList *items = search(service.get(), serviceName, QString(), false);
    if (!items)
        return false;
    auto *first = SECRET_ITEM(items->data);
    // Written before the account is looked up, so a false result does not mean the password was
    // left untouched.
    if (password)
        *password = textOf(secret_item_get_secret(first));
    GHashTable *attributes = secret_item_get_attributes(first);
    // The found text belongs to the table, so it is copied, and its presence noted in hasAccount,
    // before the table is released. An item without an account attribute gives false.
    const auto *found = attributes ? static_cast<const gchar *>(g_hash_table_lookup(attributes, "account")) : nullptr;
    const bool hasAccount = found != nullptr;
    if (hasAccount && account)
        *account = QString::fromUtf8(found);
    if (attributes)
        g_hash_table_unref(attributes);
    g_list_free_full(items, g_object_unref);
    return hasAccount;
}
