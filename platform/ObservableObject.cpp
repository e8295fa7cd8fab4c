/*
 * Carries a change of a model object to the handlers registered for its key, then to those of the
 * keys that depend on it. The registry of handlers is made by the first observe, and each
 * Observation refers to its entry by id. didChange drops a change while stores are silent or
 * nobody observes; otherwise it calls notify once for each key. Dependencies are followed to their
 * end when a table is built, so a change costs only a lookup.
 */
#include "platform/ObservableObject.h"

#include <QSet>

ObservableObject::KeyDependencies::KeyDependencies(Table table)
{
    add(table);
    computeAffected();
}

ObservableObject::KeyDependencies::KeyDependencies(const KeyDependencies &base, Table table)
    : m_affecting(base.m_affecting)
    , m_declared(base.m_declared)
{
    add(table);
    // The base's finished lists are not copied but worked out again, since an added entry can
    // lengthen its chains: if b depends on a in the base and c depends on b here, a change of a
    // must now reach c too.
    computeAffected();
}

void ObservableObject::KeyDependencies::add(Table table)
{
    for (const auto &[key, affecting] : table) {
        if (!m_declared.contains(key))
            m_declared.append(key);
        QStringList &keys = m_affecting[key];
        for (const QString &other : affecting) {
            if (!keys.contains(other))
                keys.append(other);
        }
    }
}

void ObservableObject::KeyDependencies::computeAffected()
{
    QHash<QString, QStringList> direct;
    for (const QString &dependent : std::as_const(m_declared)) {
        for (const QString &source : m_affecting.value(dependent))
            direct[source].append(dependent);
    }
    // Dependent keys may themselves affect others; a table with a loop must not hang us.
    for (auto it = direct.cbegin(); it != direct.cend(); ++it) {
        QStringList result;
        // Counting the source as seen keeps a loop from notifying it twice. If a affects b, and b
        // affects c and a, pending holds b, then c and a; the result for a is b, c.
        QSet<QString> seen{it.key()};
        QStringList pending = it.value();
        while (!pending.isEmpty()) {
            const QString key = pending.takeFirst();
            if (seen.contains(key))
                continue;
            seen.insert(key);
            result.append(key);
            pending.append(direct.value(key));
        }
        m_affected.insert(it.key(), result);
    }
}

// The other's id becomes 0, which no registry hands out, so its destructor ends nothing.
ObservableObject::Observation::Observation(Observation &&other) noexcept
    : m_registry(std::move(other.m_registry))
    , m_id(std::exchange(other.m_id, 0))
{
}

ObservableObject::Observation &ObservableObject::Observation::operator=(Observation &&other) noexcept
{
    if (this != &other) {
        reset();
        m_registry = std::move(other.m_registry);
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

void ObservableObject::Observation::reset()
{
    if (const auto registry = m_registry.lock())
        registry->remove(m_id);
    m_registry.reset();
    m_id = 0;
}

bool ObservableObject::Observation::isActive() const
{
    const auto registry = m_registry.lock();
    return registry && registry->contains(m_id);
}

quint64 ObservableObject::Registry::add(const QString &key, Handler handler)
{
    const quint64 id = m_next++;
    m_entries.emplace(id, Entry{key, std::move(handler)});
    return id;
}

// The map is sorted by id and ids only grow, so observers come in the order they registered.
QList<quint64> ObservableObject::Registry::observersOf(const QString &key) const
{
    QList<quint64> ids;
    for (const auto &[id, entry] : m_entries) {
        if (entry.key == key)
            ids.append(id);
    }
    return ids;
}

const ObservableObject::Handler *ObservableObject::Registry::handler(quint64 id) const
{
    const auto found = m_entries.find(id);
    return found == m_entries.end() ? nullptr : &found->second.handler;
}

ObservableObject::Observation ObservableObject::observe(const QString &key, Handler handler) const
{
    if (!m_registry)
        m_registry = std::make_shared<Registry>();
    return Observation(m_registry, m_registry->add(key, std::move(handler)));
}

const ObservableObject::KeyDependencies &ObservableObject::keyDependencies() const
{
    static const KeyDependencies none;
    return none;
}

void ObservableObject::didChangeValueForKey(const QString &key)
{
    Change change;
    change.key = key;
    didChange(change);
}

void ObservableObject::didChange(const Change &change)
{
    if (!isObserved())
        return;
    notify(change);
    // Dependent keys hear of a change of what they derive from as a new value of their own.
    Change dependent;
    // Only the key is filled in, so even a list insertion reaches dependent keys as a Setting
    // without indexes or values.
    for (const QString &key : keyDependencies().keysAffectedBy(change.key)) {
        dependent.key = key;
        notify(dependent);
    }
}

void ObservableObject::notify(const Change &change)
{
    // Handlers may end observations, their own or others', or start new ones while we call them;
    // the registry stays alive for this loop even if an observer drops the last other hold.
    const std::shared_ptr<Registry> registry = m_registry;
    Change delivered = change;
    delivered.object = this;
    // The ids are collected before the first call: an observer added by a handler waits for the
    // next change, and one ended by a handler is no longer found and is skipped.
    for (const quint64 id : registry->observersOf(change.key)) {
        if (const Handler *handler = registry->handler(id)) {
            // Copied, since a handler that ends its own observation erases the entry it is stored
            // in.
            const Handler call = *handler;
            call(delivered);
        }
    }
}
