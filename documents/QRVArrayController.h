#pragma once

#include "platform/ObservableList.h"
#include "platform/ObservableObject.h"

#include <QAbstractTableModel>
#include <QItemSelectionModel>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <vector>

// The table controller of every topic: a table model over one of the topic's observable lists.
//
// - Content. setContent() binds the controller to an ObservableList; from then on the list's
//   insertions, removals and replacements arrive as the matching row signals (a reset only when
//   the list is set as a whole), and a change of an element's "modificationMarker" as a change of
//   its row. A list changed silently (while it is read, inside SilentStores) is not heard: the
//   topic calls reload() afterwards. Content that is no ObservableList can be given as two
//   functions; such a controller only follows through reload().
// - Arranged objects. The rows show the content's objects in the content's order, or sorted by a
//   column (sort(), also from a table header), and only those the filter lets through (for find).
//   Row numbers are arranged indexes; contentIndexOfArrangedObject() leads back to the list.
// - Editing. A column with a setter is editable: setData() hands the value to the setter, which
//   stores it through the model object's own setter, so that the topic's observation marks the
//   topic edited and the document follows; Revert reads the list again and the rows follow.
// - Selection. selectionModel() is the selection of every view on the controller; it stays on the
//   same objects while rows are inserted, removed, sorted or filtered.
// - Adding. The topic says how to add (setAddHandler); canAdd() is what the window's add commands
//   ask.
//
// Main thread only.
class QRVArrayController : public QAbstractTableModel
{
    Q_OBJECT

public:
    struct Column
    {
        QString title;
        std::function<QVariant(const QVariant &object)> value;
        // Stores a value edited in the table into the object; empty for a read-only column.
        std::function<void(const QVariant &object, const QVariant &value)> setValue = {};
        // The value is a boolean shown as a check box.
        bool isCheckBox = false;
        // The text a cell shows when the pointer rests on it; none without.
        std::function<QVariant(const QVariant &object)> toolTip = {};
        // How the cells align their values (counts to the right); the view's default when empty.
        Qt::Alignment alignment = {};
        // The image a cell shows before its value; none without.
        std::function<QVariant(const QVariant &object)> decoration = {};
        // Keys of the object, besides its modification marker, whose changes the cells show: values
        // derived from the object's state that are no edit of it.
        QStringList observedKeys = {};
    };
    using FilterPredicate = std::function<bool(const QVariant &object)>;

    explicit QRVArrayController(QList<Column> columns, QObject *parent = nullptr);
    // Content given as functions, followed only through reload().
    QRVArrayController(std::function<qsizetype()> count, std::function<QVariant(qsizetype)> objectAt,
                       QList<Column> columns, QObject *parent = nullptr);
    ~QRVArrayController() override;

    // Binds the controller to the list; the list must outlive it (both belong to one topic).
    template<class T>
    void setContent(const ObservableList<T> &list)
    {
        ElementAccess access;
        if constexpr (IsObservablePointer<T>::value) {
            access = [](const QVariant &element) {
                return static_cast<const ObservableObject *>(element.value<T>().get());
            };
        }
        bindContent([&list] { return list.size(); }, [&list](qsizetype index) { return QVariant::fromValue(list.at(index)); },
                    list.owner(), list.key(), std::move(access));
    }

    const QList<Column> &columns() const { return m_columns; }
    qsizetype contentCount() const { return m_count ? m_count() : 0; }
    QVariant contentObjectAt(qsizetype index) const { return m_objectAt ? m_objectAt(index) : QVariant(); }

    // The objects as the table shows them.
    qsizetype arrangedObjectCount() const { return m_arranged.size(); }
    QVariant arrangedObjectAt(qsizetype index) const;
    // The content index of an arranged object; none for an index outside the arranged objects.
    std::optional<qsizetype> contentIndexOfArrangedObject(qsizetype arrangedIndex) const;
    // The arranged index of a content object; none when the filter hides it.
    std::optional<qsizetype> arrangedIndexOfContentIndex(qsizetype contentIndex) const;

    // The first selected row; none when nothing is selected.
    std::optional<qsizetype> selectionIndex() const;
    // Selects one arranged row; an index outside them clears the selection.
    void setSelectionIndex(qsizetype index);
    QList<qsizetype> selectionIndexes() const;
    // The content indexes of the selected objects, ascending.
    QList<qsizetype> selectedContentIndexes() const;
    QVariantList selectedObjects() const;
    // Selects the object at a content index (nothing when the filter hides it).
    void setSelectedContentIndex(qsizetype contentIndex);
    QItemSelectionModel *selectionModel() { return &m_selection; }

    // Adding is possible once the topic says how.
    bool canAdd() const { return bool(m_add); }
    void setAddHandler(std::function<void()> add) { m_add = std::move(add); }
    void add() const
    {
        if (m_add)
            m_add();
    }

    // Sorting by a column's value; a column outside the columns restores the content's order.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    int sortColumn() const { return m_sortColumn; }
    Qt::SortOrder sortOrder() const { return m_sortOrder; }
    // Only objects the predicate accepts are arranged; an empty predicate shows all of them.
    void setFilterPredicate(FilterPredicate predicate);

    // The content changed without notices: the arranged objects are made anew (a reset), and the
    // selection stays on the objects that are still there.
    void reload();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    template<class T>
    struct IsObservablePointer : std::false_type
    {
    };
    template<class U>
    struct IsObservablePointer<std::shared_ptr<U>> : std::is_base_of<ObservableObject, U>
    {
    };
    using ElementAccess = std::function<const ObservableObject *(const QVariant &)>;

    void bindContent(std::function<qsizetype()> count, std::function<QVariant(qsizetype)> objectAt,
                     const ObservableObject *owner, const QString &key, ElementAccess access);
    void contentDidChange(const ObservableObject::Change &change);
    void contentElementsInserted(const QList<qsizetype> &indexes);
    void contentElementsRemoved(const QList<qsizetype> &indexes);
    void contentElementsReplaced(const QList<qsizetype> &indexes);
    void contentElementDidChange(const ObservableObject *element);
    void observeAllElements();
    void observeElement(const QVariant &element);
    bool accepts(const QVariant &object) const;
    // Whether the object at content index a comes before the one at b in the arranged order.
    bool arrangedBefore(const QVariant &a, qsizetype aIndex, const QVariant &b, qsizetype bIndex) const;
    // Where a content object goes among the arranged objects, which stand in order: after the
    // last that comes before it.
    qsizetype arrangedInsertionRow(const QVariant &object, qsizetype contentIndex) const;
    void insertArrangedRow(qsizetype row, const QVariant &object, qsizetype contentIndex);
    void removeArrangedRow(qsizetype row);
    void rearrange();
    void selectContentIndexes(const QList<qsizetype> &contentIndexes);
    void rebuildArrangement();

    std::function<qsizetype()> m_count;
    std::function<QVariant(qsizetype)> m_objectAt;
    QList<Column> m_columns;
    std::function<void()> m_add;
    QItemSelectionModel m_selection;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    FilterPredicate m_filter;
    // The arranged objects as the table was last told of them, and their content indexes kept
    // in step with the list.
    QVariantList m_arranged;
    QList<qsizetype> m_contentIndexes;
    ElementAccess m_elementAccess;
    ObservableObject::Observation m_contentObservation;
    std::unordered_map<const ObservableObject *, std::vector<ObservableObject::Observation>> m_elementObservations;
};
