/*
 * Keeps a panel's controls in step with the values their getters read. The bind methods store
 * closures that fill the controls and, for editable ones, connect the control's signal to a
 * setter; refresh() runs the closures in the order they were added. Stored edits and notices from
 * the observed object both lead to refresh(). The shared m_isRefreshing flag keeps a control that
 * is being filled from storing its value back.
 */
#include "documents/QRVControlBinder.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <utility>

QRVControlBinder::QRVControlBinder(QObject *parent)
    : QObject(parent)
{
}

QRVControlBinder::~QRVControlBinder() = default;

void QRVControlBinder::observeObject(const ObservableObject *object, const QStringList &keys)
{
    m_observations.clear();
    if (object) {
        const QStringList followed = keys.isEmpty() ? QStringList{ObservableObject::ModificationMarkerKey} : keys;
        for (const QString &key : followed)
            m_observations.push_back(object->observe(key, [this](const ObservableObject::Change &) { refresh(); }));
    }
    refresh();
}

void QRVControlBinder::add(QWidget *widget, std::function<void()> show)
{
    // hasWidget tells a binding made without a widget from one whose widget was deleted, as the
    // QPointer is null in both cases.
    m_bindings.append({widget, widget != nullptr, show});
    // Filling the control can emit its change signal, so the flag is raised first; its earlier
    // value is restored because a refresh may already be running.
    const bool wasRefreshing = std::exchange(m_isRefreshing, true);
    show();
    m_isRefreshing = wasRefreshing;
}

void QRVControlBinder::bindChecked(QAbstractButton *button, std::function<bool()> value, std::function<void(bool)> setValue)
{
    connect(button, &QAbstractButton::toggled, this, [this, setValue](bool checked) {
        if (!m_isRefreshing && setValue)
            setValue(checked);
        // The model may refuse or adjust the value: the button shows what it holds.
        refresh();
    });
    add(button, [button, value] { button->setChecked(value()); });
}

void QRVControlBinder::bindIndex(QComboBox *menu, std::function<qint64()> value, std::function<void(qint64)> setValue)
{
    connect(menu, &QComboBox::currentIndexChanged, this, [this, setValue](int index) {
        if (!m_isRefreshing && setValue && index >= 0)
            setValue(index);
        refresh();
    });
    add(menu, [menu, value] {
        const qint64 index = value();
        // With three items, a value of 2 selects the last, while 3 or -1 leaves nothing selected.
        menu->setCurrentIndex(index >= 0 && index < menu->count() ? int(index) : -1);
    });
}

void QRVControlBinder::bindText(QLineEdit *field, std::function<QString()> value, std::function<bool(const QString &)> setValue)
{
    if (setValue) {
        connect(field, &QLineEdit::editingFinished, this, [this, field, value, setValue] {
            // Leaving the field without an edit also ends editing, so a text equal to the value is
            // not stored again.
            if (m_isRefreshing || field->text() == value())
                return;
            setValue(field->text());
            refresh();
        });
    } else {
        field->setReadOnly(true);
    }
    add(field, [field, value] {
        const QString text = value();
        // setText() moves the cursor to the end, so an unchanged text is left alone.
        if (field->text() != text)
            field->setText(text);
    });
}

void QRVControlBinder::bindLabel(QLabel *label, std::function<QString()> value)
{
    add(label, [label, value] { label->setText(value()); });
}

void QRVControlBinder::bindEnabled(QWidget *widget, std::function<bool()> value)
{
    add(widget, [widget, value] { widget->setEnabled(value()); });
}

void QRVControlBinder::bindVisible(QWidget *widget, std::function<bool()> value)
{
    // A hidden window would show a bound widget of its own when asked; the widget follows the
    // value within its window.
    add(widget, [widget, value] { widget->setVisible(value()); });
}

void QRVControlBinder::bindRefresh(std::function<void()> refresh)
{
    m_bindings.append({nullptr, false, refresh});
    // The parameter hides the method of the same name: only the new callback runs here, not every
    // binding.
    refresh();
}

void QRVControlBinder::refresh()
{
    if (m_isRefreshing)
        return;
    m_isRefreshing = true;
    for (const Binding &binding : std::as_const(m_bindings)) {
        // A control that is gone shows nothing any more.
        if (!binding.hasWidget || binding.widget)
            binding.show();
    }
    m_isRefreshing = false;
}
