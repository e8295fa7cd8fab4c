/*
 * Reads single values out of a received message dictionary and refuses those of the wrong type
 * instead of converting them. Four scalar getters and the dictionary getter pass an accept test
 * and a conversion to one shared template, which settles absence, type and storage in that order.
 * The list getter stands apart because its caller must be able to tell an absent list from an
 * empty one. Nothing is kept between calls.
 */
#include "protocol/QRVPrivilegedToolMessages.h"

#include "platform/PropertyList.h"

namespace {

template<typename Value, typename Accept, typename Convert>
bool typed(const QVariantMap &message, const QString &key, Value *value, bool required, Accept accept, Convert convert)
{
    const auto found = message.constFind(key);
    if (found == message.constEnd())
        return !required;
    // Reached for optional keys too: required = false excuses only absence, not a wrong type. The
    // output is written after this test, so a refusal leaves it as it was.
    if (!accept(*found))
        return false;
    *value = convert(*found);
    return true;
}

} // namespace

bool QRVPrivilegedToolMessages::integer(const QVariantMap &message, const QString &key, qint64 *value, bool required)
{
    // Integers can sit in a QVariant under several type ids, so a predicate is used here instead
    // of one id comparison.
    return typed(message, key, value, required, PropertyList::isInteger,
                 [](const QVariant &v) { return v.toLongLong(); });
}

bool QRVPrivilegedToolMessages::text(const QVariantMap &message, const QString &key, QString *value, bool required)
{
    return typed(message, key, value, required, [](const QVariant &v) { return v.typeId() == QMetaType::QString; },
                 [](const QVariant &v) { return v.toString(); });
}

bool QRVPrivilegedToolMessages::data(const QVariantMap &message, const QString &key, QByteArray *value, bool required)
{
    return typed(message, key, value, required, [](const QVariant &v) { return v.typeId() == QMetaType::QByteArray; },
                 [](const QVariant &v) { return v.toByteArray(); });
}

bool QRVPrivilegedToolMessages::boolean(const QVariantMap &message, const QString &key, bool *value, bool required)
{
    return typed(message, key, value, required, [](const QVariant &v) { return v.typeId() == QMetaType::Bool; },
                 [](const QVariant &v) { return v.toBool(); });
}

bool QRVPrivilegedToolMessages::dictionary(const QVariantMap &message, const QString &key, QVariantMap *value,
                                           bool required)
{
    return typed(message, key, value, required,
                 [](const QVariant &v) { return v.typeId() == QMetaType::QVariantMap; },
                 [](const QVariant &v) { return v.toMap(); });
}

bool QRVPrivilegedToolMessages::list(const QVariantMap &message, const QString &key, std::optional<QVariantList> *value)
{
    const auto found = message.constFind(key);
    if (found == message.constEnd()) {
        // Resetting clears a list left from an earlier use of the same optional; a present but
        // empty list is stored as an engaged, empty value.
        value->reset();
        return true;
    }
    if (found->typeId() != QMetaType::QVariantList)
        return false;
    *value = found->toList();
    return true;
}
