#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QCheckBox;
class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QRVKeyChainManager;

// The application-modal dialog that asks for a remote directory server, a user name and a
// password, from which the application opens a proxy directory session for a remote document.
// The password may come from and go into the keychain, per host and user.
class QRVOpenDirectoryConnectPanel : public QObject
{
    Q_OBJECT

public:
    static inline const QString PrefersNoKeyChainDefaultsKey = QStringLiteral("QRVOpenDirectoryCnctPanelUserPrefersNoKeyChain");
    static constexpr int CancelTag = 0;
    static constexpr int ConnectTag = 1;

    QRVOpenDirectoryConnectPanel();
    ~QRVOpenDirectoryConnectPanel() override;

    // A new panel for one remote-document request.
    static std::unique_ptr<QRVOpenDirectoryConnectPanel> remoteConnectPanel();

    const QString &keyChainServiceName() const { return m_keyChainServiceName; }
    // The application's keychain service name; the keychain switch works only with one.
    void setKeyChainServiceName(const QString &name);
    QRVKeyChainManager *keyChainManager() const { return m_keyChainManager.get(); }
    bool usesKeyChain() const;
    void setUsesKeyChain(bool usesKeyChain);

    // Puts the login name into the user name field, empties the password (the host stays), and
    // runs the panel: 0 for Cancel, any other value for Connect.
    int runModal();
    // The buttons: closes the panel and ends the modal run with the tag.
    void closeAuthenticationPanel(int tag);
    // Prepares the fields as runModal does, without running (for showing the panel in a test).
    void prepareForRun();

    QString hostName() const;
    QString userName() const;
    QString password() const;

    void controlTextDidChange(QObject *sender);
    void updatePanelState();
    void updateKeyChainMode();

    QString effectiveKeyChainServiceName() const;
    QString keyChainAccoutName() const;
    void checkForKeyChainAccount();
    // After every connection attempt: on success the password goes into the keychain when asked.
    void confirmForKeyChainSuccessfulAuthentication(bool success);

    QDialog *panel() const { return m_panel.get(); }
    QPushButton *connectButton() const { return m_connectButton; }
    QLineEdit *hostField() const { return m_hostField; }
    QLineEdit *userNameField() const { return m_userNameField; }
    QLineEdit *passwordField() const { return m_passwordField; }
    QCheckBox *keychainSwitch() const { return m_keychainSwitch; }
    QLabel *iconView() const { return m_iconView; }

    // The login name that runModal puts into the user name field.
    static QString loginName();

private:
    QString m_keyChainServiceName;
    std::unique_ptr<QRVKeyChainManager> m_keyChainManager;
    std::unique_ptr<QDialog> m_panel;
    QPushButton *m_connectButton = nullptr;
    QLineEdit *m_hostField = nullptr;
    QLabel *m_iconView = nullptr;
    QCheckBox *m_keychainSwitch = nullptr;
    QLineEdit *m_passwordField = nullptr;
    QLineEdit *m_userNameField = nullptr;
};
