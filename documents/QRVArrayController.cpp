#include "documents/QRVArrayController.h"

QRVArrayController::QRVArrayController(std::function<qsizetype()> count, std::function<QVariant(qsizetype)> objectAt,
                                       QList<Column> columns, QObject *parent)
    : QAbstractTableModel(parent)
    , m_count(std::move(count))
    , m_objectAt(std::move(objectAt))
    , m_columns(std::move(columns))
    , m_selection(this)
{
}

std::optional<qsizetype> QRVArrayController::selectionIndex() const
{
    const QModelIndexList rows = m_selection.selectedRows();
    if (rows.isEmpty())
        return std::nullopt;
    return qsizetype(rows.first().row());
}

void QRVArrayController::setSelectionIndex(qsizetype index)
{
    if (index < 0 || index >= arrangedObjectCount()) {
        m_selection.clearSelection();
        return;
    }
    m_selection.select(this->index(int(index), 0),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows | QItemSelectionModel::Current);
}

void QRVArrayController::reload()
{
    const std::optional<qsizetype> selected = selectionIndex();
    beginResetModel();
    endResetModel();
    if (selected && *selected < arrangedObjectCount())
        setSelectionIndex(*selected);
}

int QRVArrayController::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(arrangedObjectCount());
}

int QRVArrayController::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant QRVArrayController::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.column() >= m_columns.size()
        || index.row() >= arrangedObjectCount())
        return QVariant();
    return m_columns[index.column()].value(arrangedObjectAt(index.row()));
}

QVariant QRVArrayController::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= m_columns.size())
        return QVariant();
    return m_columns[section].title;
}
