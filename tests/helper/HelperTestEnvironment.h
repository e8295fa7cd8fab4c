#pragma once

#include "platform/Error.h"
#include "protocol/QRVPrivilegedOperationFeedbackProtocol.h"
#include "support/DaemonProcess.h"
#include "support/TemporarySystemRoot.h"

#include <QByteArray>
#include <QStringList>
#include <QVariantList>

#include <memory>
#include <optional>

#include <sys/types.h>

class QRVPrivilegedToolClient;
class QRVPrivilegedToolOperationSet;

// A system root laid out for the helper's peer checks: this test program as the installed
// application (a link at the application's path), the test client program installed beside it,
// a fixture user and group database (nss_wrapper) and a fixture password file (pam_wrapper's
// pam_matrix), so that no account or password of the machine is ever involved.
class HelperTestEnvironment
{
public:
    static constexpr uid_t AdministratorUID = 4242;
    static constexpr uid_t OtherUID = 4343;
    static constexpr gid_t AdministratorsGID = 4300;
    static inline const QString AdministratorsGroup = QStringLiteral("tarnadmins");
    static inline const QString AuthenticationService = QStringLiteral("tarnwick-test");
    static inline const QString RootPassword = QStringLiteral("root-fixture-secret");
    static inline const QString AdministratorPassword = QStringLiteral("alice-fixture-secret");
    static inline const QString ApplicationPath = QStringLiteral("/Applications/Tarnwick.app/Contents/MacOS/Tarnwick");
    static inline const QString ClientProgramPath = QStringLiteral("/usr/libexec/privileged-client");
    static inline const QString ServiceName = QStringLiteral("com.quorvel.system.privilegedtool-qz4");

    HelperTestEnvironment();

    // False with the reason when the root could not be laid out.
    bool isValid(QString *problem) const;
    TemporarySystemRoot &root() { return m_root; }
    // The service socket under the root.
    QString socketLocation() const;
    static QString helperProgram();
    // The environment that gives a helper these settings and the fixture databases.
    QStringList helperEnvironment() const;
    // One more variable for the helper's environment ("NAME=value"), given before startHelper().
    void addHelperVariable(const QString &variable) { m_extraVariables.append(variable); }
    // Puts a rule in front of the fixture PAM service's stack, which is read at every check.
    bool prependAuthenticationRule(const QString &rule) const;

    // Starts program (the helper, or the supervisor that starts it) with helperEnvironment() and
    // a "/tmp" of its own in which only the root is seen: pam_wrapper keeps its working folders
    // under a few dozen fixed names there ("/tmp/pam.0" ...), which helpers started side by side
    // would otherwise share, overwrite and remove under one another, refusing a right password.
    bool startWithHelperSettings(DaemonProcess &process, const QString &program, const QString &logPath) const;
    // One more folder of "/tmp" that the programs started after this see, besides the root.
    void keepInView(const QString &path) { m_pathsKeptInView.append(path); }
    // Copies the built helper to where an installed one lives in the root
    // ("/Library/PrivilegedHelperTools/Helvane"), for the tests whose client checks that copy.
    bool installHelper();
    // Starts the built helper on the root and waits for its socket.
    bool startHelper();
    DaemonProcess &helper() { return m_helper; }
    QString helperLog() const;

    std::unique_ptr<QRVPrivilegedToolClient> connect(Error *error = nullptr) const;

    // Synchronous forms of the client's calls, for tests; each waits at most 10 s.
    static QByteArray registerClient(QRVPrivilegedToolClient &client, const QRVPrivilegedToolOperationSet &set,
                                     const QString &helperExecutable);
    static std::optional<Error> authenticate(QRVPrivilegedToolClient &client, const QString &password);
    static std::optional<Error> perform(QRVPrivilegedToolClient &client, quint64 code, const QByteArray &token,
                                        const std::optional<QVariantList> &arguments,
                                        std::shared_ptr<QRVPrivilegedOperationFeedbackProtocol> feedback = nullptr);

    // Runs the installed client program as the user with the groups; its output lines.
    QStringList runClientAs(uid_t uid, const QList<gid_t> &groups, const QString &password, quint64 code,
                            const QStringList &arguments) const;

    // The recovery parameters of a reply.
    static QStringList parameters(const Error &error);

private:
    TemporarySystemRoot m_root;
    QString m_problem;
    QString m_pamServices;
    QString m_passwordFile;
    QString m_users;
    QString m_groups;
    QString m_logPath;
    QStringList m_extraVariables;
    QStringList m_pathsKeptInView;
    DaemonProcess m_helper;
};
