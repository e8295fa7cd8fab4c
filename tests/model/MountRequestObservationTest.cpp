/*
 * Checks which keys a mount request reports to its observers, how often and in which order. A
 * ChangeCounter subscribes to chosen keys when it is built and appends each key it is told to a
 * list, which the tests compare after calling setters. It has to be built after the request and
 * before the change under test, and cleared between steps, because the list keeps growing.
 */
#include "model/NFSAutoMountRequest.h"

#include <gtest/gtest.h>

namespace {

// Counts the changes of some keys of one object.
class ChangeCounter
{
public:
    // The callbacks hold this counter's address, so it must stay where it was built while the
    // observations live. They are kept in a member so that they last as long as the counter.
    ChangeCounter(const ObservableObject &object, const QStringList &keys)
    {
        for (const QString &key : keys)
            m_observations.push_back(object.observe(key, [this](const ObservableObject::Change &change) {
                m_changes.append(change.key);
            }));
    }
    QStringList changes() const { return m_changes; }
    void clear() { m_changes.clear(); }

private:
    std::vector<ObservableObject::Observation> m_observations;
    QStringList m_changes;
};

} // namespace

TEST(MountRequestObservation, SettersTellObserversOfRealChanges)
{
    NFSAutoMountRequest request;
    ChangeCounter counter(request, {QStringLiteral("readSize"), ObservableObject::ModificationMarkerKey,
                                    QStringLiteral("optionList")});
    // One setter is told under three keys, once each: the setting itself, the modification marker
    // and the option list derived from it.
    request.setReadSize(8192);
    EXPECT_EQ(counter.changes().count(QStringLiteral("readSize")), 1);
    EXPECT_EQ(counter.changes().count(ObservableObject::ModificationMarkerKey), 1);
    EXPECT_EQ(counter.changes().count(QStringLiteral("optionList")), 1);

    counter.clear();
    // The value is already 8192, so nothing is told, not even the marker.
    request.setReadSize(8192);
    EXPECT_TRUE(counter.changes().isEmpty());

    // Every class's stored settings reach the marker: generic, NFS and automount.
    for (const QString &key : {QStringLiteral("mountPoint"), QStringLiteral("isReadOnly"),
                               QStringLiteral("kerberosRealm"), QStringLiteral("isNetAutoMount")}) {
        counter.clear();
        // The new value has to differ from the current one, or the setter would stay silent. A
        // flag is inverted and anything else becomes "/x", so a key added here must be a flag or
        // accept text.
        const QVariant value = request.valueForKey(key);
        ASSERT_TRUE(request.setValueForKey(value.typeId() == QMetaType::Bool ? QVariant(!value.toBool())
                                                                            : QVariant(QStringLiteral("/x")),
                                           key));
        EXPECT_EQ(counter.changes().count(ObservableObject::ModificationMarkerKey), 1) << key.toStdString();
    }
}

// None of the observed keys is set directly. The lists must match in content and order, so a key
// told twice, or told by a setter it does not depend on, fails the test. The mount specifier alone
// accounts for two keys, shareURL and then serverSpecifier.
TEST(MountRequestObservation, DerivedKeysFollowWhatTheyDependOn)
{
    NFSMountRequest request;
    ChangeCounter counter(request, {QStringLiteral("specifiesDeadTimeout"), QStringLiteral("shareURL"),
                                    QStringLiteral("serverSpecifier"), QStringLiteral("blocksAttributeCaching"),
                                    QStringLiteral("isNFSv4Permitted")});
    request.setIsReadOnly(false);
    request.setMountSpecifier(QStringLiteral("other:/x"));
    request.setMaxDirAttribCacheTime(0);
    request.setProtocolMode(2);
    EXPECT_EQ(counter.changes(),
              (QStringList{QStringLiteral("specifiesDeadTimeout"), QStringLiteral("shareURL"),
                           QStringLiteral("serverSpecifier"), QStringLiteral("blocksAttributeCaching"),
                           QStringLiteral("isNFSv4Permitted")}));
}

TEST(MountRequestObservation, ReadingAndEmptyingAreSilentResetIsNot)
{
    NFSAutoMountRequest request;
    ChangeCounter counter(request, {ObservableObject::ModificationMarkerKey, QStringLiteral("isSoftMount")});
    request.prepareEmptyObject();
    EXPECT_TRUE(counter.changes().isEmpty());

    NFSAutoMountRequest other;
    ChangeCounter otherCounter(other, {QStringLiteral("isSoftMount"), QStringLiteral("blocksSIDFlags"),
                                       QStringLiteral("readSize")});
    other.resetAllOptions();
    // The order is the request's own, not that of the subscriptions, where isSoftMount came first.
    // readSize is missing because the reset does not change it on a new request.
    EXPECT_EQ(otherCounter.changes(), (QStringList{QStringLiteral("blocksSIDFlags"), QStringLiteral("isSoftMount")}));
    otherCounter.clear();
    other.setOptionsFromList({QStringLiteral("rsize=4k")});
    // Only the option in the list is told; the two flags that the reset has just changed stay as
    // they are.
    EXPECT_EQ(otherCounter.changes(), QStringList{QStringLiteral("readSize")});
}
