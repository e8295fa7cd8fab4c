#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <utility>

// Observation of model objects, the one mechanism through which topics, bound controls and the
// document learn that a model object changed (the platform's key-value observation).
//
// A model class derives from ObservableObject and
// - stores each property through setValue(m_field, value, key) in its setter, which notifies the
//   observers of key when the value really changes;
// - keeps each observable list as an ObservableList<T> member, which notifies insertions,
//   removals and replacements with their indexes (and the elements concerned);
// - declares its dependent keys in one table per class, built on its base class's table:
//
//       const ObservableObject::KeyDependencies &NFSExport::keyDependencies() const
//       {
//           static const KeyDependencies table(ObservableObject::keyDependencies(), {
//               {ModificationMarkerKey, {"exportPath", "exportSubPaths", ...}},
//               {"optionString", {"allowsMountToAllDirs", ...}},
//           });
//           return table;
//       }
//
//   A change of "exportPath" then also notifies the observers of "modificationMarker"; a
//   derived class's table adds to the sets of its base's (the NFS mount request extends the
//   generic request's "modificationMarker");
// - reads itself (from an archive, a property list or an exports line) either by storing into
//   its fields directly or, where it goes through its setters, inside a SilentStores scope: no
//   observer hears of the values of an object being read.
//
// Observers hold the Observation that observe() returns; it ends when dropped, and outlives the
// observed object safely. A topic that watches every share of its list observes its own list key
// and, on each insertion, observes ModificationMarkerKey on the inserted shares (found in
// Change::newValues, or at Change::indexes of the list), dropping those Observations on removal.
//
// Main thread only, like the model objects themselves.
class ObservableObject
{
public:
    // The pseudo-property that changes with every stored property of a model object.
    static inline const QString ModificationMarkerKey = QStringLiteral("modificationMarker");

    // Numbered as the platform numbers its change kinds.
    enum class ChangeKind { Setting = 1, Insertion = 2, Removal = 3, Replacement = 4 };

    struct Change
    {
        const ObservableObject *object = nullptr;
        QString key;
        ChangeKind kind = ChangeKind::Setting;
        // For list changes: the indexes concerned, ascending (after the change for insertions,
        // before it for removals), and the elements removed or replaced and inserted or put in.
        QList<qsizetype> indexes;
        QVariantList oldValues;
        QVariantList newValues;
    };
    using Handler = std::function<void(const Change &)>;

    // Which keys affect which: for each key the keys whose changes change it too.
    class KeyDependencies
    {
    public:
        using Table = std::initializer_list<std::pair<QString, QStringList>>;
        KeyDependencies() = default;
        explicit KeyDependencies(Table table);
        // The base class's table with this class's entries added to it.
        KeyDependencies(const KeyDependencies &base, Table table);

        // The keys a key depends on, as declared (the platform's keyPathsForValuesAffecting...).
        QStringList keysAffecting(const QString &key) const { return m_affecting.value(key); }
        // Every key that depends on key, directly or through other dependent keys, in the order
        // the tables declare them (the base class's first), which is the order observers hear.
        QStringList keysAffectedBy(const QString &key) const { return m_affected.value(key); }

    private:
        void add(Table table);
        void computeAffected();
        QHash<QString, QStringList> m_affecting;
        QStringList m_declared;
        QHash<QString, QStringList> m_affected;
    };

    class Registry;
    // An observer's hold on one observation; it ends when this is dropped or reset.
    class Observation
    {
    public:
        Observation() = default;
        Observation(std::weak_ptr<Registry> registry, quint64 id) : m_registry(std::move(registry)), m_id(id) {}
        Observation(Observation &&other) noexcept;
        Observation &operator=(Observation &&other) noexcept;
        Observation(const Observation &) = delete;
        Observation &operator=(const Observation &) = delete;
        ~Observation() { reset(); }
        void reset();
        bool isActive() const;

    private:
        std::weak_ptr<Registry> m_registry;
        quint64 m_id = 0;
    };

    // Keeps the object's changes from its observers while it lives.
    class SilentStores
    {
    public:
        explicit SilentStores(ObservableObject &object) : m_object(object) { ++m_object.m_silence; }
        ~SilentStores() { --m_object.m_silence; }
        SilentStores(const SilentStores &) = delete;
        SilentStores &operator=(const SilentStores &) = delete;

    private:
        ObservableObject &m_object;
    };

    ObservableObject() = default;
    // A copy has the values of the original but none of its observers.
    ObservableObject(const ObservableObject &) {}
    ObservableObject &operator=(const ObservableObject &) { return *this; }
    virtual ~ObservableObject() = default;

    [[nodiscard]] Observation observe(const QString &key, Handler handler) const;

    virtual const KeyDependencies &keyDependencies() const;
    bool modificationMarker() const { return true; }
    bool isStoringSilently() const { return m_silence > 0; }

    // Tells the observers of key, and of every key depending on it, that it changed. Setters
    // that store in a way setValue does not cover call it themselves.
    void didChangeValueForKey(const QString &key);

protected:
    template<class T, class U>
    bool setValue(T &field, U &&value, const QString &key)
    {
        if (field == value)
            return false;
        field = std::forward<U>(value);
        didChangeValueForKey(key);
        return true;
    }

private:
    template<class>
    friend class ObservableList;
    // Whether a change would reach anyone, so that lists only describe changes someone hears.
    bool isObserved() const;
    void didChange(const Change &change);
    void notify(const Change &change);

    mutable std::shared_ptr<Registry> m_registry;
    int m_silence = 0;
};

// The observers of one object, shared with the Observations so that either may go first.
class ObservableObject::Registry
{
public:
    struct Entry
    {
        QString key;
        Handler handler;
    };
    quint64 add(const QString &key, Handler handler);
    void remove(quint64 id) { m_entries.erase(id); }
    bool contains(quint64 id) const { return m_entries.count(id) != 0; }
    bool isEmpty() const { return m_entries.empty(); }
    QList<quint64> observersOf(const QString &key) const;
    const Handler *handler(quint64 id) const;

private:
    std::map<quint64, Entry> m_entries;
    quint64 m_next = 1;
};

inline bool ObservableObject::isObserved() const
{
    return m_silence == 0 && m_registry && !m_registry->isEmpty();
}
