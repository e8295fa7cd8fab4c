/*
 * Lays out a temporary system root with fixture accounts, then runs the helper and its clients
 * against it. The constructor does the whole layout and keeps a failure as text, so isValid() is
 * asked before a helper is started. helperEnvironment() points the helper at the fixtures, and
 * startHelper() returns once the socket's path exists, after which connect() or runClientAs() can
 * be used. The static calls turn the client's callbacks into blocking calls through a promise and
 * await().
 */
#include "HelperTestEnvironment.h"

#include "foundation/QRVTaskExecutor.h"
#include "platform/ServiceAddress.h"
#include "protocol/QRVPrivilegedError.h"
#include "protocol/QRVPrivilegedToolClient.h"
#include "protocol/QRVPrivilegedToolOperationSet.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <chrono>
#include <future>

#include <sys/stat.h>

namespace {

constexpr auto CallTimeout = std::chrono::seconds(10);

// Looks one folder deep, for example in "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so",
// since the architecture folder's name differs between machines. An empty result becomes the
// environment's problem.
QString pamMatrixModule()
{
    for (const QFileInfo &folder : QDir(QStringLiteral("/usr/lib")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString candidate = folder.filePath() + QStringLiteral("/pam_wrapper/pam_matrix.so");
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return QString();
}

// The file is closed on return, so the text is flushed before another process reads it. An empty
// text counts as written, because only a negative count is a failure.
bool writeText(const QString &location, const QString &text)
{
    QFile file(location);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) >= 0;
}

// Gives nothing when no value arrives within CallTimeout. A promise hands out its future only
// once, so each promise can be awaited a single time.
template<typename Value>
std::optional<Value> await(std::promise<Value> &promise)
{
    std::future<Value> future = promise.get_future();
    if (future.wait_for(CallTimeout) != std::future_status::ready)
        return std::nullopt;
    return future.get();
}

} // namespace

// A failed step does not end the layout, and a later failure replaces the text of an earlier one,
// so m_problem names the last thing that went wrong.
HelperTestEnvironment::HelperTestEnvironment()
{
    // The test client runs as a fixture user, who must reach its program and the socket.
    ::chmod(QFile::encodeName(m_root.location()).constData(), 0755);
    // The link in "/proc" is resolved first, so that the installed link and the permission check
    // both use the program's real path.
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString application = m_root.path(ApplicationPath);
    QDir().mkpath(QFileInfo(application).path());
    if (!QFile::link(self, application))
        m_problem = QStringLiteral("cannot link the application");
    else if (!QRVTaskExecutor::hasExecutableSafePermissionsAtPath(self))
        m_problem = QStringLiteral("the test program %1 (or its folder) is not root's alone, so it cannot stand for "
                                   "the installed application")
                        .arg(self);
    QFile client(QStringLiteral(TARNWICK_BINARY_DIR "/test-programs/privileged-client"));
    if (!client.open(QIODevice::ReadOnly) || !m_root.writeFile(ClientProgramPath, client.readAll(), 0755))
        m_problem = QStringLiteral("cannot install the client program");

    const QString fixtures = m_root.location() + QStringLiteral("/fixtures");
    QDir().mkpath(fixtures + QStringLiteral("/pam.d"));
    m_pamServices = fixtures + QStringLiteral("/pam.d");
    m_passwordFile = fixtures + QStringLiteral("/passdb");
    m_users = fixtures + QStringLiteral("/passwd");
    m_groups = fixtures + QStringLiteral("/group");
    const QString module = pamMatrixModule();
    if (module.isEmpty())
        m_problem = QStringLiteral("pam_matrix is not installed");
    // The three values are filled in by one arg() call, so a "%" sequence inside a path is not
    // taken for another marker. The first line becomes "auth required <module>
    // passdb=<root>/fixtures/passdb".
    const QString line = QStringLiteral("%1 required %2 passdb=%3\n");
    writeText(m_pamServices + QLatin1Char('/') + AuthenticationService,
              line.arg(QStringLiteral("auth"), module, m_passwordFile)
                  + line.arg(QStringLiteral("account"), module, m_passwordFile));
    // pam_matrix reads user, password and service from each line. The service must be the name the
    // helper authenticates with, or the right password is refused.
    writeText(m_passwordFile, QStringLiteral("root:%1:%3\nalice:%2:%3\nbob:bob-fixture-secret:%3\n")
                                  .arg(RootPassword, AdministratorPassword, AuthenticationService));
    // Each arg() replaces every occurrence of the lowest marker, so "%1:%1" becomes "4242:4242":
    // the user's own group has the same number as the user.
    writeText(m_users, QStringLiteral("root:x:0:0:root:/root:/bin/sh\n"
                                      "alice:x:%1:%1:Alice:/nonexistent:/bin/sh\n"
                                      "bob:x:%2:%2:Bob:/nonexistent:/bin/sh\n")
                           .arg(AdministratorUID)
                           .arg(OtherUID));
    // Membership comes from the last field: "tarnadmins:x:4300:alice" makes alice an
    // administrator, while bob is in no group but his own.
    writeText(m_groups, QStringLiteral("root:x:0:\nalice:x:%1:\nbob:x:%2:\n%3:x:%4:alice\n")
                            .arg(AdministratorUID)
                            .arg(OtherUID)
                            .arg(AdministratorsGroup)
                            .arg(AdministratorsGID));
    m_logPath = m_root.location() + QStringLiteral("/helper.log");
}

// The problem pointer must not be null; it is emptied on success. A missing root takes precedence
// over the layout's failures, which would only follow from it.
bool HelperTestEnvironment::isValid(QString *problem) const
{
    *problem = m_root.isValid() ? m_problem : QStringLiteral("no temporary root");
    return problem->isEmpty();
}

QString HelperTestEnvironment::socketLocation() const
{
    return m_root.path(ServiceAddress::socketPathForService(ServiceName));
}

QString HelperTestEnvironment::helperProgram()
{
    return QStringLiteral(TARNWICK_BINARY_DIR "/helper/Helvane");
}

// The wrapper variables take effect only through the preloaded libraries; without those, the
// machine's own accounts and PAM services would be consulted. The client paths are given as seen
// inside the root, without its location. The list is built anew at each call.
QStringList HelperTestEnvironment::helperEnvironment() const
{
    return QStringList{QStringLiteral("TARNWICK_SYSTEM_ROOT=") + m_root.location(),
            QStringLiteral("TARNWICK_HELPER_ADMINISTRATORS_GROUP=") + AdministratorsGroup,
            QStringLiteral("TARNWICK_HELPER_PAM_SERVICE=") + AuthenticationService,
            QStringLiteral("TARNWICK_HELPER_AUTHORIZED_CLIENTS=") + ApplicationPath + QLatin1Char(':') + ClientProgramPath,
            QStringLiteral("LD_PRELOAD=libpam_wrapper.so libnss_wrapper.so"),
            QStringLiteral("PAM_WRAPPER=1"),
            QStringLiteral("PAM_WRAPPER_SERVICE_DIR=") + m_pamServices,
            QStringLiteral("NSS_WRAPPER_PASSWD=") + m_users,
            QStringLiteral("NSS_WRAPPER_GROUP=") + m_groups,
            // The tests follow requests by the helper's debug lines, which are off by default.
            QStringLiteral("QT_LOGGING_RULES=*.standard.debug=true")}
           + m_extraVariables;
}

bool HelperTestEnvironment::prependAuthenticationRule(const QString &rule) const
{
    const QString service = m_pamServices + QLatin1Char('/') + AuthenticationService;
    QFile file(service);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The stack is read in full before writeText() truncates the same file. PAM runs rules in file
    // order, so the rule added last is consulted first.
    const QString stack = QString::fromUtf8(file.readAll());
    file.close();
    return writeText(service, rule + QLatin1Char('\n') + stack);
}

bool HelperTestEnvironment::startWithHelperSettings(DaemonProcess &process, const QString &program,
                                                    const QString &logPath) const
{
    process.setPrivateTemporaryFolder(QStringList{m_root.location()} + m_pathsKeptInView);
    return process.start(program, {}, helperEnvironment(), logPath);
}

bool HelperTestEnvironment::installHelper()
{
    QFile helper(helperProgram());
    return helper.open(QIODevice::ReadOnly)
        && m_root.writeFile(QStringLiteral("/Library/PrivilegedHelperTools/Helvane"), helper.readAll(), 0544);
}

// Runs the helper from the build folder, so installHelper() is not needed for it.
bool HelperTestEnvironment::startHelper()
{
    if (!startWithHelperSettings(m_helper, helperProgram(), m_logPath))
        return false;
    return m_helper.waitUntil([this] { return QFileInfo::exists(socketLocation()); });
}

QString HelperTestEnvironment::helperLog() const
{
    QFile file(m_logPath);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

std::unique_ptr<QRVPrivilegedToolClient> HelperTestEnvironment::connect(Error *error) const
{
    return QRVPrivilegedToolClient::connectToSocket(socketLocation(), error);
}

// The reply carries only the salt; the key is derived here from it and the helper's path. A
// timeout gives an empty key.
QByteArray HelperTestEnvironment::registerClient(QRVPrivilegedToolClient &client, const QRVPrivilegedToolOperationSet &set,
                                                 const QString &helperExecutable)
{
    // The callback shares ownership of the promise, so a reply that comes after await() has given
    // up still finds it alive. The two calls below rely on the same thing.
    auto salt = std::make_shared<std::promise<QByteArray>>();
    client.registerClientWithPID(int(::getpid()), [salt](const QByteArray &value) { salt->set_value(value); });
    const std::optional<QByteArray> value = await(*salt);
    return value ? set.keyForPrefix(set.keyPrefixBasedOnPath(helperExecutable), *value) : QByteArray();
}

// No value means that no answer came in time, which is distinct from any Error the client reports.
std::optional<Error> HelperTestEnvironment::authenticate(QRVPrivilegedToolClient &client, const QString &password)
{
    auto answer = std::make_shared<std::promise<Error>>();
    client.authenticateClient(password, [answer](const Error &error) { answer->set_value(error); });
    return await(*answer);
}

std::optional<Error> HelperTestEnvironment::perform(QRVPrivilegedToolClient &client, quint64 code, const QByteArray &token,
                                                    const std::optional<QVariantList> &arguments,
                                                    std::shared_ptr<QRVPrivilegedOperationFeedbackProtocol> feedback)
{
    auto reply = std::make_shared<std::promise<Error>>();
    client.performPrivilegedOperation(code, token, std::move(feedback), arguments,
                                      [reply](const Error &error) { reply->set_value(error); });
    return await(*reply);
}

QStringList HelperTestEnvironment::runClientAs(uid_t uid, const QList<gid_t> &groups, const QString &password,
                                               quint64 code, const QStringList &arguments) const
{
    QStringList command{QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(uid)};
    // setpriv wants the supplementary groups settled whenever it changes the group; otherwise the
    // test process's own would remain. User 4242 with group 4300 gives "--reuid=4242 --regid=4242
    // --groups=4300".
    if (groups.isEmpty()) {
        command << QStringLiteral("--clear-groups");
    } else {
        QStringList numbers;
        for (gid_t group : groups)
            numbers << QString::number(group);
        command << QStringLiteral("--groups=") + numbers.join(QLatin1Char(','));
    }
    // setpriv's options must come before the program; everything after it, "-p" included, goes to
    // the client.
    command << m_root.path(ClientProgramPath) << socketLocation() << helperProgram();
    if (!password.isEmpty())
        command << QStringLiteral("-p") << password;
    command << QString::number(code) << arguments;
    QProcess process;
    process.start(QStringLiteral("setpriv"), command);
    if (!process.waitForFinished(20000))
        return {QStringLiteral("timed out")};
    // Standard output comes first and standard error after it, whatever order they were written
    // in. Empty lines are dropped.
    return QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)
           + QString::fromUtf8(process.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList HelperTestEnvironment::parameters(const Error &error)
{
    return error.userInfoValue(QRVPrivilegedError::LocalizedRecoverySuggestionParametersKey).toStringList();
}
