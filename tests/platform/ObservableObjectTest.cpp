/*
 * Checks how a store in a model object turns into notifications, using small Share and SecureShare
 * models. A setter or an ObservableList reports its own key, and the dependency tables then add
 * the keys derived from it. Observers are held by Observation handles whose lifetime decides how
 * long they listen. The tests cover the order of keys, the details carried by list changes, silent
 * stores, copying, and observers that vanish during delivery, and end with a two-level observer
 * built from these parts.
 */
#include "platform/ObservableList.h"
#include "platform/ObservableObject.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using Kind = ObservableObject::ChangeKind;

// A share-like model class and a subclass that extends its dependencies.
class Share : public ObservableObject
{
public:
    const QString &path() const { return m_path; }
    // setValue compares before it stores: an equal value notifies nobody, as the "same path again"
    // case shows.
    void setPath(const QString &path) { setValue(m_path, path, QStringLiteral("path")); }
    bool isReadOnly() const { return m_readOnly; }
    void setIsReadOnly(bool readOnly) { setValue(m_readOnly, readOnly, QStringLiteral("isReadOnly")); }
    ObservableList<QString> &clients() { return m_clients; }

    const KeyDependencies &keyDependencies() const override
    {
        // Built once, on the first call, from the base table plus these entries. Each entry names
        // a derived key first and then the keys that affect it, so a change of clients also
        // notifies the marker and optionString.
        static const KeyDependencies table(
            ObservableObject::keyDependencies(),
            {{ModificationMarkerKey, {QStringLiteral("path"), QStringLiteral("isReadOnly"), QStringLiteral("clients")}},
             {QStringLiteral("optionString"), {QStringLiteral("isReadOnly"), QStringLiteral("clients")}}});
        return table;
    }

private:
    QString m_path;
    bool m_readOnly = false;
    // Given its owner and key, the list announces its own edits on the Share, so callers can
    // change clients() directly without a setter.
    ObservableList<QString> m_clients{this, QStringLiteral("clients")};
};

class SecureShare : public Share
{
public:
    void setMechanism(const QString &mechanism) { setValue(m_mechanism, mechanism, QStringLiteral("mechanism")); }

    const KeyDependencies &keyDependencies() const override
    {
        // The qualified call fetches the base table; an unqualified one would dispatch back into
        // this override while its static is still being built. Entries for a key the base already
        // has add to it, and summary depends on mechanism only by way of optionString.
        static const KeyDependencies table(
            Share::keyDependencies(),
            {{ModificationMarkerKey, {QStringLiteral("mechanism")}},
             {QStringLiteral("optionString"), {QStringLiteral("mechanism")}},
             {QStringLiteral("summary"), {QStringLiteral("optionString")}}});
        return table;
    }

private:
    QString m_mechanism;
};

// Records every notification of the keys it watches, as "key" or "key:kind".
struct Recorder
{
    QStringList heard;
    QList<ObservableObject::Change> changes;
    // Holds the handles, since dropping one ends its observation. Declared last, so it is
    // destroyed first and no callback can reach the lists above once they are gone.
    std::vector<ObservableObject::Observation> observations;

    void watch(const ObservableObject &object, const QStringList &keys)
    {
        for (const QString &key : keys) {
            // The callback captures this, so a Recorder must stay where it is once it watches
            // something.
            observations.push_back(object.observe(key, [this](const ObservableObject::Change &change) {
                heard.append(change.key);
                changes.append(change);
            }));
        }
    }
};

// The marker is watched first here but heard after the changed key, so the expected orders below
// come from the notifying object and not from the order of watching.
const QStringList everyKey{ObservableObject::ModificationMarkerKey, QStringLiteral("path"), QStringLiteral("isReadOnly"),
                           QStringLiteral("clients"), QStringLiteral("optionString"), QStringLiteral("mechanism"),
                           QStringLiteral("summary")};

} // namespace

TEST(ObservableObject, ChangesNotifyTheirKeyAndEveryDependentKey)
{
    SecureShare share;
    struct Case
    {
        const char *name;
        std::function<void()> change;
        QStringList heard;
    };
    // The cases share one object and run in order: the second sets the path the first has already
    // stored. For read-only, the marker and optionString follow from isReadOnly directly, and
    // summary follows from optionString.
    const Case cases[] = {
        {"path", [&] { share.setPath(QStringLiteral("/Users")); }, {"path", "modificationMarker"}},
        {"same path again", [&] { share.setPath(QStringLiteral("/Users")); }, {}},
        {"read-only", [&] { share.setIsReadOnly(true); }, {"isReadOnly", "modificationMarker", "optionString", "summary"}},
        {"mechanism of the subclass", [&] { share.setMechanism(QStringLiteral("krb5")); },
         {"mechanism", "modificationMarker", "optionString", "summary"}},
        {"client list", [&] { share.clients().append(QStringLiteral("host")); },
         {"clients", "modificationMarker", "optionString", "summary"}},
    };
    for (const Case &c : cases) {
        Recorder recorder;
        recorder.watch(share, everyKey);
        c.change();
        // The key itself first, then its dependents in the order the tables declare them.
        EXPECT_EQ(recorder.heard, c.heard) << c.name;
        // Notifications of dependent keys name the same object as that of the changed key.
        for (const auto &change : recorder.changes)
            EXPECT_EQ(change.object, &share) << c.name;
    }
}

TEST(ObservableObject, ASubclassTableExtendsItsBaseClassTable)
{
    const Share base;
    const SecureShare derived;
    const QString marker = ObservableObject::ModificationMarkerKey;
    EXPECT_EQ(base.keyDependencies().keysAffecting(marker),
              QStringList({QStringLiteral("path"), QStringLiteral("isReadOnly"), QStringLiteral("clients")}));
    EXPECT_EQ(derived.keyDependencies().keysAffecting(marker),
              QStringList({QStringLiteral("path"), QStringLiteral("isReadOnly"), QStringLiteral("clients"),
                           QStringLiteral("mechanism")}));
    // The subclass extends a table of its own; the base table must not gain the subclass's keys.
    EXPECT_TRUE(base.keyDependencies().keysAffecting(QStringLiteral("summary")).isEmpty());
    EXPECT_TRUE(base.modificationMarker());
}

TEST(ObservableObject, DependencyTablesWithLoopsEndNotifying)
{
    const ObservableObject::KeyDependencies table(
        {{QStringLiteral("a"), {QStringLiteral("b")}}, {QStringLiteral("b"), {QStringLiteral("a")}}});
    // From a the walk reaches b, and b leads back to a. The starting key is not listed among its
    // own dependents, and the walk stops there.
    EXPECT_EQ(table.keysAffectedBy(QStringLiteral("a")), QStringList{QStringLiteral("b")});
    EXPECT_EQ(table.keysAffectedBy(QStringLiteral("b")), QStringList{QStringLiteral("a")});
}

TEST(ObservableObject, ListChangesCarryTheirKindIndexesAndElements)
{
    Share share;
    // Filled before any recorder watches, so this store is not counted in the first case.
    share.clients().setList({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")});
    struct Case
    {
        const char *name;
        std::function<void()> change;
        Kind kind;
        QList<qsizetype> indexes;
        QStringList oldValues;
        QStringList newValues;
        QStringList after;
    };
    auto &clients = share.clients();
    // Each case starts from the list the previous one left. Removal indexes refer to the list
    // before the change, sorted and without duplicates: {4, 1, 4} on x b c d y reports {1, 4} with
    // b and y. Insertion indexes refer to the list afterwards, so appending to five elements
    // reports 5. Setting gives no indexes but the whole old and new lists, whereas clear counts as
    // a removal.
    const Case cases[] = {
        {"insert", [&] { clients.insert(1, QStringLiteral("x")); }, Kind::Insertion, {1}, {}, {"x"}, {"a", "x", "b", "c", "d"}},
        {"append", [&] { clients.append(QStringLiteral("y")); }, Kind::Insertion, {5}, {}, {"y"}, {"a", "x", "b", "c", "d", "y"}},
        {"remove one", [&] { clients.removeAt(0); }, Kind::Removal, {0}, {"a"}, {}, {"x", "b", "c", "d", "y"}},
        {"remove several", [&] { clients.removeAt(QList<qsizetype>{4, 1, 4}); }, Kind::Removal, {1, 4}, {"b", "y"}, {},
         {"x", "c", "d"}},
        {"replace", [&] { clients.replace(2, QStringLiteral("z")); }, Kind::Replacement, {2}, {"d"}, {"z"}, {"x", "c", "z"}},
        {"remove all equal", [&] { clients.removeAll(QStringLiteral("c")); }, Kind::Removal, {1}, {"c"}, {}, {"x", "z"}},
        {"set", [&] { clients.setList({QStringLiteral("n")}); }, Kind::Setting, {}, {"x", "z"}, {"n"}, {"n"}},
        {"clear", [&] { clients.clear(); }, Kind::Removal, {0}, {"n"}, {}, {}},
    };
    const auto strings = [](const QVariantList &values) {
        QStringList result;
        for (const QVariant &value : values)
            result.append(value.toString());
        return result;
    };
    for (const Case &c : cases) {
        Recorder recorder;
        recorder.watch(share, {QStringLiteral("clients")});
        c.change();
        // One call makes one change, however many elements it touches. This must be an ASSERT
        // because first() below needs a non-empty list.
        ASSERT_EQ(recorder.changes.size(), 1) << c.name;
        const auto &change = recorder.changes.first();
        EXPECT_EQ(change.kind, c.kind) << c.name;
        EXPECT_EQ(change.indexes, c.indexes) << c.name;
        EXPECT_EQ(strings(change.oldValues), c.oldValues) << c.name;
        EXPECT_EQ(strings(change.newValues), c.newValues) << c.name;
        EXPECT_EQ(clients.list(), c.after) << c.name;
    }
    Recorder recorder;
    recorder.watch(share, {QStringLiteral("clients")});
    // The last case left the list empty, so neither this nor removing an absent value changes
    // anything, and neither may notify.
    clients.clear();
    clients.removeAll(QStringLiteral("absent"));
    EXPECT_TRUE(recorder.changes.isEmpty());
}

TEST(ObservableObject, StoresInsideASilentScopeReachNoObserver)
{
    Share share;
    Recorder recorder;
    recorder.watch(share, everyKey);
    {
        // Silence lasts as long as this guard, up to the closing brace.
        ObservableObject::SilentStores silence(share);
        EXPECT_TRUE(share.isStoringSilently());
        share.setPath(QStringLiteral("/Data"));
        share.setIsReadOnly(true);
        share.clients().append(QStringLiteral("host"));
    }
    // Checked after the guard has gone: the stores were kept but their notifications are lost, not
    // postponed.
    EXPECT_TRUE(recorder.heard.isEmpty());
    EXPECT_EQ(share.path(), QStringLiteral("/Data"));
    EXPECT_EQ(share.clients().list(), QStringList{QStringLiteral("host")});
    // The silent store left the value true, so false is a real change; storing true again would
    // notify nobody.
    share.setIsReadOnly(false);
    EXPECT_TRUE(recorder.heard.contains(QStringLiteral("isReadOnly")));
}

TEST(ObservableObject, ObservationsEndWhenDroppedAndOutliveTheirObject)
{
    auto share = std::make_unique<Share>();
    int calls = 0;
    ObservableObject::Observation kept = share->observe(QStringLiteral("path"), [&](const auto &) { ++calls; });
    {
        // Ends at the closing brace. Were it still active, the next change would bring calls to
        // 101 instead of 1.
        ObservableObject::Observation dropped = share->observe(QStringLiteral("path"), [&](const auto &) { calls += 100; });
    }
    share->setPath(QStringLiteral("/a"));
    EXPECT_EQ(calls, 1);

    // An observer that ends its own observation while being told, and one it ends for another.
    ObservableObject::Observation second;
    // Capturing first in its own initialiser works because the callback runs only later, once the
    // handle is assigned. It goes on using its captures after first.reset(), so ending an
    // observation must not destroy a callback that is still running.
    ObservableObject::Observation first = share->observe(QStringLiteral("path"), [&](const auto &) {
        first.reset();
        second.reset();
        calls += 10;
    });
    second = share->observe(QStringLiteral("path"), [&](const auto &) { calls += 1000; });
    share->setPath(QStringLiteral("/b"));
    // The change to /b adds 1 through kept and 10 through first, giving 12; second was ended
    // before its turn and never adds its 1000.
    EXPECT_EQ(calls, 12);

    // A copy carries the values, not the observers.
    struct Named : ObservableObject
    {
        QString name;
        void setName(const QString &value) { setValue(name, value, QStringLiteral("name")); }
    } original;
    original.setName(QStringLiteral("a"));
    const auto observation = original.observe(QStringLiteral("name"), [&](const auto &) { ++calls; });
    Named copy(original);
    copy.setName(QStringLiteral("c"));
    EXPECT_EQ(calls, 12);
    EXPECT_EQ(original.name, QStringLiteral("a"));
    // Assignment replaces the name without notifying and leaves the observers of original in
    // place: calls goes from 12 to 13 through the setName that follows, and not through this line.
    original = copy;
    original.setName(QStringLiteral("d"));
    EXPECT_EQ(calls, 13);

    EXPECT_TRUE(kept.isActive());
    share.reset();
    // The handle notices that its object is gone, and resetting it afterwards must do no harm.
    EXPECT_FALSE(kept.isActive());
    kept.reset();
}

TEST(ObservableObject, ATopicObservesTheSharesOfItsListTwoLevelsDeep)
{
    // The topic framework's use: observe the list, and the marker of every share in it.
    struct Topic : ObservableObject
    {
        ObservableList<std::shared_ptr<Share>> shares{this, QStringLiteral("shares")};
        // Keyed by address, so that a share taken from a change's oldValues finds the observation
        // to end.
        std::map<const Share *, Observation> elementObservations;
        Observation listObservation;
        int edits = 0;

        Topic()
        {
            listObservation = observe(QStringLiteral("shares"), [this](const Change &change) {
                // Old shares go before new ones are added: a share present in both lists would
                // otherwise lose the observation it had just been given.
                for (const QVariant &old : change.oldValues)
                    elementObservations.erase(old.value<std::shared_ptr<Share>>().get());
                for (const QVariant &added : change.newValues) {
                    const auto share = added.value<std::shared_ptr<Share>>();
                    // Watching the marker counts an edit once, though appending a client also
                    // notifies clients and optionString.
                    elementObservations[share.get()] = share->observe(ModificationMarkerKey, [this](const Change &) { ++edits; });
                }
                ++edits;
            });
        }
    } topic;
    const auto first = std::make_shared<Share>();
    const auto second = std::make_shared<Share>();
    topic.shares.append(first);
    topic.shares.append(second);
    EXPECT_EQ(topic.edits, 2);
    second->clients().append(QStringLiteral("host"));
    EXPECT_EQ(topic.edits, 3);
    topic.shares.removeAt(0);
    EXPECT_EQ(topic.edits, 4);
    // The local pointer keeps this share alive after its removal, so it still changes, but the
    // topic no longer listens and edits stays at 4.
    first->setPath(QStringLiteral("/gone"));
    EXPECT_EQ(topic.edits, 4);
    // Removing index 0 moved this share to the front; its observation hangs on the address, not
    // the position, and still counts.
    second->setIsReadOnly(true);
    EXPECT_EQ(topic.edits, 5);
}
