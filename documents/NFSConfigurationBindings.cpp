/*
 * Walks the controls of a view once, at construction, and registers getter and setter closures for
 * them with a control binder. The closures hold a key rather than a configuration, and read
 * m_configuration when they run, so one set of bindings serves whatever object setConfiguration
 * passes later. Reads go through value(). Number edits go through storeNumber, while text edits
 * pass the formatter before they are stored.
 */
#include "documents/NFSConfigurationBindings.h"

#include "documents/QRVControlBinder.h"
#include "documents/QRVFormatterValidator.h"
#include "model/NFSSystemConfiguration.h"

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
    , m_binder(new QRVControlBinder(this))
{
    // No configuration is set yet during construction, so a default one supplies the value type of
    // each key.
    const NFSSystemConfiguration defaults;
    for (QWidget *control : view->findChildren<QWidget *>()) {
        const QString enablingKey = keyOfPath(control->property(EnabledBindingProperty));
        // Comes before the test of the main key, so a control that names just an enabling switch
        // is still bound; it gets no entry in m_bindings.
        if (!enablingKey.isEmpty())
            m_binder->bindEnabled(control, [this, enablingKey] { return value(enablingKey).toBool(); });
        const QString key = keyOfPath(control->property(BindingProperty));
        if (key.isEmpty())
            continue;
        if (auto *box = qobject_cast<QCheckBox *>(control)) {
            m_binder->bindChecked(box, [this, key] { return value(key).toBool(); },
                                  [this, key](bool checked) { m_configuration->setValueForKey(checked, key); });
        } else if (auto *popUp = qobject_cast<QComboBox *>(control)) {
            m_binder->bindIndex(popUp, [this, key] { return qint64(value(key).toLongLong()); },
                                [this, key](qint64 index) { m_configuration->setValueForKey(index, key); });
        } else if (auto *field = qobject_cast<QLineEdit *>(control)) {
            if (defaults.valueForKey(key).typeId() == QMetaType::QString) {
                // A text from the configuration is shown as it is; only typing is restricted.
                QRVFormatterValidator *validator = QRVFormatterValidator::attach(field, m_textFormatter);
                m_binder->bindRefresh([this, key, field, validator] {
                    const QString text = m_textFormatter->stringForObjectValue(value(key).toString());
                    // An equal text is not set again, which leaves the field and its cursor alone
                    // during a refresh.
                    if (field->text() != text)
                        validator->setText(text);
                });
                connect(field, &QLineEdit::editingFinished, this, [this, key, field] {
                    QString text;
                    if (m_configuration && m_textFormatter->getObjectValue(&text, field->text()))
                        m_configuration->setValueForKey(text, key);
                    // Runs even if the formatter refused the text; the field then returns to the
                    // stored value.
                    m_binder->refresh();
                });
            } else {
                field->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,20}")), field));
                m_binder->bindText(field, [this, key] { return QString::number(value(key).toULongLong()); },
                                   [this, key](const QString &text) {
                                       storeNumber(key, text);
                                       return true;
                                   });
            }
        } else {
            continue;
        }
        // Reached by the three supported kinds of control alone, as the others have continued
        // above.
        m_bindings.append({control, key});
    }
}

NFSConfigurationBindings::~NFSConfigurationBindings() = default;

QString NFSConfigurationBindings::keyOfPath(const QVariant &path)
{
    const QString text = path.toString();
    // "configuration.supportsUDP" gives "supportsUDP". A missing property or another prefix gives
    // an empty key, which the constructor takes as no binding.
    return text.startsWith(KeyPathPrefix) ? text.mid(KeyPathPrefix.size()) : QString();
}

QVariant NFSConfigurationBindings::value(const QString &key) const
{
    // Without a configuration the invalid QVariant converts to false, 0 or an empty text, so the
    // getters need no null test.
    return m_configuration ? m_configuration->valueForKey(key) : QVariant();
}

void NFSConfigurationBindings::storeNumber(const QString &key, const QString &text)
{
    if (!m_configuration)
        return;
    if (text.isEmpty()) {
        // Emptiness is handled first because toULongLong fails on an empty text, and the edit
        // would be dropped.
        m_configuration->setNilValueForKey(key);
        return;
    }
    // The field admits 20 digits, but 99999999999999999999 exceeds the 64-bit maximum
    // 18446744073709551615: ok becomes false and nothing is stored.
    bool ok = false;
    QVariant number(text.toULongLong(&ok));
    // Validation receives a pointer and may replace the number, so it has to precede the store.
    if (ok && m_configuration->validateValueForKey(&number, key, nullptr))
        m_configuration->setValueForKey(number, key);
}

void NFSConfigurationBindings::setConfiguration(NFSSystemConfiguration *configuration)
{
    // Set before the binder is told, so that getters run by it read the new object. The pointer is
    // not owned here.
    m_configuration = configuration;
    m_binder->observeObject(configuration);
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
        // The first control in layout order wins if several share a key. A control destroyed since
        // then reads as null through its QPointer.
        if (binding.key == key)
            return binding.control;
    }
    return nullptr;
}
