/*
 * Tests two ways of asking for directory credentials, a lock button with its sheet and a panel for
 * connecting to a remote host, and what each leaves in the keychain. Settings are cleared before
 * each test because the choice to use the keychain is kept there. A modal run blocks its caller,
 * so the answers are queued on a zero timer beforehand and typed from inside the dialog's event
 * loop. The user name goes in before the password, since entering it looks up a stored one. A
 * separate keychain manager then reads back what was stored.
 */
#include "documents/QRVOpenDirectoryAuthenticator.h"
#include "documents/QRVOpenDirectoryAuthenticatorDelegate.h"
#include "documents/QRVOpenDirectoryConnectPanel.h"
#include "foundation/QRVDirectoryError.h"
#include "foundation/QRVKeyChainManager.h"
#include "foundation/QRVMemoryDirectoryNode.h"

#include "app/ScriptedAlertPresenter.h"
#include "support/SettingsFolderScope.h"
#include "support/TemporarySystemRoot.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

// These run against gnome-keyring in a session of their own (support/keyring-session.sh).

namespace {

const QString ApplicationName = QStringLiteral("Tarnwick");
// Written as the machine identifier file's content, newline included. The expected host identifier
// below has the same 32 digits in upper case, grouped 8-4-4-4-12: 01234567 89ab cdef becomes
// 01234567-89AB-CDEF and so on.
const QString MachineA = QStringLiteral("0123456789abcdef0123456789abcdef\n");
const QString HostA = QStringLiteral("01234567-89AB-CDEF-0123-456789ABCDEF");
const QString MachineB = QStringLiteral("fedcba9876543210fedcba9876543210\n");

// Keeps the notifications in order, so a test can check the latest one and, by comparing counts,
// that a step sent exactly one or none.
struct RecordingDelegate : QRVOpenDirectoryAuthenticatorDelegate
{
    void authenticationDidChange(const Notification &notification) override { notifications.append(notification); }
    QList<Notification> notifications;
};

// Sets up an authenticator inside a window, with a temporary system root, scripted alerts and a
// node that accepts one name and password. No node is focused yet; each test does that itself when
// it needs one.
class AuthenticatorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QSettings().clear();
        m_alerts = &ScriptedAlertPresenter::install();
        // The keychain service name includes the host identifier derived from this file, so
        // without it nothing would be stored.
        ASSERT_TRUE(m_root.writeFile(QRVOpenDirectoryAuthenticator::MachineIdentifierPath, MachineA.toLatin1()));
        m_node->requireCredentials(QStringLiteral("diradmin"), QStringLiteral("right"));
        auto *layout = new QVBoxLayout(&m_window);
        m_placeholder = new QWidget;
        layout->addWidget(m_placeholder);
        m_authenticator = std::make_unique<QRVOpenDirectoryAuthenticator>(m_placeholder);
        m_authenticator->setDelegate(&m_delegate);
        m_authenticator->setKeychainServiceName(ApplicationName);
        m_authenticator->setUsesKeychain(true);
    }

    // Runs the modal dialog and, inside it, types the name and password and presses a button.
    int runModalAnswering(const QString &user, const QString &password, bool ok)
    {
        // Must be queued before the blocking call below. Use this helper only when the dialog will
        // really open: without a node, or when disabled, the call returns 0 with no dialog, and
        // the timer would fire in some later event loop. With ok false it clicks the sheet's first
        // push button, which has to be the cancel button.
        QTimer::singleShot(0, [&, user, password, ok] {
            // Setting the name can fill in a stored password, so it comes first; the other way
            // round the typed password could be replaced.
            m_authenticator->usernameField()->setText(user);
            // A null password leaves the field with whatever the keychain supplied, while an empty
            // one that is not null clears it.
            if (!password.isNull())
                m_authenticator->passwordField()->setText(password);
            (ok ? m_authenticator->okButton() : m_authenticator->authenticationSheet()->findChildren<QPushButton *>().first())
                ->click();
        });
        // The result tells only how the dialog was closed: 1 also comes back for a refused
        // password, so callers check isAuthenticated() too.
        return m_authenticator->runModalAuthenticationDialogWithoutErrorSheet();
    }

    // Spells out the expected name for the first machine, independently of the code under test. It
    // stays the same when a test swaps the identifier file, which is what lets that test look for
    // a difference.
    QString nodeService() const { return QStringLiteral("Tarnwick: od://%1/Local/Default").arg(HostA); }

    SettingsFolderScope m_settings;
    TemporarySystemRoot m_root;
    // Points to the state that install() returned; the fixture does not own it.
    ScriptedAlertPresenter::State *m_alerts = nullptr;
    std::shared_ptr<QRVMemoryDirectoryNode> m_node = std::make_shared<QRVMemoryDirectoryNode>(QStringLiteral("/Local/Default"));
    QWidget m_window;
    // Becomes a child of m_window when added to its layout, so the window deletes it.
    QWidget *m_placeholder = nullptr;
    RecordingDelegate m_delegate;
    // Declared after the window and the delegate it was given, so it is destroyed before them.
    std::unique_ptr<QRVOpenDirectoryAuthenticator> m_authenticator;
    QRVKeyChainManager m_keychain;
};

} // namespace

TEST_F(AuthenticatorTest, LockFollowsNodeAndAuthentication)
{
    // No node: the lock cannot be used.
    EXPECT_FALSE(m_authenticator->authenticationToggleButton()->isEnabled());
    EXPECT_EQ(m_authenticator->authenticationStatusMessage()->text(), QStringLiteral("Not authenticated."));
    // Called directly, without a queued answer, because no dialog may open here; if one did, the
    // test would hang.
    EXPECT_EQ(m_authenticator->runModalAuthenticationDialogWithoutErrorSheet(), 0);

    m_authenticator->informAboutFocusedNode(m_node);
    EXPECT_TRUE(m_authenticator->authenticationToggleButton()->isEnabled());
    ASSERT_EQ(runModalAnswering(QStringLiteral("diradmin"), QStringLiteral("right"), true), 1);
    EXPECT_TRUE(m_authenticator->isAuthenticated());
    EXPECT_EQ(m_authenticator->username(), QStringLiteral("diradmin"));
    EXPECT_EQ(m_authenticator->authenticationStatusMessage()->text(), QStringLiteral("Authenticated as diradmin."));
    // The typed password must not linger in the field once it has been accepted.
    EXPECT_TRUE(m_authenticator->passwordField()->text().isEmpty());
    ASSERT_FALSE(m_delegate.notifications.isEmpty());
    EXPECT_EQ(m_delegate.notifications.last().name, QRVOpenDirectoryAuthenticator::AuthenticationDidChangeNotification);
    EXPECT_EQ(m_delegate.notifications.last().object, m_authenticator.get());

    // The same node keeps the authentication, another drops it.
    const qsizetype told = m_delegate.notifications.size();
    m_authenticator->informAboutFocusedNode(m_node);
    EXPECT_TRUE(m_authenticator->isAuthenticated());
    // Being told of the same node again is no change, so the delegate hears nothing.
    EXPECT_EQ(m_delegate.notifications.size(), told);
    // A node with another name ends the authentication, clears the user name and sends exactly one
    // notification.
    m_authenticator->informAboutFocusedNode(std::make_shared<QRVMemoryDirectoryNode>(QStringLiteral("/LDAPv3/other")));
    EXPECT_FALSE(m_authenticator->isAuthenticated());
    EXPECT_TRUE(m_authenticator->username().isEmpty());
    EXPECT_EQ(m_delegate.notifications.size(), told + 1);

    // A read-only node: the owner disables the authenticator.
    m_authenticator->setEnabled(false);
    EXPECT_FALSE(m_authenticator->authenticationToggleButton()->isEnabled());
    EXPECT_EQ(m_authenticator->runModalAuthenticationDialogWithoutErrorSheet(), 0);
}

// Separates the dialog's result from the outcome of the check: cancelling gives 0, pressing OK
// gives 1 even when the node refuses, and the refusal is left to the caller to report.
TEST_F(AuthenticatorTest, ModalDialogWithoutErrorSheet)
{
    m_authenticator->informAboutFocusedNode(m_node);
    // Cancel: 0 and still not authenticated.
    EXPECT_EQ(runModalAnswering(QStringLiteral("diradmin"), QStringLiteral("right"), false), 0);
    EXPECT_FALSE(m_authenticator->isAuthenticated());
    // A refused password: 1, not authenticated, and no alert.
    EXPECT_EQ(runModalAnswering(QStringLiteral("diradmin"), QStringLiteral("wrong"), true), 1);
    EXPECT_FALSE(m_authenticator->isAuthenticated());
    EXPECT_TRUE(m_alerts->shown.isEmpty());
    // The modal session has to be over once the call returns, also after a refusal.
    EXPECT_FALSE(m_authenticator->modalSession());
}

TEST_F(AuthenticatorTest, SheetShowsTheLocalizedErrorOfARefusal)
{
    m_authenticator->informAboutFocusedNode(m_node);
    m_window.show();
    // Unlike the modal call, this returns with the sheet still open, so the fields can be filled
    // in directly without a timer.
    m_authenticator->toggleAuthentication();
    ASSERT_TRUE(m_authenticator->authenticationSheet()->isVisible());
    EXPECT_EQ(m_authenticator->authenticatioNodeMessage()->text(), QStringLiteral("/Local/Default"));
    m_authenticator->usernameField()->setText(QStringLiteral("diradmin"));
    m_authenticator->passwordField()->setText(QStringLiteral("wrong"));
    // Closing with the OK tag checks the credentials before it returns, so the results can be read
    // straight away.
    m_authenticator->closeAuthenticationSheet(QRVOpenDirectoryAuthenticator::OKTag);
    EXPECT_FALSE(m_authenticator->authenticationSheet()->isVisible());
    EXPECT_FALSE(m_authenticator->isAuthenticated());
    // Here the authenticator reports the refusal itself, with one alert, where the modal variant
    // shows none.
    ASSERT_EQ(m_alerts->shown.size(), 1);
    EXPECT_EQ(m_alerts->shown.first().messageText,
              QStringLiteral("Credentials could not be verified, username or password is invalid."));
    EXPECT_TRUE(m_alerts->shown.first().informativeText.startsWith(QStringLiteral("The error occurred while communicating")));
    // A refusal leaves the keychain alone.
    EXPECT_TRUE(m_keychain.passwordForAccount(QStringLiteral("diradmin"), nodeService()).isNull());

    // The lock of an authenticated view ends the authentication without asking.
    m_authenticator->setIsAuthenticated(true, QStringLiteral("diradmin"));
    // The same call that opened the sheet above now drops the authentication, because its effect
    // depends on the current state.
    m_authenticator->toggleAuthentication();
    EXPECT_FALSE(m_authenticator->isAuthenticated());
    EXPECT_FALSE(m_authenticator->authenticationSheet()->isVisible());
}

// Follows one keychain item through its life: created by a success, offered when the name is
// typed, replaced by a later success, untouched by a failure, and not offered on another machine.
TEST_F(AuthenticatorTest, KeychainPrefillAndStoreAfterSuccessOnly)
{
    m_authenticator->informAboutFocusedNode(m_node);
    EXPECT_EQ(m_authenticator->effectiveKeychainServiceName(), nodeService());
    ASSERT_EQ(runModalAnswering(QStringLiteral("diradmin"), QStringLiteral("right"), true), 1);
    EXPECT_EQ(m_keychain.passwordForAccount(QStringLiteral("diradmin"), nodeService()), QStringLiteral("right"));

    // Typing the user name enables OK and fills in the stored password; an empty name disables OK.
    m_authenticator->usernameField()->clear();
    EXPECT_FALSE(m_authenticator->okButton()->isEnabled());
    m_authenticator->usernameField()->setText(QStringLiteral("diradmin"));
    EXPECT_TRUE(m_authenticator->okButton()->isEnabled());
    // Nothing typed this password; it was looked up when the name changed.
    EXPECT_EQ(m_authenticator->passwordField()->text(), QStringLiteral("right"));

    // The node's password changed: a success with the new one updates the item, a failure not.
    m_node->requireCredentials(QStringLiteral("diradmin"), QStringLiteral("newer"));
    // Typing the name first brings back the outdated "right", which the helper then overwrites
    // with "newer".
    ASSERT_EQ(runModalAnswering(QStringLiteral("diradmin"), QStringLiteral("newer"), true), 1);
    EXPECT_TRUE(m_authenticator->isAuthenticated());
    EXPECT_EQ(m_keychain.passwordForAccount(QStringLiteral("diradmin"), nodeService()), QStringLiteral("newer"));
    ASSERT_EQ(runModalAnswering(QStringLiteral("diradmin"), QStringLiteral("typo"), true), 1);
    // OK was pressed with "typo", but the node refused it, so the item still holds the last
    // password that worked.
    EXPECT_EQ(m_keychain.passwordForAccount(QStringLiteral("diradmin"), nodeService()), QStringLiteral("newer"));

    // Another computer with the same node name has an item of its own.
    ASSERT_TRUE(m_root.writeFile(QRVOpenDirectoryAuthenticator::MachineIdentifierPath, MachineB.toLatin1()));
    // The name is worked out from the file's present content, so an authenticator already in use
    // follows the change.
    EXPECT_NE(m_authenticator->effectiveKeychainServiceName(), nodeService());
    m_authenticator->passwordField()->clear();
    // A line edit signals only real changes of its text. Emptying the name first makes the next
    // line a change, which triggers a new lookup even if the same name was there before.
    m_authenticator->usernameField()->setText(QString());
    m_authenticator->usernameField()->setText(QStringLiteral("diradmin"));
    EXPECT_TRUE(m_authenticator->passwordField()->text().isEmpty());
}

// A missing host identifier turns off storing but not authentication: without it, items of
// different computers with equal node names could not be told apart.
TEST_F(AuthenticatorTest, NoHostIdentifierMeansNoKeychain)
{
    ASSERT_TRUE(QFile::remove(m_root.path(QRVOpenDirectoryAuthenticator::MachineIdentifierPath)));
    m_authenticator->informAboutFocusedNode(m_node);
    EXPECT_TRUE(m_authenticator->uniqueHostIdentifier().isEmpty());
    EXPECT_TRUE(m_authenticator->effectiveKeychainServiceName().isEmpty());
    ASSERT_EQ(runModalAnswering(QStringLiteral("diradmin"), QStringLiteral("right"), true), 1);
    EXPECT_TRUE(m_authenticator->isAuthenticated());
    QString account;
    // This is the name that would result from leaving the host part out, so finding an item here
    // would mean the empty identifier had been used.
    EXPECT_FALSE(m_keychain.getAccountAndPassword(&account, nullptr, QStringLiteral("Tarnwick: od:///Local/Default")));

    // Keychain use is the user's choice, remembered for the next authenticator.
    m_authenticator->keychainSwitch()->setChecked(false);
    EXPECT_FALSE(m_authenticator->usesKeychain());
    // With the switch off there is no manager at all, so code using it has to expect null.
    EXPECT_FALSE(m_authenticator->keychainManager());
    EXPECT_FALSE(QSettings().value(QRVOpenDirectoryAuthenticator::UsesKeychainDefaultsKey).toBool());
    QWidget placeholder;
    // A second authenticator, made after the choice, starts with it; it has to read the settings,
    // as it shares no object with the first.
    EXPECT_FALSE(QRVOpenDirectoryAuthenticator(&placeholder).usesKeychain());
}

// Saves pictures of the three states in the build folder for a person to look at. The test itself
// checks only that the files could be written.
TEST_F(AuthenticatorTest, PicturesOfTheLockAndTheSheet)
{
    m_authenticator->informAboutFocusedNode(m_node);
    m_window.resize(360, 60);
    m_window.show();
    const QString folder = QStringLiteral(TARNWICK_BINARY_DIR);
    EXPECT_TRUE(m_window.grab().save(QDir(folder).filePath(QStringLiteral("QRVOpenDirectoryAuthenticatorLocked.png"))));
    // Sets the state directly, with no dialog and no check by the node, since only the look
    // matters here.
    m_authenticator->setIsAuthenticated(true, QStringLiteral("diradmin"));
    EXPECT_TRUE(m_window.grab().save(QDir(folder).filePath(QStringLiteral("QRVOpenDirectoryAuthenticatorUnlocked.png"))));
    // Needed before the toggle: while authenticated, toggling would end the authentication instead
    // of opening the sheet.
    m_authenticator->setIsAuthenticated(false, QString());
    m_authenticator->toggleAuthentication();
    m_authenticator->usernameField()->setText(QStringLiteral("diradmin"));
    m_authenticator->passwordField()->setText(QStringLiteral("secret"));
    QDialog *sheet = m_authenticator->authenticationSheet();
    ASSERT_TRUE(sheet->isVisible());
    sheet->adjustSize();
    EXPECT_TRUE(sheet->grab().save(QDir(folder).filePath(QStringLiteral("QRVOpenDirectoryAuthenticatorSheet.png"))));
    m_authenticator->closeAuthenticationSheet(QRVOpenDirectoryAuthenticator::CancelTag);
}

namespace {

// The panel tests need no directory node or system root, as they check only fields, tags and
// keychain items; no connection is made.
class ConnectPanelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Removes a stored refusal of the keychain, so a new panel starts with its use switched
        // on.
        QSettings().clear();
    }

    SettingsFolderScope m_settings;
    QRVKeyChainManager m_keychain;
};

} // namespace

TEST_F(ConnectPanelTest, ConnectNeedsOnlyAUserNameAndEmptyHostSkipsTheKeychain)
{
    const auto panel = QRVOpenDirectoryConnectPanel::remoteConnectPanel();
    panel->setKeyChainServiceName(ApplicationName);
    EXPECT_TRUE(panel->keychainSwitch()->isEnabled());
    EXPECT_TRUE(panel->usesKeyChain());
    panel->prepareForRun();
    // Preparing fills in the login name, and with a name present the connect button is enabled
    // although host and password are still empty.
    EXPECT_EQ(panel->userName(), QRVOpenDirectoryConnectPanel::loginName());
    EXPECT_TRUE(panel->connectButton()->isEnabled());
    panel->userNameField()->clear();
    EXPECT_FALSE(panel->connectButton()->isEnabled());
    panel->userNameField()->setText(QStringLiteral("admin"));
    panel->passwordField()->setText(QStringLiteral("secret"));
    // Without a host both the service and the account name are empty, and that is how the
    // confirmation below knows to store nothing.
    EXPECT_TRUE(panel->effectiveKeyChainServiceName().isEmpty());
    EXPECT_TRUE(panel->keyChainAccoutName().isEmpty());
    panel->confirmForKeyChainSuccessfulAuthentication(true);
    QString account;
    EXPECT_FALSE(m_keychain.getAccountAndPassword(&account, nullptr, QStringLiteral("Tarnwick: dsremote:")));
}

// Takes one panel through two runs and shows that storing is a separate step: the panel only
// collects input, and its user confirms afterwards whether the connection worked.
TEST_F(ConnectPanelTest, RunKeepsTheHostAndTheKeychainRemembersPerHostAndUser)
{
    const auto panel = QRVOpenDirectoryConnectPanel::remoteConnectPanel();
    panel->setKeyChainServiceName(ApplicationName);
    panel->hostField()->setText(QStringLiteral("ldap.example"));
    // Queued first because runModal() blocks until the button is clicked. The host is set before
    // the run, as a run keeps it.
    QTimer::singleShot(0, [&] {
        panel->userNameField()->setText(QStringLiteral("admin"));
        panel->passwordField()->setText(QStringLiteral("first"));
        panel->connectButton()->click();
    });
    EXPECT_EQ(panel->runModal(), QRVOpenDirectoryConnectPanel::ConnectTag);
    EXPECT_EQ(panel->effectiveKeyChainServiceName(), QStringLiteral("Tarnwick: dsremote:ldap.example"));
    // The host is part of both names, so the same user on two hosts gets two items, and two users
    // on one host differ by account.
    EXPECT_EQ(panel->keyChainAccoutName(), QStringLiteral("admin@ldap.example"));
    // A failed connection stores nothing; a successful one the password.
    panel->confirmForKeyChainSuccessfulAuthentication(false);
    EXPECT_TRUE(m_keychain.passwordForAccount(QStringLiteral("admin@ldap.example"), QStringLiteral("Tarnwick: dsremote:ldap.example")).isNull());
    panel->confirmForKeyChainSuccessfulAuthentication(true);
    EXPECT_EQ(m_keychain.passwordForAccount(QStringLiteral("admin@ldap.example"), QStringLiteral("Tarnwick: dsremote:ldap.example")),
              QStringLiteral("first"));

    // The next run: the host stays, the name is the login name again, the password is empty
    // until the stored one is found for the user typed.
    QTimer::singleShot(0, [&] {
        // These checks run while the panel is open, since the fields are reset at the start of a
        // run and change again with the typing below.
        EXPECT_EQ(panel->hostName(), QStringLiteral("ldap.example"));
        EXPECT_EQ(panel->userName(), QRVOpenDirectoryConnectPanel::loginName());
        panel->userNameField()->setText(QStringLiteral("admin"));
        // Typing "admin" found the item stored after the first run; the next line overwrites it in
        // the field only.
        EXPECT_EQ(panel->password(), QStringLiteral("first"));
        panel->passwordField()->setText(QStringLiteral("second"));
        panel->closeAuthenticationPanel(QRVOpenDirectoryConnectPanel::CancelTag);
    });
    EXPECT_EQ(panel->runModal(), QRVOpenDirectoryConnectPanel::CancelTag);
    // Confirming stores what the panel holds even though it was closed with the cancel tag, so
    // calling it only after a real success is up to the caller.
    panel->confirmForKeyChainSuccessfulAuthentication(true);
    EXPECT_EQ(m_keychain.passwordForAccount(QStringLiteral("admin@ldap.example"), QStringLiteral("Tarnwick: dsremote:ldap.example")),
              QStringLiteral("second"));

    // Switched off: remembered for the next panel, and the keychain is left alone.
    panel->keychainSwitch()->click();
    EXPECT_TRUE(QSettings().value(QRVOpenDirectoryConnectPanel::PrefersNoKeyChainDefaultsKey).toBool());
    panel->passwordField()->setText(QStringLiteral("third"));
    panel->confirmForKeyChainSuccessfulAuthentication(true);
    // The confirmation reported a success, yet "third" was not stored, and the older item was not
    // deleted either.
    EXPECT_EQ(m_keychain.passwordForAccount(QStringLiteral("admin@ldap.example"), QStringLiteral("Tarnwick: dsremote:ldap.example")),
              QStringLiteral("second"));
    EXPECT_FALSE(QRVOpenDirectoryConnectPanel::remoteConnectPanel()->usesKeyChain());
}

TEST_F(ConnectPanelTest, PictureOfThePanel)
{
    const auto panel = QRVOpenDirectoryConnectPanel::remoteConnectPanel();
    panel->setKeyChainServiceName(ApplicationName);
    panel->hostField()->setText(QStringLiteral("ldap.example.com"));
    // Has to come before the name is set, because preparing puts the login name back in that
    // field.
    panel->prepareForRun();
    panel->userNameField()->setText(QStringLiteral("diradmin"));
    panel->passwordField()->setText(QStringLiteral("secret"));
    // Shown without a modal run, so the test keeps control and can take the picture at once.
    panel->panel()->show();
    EXPECT_TRUE(panel->panel()->grab().save(
        QDir(QStringLiteral(TARNWICK_BINARY_DIR)).filePath(QStringLiteral("QRVOpenDirectoryConnectPanel.png"))));
    panel->panel()->hide();
}
