/*
 * Shows and edits string cells through one formatter, shared with the validator attached to each
 * editor. The view has createEditor() make the field, setEditorData() fill it and setModelData()
 * store its text, while displayText() formats the cells as they are painted.
 */
#include "documents/QRVFormatterItemDelegate.h"

#include "documents/QRVFormatterValidator.h"

#include <QLineEdit>

QRVFormatterItemDelegate::QRVFormatterItemDelegate(std::shared_ptr<const QRVRestrictedCharSetFormatter> formatter,
                                                   QObject *parent)
    : QStyledItemDelegate(parent)
    , m_formatter(std::move(formatter))
{
}

QWidget *QRVFormatterItemDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &) const
{
    auto *editor = new QLineEdit(parent);
    editor->setFrame(false);
    QRVFormatterValidator::attach(editor, m_formatter);
    return editor;
}

void QRVFormatterItemDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    auto *field = static_cast<QLineEdit *>(editor);
    const QString text = m_formatter->stringForObjectValue(index.data(Qt::EditRole).toString());
    // validator() returns a const pointer, hence the cast; a field without this kind of validator
    // is filled directly.
    if (auto *validator = qobject_cast<QRVFormatterValidator *>(const_cast<QValidator *>(field->validator())))
        validator->setText(text);
    else
        field->setText(text);
}

void QRVFormatterItemDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
    QString value;
    // A text the formatter cannot turn into a value leaves the model as it was.
    if (m_formatter->getObjectValue(&value, static_cast<QLineEdit *>(editor)->text()))
        model->setData(index, value, Qt::EditRole);
}

QString QRVFormatterItemDelegate::displayText(const QVariant &value, const QLocale &locale) const
{
    // Values of other types, such as numbers, keep the standard locale formatting.
    if (value.typeId() == QMetaType::QString)
        return m_formatter->stringForObjectValue(value.toString());
    return QStyledItemDelegate::displayText(value, locale);
}
