/*
 * Shows a list of objects to Qt's views as table rows that can be filtered, sorted, selected and
 * edited, while the list keeps its own order. Two parallel lists hold the arrangement: the shown
 * objects and, at the same positions, their indexes in the content; they must change together.
 * Notices from the list and from its elements become row insertions, removals and moves, so that
 * views and selection follow the objects. Where the model is reset instead, the selection is saved
 * before and restored after, except in bindContent().
 */
#include "documents/QRVArrayController.h"

#include <algorithm>
#include <numeric>
#include <ranges>

QRVArrayController::QRVArrayController(QList<Column> columns, QObject *parent)
    : QAbstractTableModel(parent)
    , m_columns(std::move(columns))
    , m_selection(this)
{
}

// Content given by functions alone is not observed, so whoever changes what they read has to call
// reload(). No view can be attached yet, which is why the arrangement is built without a model
// reset.
QRVArrayController::QRVArrayController(std::function<qsizetype()> count, std::function<QVariant(qsizetype)> objectAt,
                                       QList<Column> columns, QObject *parent)
    : QRVArrayController(std::move(columns), parent)
{
    m_count = std::move(count);
    m_objectAt = std::move(objectAt);
    rebuildArrangement();
}

QRVArrayController::~QRVArrayController()
{
    // No notice of the list reaches a controller that is going.
    m_contentObservation.reset();
    m_elementObservations.clear();
}

void QRVArrayController::bindContent(std::function<qsizetype()> count, std::function<QVariant(qsizetype)> objectAt,
                                     const ObservableObject *owner, const QString &key, ElementAccess access)
{
    // The old observations end before the functions are replaced, so no notice of the old list is
    // applied to the new one. The element access must be set before observeAllElements(), which
    // finds the observable objects through it; without one, only the list itself is observed.
    // Filter and sort order stay in force, but the reset clears the selection.
    beginResetModel();
    m_contentObservation.reset();
    m_elementObservations.clear();
    m_count = std::move(count);
    m_objectAt = std::move(objectAt);
    m_elementAccess = std::move(access);
    rebuildArrangement();
    observeAllElements();
    m_contentObservation = owner->observe(key, [this](const ObservableObject::Change &change) { contentDidChange(change); });
    endResetModel();
}

// Following the list.

void QRVArrayController::contentDidChange(const ObservableObject::Change &change)
{
    using Kind = ObservableObject::ChangeKind;
    // Elements that left are released before new ones are observed. In the other order an element
    // replaced by itself would be passed over as already observed and then lose its observation.
    if (m_elementAccess) {
        for (const QVariant &old : change.oldValues) {
            if (const ObservableObject *element = m_elementAccess(old))
                m_elementObservations.erase(element);
        }
    }
    switch (change.kind) {
    case Kind::Insertion:
        contentElementsInserted(change.indexes);
        break;
    case Kind::Removal:
        contentElementsRemoved(change.indexes);
        break;
    case Kind::Replacement:
        for (qsizetype index : change.indexes)
            observeElement(contentObjectAt(index));
        contentElementsReplaced(change.indexes);
        break;
    case Kind::Setting: {
        // The whole list is new, so old content indexes say nothing about it and the selection is
        // carried over by equal objects. It is read before the reset, which clears it, and set
        // again afterwards; objects that are gone or filtered out drop from it.
        const QVariantList selected = selectedObjects();
        beginResetModel();
        m_elementObservations.clear();
        rebuildArrangement();
        observeAllElements();
        endResetModel();
        for (const QVariant &object : selected) {
            const qsizetype row = m_arranged.indexOf(object);
            if (row >= 0)
                m_selection.select(index(int(row), 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        break;
    }
    }
}

void QRVArrayController::contentElementsInserted(const QList<qsizetype> &indexes)
{
    // The indexes are those after the insertion, ascending: the arranged objects' content
    // indexes move up past each of them in turn.
    for (qsizetype &contentIndex : m_contentIndexes) {
        // With insertions at 1 and 2, content index 1 goes to 2 and then to 3, while 0 stays.
        // Comparing with the raised value at each step is what makes this right, and it needs
        // ascending indexes.
        for (qsizetype inserted : indexes) {
            if (contentIndex >= inserted)
                ++contentIndex;
        }
    }
    // This runs after the shift above, because content indexes decide between equal values when
    // the row of a new object is sought.
    for (qsizetype inserted : indexes) {
        const QVariant object = contentObjectAt(inserted);
        // Objects the filter rejects are observed too: a later change may make them acceptable.
        observeElement(object);
        if (accepts(object))
            insertArrangedRow(arrangedInsertionRow(object, inserted), object, inserted);
    }
}

void QRVArrayController::contentElementsRemoved(const QList<qsizetype> &indexes)
{
    // The indexes are those before the removal.
    for (qsizetype row = m_arranged.size() - 1; row >= 0; --row) {
        if (std::binary_search(indexes.begin(), indexes.end(), m_contentIndexes.at(row)))
            removeArrangedRow(row);
    }
    // Each index left drops by the number of removed indexes below it: after removing 1 and 3,
    // content index 4 becomes 2, 2 becomes 1 and 0 stays.
    for (qsizetype &contentIndex : m_contentIndexes)
        contentIndex -= std::lower_bound(indexes.begin(), indexes.end(), contentIndex) - indexes.begin();
}

void QRVArrayController::contentElementsReplaced(const QList<qsizetype> &indexes)
{
    // The filter is asked again for each object, which gives four cases: a hidden object stays
    // hidden or gets a row, and a shown one loses its row or keeps it, moving if its sort value
    // asks for that.
    for (qsizetype contentIndex : indexes) {
        const QVariant object = contentObjectAt(contentIndex);
        const std::optional<qsizetype> row = arrangedIndexOfContentIndex(contentIndex);
        if (!row) {
            if (accepts(object))
                insertArrangedRow(arrangedInsertionRow(object, contentIndex), object, contentIndex);
            continue;
        }
        if (!accepts(object)) {
            removeArrangedRow(*row);
            continue;
        }
        m_arranged[*row] = object;
        // An object whose sort value changed moves to its place, taking its selection along.
        m_arranged.removeAt(*row);
        // The object is out of both lists while its new place is sought, since the search needs
        // the other rows in order and this one may no longer fit. It then goes back to its old
        // row, because beginMoveRows() must be called while the model still has the old order.
        m_contentIndexes.removeAt(*row);
        const qsizetype destination = arrangedInsertionRow(object, contentIndex);
        m_arranged.insert(*row, object);
        m_contentIndexes.insert(*row, contentIndex);
        // Qt counts the destination in the rows before the move, so a move down needs one more:
        // from row 1 to row 3 it is given 4, from row 3 to row 1 it is given 1. A move onto the
        // same row is not a valid one for Qt and is left out.
        if (destination != *row) {
            beginMoveRows(QModelIndex(), int(*row), int(*row), QModelIndex(),
                          int(destination > *row ? destination + 1 : destination));
            m_arranged.move(*row, destination);
            m_contentIndexes.move(*row, destination);
            endMoveRows();
        }
        const qsizetype now = destination;
        // The cells are announced even when the row stayed, because values outside the sort column
        // may have changed.
        emit dataChanged(index(int(now), 0), index(int(now), std::max(0, columnCount() - 1)));
    }
}

void QRVArrayController::contentElementDidChange(const ObservableObject *element)
{
    // The notice carries no index, and one remembered at observation would go stale with the next
    // insertion, so the element is looked up by its address. From there it is handled as if it had
    // been replaced by itself.
    for (qsizetype contentIndex = 0; contentIndex < contentCount(); ++contentIndex) {
        if (m_elementAccess(contentObjectAt(contentIndex)) == element) {
            contentElementsReplaced({contentIndex});
            return;
        }
    }
}

void QRVArrayController::observeAllElements()
{
    for (qsizetype index = 0; index < contentCount(); ++index)
        observeElement(contentObjectAt(index));
}

void QRVArrayController::observeElement(const QVariant &element)
{
    const ObservableObject *object = m_elementAccess ? m_elementAccess(element) : nullptr;
    // An object that stands in the list several times is observed once.
    if (!object || m_elementObservations.count(object))
        return;
    // The modification marker is observed for all elements. Keys named by columns are added
    // without repeats, as a second observation of the same key would handle each change twice.
    QStringList keys{ObservableObject::ModificationMarkerKey};
    for (const Column &column : m_columns) {
        for (const QString &key : column.observedKeys) {
            if (!keys.contains(key))
                keys.append(key);
        }
    }
    std::vector<ObservableObject::Observation> observations;
    for (const QString &key : keys) {
        observations.push_back(
            object->observe(key, [this, object](const ObservableObject::Change &) { contentElementDidChange(object); }));
    }
    m_elementObservations.emplace(object, std::move(observations));
}

// Arrangement.

bool QRVArrayController::accepts(const QVariant &object) const
{
    // Without a filter all objects are shown.
    return !m_filter || m_filter(object);
}

// The content index settles ties, so two entries never rank as equal and each object has exactly
// one place. With no sort column the content's order is all that counts.
bool QRVArrayController::arrangedBefore(const QVariant &a, qsizetype aIndex, const QVariant &b, qsizetype bIndex) const
{
    if (m_sortColumn >= 0 && m_sortColumn < m_columns.size()) {
        const QVariant left = m_columns.at(m_sortColumn).value(a);
        const QVariant right = m_columns.at(m_sortColumn).value(b);
        int order = 0;
        if (left.typeId() == QMetaType::QString && right.typeId() == QMetaType::QString) {
            order = QString::localeAwareCompare(left.toString(), right.toString());
        } else {
            // Values that QVariant cannot order count as equal and fall back to the content's
            // order.
            const QPartialOrdering ordering = QVariant::compare(left, right);
            order = ordering == QPartialOrdering::Less ? -1 : ordering == QPartialOrdering::Greater ? 1 : 0;
        }
        // Only unequal values are turned round by a descending sort.
        if (order != 0)
            return m_sortOrder == Qt::AscendingOrder ? order < 0 : order > 0;
    }
    // Equal values keep the content's order, whichever way the column is sorted.
    return aIndex < bIndex;
}

qsizetype QRVArrayController::arrangedInsertionRow(const QVariant &object, qsizetype contentIndex) const
{
    // The arranged objects stand in the order arrangedBefore() gives, so the ones that come
    // before the object are the first rows: the row after the last of them is found by halving.
    const auto rows = std::views::iota(qsizetype(0), m_arranged.size());
    // For values 10, 20, 30 at content indexes 0, 1, 2, a new 20 at content index 3 gets row 2,
    // after its equal. When all rows come before the object, the result is the row count, which
    // appends it.
    return *std::ranges::partition_point(rows, [&](qsizetype row) {
        return arrangedBefore(m_arranged.at(row), m_contentIndexes.at(row), object, contentIndex);
    });
}

void QRVArrayController::insertArrangedRow(qsizetype row, const QVariant &object, qsizetype contentIndex)
{
    beginInsertRows(QModelIndex(), int(row), int(row));
    m_arranged.insert(row, object);
    m_contentIndexes.insert(row, contentIndex);
    endInsertRows();
}

void QRVArrayController::removeArrangedRow(qsizetype row)
{
    beginRemoveRows(QModelIndex(), int(row), int(row));
    m_arranged.removeAt(row);
    m_contentIndexes.removeAt(row);
    endRemoveRows();
}

// Sends no signals: once views are attached, a caller must wrap it in a model reset or a layout
// change. Contents C, A, B sorted by name give the objects A, B, C with the content indexes 1, 2,
// 0.
void QRVArrayController::rebuildArrangement()
{
    m_arranged.clear();
    m_contentIndexes.clear();
    QList<std::pair<QVariant, qsizetype>> entries;
    for (qsizetype index = 0; index < contentCount(); ++index) {
        QVariant object = contentObjectAt(index);
        if (accepts(object))
            entries.append({std::move(object), index});
    }
    std::stable_sort(entries.begin(), entries.end(), [this](const auto &a, const auto &b) {
        return arrangedBefore(a.first, a.second, b.first, b.second);
    });
    for (auto &entry : entries) {
        m_arranged.append(std::move(entry.first));
        m_contentIndexes.append(entry.second);
    }
}

void QRVArrayController::rearrange()
{
    // The same objects in a new order: the views and the selection follow each object.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // The persistent indexes are read after the announcement, since views and the selection model
    // may create theirs in answer to it. Each is noted by its content index, the one number that
    // the new order leaves alone.
    const QModelIndexList before = persistentIndexList();
    QList<qsizetype> contentOfBefore;
    for (const QModelIndex &index : before)
        contentOfBefore.append(m_contentIndexes.value(index.row(), -1));
    rebuildArrangement();
    QModelIndexList after;
    for (qsizetype i = 0; i < before.size(); ++i) {
        // An entry noted as -1 matches no row and becomes an invalid index. Both lists must stay
        // the same length, as Qt pairs them by position.
        const std::optional<qsizetype> row = arrangedIndexOfContentIndex(contentOfBefore.at(i));
        after.append(row ? index(int(*row), before.at(i).column()) : QModelIndex());
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void QRVArrayController::sort(int column, Qt::SortOrder order)
{
    // A column out of range, such as -1, brings back the content's order.
    m_sortColumn = column >= 0 && column < m_columns.size() ? column : -1;
    m_sortOrder = order;
    rearrange();
}

void QRVArrayController::setFilterPredicate(FilterPredicate predicate)
{
    // Row numbers change with the filter but content indexes do not, so the selection is kept by
    // the latter. Selected objects that the new filter hides are no longer selected afterwards.
    const QList<qsizetype> selected = selectedContentIndexes();
    beginResetModel();
    m_filter = std::move(predicate);
    rebuildArrangement();
    endResetModel();
    selectContentIndexes(selected);
}

void QRVArrayController::reload()
{
    // The selection is restored by position in the content, not by object as after a new list in
    // contentDidChange().
    const QList<qsizetype> selected = selectedContentIndexes();
    beginResetModel();
    // Dropping all observations first releases elements that have left the content since the last
    // reading.
    m_elementObservations.clear();
    rebuildArrangement();
    observeAllElements();
    endResetModel();
    selectContentIndexes(selected);
}

// Lookups and selection.

void QRVArrayController::selectContentIndexes(const QList<qsizetype> &contentIndexes)
{
    // Adds to the selection without clearing it, and passes over indexes that have no row. It
    // belongs after endResetModel(), as the reset would wipe out what it selects.
    for (qsizetype contentIndex : contentIndexes) {
        if (const std::optional<qsizetype> row = arrangedIndexOfContentIndex(contentIndex))
            m_selection.select(index(int(*row), 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

QVariant QRVArrayController::arrangedObjectAt(qsizetype index) const
{
    // An index out of range gives an invalid QVariant.
    return m_arranged.value(index);
}

std::optional<qsizetype> QRVArrayController::contentIndexOfArrangedObject(qsizetype arrangedIndex) const
{
    if (arrangedIndex < 0 || arrangedIndex >= m_contentIndexes.size())
        return std::nullopt;
    return m_contentIndexes.at(arrangedIndex);
}

std::optional<qsizetype> QRVArrayController::arrangedIndexOfContentIndex(qsizetype contentIndex) const
{
    // The content indexes stand in row order, not in ascending order, so the search has to be
    // linear.
    const qsizetype row = m_contentIndexes.indexOf(contentIndex);
    if (row < 0)
        return std::nullopt;
    return row;
}

QList<qsizetype> QRVArrayController::selectionIndexes() const
{
    QList<qsizetype> rows;
    // A selected row gives one index per column: with two columns, rows 3 and 1 may arrive as 3,
    // 3, 1, 1 and leave as 1, 3. The sort must come first, as unique() drops only neighbouring
    // repeats.
    for (const QModelIndex &index : m_selection.selectedIndexes())
        rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

std::optional<qsizetype> QRVArrayController::selectionIndex() const
{
    const QList<qsizetype> rows = selectionIndexes();
    if (rows.isEmpty())
        return std::nullopt;
    // With several rows selected, this is the topmost.
    return rows.first();
}

void QRVArrayController::setSelectionIndex(qsizetype index)
{
    if (index < 0 || index >= arrangedObjectCount()) {
        m_selection.clearSelection();
        return;
    }
    // The whole row replaces any earlier selection. The parameter hides the method index(), hence
    // this->.
    m_selection.select(this->index(int(index), 0),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows | QItemSelectionModel::Current);
}

QList<qsizetype> QRVArrayController::selectedContentIndexes() const
{
    QList<qsizetype> indexes;
    for (qsizetype row : selectionIndexes()) {
        if (const std::optional<qsizetype> contentIndex = contentIndexOfArrangedObject(row))
            indexes.append(*contentIndex);
    }
    // The indexes were collected in row order, which a sorted column makes different from the
    // content's order.
    std::sort(indexes.begin(), indexes.end());
    return indexes;
}

QVariantList QRVArrayController::selectedObjects() const
{
    QVariantList objects;
    for (qsizetype row : selectionIndexes())
        objects.append(arrangedObjectAt(row));
    return objects;
}

void QRVArrayController::setSelectedContentIndex(qsizetype contentIndex)
{
    const std::optional<qsizetype> row = arrangedIndexOfContentIndex(contentIndex);
    // An object without a row gives -1, which clears the selection.
    setSelectionIndex(row ? *row : -1);
}

// The table model.

int QRVArrayController::rowCount(const QModelIndex &parent) const
{
    // A table has no rows below a cell, so a valid parent gets 0.
    return parent.isValid() ? 0 : int(m_arranged.size());
}

int QRVArrayController::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant QRVArrayController::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.column() >= m_columns.size() || index.row() >= m_arranged.size())
        return QVariant();
    const Column &column = m_columns.at(index.column());
    // Tool tips are answered before the check box branch, so that check box columns can have them
    // too.
    if (role == Qt::ToolTipRole)
        return column.toolTip ? column.toolTip(m_arranged.at(index.row())) : QVariant();
    if (column.isCheckBox) {
        // A check box column gives nothing but its state; otherwise the view would write the truth
        // value beside the box.
        if (role != Qt::CheckStateRole)
            return QVariant();
        return column.value(m_arranged.at(index.row())).toBool() ? Qt::Checked : Qt::Unchecked;
    }
    // A column without an alignment falls through to the empty answer below, which leaves the
    // choice to the view.
    if (role == Qt::TextAlignmentRole && column.alignment)
        return QVariant::fromValue(column.alignment);
    if (role == Qt::DecorationRole)
        return column.decoration ? column.decoration(m_arranged.at(index.row())) : QVariant();
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return QVariant();
    return column.value(m_arranged.at(index.row()));
}

bool QRVArrayController::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.column() >= m_columns.size() || index.row() >= m_arranged.size())
        return false;
    const Column &column = m_columns.at(index.column());
    // A column without a setter is read-only. The accepted role must agree with what flags()
    // offers: checking for a check box column, editing for the others.
    if (!column.setValue || role != (column.isCheckBox ? Qt::CheckStateRole : Qt::EditRole))
        return false;
    // Only a full check counts as true; a partial one is stored as false.
    const QVariant stored = column.isCheckBox ? QVariant(value.toInt() == Qt::Checked) : value;
    // The object's setter notifies its observers, which move the row when it has to; content
    // without notices is at least shown again.
    const QVariant object = m_arranged.at(index.row());
    column.setValue(object, stored);
    if (!m_contentObservation.isActive())
        emit dataChanged(index, index);
    return true;
}

Qt::ItemFlags QRVArrayController::flags(const QModelIndex &index) const
{
    if (!index.isValid() || index.column() >= m_columns.size())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    const Column &column = m_columns.at(index.column());
    // Check box columns are not made editable, so that no text editor opens over the box.
    if (column.setValue)
        flags |= column.isCheckBox ? Qt::ItemIsUserCheckable : Qt::ItemIsEditable;
    return flags;
}

QVariant QRVArrayController::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Rows have no header text; only the columns have titles.
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= m_columns.size())
        return QVariant();
    return m_columns[section].title;
}
