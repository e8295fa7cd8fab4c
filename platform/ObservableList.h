#pragma once

#include "platform/ObservableObject.h"

#include <QList>
#include <QVariant>

#include <algorithm>
#include <numeric>

// A list property of a model object whose changes its observers hear of with their indexes, as
// the platform's observed mutable arrays report them (share sub-paths, clients, identities, the
// topics' lists of shares and automounts). It lives as a member of its owner:
//
//     ObservableList<std::shared_ptr<NFSClient>> m_clientList{this, QStringLiteral("clientList")};
//
// Reading code changes the list inside the owner's SilentStores scope, or with the owner's
// observers not yet there. The list is not copyable, since it belongs to one owner; copy the
// contents with setList.
template<class T>
class ObservableList
{
public:
    using Kind = ObservableObject::ChangeKind;

    ObservableList(ObservableObject *owner, const QString &key) : m_owner(owner), m_key(key) {}
    ObservableList(const ObservableList &) = delete;
    ObservableList &operator=(const ObservableList &) = delete;

    const QList<T> &list() const { return m_list; }
    operator const QList<T> &() const { return m_list; }
    qsizetype size() const { return m_list.size(); }
    bool isEmpty() const { return m_list.isEmpty(); }
    const T &at(qsizetype index) const { return m_list.at(index); }
    const T &first() const { return m_list.first(); }
    auto begin() const { return m_list.cbegin(); }
    auto end() const { return m_list.cend(); }
    const QString &key() const { return m_key; }
    // The model object whose property the list is; observers of key() on it hear its changes.
    const ObservableObject *owner() const { return m_owner; }

    void append(const T &value) { insert(m_list.size(), value); }
    void insert(qsizetype index, const T &value)
    {
        m_list.insert(index, value);
        if (observed())
            changed(Kind::Insertion, {index}, {}, {QVariant::fromValue(value)});
    }
    void removeAt(qsizetype index)
    {
        if (!observed()) {
            m_list.removeAt(index);
            return;
        }
        const T old = m_list.takeAt(index);
        changed(Kind::Removal, {index}, {QVariant::fromValue(old)}, {});
    }
    // Removes the elements at the given indexes, all in one change.
    void removeAt(QList<qsizetype> indexes)
    {
        std::sort(indexes.begin(), indexes.end());
        indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
        if (indexes.isEmpty())
            return;
        // The removed elements are described only to someone who hears of them.
        if (!observed()) {
            for (qsizetype i = indexes.size() - 1; i >= 0; --i)
                m_list.removeAt(indexes.at(i));
            return;
        }
        QVariantList old;
        for (qsizetype i = indexes.size() - 1; i >= 0; --i)
            old.prepend(QVariant::fromValue(m_list.takeAt(indexes.at(i))));
        changed(Kind::Removal, indexes, old, {});
    }
    // Removes every element equal to value; false when there was none.
    bool removeAll(const T &value)
    {
        QList<qsizetype> indexes;
        for (qsizetype i = 0; i < m_list.size(); ++i) {
            if (m_list.at(i) == value)
                indexes.append(i);
        }
        removeAt(indexes);
        return !indexes.isEmpty();
    }
    void replace(qsizetype index, const T &value)
    {
        if (!observed()) {
            m_list.replace(index, value);
            return;
        }
        const T old = m_list.at(index);
        m_list.replace(index, value);
        changed(Kind::Replacement, {index}, {QVariant::fromValue(old)}, {QVariant::fromValue(value)});
    }
    void clear()
    {
        if (!observed()) {
            m_list.clear();
            return;
        }
        QList<qsizetype> all(m_list.size());
        std::iota(all.begin(), all.end(), qsizetype(0));
        removeAt(all);
    }
    // Replaces the whole contents: observers hear one setting, without indexes, with the old and
    // the new contents.
    void setList(const QList<T> &list)
    {
        const QList<T> old = std::exchange(m_list, list);
        if (observed())
            changed(Kind::Setting, {}, variants(old), variants(m_list));
    }

private:
    bool observed() const { return m_owner->isObserved(); }
    static QVariantList variants(const QList<T> &list)
    {
        QVariantList result;
        result.reserve(list.size());
        for (const T &value : list)
            result.append(QVariant::fromValue(value));
        return result;
    }

    void changed(Kind kind, const QList<qsizetype> &indexes, const QVariantList &oldValues,
                 const QVariantList &newValues)
    {
        ObservableObject::Change change;
        change.key = m_key;
        change.kind = kind;
        change.indexes = indexes;
        change.oldValues = oldValues;
        change.newValues = newValues;
        m_owner->didChange(change);
    }

    ObservableObject *m_owner;
    QString m_key;
    QList<T> m_list;
};
