#include "documents/NFSConfigurationBindings.h"

#include "documents/QRVFormatterValidator.h"
#include "model/NFSSystemConfiguration.h"
#include "platform/Error.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QWidget>

NFSConfigurationBindings::NFSConfigurationBindings(QWidget *view,
                                                   std::shared_ptr<const QRVRestrictedCharSetFormatter> textFormatter,
                                                   QObject *parent)
    : QObject(parent)
    , m_textFormatter(std::move(textFormatter))
{
    const NFSSystemConfiguration defaults;
    for (QWidget *control : view->findChildren<QWidget *>()) {
        const QString enablingKey = keyOfPath(control->property(EnabledBindingProperty));
        if (!enablingKey.isEmpty())
            m_enablings.append({control, enablingKey});
        const QString key = keyOfPath(control->property(BindingProperty));
        if (key.isEmpty())
            continue;
        Binding binding{control, key, Kind::Text};
        if (auto *box = qobject_cast<QCheckBox *>(control)) {
            binding.kind = Kind::CheckBox;
            connect(box, &QCheckBox::clicked, this, [this, index = m_bindings.size()] { store(m_bindings.at(index)); });
        } else if (auto *popUp = qobject_cast<QComboBox *>(control)) {
            binding.kind = Kind::PopUp;
            connect(popUp, &QComboBox::activated, this, [this, index = m_bindings.size()] { store(m_bindings.at(index)); });
        } else if (auto *field = qobject_cast<QLineEdit *>(control)) {
            if (defaults.valueForKey(key).typeId() == QMetaType::QString) {
                binding.kind = Kind::Text;
                binding.validator = QRVFormatterValidator::attach(field, m_textFormatter);
            } else {
                binding.kind = Kind::Number;
                field->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,20}")), field));
            }
            connect(field, &QLineEdit::editingFinished, this, [this, index = m_bindings.size()] { store(m_bindings.at(index)); });
        } else {
            continue;
        }
        m_bindings.append(binding);
    }
}

NFSConfigurationBindings::~NFSConfigurationBindings() = default;

QString NFSConfigurationBindings::keyOfPath(const QVariant &path)
{
    const QString text = path.toString();
    return text.startsWith(KeyPathPrefix) ? text.mid(KeyPathPrefix.size()) : QString();
}

void NFSConfigurationBindings::setConfiguration(NFSSystemConfiguration *configuration)
{
    m_observations.clear();
    m_configuration = configuration;
    if (!configuration)
        return;
    for (const Binding &binding : std::as_const(m_bindings)) {
        m_observations.push_back(configuration->observe(binding.key, [this, binding](const ObservableObject::Change &) {
            show(binding);
        }));
        show(binding);
    }
    for (const Enabling &enabling : std::as_const(m_enablings)) {
        m_observations.push_back(configuration->observe(enabling.key, [this, enabling](const ObservableObject::Change &) {
            showEnabling(enabling);
        }));
        showEnabling(enabling);
    }
}

QStringList NFSConfigurationBindings::boundKeys() const
{
    QStringList keys;
    for (const Binding &binding : m_bindings)
        keys.append(binding.key);
    return keys;
}

QWidget *NFSConfigurationBindings::controlForKey(const QString &key) const
{
    for (const Binding &binding : m_bindings) {
        if (binding.key == key)
            return binding.control;
    }
    return nullptr;
}

void NFSConfigurationBindings::show(const Binding &binding)
{
    if (!m_configuration || !binding.control)
        return;
    const QVariant value = m_configuration->valueForKey(binding.key);
    switch (binding.kind) {
    case Kind::CheckBox:
        static_cast<QCheckBox *>(binding.control.data())->setChecked(value.toBool());
        break;
    case Kind::PopUp: {
        auto *popUp = static_cast<QComboBox *>(binding.control.data());
        const qlonglong mode = value.toLongLong();
        popUp->setCurrentIndex(mode >= 0 && mode < popUp->count() ? int(mode) : -1);
        break;
    }
    case Kind::Number:
        static_cast<QLineEdit *>(binding.control.data())->setText(QString::number(value.toULongLong()));
        break;
    case Kind::Text:
        binding.validator->setText(m_textFormatter->stringForObjectValue(value.toString()));
        break;
    }
}

void NFSConfigurationBindings::store(const Binding &binding)
{
    if (!m_configuration || !binding.control)
        return;
    switch (binding.kind) {
    case Kind::CheckBox:
        m_configuration->setValueForKey(static_cast<QCheckBox *>(binding.control.data())->isChecked(), binding.key);
        break;
    case Kind::PopUp:
        m_configuration->setValueForKey(qint64(static_cast<QComboBox *>(binding.control.data())->currentIndex()), binding.key);
        break;
    case Kind::Number: {
        const QString text = static_cast<QLineEdit *>(binding.control.data())->text();
        bool ok = false;
        const quint64 number = text.toULongLong(&ok);
        if (text.isEmpty()) {
            m_configuration->setNilValueForKey(binding.key);
        } else if (ok) {
            QVariant value(number);
            if (m_configuration->validateValueForKey(&value, binding.key, nullptr))
                m_configuration->setValueForKey(value, binding.key);
        }
        break;
    }
    case Kind::Text: {
        QString value;
        if (m_textFormatter->getObjectValue(&value, static_cast<QLineEdit *>(binding.control.data())->text()))
            m_configuration->setValueForKey(value, binding.key);
        break;
    }
    }
    // The field shows what was stored, also when it was corrected or refused.
    show(binding);
}

void NFSConfigurationBindings::showEnabling(const Enabling &enabling)
{
    if (m_configuration && enabling.control)
        enabling.control->setEnabled(m_configuration->valueForKey(enabling.key).toBool());
}
