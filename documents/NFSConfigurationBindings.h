#pragma once

#include "platform/ObservableObject.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class NFSSystemConfiguration;
class QRVControlBinder;
class QRVFormatterValidator;
class QRVRestrictedCharSetFormatter;
class QWidget;

// The bindings of a settings topic's controls to its configuration object. The layouts name the
// property each control shows in the control's dynamic property "binding", as a key path that
// begins with "configuration" ("configuration.supportsUDP"); a control may also name, in
// "enabledBinding", a switch of the configuration that enables it. The control shows the
// property and stores every edit through the configuration's key-value access, and follows every
// change of the property, whoever made it:
// - a check box a switch;
// - a pop-up button a number (mode), its item index being the number (-1 shows no item);
// - a line edit a number (digits only; emptied, it stores 0) or a text, whose edits go through
//   the topic's restricted formatter.
// Numbers pass the configuration's validation for their key as they are stored, which may
// correct them (port numbers). What the layout names is handed to the control binder, which shows
// the values and follows the configuration.
class NFSConfigurationBindings : public QObject
{
    Q_OBJECT

public:
    static inline const char *BindingProperty = "binding";
    static inline const char *EnabledBindingProperty = "enabledBinding";
    static inline const QString KeyPathPrefix = QStringLiteral("configuration.");

    // Binds every control inside view that names a binding. Text fields get the formatter.
    NFSConfigurationBindings(QWidget *view, std::shared_ptr<const QRVRestrictedCharSetFormatter> textFormatter,
                             QObject *parent = nullptr);
    ~NFSConfigurationBindings() override;

    // The object the controls show and edit; a new one is shown at once.
    void setConfiguration(NFSSystemConfiguration *configuration);

    // The keys of the configuration that the controls show, in layout order.
    QStringList boundKeys() const;
    // The control bound to a key; null when none is.
    QWidget *controlForKey(const QString &key) const;

private:
    struct Binding
    {
        QPointer<QWidget> control;
        QString key;
    };

    QVariant value(const QString &key) const;
    void storeNumber(const QString &key, const QString &text);
    static QString keyOfPath(const QVariant &path);

    std::shared_ptr<const QRVRestrictedCharSetFormatter> m_textFormatter;
    QRVControlBinder *m_binder;
    QList<Binding> m_bindings;
    NFSSystemConfiguration *m_configuration = nullptr;
};
