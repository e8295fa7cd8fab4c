#pragma once

#include "documents/QRVRestrictedCharSetFormatter.h"

#include <QStyledItemDelegate>

#include <memory>

// The cells of a table column with a restricted formatter: the editor takes only what the
// formatter lets through, and the cells show the formatter's text of their values.
class QRVFormatterItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    QRVFormatterItemDelegate(std::shared_ptr<const QRVRestrictedCharSetFormatter> formatter, QObject *parent = nullptr);

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
    QString displayText(const QVariant &value, const QLocale &locale) const override;

private:
    std::shared_ptr<const QRVRestrictedCharSetFormatter> m_formatter;
};
