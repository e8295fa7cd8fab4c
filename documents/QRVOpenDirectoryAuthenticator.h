#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QCheckBox;
#include <QDialog>
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QWidget;
class QRVDirectoryNode;
class QRVKeyChainManager;
class QRVOpenDirectoryAuthenticatorDelegate;

// The lock button and status line of a topic that writes a directory node, and the sheet that
// asks for the node's user name and password. The node's credentials are checked by the node;
// the password may be prefilled from and stored into the keychain, under a service name that
// holds this computer's identifier and the node name, so that two computers keep separate items.
class QRVOpenDirectoryAuthenticator : public QObject
{
    Q_OBJECT

public:
    static inline const QString AuthenticationDidChangeNotification = QStringLiteral("AuthenticationDidChangeNotification");
    static inline const QString UsesKeychainDefaultsKey = QStringLiteral("OpenDirectoryAuthenticatorUsesKeyChain");
    // The file this computer's identifier comes from (a system path under the system root).
    static inline const QString MachineIdentifierPath = QStringLiteral("/etc/machine-id");
    // The tags of the sheet's buttons.
    static constexpr int CancelTag = 0;
    static constexpr int OKTag = 1;

    // Puts the authenticator's view into the placeholder, which it fills.
    explicit QRVOpenDirectoryAuthenticator(QWidget *authenticationViewPlaceholder);
    ~QRVOpenDirectoryAuthenticator() override;

    bool isAuthenticated() const { return m_isAuthenticated; }
    const QString &username() const { return m_username; }
    bool usesKeychain() const { return m_usesKeychain; }
    void setUsesKeychain(bool usesKeychain);
    bool isEnabled() const { return m_isEnabled; }
    // Stores the flag and refreshes the view; setIsEnabled only stores it.
    void setEnabled(bool enabled);
    void setIsEnabled(bool enabled) { m_isEnabled = enabled; }
    QRVOpenDirectoryAuthenticatorDelegate *delegate() const { return m_delegate; }
    void setDelegate(QRVOpenDirectoryAuthenticatorDelegate *delegate) { m_delegate = delegate; }
    const QString &keychainServiceName() const { return m_keychainServiceName; }
    void setKeychainServiceName(const QString &name);
    const std::shared_ptr<QRVDirectoryNode> &authenticationNode() const { return m_authenticationNode; }
    // The keychain access, only while the keychain is used.
    QRVKeyChainManager *keychainManager() const { return m_keychainManager.get(); }
    // Whether the modal dialog runs.
    bool modalSession() const { return m_modalSession; }

    // A different node drops the authentication; the same node keeps it.
    void informAboutFocusedNode(const std::shared_ptr<QRVDirectoryNode> &node);
    // YES exactly with a user name.
    void setIsAuthenticated(bool isAuthenticated, const QString &username);

    // The lock button: ends the authentication, or asks for credentials.
    void toggleAuthentication();
    // Shows the sheet on the window of the view; beeps when nothing can be authenticated.
    void beginAuthenticationDialog();
    // The sheet's buttons: 0 cancels, any other tag confirms.
    void closeAuthenticationSheet(int tag);
    // Runs the sheet modally, before a write: 1 after OK, 0 after Cancel or when nothing can be
    // authenticated. A refused password shows no error here; isAuthenticated() tells.
    int runModalAuthenticationDialogWithoutErrorSheet();

    bool canAuthenticate() const { return m_authenticationNode && m_isEnabled; }
    bool canUseKeychain() const { return !m_keychainServiceName.isEmpty(); }
    void updateAuthenticationView();
    // The user name field changed.
    void controlTextDidChange();

    // This computer's identifier (its machine id as an upper-case UUID), or nothing.
    QString uniqueHostIdentifier() const;
    QString effectiveKeychainServiceName() const;
    void checkForKeychainAccount();
    void confirmForKeychainSuccessfulAuthentication(bool success);

    QWidget *authenticationView() const { return m_authenticationView; }
    QDialog *authenticationSheet() const { return m_authenticationSheet.data(); }
    QToolButton *authenticationToggleButton() const { return m_authenticationToggleButton; }
    QLabel *authenticationStatusMessage() const { return m_authenticationStatusMessage; }
    QLabel *authenticatioNodeMessage() const { return m_authenticatioNodeMessage; }
    QCheckBox *keychainSwitch() const { return m_keychainSwitch; }
    QPushButton *okButton() const { return m_okButton; }
    QLineEdit *usernameField() const { return m_usernameField; }
    QLineEdit *passwordField() const { return m_passwordField; }

private:
    void buildViews(QWidget *placeholder);
    void prepareSheet();
    void sheetDidEnd(int returnCode);

    bool m_isAuthenticated = false;
    bool m_usesKeychain = false;
    bool m_isEnabled = true;
    QRVOpenDirectoryAuthenticatorDelegate *m_delegate = nullptr;
    QString m_keychainServiceName;
    QString m_username;
    std::shared_ptr<QRVDirectoryNode> m_authenticationNode;
    bool m_modalSession = false;
    std::unique_ptr<QRVKeyChainManager> m_keychainManager;

    QPointer<QWidget> m_authenticationView;
    QPointer<QDialog> m_authenticationSheet;
    QToolButton *m_authenticationToggleButton = nullptr;
    QLabel *m_authenticationStatusMessage = nullptr;
    QLabel *m_authenticatioNodeMessage = nullptr;
    QCheckBox *m_keychainSwitch = nullptr;
    QPushButton *m_okButton = nullptr;
    QLineEdit *m_usernameField = nullptr;
    QLineEdit *m_passwordField = nullptr;
};
