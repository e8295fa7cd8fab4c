#pragma once

#include <QAbstractTableModel>
#include <QItemSelectionModel>
#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

// The controller between a topic's observed list and a table: the list's elements in order as
// the arranged objects, one column per shown value, one selected row, and adding through the
// topic. The list stays the topic's; the topic calls reload() when it changed.
class QRVArrayController : public QAbstractTableModel
{
    Q_OBJECT

public:
    struct Column
    {
        QString title;
        std::function<QVariant(const QVariant &object)> value;
    };

    QRVArrayController(std::function<qsizetype()> count, std::function<QVariant(qsizetype)> objectAt,
                       QList<Column> columns, QObject *parent = nullptr);

    qsizetype arrangedObjectCount() const { return m_count(); }
    QVariant arrangedObjectAt(qsizetype index) const { return m_objectAt(index); }
    // None when nothing is selected.
    std::optional<qsizetype> selectionIndex() const;
    void setSelectionIndex(qsizetype index);
    QItemSelectionModel *selectionModel() { return &m_selection; }

    // Adding is possible once the topic says how.
    bool canAdd() const { return bool(m_add); }
    void setAddHandler(std::function<void()> add) { m_add = std::move(add); }
    void add() const
    {
        if (m_add)
            m_add();
    }

    // The list changed: the table reads it again, and a selection beyond its end goes.
    void reload();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::function<qsizetype()> m_count;
    std::function<QVariant(qsizetype)> m_objectAt;
    QList<Column> m_columns;
    std::function<void()> m_add;
    QItemSelectionModel m_selection;
};
