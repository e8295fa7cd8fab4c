#pragma once

#include "platform/ObservableObject.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;

// Binds the controls of a panel to values of a model object, as the platform's bindings tie
// a control to a key of a controller's selection: each control shows what its getter reads and
// hands what the user does to its setter, which stores through the model object's own setter.
// The model object's observers (the topic among them) hear every edit, so an edit marks the
// topic edited, and the controls follow every change of the observed object, also the ones
// Revert or another control makes.
//
// The getters and setters name the object themselves (usually the selection of a topic's
// table); observeObject() tells the binder whose changes to follow. Main thread only.
class QRVControlBinder : public QObject
{
    Q_OBJECT

public:
    explicit QRVControlBinder(QObject *parent = nullptr);
    ~QRVControlBinder() override;

    // Follows the keys of object (every change when keys is empty: its "modificationMarker");
    // a null object follows nothing. The controls are refreshed at once.
    void observeObject(const ObservableObject *object, const QStringList &keys = {});

    // A check box or radio button for a Boolean.
    void bindChecked(QAbstractButton *button, std::function<bool()> value, std::function<void(bool)> setValue);
    // A menu whose item index is the value (a preset of the model).
    void bindIndex(QComboBox *menu, std::function<qint64()> value, std::function<void(qint64)> setValue);
    // A text field, stored when editing ends (Return or leaving the field). The setter answers
    // whether it took the text; a refused text puts the stored value back into the field.
    void bindText(QLineEdit *field, std::function<QString()> value, std::function<bool(const QString &)> setValue = {});
    void bindLabel(QLabel *label, std::function<QString()> value);
    void bindEnabled(QWidget *widget, std::function<bool()> value);
    void bindVisible(QWidget *widget, std::function<bool()> value);
    // Anything else that shows the object (a table to reload).
    void bindRefresh(std::function<void()> refresh);

    // Shows the current values in every bound control.
    void refresh();

private:
    struct Binding
    {
        QPointer<QWidget> widget;
        bool hasWidget = false;
        std::function<void()> show;
    };
    void add(QWidget *widget, std::function<void()> show);

    QList<Binding> m_bindings;
    std::vector<ObservableObject::Observation> m_observations;
    // Set while the controls are filled, so that what they signal then is not taken for an edit.
    bool m_isRefreshing = false;
};
