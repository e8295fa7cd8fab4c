/*
 * Draws a lock button with a status line and has the current directory node check a user name and
 * password typed into a dialog. The lock button opens the dialog without blocking, while other
 * callers can run it blocking; both ways fill it through prepareSheet and end in sheetDidEnd by
 * its finished signal. There the node tries the credentials, and setIsAuthenticated stores the
 * outcome, redraws the lock and tells the delegate. Neither way starts until
 * informAboutFocusedNode has set a node. The keychain is used only while it is switched on and a
 * service name is set.
 */
#include "documents/QRVOpenDirectoryAuthenticator.h"

#include "documents/QRVOpenDirectoryAuthenticatorDelegate.h"
#include "documents/QRVOpenDirectoryPresenter.h"
#include "foundation/QRVDirectoryNode.h"
#include "foundation/QRVKeyChainManager.h"
#include "platform/Error.h"
#include "platform/SystemLayout.h"
#include "platform/Uuid.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSettings>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QString localized(const char *text)
{
    return QRVOpenDirectoryPresenter::localizedString(text);
}

// The closed and the open padlock of the lock button, drawn so that they need no icon theme.
QIcon lockIcon(bool unlocked)
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = QApplication::palette().color(QPalette::WindowText);
    painter.setPen(QPen(colour, 3));
    painter.setBrush(Qt::NoBrush);
    QPainterPath shackle;
    // Closed, the shackle spans x 9 to 23 over a body from 6 to 26. Open, it spans 15 to 29 over a
    // body from 3 to 23, so its right leg hangs free beside the body and ends at y 12, above the
    // body's top at 15.
    const qreal left = unlocked ? 15 : 9;
    shackle.moveTo(left, 16);
    shackle.lineTo(left, 10);
    // The arc's box is centred on y 10, where the left leg ends, so a start at 180 degrees
    // continues the leg without a gap; the sweep of -180 runs clockwise over the top.
    shackle.arcTo(QRectF(left, 3, 14, 14), 180, -180);
    shackle.lineTo(left + 14, unlocked ? 12 : 16);
    painter.drawPath(shackle);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRoundedRect(QRectF(unlocked ? 3 : 6, 15, 20, 15), 3, 3);
    // Painting has to end before the icon takes its copy of the pixmap.
    painter.end();
    return QIcon(pixmap);
}

} // namespace

// The placeholder must not be null. It owns the widgets built here, so it must outlive the calls
// on this object that touch them.
QRVOpenDirectoryAuthenticator::QRVOpenDirectoryAuthenticator(QWidget *authenticationViewPlaceholder)
{
    Q_ASSERT_X(authenticationViewPlaceholder, "QRVOpenDirectoryAuthenticator", "no target view specified");
    buildViews(authenticationViewPlaceholder);
    // As the layout wakes: the view shows the state, and the keychain use is the user's last choice.
    updateAuthenticationView();
    // A setting that was never written reads as false, which leaves the keychain off and creates
    // no manager.
    setUsesKeychain(QSettings().value(UsesKeychainDefaultsKey).toBool());
    m_keychainSwitch->setChecked(m_usesKeychain);
}

// Defined here because the unique_ptr member needs the complete QRVKeyChainManager, which the
// header only declares.
QRVOpenDirectoryAuthenticator::~QRVOpenDirectoryAuthenticator() = default;

void QRVOpenDirectoryAuthenticator::buildViews(QWidget *placeholder)
{
    m_authenticationView = new QWidget(placeholder);
    auto *fill = new QHBoxLayout(placeholder);
    fill->setContentsMargins(0, 0, 0, 0);
    fill->addWidget(m_authenticationView);
    auto *row = new QHBoxLayout(m_authenticationView);
    row->setContentsMargins(0, 0, 0, 0);
    m_authenticationToggleButton = new QToolButton(m_authenticationView);
    m_authenticationToggleButton->setAutoRaise(true);
    m_authenticationToggleButton->setIconSize(QSize(24, 24));
    m_authenticationToggleButton->setToolTip(localized("Click the lock to make changes."));
    m_authenticationStatusMessage = new QLabel(m_authenticationView);
    row->addWidget(m_authenticationToggleButton);
    row->addWidget(m_authenticationStatusMessage, 1);
    connect(m_authenticationToggleButton, &QToolButton::clicked, this, [this] { toggleAuthentication(); });

    // A dialog of the view's window, which it lives and ends with.
    m_authenticationSheet = new QDialog(m_authenticationView);
    m_authenticationSheet->setWindowTitle(localized("Authentication"));
    auto *sheetLayout = new QVBoxLayout(m_authenticationSheet.data());
    auto *prompt = new QLabel(localized("Enter the name and password of an administrator of the directory node:"));
    prompt->setWordWrap(true);
    // The label, the fields and the switch start without a parent; the sheet's layouts hand them
    // to the sheet, which then deletes them.
    m_authenticatioNodeMessage = new QLabel;
    QFont bold = m_authenticatioNodeMessage->font();
    bold.setBold(true);
    m_authenticatioNodeMessage->setFont(bold);
    auto *form = new QFormLayout;
    m_usernameField = new QLineEdit;
    m_passwordField = new QLineEdit;
    m_passwordField->setEchoMode(QLineEdit::Password);
    form->addRow(localized("Name:"), m_usernameField);
    form->addRow(localized("Password:"), m_passwordField);
    m_keychainSwitch = new QCheckBox(localized("Remember this password in my keychain"));
    // Stays disabled until setKeychainServiceName gets a name, since without one no keychain item
    // can be addressed.
    m_keychainSwitch->setEnabled(false);
    auto *buttons = new QDialogButtonBox;
    QPushButton *cancel = buttons->addButton(QDialogButtonBox::Cancel);
    m_okButton = buttons->addButton(QDialogButtonBox::Ok);
    m_okButton->setDefault(true);
    m_okButton->setEnabled(false);
    sheetLayout->addWidget(prompt);
    sheetLayout->addWidget(m_authenticatioNodeMessage);
    sheetLayout->addLayout(form);
    sheetLayout->addWidget(m_keychainSwitch);
    sheetLayout->addWidget(buttons);
    m_authenticationSheet->setMinimumWidth(380);
    connect(cancel, &QPushButton::clicked, this, [this] { closeAuthenticationSheet(CancelTag); });
    connect(m_okButton, &QPushButton::clicked, this, [this] { closeAuthenticationSheet(OKTag); });
    // Every way the sheet ends comes here; Escape and the close box cancel.
    connect(m_authenticationSheet.data(), &QDialog::finished, this,
            [this](int result) { sheetDidEnd(result == QDialog::Accepted ? OKTag : CancelTag); });
    connect(m_usernameField, &QLineEdit::textChanged, this, [this] { controlTextDidChange(); });
    // toggled also fires when code calls setChecked; the equality test in setUsesKeychain ends
    // that round trip.
    connect(m_keychainSwitch, &QCheckBox::toggled, this, [this](bool on) { setUsesKeychain(on); });
}

// Keeps the flag, the saved setting, the manager and the check box in step; the manager exists
// only while the flag is on. The flag is changed before the check box, so the call that comes back
// from its toggled signal finds equal values and returns.
void QRVOpenDirectoryAuthenticator::setUsesKeychain(bool usesKeychain)
{
    if (usesKeychain == m_usesKeychain)
        return;
    m_usesKeychain = usesKeychain;
    QSettings().setValue(UsesKeychainDefaultsKey, usesKeychain);
    if (usesKeychain)
        m_keychainManager = std::make_unique<QRVKeyChainManager>();
    else
        m_keychainManager.reset();
    if (m_keychainSwitch && m_keychainSwitch->isChecked() != usesKeychain)
        m_keychainSwitch->setChecked(usesKeychain);
}

// The name decides only whether the switch can be clicked; a keychain choice restored from the
// settings stays as it is.
void QRVOpenDirectoryAuthenticator::setKeychainServiceName(const QString &name)
{
    m_keychainServiceName = name;
    m_keychainSwitch->setEnabled(canUseKeychain());
}

void QRVOpenDirectoryAuthenticator::setEnabled(bool enabled)
{
    m_isEnabled = enabled;
    updateAuthenticationView();
}

// Nodes are compared by pointer, so another object for the same node name also drops the
// authentication. The new node is stored first because the view refresh asks canAuthenticate,
// which reads it; a null node disables the lock button.
void QRVOpenDirectoryAuthenticator::informAboutFocusedNode(const std::shared_ptr<QRVDirectoryNode> &node)
{
    if (node == m_authenticationNode)
        return;
    m_authenticationNode = node;
    setIsAuthenticated(false, QString());
}

// The flag and the name go together: true needs a non-empty name, false an empty one. Fields and
// view are up to date before the delegate is called, so it can read the new state from this
// object. It is called even when the values repeat the old ones, as after a second refused
// password.
void QRVOpenDirectoryAuthenticator::setIsAuthenticated(bool isAuthenticated, const QString &username)
{
    Q_ASSERT_X(isAuthenticated == !username.isEmpty(), "QRVOpenDirectoryAuthenticator", "parameter values inconsistent");
    m_username = isAuthenticated ? username : QString();
    m_isAuthenticated = isAuthenticated;
    updateAuthenticationView();
    if (m_delegate)
        m_delegate->authenticationDidChange(Notification{AuthenticationDidChangeNotification, this, {}});
}

void QRVOpenDirectoryAuthenticator::toggleAuthentication()
{
    // The node keeps whatever credentials it has; the owner no longer writes with them.
    if (m_isAuthenticated)
        setIsAuthenticated(false, QString());
    else
        beginAuthenticationDialog();
}

// Reads the node without a test, so callers check canAuthenticate first. The user name from an
// earlier run is still in its field, hence the OK button is set from the text and the keychain is
// asked again for the current node.
void QRVOpenDirectoryAuthenticator::prepareSheet()
{
    m_authenticatioNodeMessage->setText(m_authenticationNode->nodeName());
    m_okButton->setEnabled(!m_usernameField->text().isEmpty());
    checkForKeychainAccount();
}

void QRVOpenDirectoryAuthenticator::beginAuthenticationDialog()
{
    if (!canAuthenticate()) {
        QApplication::beep();
        return;
    }
    prepareSheet();
    // Both ways of showing share one dialog, so each sets the modality it needs. open returns at
    // once, and the outcome arrives later in sheetDidEnd.
    m_authenticationSheet->setWindowModality(Qt::WindowModal);
    m_authenticationSheet->open();
}

// done emits finished, so the buttons reach sheetDidEnd by the same path as Escape.
void QRVOpenDirectoryAuthenticator::closeAuthenticationSheet(int tag)
{
    m_authenticationSheet->done(tag == CancelTag ? QDialog::Rejected : QDialog::Accepted);
}

int QRVOpenDirectoryAuthenticator::runModalAuthenticationDialogWithoutErrorSheet()
{
    if (!canAuthenticate())
        return 0;
    prepareSheet();
    // Set before exec because finished is emitted inside it: sheetDidEnd reads the flag there, and
    // the credentials have been tried by the time exec returns.
    m_modalSession = true;
    m_authenticationSheet->setWindowModality(Qt::ApplicationModal);
    const int result = m_authenticationSheet->exec();
    m_modalSession = false;
    return result == QDialog::Accepted ? 1 : 0;
}

// A cancelled sheet leaves the authentication as it was. Otherwise the node's answer replaces it,
// so a refused password also ends an earlier authentication.
void QRVOpenDirectoryAuthenticator::sheetDidEnd(int returnCode)
{
    const bool modal = m_modalSession;
    if (returnCode != CancelTag) {
        const QString user = m_usernameField->text();
        // This copy keeps the node alive during the call, whatever happens to the member
        // meanwhile.
        const std::shared_ptr<QRVDirectoryNode> node = m_authenticationNode;
        Error error;
        const bool success = node && node->setCredentials(QString(), user, m_passwordField->text(), &error);
        setIsAuthenticated(success, success ? user : QString());
        // Has to run before the password field is cleared, because it reads the typed password
        // from there.
        confirmForKeychainSuccessfulAuthentication(success);
        m_passwordField->clear();
        // The modal dialog before a write shows no error; its caller reads isAuthenticated().
        if (!modal && !success)
            QRVOpenDirectoryPresenter::beginLocalizedAlertSheetForOpenDirectoryError(
                error, m_authenticationView ? m_authenticationView->window() : nullptr);
    }
}

// The button follows canAuthenticate alone, so disabling the authenticator also keeps the user
// from ending a current authentication with the lock.
void QRVOpenDirectoryAuthenticator::updateAuthenticationView()
{
    m_authenticationToggleButton->setEnabled(canAuthenticate());
    m_authenticationToggleButton->setIcon(lockIcon(m_isAuthenticated));
    m_authenticationStatusMessage->setText(m_isAuthenticated ? localized("Authenticated as %1.").arg(m_username)
                                                             : localized("Not authenticated."));
}

// Runs on each edit of the name, so a stored password appears as soon as the typed name matches an
// account. An empty name disables OK, which keeps sheetDidEnd from reporting success without a
// name.
void QRVOpenDirectoryAuthenticator::controlTextDidChange()
{
    m_okButton->setEnabled(!m_usernameField->text().isEmpty());
    checkForKeychainAccount();
}

QString QRVOpenDirectoryAuthenticator::uniqueHostIdentifier() const
{
    // The machine id: 32 hexadecimal digits, shown in the UUID form.
    QFile file(SystemLayout::path(MachineIdentifierPath));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // Trimming drops the line end, so that exactly 32 characters must remain; other lengths give
    // an empty identifier.
    const QString digits = QString::fromLatin1(file.read(64)).trimmed();
    if (digits.size() != 32)
        return QString();
    // Cuts at 0, 8, 12, 16 and 20 into groups of 8, 4, 4, 4 and 12:
    // 0123456789abcdef0123456789abcdef becomes 01234567-89ab-cdef-0123-456789abcdef.
    const Uuid uuid = Uuid::fromString(QStringLiteral("%1-%2-%3-%4-%5")
                                           .arg(digits.mid(0, 8), digits.mid(8, 4), digits.mid(12, 4), digits.mid(16, 4),
                                                digits.mid(20, 12)));
    return uuid.UUIDString();
}

QString QRVOpenDirectoryAuthenticator::effectiveKeychainServiceName() const
{
    if (!m_authenticationNode)
        return QString();
    const QString host = uniqueHostIdentifier();
    const QString node = m_authenticationNode->nodeName();
    if (host.isEmpty() || node.isEmpty() || m_keychainServiceName.isEmpty())
        return QString();
    return QStringLiteral("%1: od://%2%3").arg(m_keychainServiceName, host, node);
}

// Replaces the password only when a non-empty one is found; otherwise the field keeps its text.
void QRVOpenDirectoryAuthenticator::checkForKeychainAccount()
{
    if (!m_usesKeychain || !m_keychainManager || m_usernameField->text().isEmpty())
        return;
    const QString service = effectiveKeychainServiceName();
    if (service.isEmpty())
        return;
    const QString password = m_keychainManager->passwordForAccount(m_usernameField->text(), service);
    if (!password.isEmpty())
        m_passwordField->setText(password);
}

// Works from the name and password fields, so both must still hold what the node accepted.
void QRVOpenDirectoryAuthenticator::confirmForKeychainSuccessfulAuthentication(bool success)
{
    if (!m_usesKeychain || !m_keychainManager)
        return;
    const QString service = effectiveKeychainServiceName();
    if (service.isEmpty() || !success)
        return;
    const QString account = m_usernameField->text();
    const QString typed = m_passwordField->text();
    QRVKeyChainItem item;
    const QString stored = m_keychainManager->passwordForAccount(account, service, &item);
    // A null result counts as no item and creates one. A differing password, even an empty stored
    // one, is updated through the item the lookup filled in, and an equal one causes no write.
    if (stored.isNull())
        m_keychainManager->storePassword(typed, account, service);
    else if (stored != typed)
        m_keychainManager->updatePassword(typed, item);
}
