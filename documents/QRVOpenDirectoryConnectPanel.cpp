/*
 * Collects a server, a user name and a password in an application-modal dialog; it opens no
 * connection itself. runModal prepares the fields and blocks until a button or Escape ends the
 * dialog with a tag. The caller then reads the entries and, after its own connection attempt,
 * passes the outcome to confirmForKeyChainSuccessfulAuthentication. The fields and the switch are
 * themselves the state, read afresh by each method, so they must stay unchanged until that last
 * call.
 */
#include "documents/QRVOpenDirectoryConnectPanel.h"

#include "documents/QRVOpenDirectoryPresenter.h"
#include "foundation/QRVKeyChainManager.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QPixmap>
#include <QVBoxLayout>

#include <pwd.h>
#include <unistd.h>

namespace {

QString localized(const char *text)
{
    return QRVOpenDirectoryPresenter::localizedString(text);
}

} // namespace

// The dialog has no parent widget and is owned by the unique_ptr; the widgets inside it belong to
// the dialog.
QRVOpenDirectoryConnectPanel::QRVOpenDirectoryConnectPanel()
    : m_keyChainManager(std::make_unique<QRVKeyChainManager>())
    , m_panel(std::make_unique<QDialog>())
{
    m_panel->setWindowTitle(localized("Connect to Directory Server"));
    m_panel->setWindowModality(Qt::ApplicationModal);
    auto *outer = new QHBoxLayout(m_panel.get());
    m_iconView = new QLabel;
    // The picture of the toolbar's New Remote Window command.
    m_iconView->setPixmap(QPixmap(QStringLiteral(":/Tarnwick/Images/TCBNewRemoteWin.png"))
                              .scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    m_iconView->setAlignment(Qt::AlignTop);
    outer->addWidget(m_iconView);
    auto *column = new QVBoxLayout;
    outer->addLayout(column, 1);
    auto *prompt = new QLabel(localized("Enter the address of the directory server and the name and password of one of "
                                        "its administrators."));
    prompt->setWordWrap(true);
    column->addWidget(prompt);
    auto *form = new QFormLayout;
    m_hostField = new QLineEdit;
    m_hostField->setPlaceholderText(localized("ldap.example.com"));
    m_userNameField = new QLineEdit;
    m_passwordField = new QLineEdit;
    m_passwordField->setEchoMode(QLineEdit::Password);
    form->addRow(localized("Server:"), m_hostField);
    form->addRow(localized("Name:"), m_userNameField);
    form->addRow(localized("Password:"), m_passwordField);
    column->addLayout(form);
    m_keychainSwitch = new QCheckBox(localized("Remember this password in my keychain"));
    column->addWidget(m_keychainSwitch);
    auto *buttons = new QDialogButtonBox;
    QPushButton *cancel = buttons->addButton(QDialogButtonBox::Cancel);
    m_connectButton = buttons->addButton(localized("Connect"), QDialogButtonBox::AcceptRole);
    m_connectButton->setDefault(true);
    column->addWidget(buttons);
    m_panel->setMinimumWidth(460);
    m_panel->setObjectName(QStringLiteral("QRVOpenDirectoryConnectPanel"));
    m_hostField->setObjectName(QStringLiteral("hostField"));
    m_userNameField->setObjectName(QStringLiteral("userNameField"));
    m_passwordField->setObjectName(QStringLiteral("passwordField"));
    m_connectButton->setObjectName(QStringLiteral("connectButton"));
    cancel->setObjectName(QStringLiteral("cancelButton"));

    connect(cancel, &QPushButton::clicked, this, [this] { closeAuthenticationPanel(CancelTag); });
    connect(m_connectButton, &QPushButton::clicked, this, [this] { closeAuthenticationPanel(ConnectTag); });
    for (QLineEdit *field : {m_hostField, m_userNameField, m_passwordField}) {
        connect(field, &QLineEdit::textChanged, this, [this, field] { controlTextDidChange(field); });
        // Return also reaches the dialog, where Connect is the default button, so this only brings
        // its enabled state up to date.
        connect(field, &QLineEdit::returnPressed, this, [this] { updatePanelState(); });
    }
    // clicked fires for the user's clicks but not for setChecked, so setting the switch from code
    // does not overwrite the saved preference.
    connect(m_keychainSwitch, &QCheckBox::clicked, this, [this] { updateKeyChainMode(); });

    // As the layout wakes: no switch without a service name, on unless the user turned it off.
    m_keychainSwitch->setEnabled(false);
    m_keychainSwitch->setChecked(!QSettings().value(PrefersNoKeyChainDefaultsKey).toBool());
    updatePanelState();
}

// Defined here, where QRVKeyChainManager and QDialog are complete types, as the unique_ptr members
// need.
QRVOpenDirectoryConnectPanel::~QRVOpenDirectoryConnectPanel() = default;

std::unique_ptr<QRVOpenDirectoryConnectPanel> QRVOpenDirectoryConnectPanel::remoteConnectPanel()
{
    return std::make_unique<QRVOpenDirectoryConnectPanel>();
}

void QRVOpenDirectoryConnectPanel::setKeyChainServiceName(const QString &name)
{
    m_keyChainServiceName = name;
    m_keychainSwitch->setEnabled(!name.isEmpty());
}

// A disabled switch may still be checked and then counts as on; the keychain methods stop at the
// empty service name instead.
bool QRVOpenDirectoryConnectPanel::usesKeyChain() const
{
    return m_keychainSwitch->isChecked();
}

// Changes this panel only: neither the setting nor the password field is touched.
void QRVOpenDirectoryConnectPanel::setUsesKeyChain(bool usesKeyChain)
{
    m_keychainSwitch->setChecked(usesKeyChain);
}

// Takes the name of the real user id from the password database, and the USER variable when there
// is no entry.
QString QRVOpenDirectoryConnectPanel::loginName()
{
    const passwd *entry = ::getpwuid(::getuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : qEnvironmentVariable("USER");
}

// The order matters. Setting the name may already look up a password through textChanged, and
// clear removes it again along with any left from an earlier run. The explicit lookup comes after
// that, and is also needed when the name did not change and no signal was sent.
void QRVOpenDirectoryConnectPanel::prepareForRun()
{
    m_userNameField->setText(loginName());
    m_passwordField->clear();
    checkForKeyChainAccount();
    updatePanelState();
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        // The size must be settled before the centre is taken. On an available area of 1920 by
        // 1040 at the origin, a 460 by 300 panel goes to 959 - 229 = 730 and 519 - 149 = 370.
        m_panel->adjustSize();
        m_panel->move(screen->availableGeometry().center() - m_panel->rect().center());
    }
}

int QRVOpenDirectoryConnectPanel::runModal()
{
    prepareForRun();
    m_panel->raise();
    const int result = m_panel->exec();
    return result < 0 ? CancelTag : result;
}

// The tags equal QDialog's Rejected (0) and Accepted (1), so Escape, which rejects, makes runModal
// return CancelTag too.
void QRVOpenDirectoryConnectPanel::closeAuthenticationPanel(int tag)
{
    m_panel->done(tag);
}

QString QRVOpenDirectoryConnectPanel::hostName() const
{
    return m_hostField->text();
}

QString QRVOpenDirectoryConnectPanel::userName() const
{
    return m_userNameField->text();
}

QString QRVOpenDirectoryConnectPanel::password() const
{
    return m_passwordField->text();
}

// Edits of the password start no lookup, or the stored password would replace what the user types.
// This also ends the chain when a lookup itself fills the password field.
void QRVOpenDirectoryConnectPanel::controlTextDidChange(QObject *sender)
{
    if (sender == m_userNameField || sender == m_hostField)
        checkForKeyChainAccount();
    updatePanelState();
}

// The user name alone decides; the host may still be empty when Connect is pressed.
void QRVOpenDirectoryConnectPanel::updatePanelState()
{
    m_connectButton->setEnabled(!m_userNameField->text().isEmpty());
}

// The setting holds the opposite of the switch, so a missing key means on: unchecking writes true,
// checking writes false. Checking also looks for a stored password at once.
void QRVOpenDirectoryConnectPanel::updateKeyChainMode()
{
    QSettings().setValue(PrefersNoKeyChainDefaultsKey, !m_keychainSwitch->isChecked());
    checkForKeyChainAccount();
}

// "App" and "ldap.example.com" give "App: dsremote:ldap.example.com". Empty means that no item can
// be addressed, and stored items are found again only while this format stays the same.
QString QRVOpenDirectoryConnectPanel::effectiveKeyChainServiceName() const
{
    if (m_keyChainServiceName.isEmpty() || hostName().isEmpty())
        return QString();
    return QStringLiteral("%1: dsremote:%2").arg(m_keyChainServiceName, hostName());
}

QString QRVOpenDirectoryConnectPanel::keyChainAccoutName() const
{
    if (userName().isEmpty() || hostName().isEmpty())
        return QString();
    return QStringLiteral("%1@%2").arg(userName(), hostName());
}

// Without a match the password field keeps its text.
void QRVOpenDirectoryConnectPanel::checkForKeyChainAccount()
{
    const QString service = effectiveKeyChainServiceName();
    const QString account = keyChainAccoutName();
    if (!usesKeyChain() || service.isEmpty() || account.isEmpty())
        return;
    const QString found = m_keyChainManager->passwordForAccount(account, service);
    if (!found.isEmpty())
        m_passwordField->setText(found);
}

// A failed attempt changes nothing in the keychain. After a success, a null lookup result counts
// as no item and stores a new one, while a differing password is updated through the item that the
// lookup filled in.
void QRVOpenDirectoryConnectPanel::confirmForKeyChainSuccessfulAuthentication(bool success)
{
    const QString service = effectiveKeyChainServiceName();
    const QString account = keyChainAccoutName();
    if (!success || !usesKeyChain() || service.isEmpty() || account.isEmpty())
        return;
    QRVKeyChainItem item;
    const QString stored = m_keyChainManager->passwordForAccount(account, service, &item);
    if (stored.isNull())
        m_keyChainManager->storePassword(password(), account, service);
    else if (stored != password())
        m_keyChainManager->updatePassword(password(), item);
}
