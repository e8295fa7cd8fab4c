/*
 * Runs the built helper as a process of its own and checks its replies, its log, its exit status
 * and the files it leaves or removes. The HelvaneTest cases start with a registered client, seal a
 * token for a request and compare the error that comes back; the others start the program, an
 * impostor listener or the supervisor themselves. Raw connections beside the registered client
 * carry frames that are broken on purpose, and the registered client must still be served
 * afterwards. Tests that change users or mounts skip themselves, or their last part, when not run
 * as root.
 */
#include "HelvaneTestFixture.h"

#include "platform/MessageConnection.h"
#include "platform/MessageListener.h"
#include "platform/PropertyList.h"
#include "platform/LaunchControlChannel.h"
#include "support/DaemonProcess.h"
#include "protocol/QRVPrivilegedError.h"
#include "protocol/QRVPrivilegedToolClient.h"
#include "protocol/QRVPrivilegedToolOperationSetNFS.h"
#include "protocol/QRVRequestToken.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <thread>

#include <future>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Set = QRVPrivilegedToolOperationSetNFS;

// What one finished run left behind. The two streams are kept apart so that a test can demand text
// on one and nothing on the other.
struct ProgramRun
{
    int status = -1;
    QByteArray output;
    QByteArray errorOutput;
};

// With a prefix, its first entry is the program started and the helper becomes an argument of it:
// {"setpriv", "--reuid=65534"} runs setpriv --reuid=65534 <helper> <arguments>. The exit code is
// then the one the prefix program passes on.
ProgramRun runHelper(const QStringList &arguments, const QStringList &prefix = {})
{
    QProcess process;
    if (prefix.isEmpty())
        process.start(HelperTestEnvironment::helperProgram(), arguments);
    else
        process.start(prefix.first(), prefix.mid(1) + QStringList{HelperTestEnvironment::helperProgram()} + arguments);
    // Blocks for at most 10 s. QProcess collects both streams while it waits, so the helper does
    // not stall on a full pipe.
    process.waitForFinished(10000);
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

} // namespace

TEST(HelvaneEntryPoint, ArgumentsVersionAndRootCheck)
{
    struct Case
    {
        QStringList arguments;
        int status;
        QByteArray output;
    };
    // Exactly one argument, "v" or "version", prints the version. An unknown word, an empty
    // argument and "v" given twice all end with status 1 and print nothing.
    const Case cases[] = {
        {{QStringLiteral("v")}, 0, "2.2 (Build 200821)\n"},
        {{QStringLiteral("version")}, 0, "2.2 (Build 200821)\n"},
        {{QStringLiteral("x")}, 1, ""},
        {{QString()}, 1, ""},
        {{QStringLiteral("v"), QStringLiteral("v")}, 1, ""},
    };
    // This loop runs before the root check below, so the same results are expected whichever user
    // runs the tests. Standard error must be empty for the refused arguments too.
    for (const Case &c : cases) {
        const ProgramRun run = runHelper(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(run.output, c.output) << c.arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(run.errorOutput.isEmpty());
    }

    // GTEST_SKIP returns from the test, so only the part below is left out; the cases above have
    // already been checked.
    if (::geteuid() != 0)
        GTEST_SKIP() << "dropping to another user needs root";
    // Without arguments the helper gets as far as its check for root. setpriv changes the group
    // only if it is also told what to do with the supplementary groups, hence --clear-groups.
    const ProgramRun asNobody = runHelper({}, {QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
                                               QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")});
    EXPECT_EQ(asNobody.status, 1);
    // The log is standard error here, so the text stands there once: its 35 bytes, no line end.
    EXPECT_EQ(asNobody.errorOutput, QByteArray("This program needs root privileges."));
    EXPECT_EQ(asNobody.errorOutput.size(), 35);
    EXPECT_TRUE(asNobody.output.isEmpty());
}

// Where a journal runs and standard error is no terminal, the log line goes to the journal and
// standard error holds only the message. The journal is a datagram socket of the test's, put at
// the journal's place in a mount namespace of the helper's own.
TEST(HelvaneEntryPoint, ANonRootStartLogsToTheJournalWhereOneRuns)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a mount namespace and another user need root";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // QTemporaryDir makes the folder for its owner alone. The helper runs as user 65534 and has to
    // pass through it to reach the socket.
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0755), 0);
    const QByteArray socketPath = QFile::encodeName(folder.filePath(QStringLiteral("socket")));
    // Non-blocking, so that the recv below returns at once with -1 when no entry came, and the
    // test fails instead of hanging.
    const int journal = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(journal, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, so at least one zero byte of the cleared structure stays behind the path and
    // ends it.
    ASSERT_LT(size_t(socketPath.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    ASSERT_EQ(::bind(journal, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    // Sending to a Unix socket needs write permission on its file, which user 65534 gets only
    // through the mode for others.
    ASSERT_EQ(::chmod(socketPath.constData(), 0666), 0);

    // The shell gets "sh" as $0, so the folder is $1 and the helper $2. It hides /run under an
    // empty tmpfs and binds the folder there, which makes the test's socket
    // /run/systemd/journal/socket; private propagation keeps both mounts away from the host. The
    // mounts need root, so setpriv drops it only after them. setsid -w waits for the helper and
    // returns its exit code, which a forking setsid would otherwise lose.
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Any of these variables, inherited from the caller, could make Qt log to standard error
    // instead of the journal.
    environment.remove(QStringLiteral("QT_FORCE_STDERR_LOGGING"));
    environment.remove(QStringLiteral("QT_LOGGING_TO_CONSOLE"));
    environment.remove(QStringLiteral("QT_ASSUME_STDERR_HAS_CONSOLE"));
    process.setProcessEnvironment(environment);
    // A fresh session has no controlling terminal, whoever runs the tests.
    process.start(QStringLiteral("unshare"),
        {QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"), QStringLiteral("--"),
         QStringLiteral("sh"), QStringLiteral("-c"),
         QStringLiteral("mount -t tmpfs tmpfs /run && mkdir -p /run/systemd/journal && mount --bind \"$1\" /run/systemd/journal "
                        "&& exec setsid -w setpriv --reuid=65534 --regid=65534 --clear-groups \"$2\""),
         QStringLiteral("sh"), folder.path(), HelperTestEnvironment::helperProgram()});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_EQ(process.readAllStandardError(), QByteArray("This program needs root privileges."));

    // The helper has ended by now, so an entry it sent is already queued at the socket and one
    // read without waiting is enough.
    char entry[4096];
    const ssize_t length = ::recv(journal, entry, sizeof(entry), 0);
    ::close(journal);
    ASSERT_GT(length, 0) << "nothing reached the journal";
    // An entry is a run of KEY=value lines, so looking for whole lines checks each field without
    // relying on their order.
    const QList<QByteArray> fields = QByteArray(entry, int(length)).split('\n');
    EXPECT_TRUE(fields.contains("MESSAGE=This program needs root privileges.")) << entry;
    EXPECT_TRUE(fields.contains("PRIORITY=3")); // error
    EXPECT_TRUE(fields.contains("QT_CATEGORY=com.quorvel.system.privilegedtool-qz4.standard"));
    EXPECT_TRUE(fields.contains("LOG_CATEGORY=standard"));
}

// Each connection holds several descriptors, so the helper must be able to open more than the
// usual soft limit of 1024 to reach its connection cap, also when it is started with that limit.
TEST_F(HelvaneTest, CanOpenEnoughDescriptorsForItsConnectionCap)
{
    // The fixture's helper was started with the test's own limits, so it has to go and a new one
    // has to start. The client leaves first, and the old socket file is removed so that the new
    // helper starts without it.
    m_client.reset();
    m_environment.helper().stop();
    QFile::remove(m_environment.socketLocation());
    struct rlimit own {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    // Only the soft limit changes, because a process without privilege could not raise a lowered
    // hard limit again. The minimum matters where the hard limit is below 1024: a soft limit above
    // the hard one is refused.
    struct rlimit usual = own;
    usual.rlim_cur = std::min<rlim_t>(1024, own.rlim_max);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &usual), 0);
    // The helper inherits the limit in force at this moment. The old limit comes back before the
    // result is asserted, so a failed start does not leave the lowered one to later tests.
    const bool started = m_environment.startHelper();
    ::setrlimit(RLIMIT_NOFILE, &own);
    ASSERT_TRUE(started) << m_environment.helperLog().toStdString();

    QFile limits(QStringLiteral("/proc/%1/limits").arg(m_environment.helper().pid()));
    ASSERT_TRUE(limits.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = limits.readAll().split('\n');
    const auto line = std::find_if(lines.begin(), lines.end(), [](const QByteArray &text) { return text.startsWith("Max open files"); });
    ASSERT_NE(line, lines.end());
    // Behind the label the line holds the soft limit, the hard limit and the unit: "1024   524288
    // files" becomes the fields "1024", "524288" and "files".
    const QList<QByteArray> fields = line->mid(int(qstrlen("Max open files"))).simplified().split(' ');
    ASSERT_GE(fields.size(), 2);
    const qulonglong soft = fields.at(0).toULongLong();
    // "unlimited" does not parse as a number and would give 0, which would make the check below
    // pass for any soft limit.
    const qulonglong hard = fields.at(1) == "unlimited" ? ~0ULL : fields.at(1).toULongLong();
    // Asks for 4096, or for the whole hard limit where that is lower: with a hard limit of 2048
    // the soft one must have been raised to 2048.
    EXPECT_GE(soft, std::min<qulonglong>(hard, 4096)) << line->constData();
}

// Follows one client from its first request to its leaving. Once the last client has unregistered,
// the helper has to end by itself, with status 0.
TEST_F(HelvaneTest, ServesTheEmptyOperationAndEndsWithItsLastClient)
{
    // The reply arrives through a callback; the promise hands it to this thread, which waits for
    // it in get().
    std::promise<QString> version;
    m_client->getVersionStringUsingReply([&](const QString &value) { version.set_value(value); });
    EXPECT_EQ(version.get_future().get(), QStringLiteral("2.2"));
    EXPECT_EQ(m_client->processIdentifier(), m_environment.helper().pid());

    // An endpoint sent with an operation without feedback is not used.
    struct Silent : QRVPrivilegedOperationFeedbackProtocol
    {
        // Atomic, so that a message delivered on another thread would be counted correctly.
        std::atomic<int> messages{0};
        void processPrivilegedOperationFeedback(const QVariantMap &) override { ++messages; }
    };
    auto silent = std::make_shared<Silent>();
    const QByteArray nop = token(Set::NoOperation, {});
    const std::optional<Error> reply = HelperTestEnvironment::perform(*m_client, Set::NoOperation, nop, QVariantList(), silent);
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->isNull()) << reply->domain().toStdString() << reply->code();
    EXPECT_TRUE(perform(Set::DiscardAuthorization, {}).isNull());
    // Read after a second operation has been answered, which gives stray feedback from the first
    // one time to arrive.
    EXPECT_EQ(silent->messages.load(), 0);

    m_client->unregisterClientWithPID(int(::getpid()));
    // Waits while the helper runs, at most 3 s.
    m_environment.helper().waitUntil([] { return false; }, 3000);
    EXPECT_FALSE(m_environment.helper().isRunning());
    // This is a raw wait status, so it also tells a normal exit from an end by a signal. The log
    // is read after it, when the helper writes no more.
    const int status = m_environment.helper().stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const QString log = m_environment.helperLog();
    EXPECT_TRUE(log.contains(QStringLiteral("info: Beginning work for client %1.\n").arg(::getpid()))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("info: Finishing work for client %1.\n").arg(::getpid())));
    EXPECT_TRUE(log.contains(QStringLiteral("info: 0 clients remaining.\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("info: Terminating privileged tool.\n")));
}

TEST_F(HelvaneTest, RejectsEachFaultOfARequestWithItsCodeAndParameters)
{
    // Operations that need an administrator pass the peer check only after a confirmed password.
    const std::optional<Error> authenticated = HelperTestEnvironment::authenticate(*m_client, HelperTestEnvironment::RootPassword);
    ASSERT_TRUE(authenticated.has_value());
    ASSERT_TRUE(authenticated->isNull()) << authenticated->code();

    const QVariantList none;
    const QVariantList nameAndNumber{QStringLiteral("a"), 5};
    // One bit is flipped and the length stays, so this token gets past the length check that
    // refuses the 27-byte one with 101 and fails on its contents with 103.
    QByteArray corrupted = token(Set::NoOperation, none);
    corrupted[30] = char(corrupted[30] ^ 0x01);
    // Sealed with the right key and for the right operation, but for the process id after the
    // test's own, so the process is all that is wrong with it.
    const QByteArray otherProcess = QRVRequestToken::seal(productSet().standaloneDataForConcretePrivilegedOperation(Set::NoOperation, none), m_key,
                                         qint64(::getpid()) + 1);

    // One faulty request and the error it must bring. An absent argument list differs from an
    // empty one: nullopt is a request without the array, which is refused even for an operation
    // that takes no arguments.
    struct Case
    {
        const char *what;
        quint64 code;
        std::optional<QVariantList> arguments;
        QByteArray token;
        qint64 errorCode;
        QStringList parameters;
    };
    // Each case is sound apart from its one fault, so the expected code shows which check refused
    // it. The cases with a wrong count or class therefore seal their token over the same wrong
    // arguments; otherwise the token would be refused first. In {"rename-fileobject", "2", "1"}
    // two arguments were needed and one came; in the next case "1" is the position of the number
    // 5, counted from 0.
    const Case cases[] = {
        {"unknown code", 7, none, token(Set::NoOperation, none), QRVPrivilegedError::InvalidOperation, {"7"}},
        {"no argument array", Set::NoOperation, std::nullopt, token(Set::NoOperation, none),
         QRVPrivilegedError::InvalidOperation, {"9998"}},
        {"short token", Set::NoOperation, none, token(Set::NoOperation, none).left(27), QRVPrivilegedError::TokenRejected,
         {"101"}},
        {"changed byte", Set::NoOperation, none, corrupted, QRVPrivilegedError::TokenRejected, {"103"}},
        {"another process's token", Set::NoOperation, none, otherProcess, QRVPrivilegedError::TokenRejected, {"104"}},
        {"token of other arguments", Set::RenameFileObject, QVariantList{QStringLiteral("a"), QStringLiteral("c")},
         token(Set::RenameFileObject, {QStringLiteral("a"), QStringLiteral("b")}), QRVPrivilegedError::TokenRejected,
         {"4"}},
        {"token of another operation", Set::DiscardAuthorization, none, token(Set::NoOperation, none),
         QRVPrivilegedError::TokenRejected, {"3"}},
        {"too few arguments", Set::RenameFileObject, QVariantList{QStringLiteral("a")},
         token(Set::RenameFileObject, {QStringLiteral("a")}), QRVPrivilegedError::WrongArgumentCount,
         {"rename-fileobject", "2", "1"}},
        {"number for a string", Set::RenameFileObject, nameAndNumber, token(Set::RenameFileObject, nameAndNumber),
         QRVPrivilegedError::WrongArgumentClass, {"rename-fileobject", "1", "NSNumber", "S"}},
        {"number among paths", Set::DeleteFileObjects, QVariantList{QStringLiteral("0"), QStringLiteral("1"), 3},
         token(Set::DeleteFileObjects, {QStringLiteral("0"), QStringLiteral("1"), 3}), QRVPrivilegedError::NonStringArgument,
         {"delete-fileobjects", "NSNumber"}},
    };
    for (const Case &c : cases) {
        const Error reply = perform(c.code, c.arguments, c.token);
        EXPECT_EQ(reply.domain(), QRVPrivilegedError::ToolDomain) << c.what;
        EXPECT_EQ(reply.code(), c.errorCode) << c.what;
        EXPECT_EQ(HelperTestEnvironment::parameters(reply), c.parameters) << c.what;
    }
    const QString log = m_environment.helperLog();
    EXPECT_TRUE(log.contains(QStringLiteral("error: Received invalid operation with code 7 or arguments are missing.\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("error: Authorization problem code 103 detected. There may be a trust failure for "
                                            "the application requesting the privileged operation. Refusing connection, "
                                            "operation rejected.\n")));
    EXPECT_TRUE(log.contains(QStringLiteral("error: Operation rename-fileobject was rejected because argument 1 has class "
                                            "NSNumber (expected type 'S').\n")));
}

// The confirmation belongs to the running helper's view of this client: refused before, still
// refused after a wrong password, accepted after the right one. Parameter 202 means that it is
// missing, 203 that the password was wrong.
TEST_F(HelvaneTest, RefusesAnOperationThatNeedsAnAdministratorUntilThePasswordIsConfirmed)
{
    const QVariantList paths{QStringLiteral("/tmp/x")};
    const Error unconfirmed = perform(Set::DeleteFiles, paths);
    EXPECT_EQ(unconfirmed.code(), QRVPrivilegedError::TokenRejected);
    EXPECT_EQ(HelperTestEnvironment::parameters(unconfirmed), (QStringList{"202", "delete-files", "0", "300"}));

    const std::optional<Error> wrong = HelperTestEnvironment::authenticate(*m_client, QStringLiteral("not the password"));
    ASSERT_TRUE(wrong.has_value());
    EXPECT_EQ(wrong->code(), QRVPrivilegedError::TokenRejected);
    EXPECT_EQ(HelperTestEnvironment::parameters(*wrong), (QStringList{"203", "0"}));
    // A wrong password must not change anything, so the same request is refused for the same
    // reason as before.
    EXPECT_EQ(HelperTestEnvironment::parameters(perform(Set::DeleteFiles, paths)).value(0), QStringLiteral("202"));

    const std::optional<Error> right = HelperTestEnvironment::authenticate(*m_client, HelperTestEnvironment::RootPassword);
    ASSERT_TRUE(right.has_value());
    EXPECT_TRUE(right->isNull());
    // Past the peer check: the path is gone, and a second removal finds nothing.
    ASSERT_TRUE(m_environment.root().writeFile(QStringLiteral("/tmp/x"), "x"));
    EXPECT_TRUE(perform(Set::DeleteFiles, paths).isNull());
    // The helper works below the fixture root, so the file to look for is that root's /tmp/x and
    // not the machine's own.
    EXPECT_FALSE(QFile::exists(m_environment.root().path(QStringLiteral("/tmp/x"))));
    // The error is the operation's own, not a refused token: the confirmation still holds for a
    // second request.
    EXPECT_EQ(perform(Set::DeleteFiles, paths).code(), ENOENT);
    EXPECT_FALSE(m_environment.helperLog().contains(HelperTestEnvironment::RootPassword));
}

// Group membership and password are separate conditions. A user outside the administrators gets
// 201 even with the right password, and one inside gets 202 until the password is confirmed. The
// last case gives the administrator's uid no groups, so a uid alone must not be enough.
TEST_F(HelvaneTest, ChecksPeersThatAreNotRootByTheirKernelCredentials)
{
    const QString tool = QRVPrivilegedError::ToolDomain;
    // One client process: the identity it runs under, what it sends and the lines it must print. A
    // line holds the error's domain, code and parameters, "nil" stands for success, and a line
    // starting with "auth" reports a failed authentication.
    struct Case
    {
        const char *what;
        uid_t uid;
        QList<gid_t> groups;
        QString password;
        quint64 code;
        QStringList arguments;
        QStringList output;
    };
    const QString uid = QString::number(HelperTestEnvironment::AdministratorUID);
    const QString other = QString::number(HelperTestEnvironment::OtherUID);
    const QList<gid_t> administrators{HelperTestEnvironment::AdministratorsGID};
    const Case cases[] = {
        {"no administrator, allowed operation", HelperTestEnvironment::OtherUID, {}, {}, Set::NoOperation, {}, {"nil"}},
        {"no administrator, ruled operation", HelperTestEnvironment::OtherUID, {}, {}, Set::CreateFileObject,
         {"/tmp/a", "d"}, {tool + " 2 201 create-fileobject " + other}},
        {"no administrator, even with a password", HelperTestEnvironment::OtherUID, {}, "bob-fixture-secret",
         Set::RenameFileObject, {"/tmp/a", "/tmp/b"}, {tool + " 2 201 rename-fileobject " + other}},
        {"administrator without password", HelperTestEnvironment::AdministratorUID, administrators, {},
         Set::CreateFileObject, {"/tmp/a", "d"}, {tool + " 2 202 create-fileobject " + uid + " 300"}},
        {"administrator, wrong password", HelperTestEnvironment::AdministratorUID, administrators, "guess",
         Set::CreateFileObject, {"/tmp/a", "d"}, {"auth " + tool + " 2 203 " + uid, tool + " 2 202 create-fileobject " + uid + " 300"}},
        {"administrator with password", HelperTestEnvironment::AdministratorUID, administrators,
         HelperTestEnvironment::AdministratorPassword, Set::CreateFileObject, {"/tmp/a", "d"},
         // Accepted and run: the operation itself refuses the type "d", so nothing is created.
         {"NSPOSIXErrorDomain " + QString::number(EINVAL)}},
        {"administrator's password, not in the group", HelperTestEnvironment::AdministratorUID, {},
         HelperTestEnvironment::AdministratorPassword, Set::CreateFileObject, {"/tmp/a", "d"},
         {tool + " 2 201 create-fileobject " + uid}},
    };
    for (const Case &c : cases) {
        // The whole list is compared, so an additional line, such as an unexpected "auth" one,
        // fails the case as well.
        EXPECT_EQ(m_environment.runClientAs(c.uid, c.groups, c.password, c.code, c.arguments), c.output) << c.what;
    }
}

// The two requests carry the very same token and the second is sent without waiting for the first,
// so a token must be marked as used by the time the other is checked.
TEST_F(HelvaneTest, RunsOneTokenOnceWhenItArrivesTwiceAtOnce)
{
    const QByteArray once = token(Set::NoOperation, {});
    // The callbacks share ownership of the promises. If an assertion below ends the test early, a
    // late reply still finds a promise to set.
    auto first = std::make_shared<std::promise<Error>>();
    auto second = std::make_shared<std::promise<Error>>();
    m_client->performPrivilegedOperation(Set::NoOperation, once, nullptr, QVariantList(),
                                         [first](const Error &error) { first->set_value(error); });
    m_client->performPrivilegedOperation(Set::NoOperation, once, nullptr, QVariantList(),
                                         [second](const Error &error) { second->set_value(error); });
    std::future<Error> firstReply = first->get_future();
    std::future<Error> secondReply = second->get_future();
    // Each request gets exactly one reply, the refused one too.
    ASSERT_EQ(firstReply.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    ASSERT_EQ(secondReply.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const Error a = firstReply.get();
    const Error b = secondReply.get();
    // Exactly one of the two succeeds, but which one is not fixed, so the refused reply is picked
    // out afterwards.
    EXPECT_NE(a.isNull(), b.isNull());
    const Error &refused = a.isNull() ? b : a;
    EXPECT_EQ(refused.code(), QRVPrivilegedError::TokenRejected);
    EXPECT_EQ(HelperTestEnvironment::parameters(refused), QStringList{QStringLiteral("8")});
    // Replies alone would not show a refused request that ran all the same; the log must name a
    // single run.
    EXPECT_EQ(m_environment.helperLog().count(QStringLiteral("Operation nop enqueued for execution")), 1);
}

namespace {

// A binary list from its objects, with four-byte offsets and references.
QByteArray binaryList(const QList<QByteArray> &objects)
{
    // These eight bytes come first, so object 0 stands at offset 8. An object's offset is noted
    // before its bytes are appended.
    QByteArray data("bplist00");
    QByteArray table;
    for (const QByteArray &object : objects) {
        table += QByteArray(4, Qt::Uninitialized);
        qToBigEndian(quint32(data.size()), table.data() + table.size() - 4);
        data += object;
    }
    const quint32 tableOffset = quint32(data.size());
    data += table;
    QByteArray trailer(32, '\0');
    // Bytes 6 and 7 give the width of offsets and of references. Then follow, as 64-bit big-endian
    // numbers, the object count at 8, the index of the top object at 16 and the table's offset at
    // 24. The index stays 0, so the first object in the list is the root.
    trailer[6] = 4;
    trailer[7] = 4;
    qToBigEndian(quint64(objects.size()), trailer.data() + 8);
    qToBigEndian(quint64(tableOffset), trailer.data() + 24);
    return data + trailer;
}

// An object's index in the list, in the four bytes that the trailer written by binaryList
// announces.
QByteArray reference(quint32 object)
{
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(object, bytes.data());
    return bytes;
}

// A string or data object's marker and length.
QByteArray header(int type, quint32 length)
{
    // The low half F says that the length follows as an integer object, and 0x12 starts an integer
    // of four bytes. So header(4, 300) is 4F 12 00 00 01 2C.
    QByteArray bytes(1, char(type << 4 | 0x0F));
    bytes += char(0x12);
    bytes += QByteArray(4, Qt::Uninitialized);
    qToBigEndian(length, bytes.data() + 2);
    return bytes;
}

// {"Msg": "getVersionString", "Seq": 1, "Junk": j, "Pad": p}: the objects 0 to 8, j being object 7.
QList<QByteArray> versionRequestWith(const QByteArray &pad)
{
    // 0xD4 is a dictionary of four pairs: the references to the keys 1 to 4 come first, then those
    // to the values 5 to 8. "S" and "T" happen to be the markers of ASCII strings of 3 and 4
    // characters, and 1001 is the integer 1. Object 7 is left empty here, and a caller must fill
    // it before building the list.
    return {
        QByteArray(1, char(0xD4)) + reference(1) + reference(2) + reference(3) + reference(4) + reference(5) + reference(6)
            + reference(7) + reference(8),
        "SMsg", "SSeq", "TJunk", "SPad", "_\x10\x10getVersionString", QByteArray::fromHex("1001"), {}, header(4, quint32(pad.size())) + pad,
    };
}

// A request whose junk is arrays that each hold the next twice, past nodes once expanded, padded so
// that the reader's general budget for its size would take it.
QByteArray expandingFrame(qint64 nodes)
{
    // With depth levels of arrays the expanded tree has 2^(depth+1) - 1 nodes. For nodes = 524288,
    // depth 18 gives 524287, which is not past it, so the loop ends at 19 with 1048575 nodes made
    // from only 19 arrays.
    int depth = 1;
    while ((qint64(1) << (depth + 1)) - 1 <= nodes)
        ++depth;
    QList<QByteArray> objects = versionRequestWith(QByteArray(int(((qint64(1) << (depth + 1)) / 16) + 1), 'p'));
    for (int level = 0; level < depth; ++level) {
        // Level 0 goes into slot 7 and points at 9, the first index to be appended. A later array
        // lands at objects.size(), so the one after it is at size + 1: level 1 is object 9 and
        // points at 10.
        const quint32 next = level == 0 ? 9 : quint32(objects.size() + 1);
        QByteArray array(1, char(0xA2));
        array += reference(next) + reference(next);
        if (level == 0)
            objects[7] = array;
        else
            objects.append(array);
    }
    // The last array's references point here, one past it, so this integer has to be appended
    // directly after the loop.
    objects.append(QByteArray::fromHex("1001"));
    return binaryList(objects);
}

// A request whose junk is an array holding one string of 64 KiB as often as it takes to pass size
// bytes once expanded.
QByteArray sharedStringFrame(qint64 size)
{
    const qint64 stringSize = 64 * 1024;
    // One more than fits, so the total passes size: for 1 MiB that is 16 + 1 = 17 references. They
    // take 68 bytes in the frame, and the string itself is stored once.
    const quint32 count = quint32(size / stringSize + 1);
    QList<QByteArray> objects = versionRequestWith({});
    QByteArray array = header(0xA, count);
    for (quint32 i = 0; i < count; ++i)
        array += reference(9);
    // The string appended next becomes object 9, the index the references above already use.
    objects[7] = array;
    objects.append(header(5, quint32(stringSize)) + QByteArray(int(stringSize), 's'));
    return binaryList(objects);
}

// The high-water mark of resident memory, so it also shows a peak that was over before it is read.
// Gives -1 if the process is gone or has no such line; "VmHWM:   5120 kB" gives 5120.
qint64 peakMemoryKilobytes(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace

// Each broken frame goes over a new raw connection. The helper must close that connection, and the
// registered client must get its reply afterwards.
TEST_F(HelvaneTest, AMalformedFrameEndsOnlyItsOwnConnection)
{
    // The length is passed apart from the body, so that a frame can announce more than it carries.
    auto frame = [](quint32 length, const QByteArray &body) {
        QByteArray bytes(4, Qt::Uninitialized);
        bytes[0] = char(length >> 24);
        bytes[1] = char(length >> 16);
        bytes[2] = char(length >> 8);
        bytes[3] = char(length);
        return bytes + body;
    };
    const QByteArray arrayBody = PropertyList::toData(QVariantList{QStringLiteral("hello")}, PropertyList::Format::Binary);
    const QByteArray wrongTypes = PropertyList::toData(
        QVariantMap{{QStringLiteral("Msg"), QStringLiteral("getVersionString")}, {QStringLiteral("Seq"), QStringLiteral("1")}},
        PropertyList::Format::Binary);
    const QByteArray unknown = PropertyList::toData(
        QVariantMap{{QStringLiteral("Msg"), QStringLiteral("becomeRoot")}, {QStringLiteral("Seq"), 1}},
        PropertyList::Format::Binary);
    // closeWriting is for the truncated frame: it announces 100 bytes and has 13, so without an
    // end of input the helper would go on waiting for the other 87.
    struct Case
    {
        const char *what;
        QByteArray bytes;
        bool closeWriting;
    };
    const auto body = [](const QVariantMap &message, PropertyList::Format format = PropertyList::Format::Binary) {
        return PropertyList::toData(message, format);
    };
    const QVariantMap version{{QStringLiteral("Msg"), QStringLiteral("getVersionString")}, {QStringLiteral("Seq"), 1}};
    // "secret\0anything" as the password: the frame is refused, not cut to "secret".
    QByteArray withNul = body({{QStringLiteral("Msg"), QStringLiteral("authenticateClient")}, {QStringLiteral("Seq"), 1},
                               {QStringLiteral("Password"), HelperTestEnvironment::RootPassword + QStringLiteral("Xanything")}});
    // Replaced in the encoded bytes. One byte takes the place of one, so the lengths in the list
    // still fit and the NUL is its one fault.
    withNul[withNul.indexOf("Xanything")] = '\0';
    // The message itself is one the helper answers in binary form, so the format alone is the
    // reason to refuse it.
    const QByteArray xml = body(version, PropertyList::Format::XML);
    // These two stay small as bytes and pass the limits only when shared objects are counted as
    // often as they are referred to.
    const QByteArray nodes = expandingFrame(MessageConnection::MaximumFrameNodes);
    const QByteArray bytes = sharedStringFrame(MessageConnection::MaximumFrameExpandedSize);
    const Case cases[] = {
        {"too long", frame(MessageConnection::MaximumFrameLength + 1, "x"), false},
        {"string with NUL", frame(quint32(withNul.size()), withNul), false},
        {"XML", frame(quint32(xml.size()), xml), false},
        {"too many nodes once expanded", frame(quint32(nodes.size()), nodes), false},
        {"too many string bytes once expanded", frame(quint32(bytes.size()), bytes), false},
        {"truncated", frame(100, "only a little"), true},
        {"no property list", frame(9, "not plist"), false},
        {"no dictionary", frame(quint32(arrayBody.size()), arrayBody), false},
        {"wrong types", frame(quint32(wrongTypes.size()), wrongTypes), false},
        {"unknown message", frame(quint32(unknown.size()), unknown), false},
    };
    for (const Case &c : cases) {
        auto raw = MessageConnection::connectToPath(m_environment.socketLocation());
        ASSERT_TRUE(raw) << c.what;
        // The helper speaks first. If its greeting were left unread, the receive below would
        // return it in place of the end of the connection.
        QVariantMap hello;
        ASSERT_TRUE(raw->receive(&hello)) << c.what;
        // The helper may close while bytes are still being sent; the flag turns that into a failed
        // send instead of a signal that would end the test program.
        ASSERT_EQ(::send(raw->descriptor(), c.bytes.constData(), size_t(c.bytes.size()), MSG_NOSIGNAL), c.bytes.size());
        // Shuts down the sending direction only, so the helper's closing can still be observed.
        if (c.closeWriting)
            ::shutdown(raw->descriptor(), SHUT_WR);
        raw->setReceiveTimeout(5000);
        QVariantMap reply;
        Error error;
        EXPECT_FALSE(raw->receive(&reply, nullptr, &error)) << c.what;
        EXPECT_EQ(error.code(), ECONNRESET) << c.what << ": the helper closes, it does not leave the client waiting";

        // The registered client is served as before.
        EXPECT_TRUE(perform(Set::NoOperation, {}).isNull()) << c.what;
    }
}

// Expanding frames on two connections at once: each is refused before it is built, so the
// helper's memory stays near where it was.
TEST_F(HelvaneTest, ExpandingFramesLeaveTheHelpersMemoryBounded)
{
    // The mark does not fall back, so growth beyond this value must come from what the test sends.
    const qint64 before = peakMemoryKilobytes(m_environment.helper().pid());
    ASSERT_GT(before, 0);
    // Within the general budget of a file of its size, a million nodes.
    const QByteArray frameBody = expandingFrame(1 << 19);
    const QByteArray bytes = [&] {
        QByteArray prefix(4, Qt::Uninitialized);
        qToBigEndian(quint32(frameBody.size()), prefix.data());
        return prefix + frameBody;
    }();
    // Both connections are open and greeted before the first frame goes out, and the frames are
    // sent before any result is awaited, so the helper has the two in hand together.
    std::vector<std::unique_ptr<MessageConnection>> connections;
    for (int i = 0; i < 2; ++i) {
        auto raw = MessageConnection::connectToPath(m_environment.socketLocation());
        ASSERT_TRUE(raw);
        QVariantMap hello;
        ASSERT_TRUE(raw->receive(&hello));
        connections.push_back(std::move(raw));
    }
    for (const auto &raw : connections)
        ASSERT_EQ(::send(raw->descriptor(), bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL), bytes.size());
    for (const auto &raw : connections) {
        raw->setReceiveTimeout(20000);
        QVariantMap reply;
        Error error;
        EXPECT_FALSE(raw->receive(&reply, nullptr, &error));
        EXPECT_EQ(error.code(), ECONNRESET);
    }
    const qint64 after = peakMemoryKilobytes(m_environment.helper().pid());
    // The figures are in kB, so the bound is 64 MiB for both frames together.
    EXPECT_LT(after - before, 64 * 1024) << "peak memory grew from " << before << " kB to " << after << " kB";
    EXPECT_TRUE(perform(Set::NoOperation, {}).isNull());
}

// Each round leaves up to 20 replies without a reader, as the connection closes at the end of the
// loop body.
TEST_F(HelvaneTest, AClientThatLeavesBeforeItsRepliesDoesNotEndTheHelper)
{
    for (int round = 0; round < 20; ++round) {
        auto raw = MessageConnection::connectToPath(m_environment.socketLocation());
        ASSERT_TRUE(raw);
        for (int sequence = 0; sequence < 20; ++sequence)
            raw->send({{QStringLiteral("Msg"), QStringLiteral("getVersionString")}, {QStringLiteral("Seq"), sequence}});
        // Gone before the helper answers: its writes meet a closed socket.
    }
    // Gives the helper time to run into the closed sockets; asked at once, it might still be
    // running just because it had not yet tried to write.
    QThread::msleep(200);
    EXPECT_TRUE(m_environment.helper().isRunning());
    EXPECT_TRUE(perform(Set::NoOperation, {}).isNull());
}

TEST(QRVPrivilegedToolClient, RefusesAServiceThatIsNotRoots)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "listening as another user needs root";
    QTemporaryDir folder;
    // User 65534 has to create the socket file in this folder.
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0777), 0);
    const QString location = folder.path() + QStringLiteral("/impostor.socket");
    // The listening end records the effective user at the time it listens.
    ASSERT_EQ(::setegid(65534), 0);
    // The group was changed first because a process that has given up root may no longer take a
    // foreign group. The real user id stays root, which is what allows the way back.
    ASSERT_EQ(::seteuid(65534), 0);
    auto impostor = MessageListener::listenOnPath(location);
    // Root is restored before the listener is checked, so a failed listen does not leave the later
    // tests running as user 65534.
    ASSERT_EQ(::seteuid(0), 0);
    ASSERT_EQ(::setegid(0), 0);
    ASSERT_TRUE(impostor);
    std::promise<QByteArray> received;
    // accept() blocks, so the impostor needs a thread of its own. It greets like a helper, which
    // leaves its user as the reason to refuse it, and reports the first message received, or
    // nothing after 2 s or when the client closes.
    std::thread server([&] {
        auto connection = impostor->accept();
        connection->send({{QStringLiteral("Msg"), QStringLiteral("hello")}, {QStringLiteral("PID"), 1}});
        connection->setReceiveTimeout(2000);
        QVariantMap message;
        received.set_value(connection->receive(&message) ? message.value(QStringLiteral("Msg")).toByteArray() : QByteArray());
    });
    Error error;
    EXPECT_FALSE(QRVPrivilegedToolClient::connectToSocket(location, &error));
    EXPECT_EQ(error.code(), EPERM);
    // get() waits until the impostor has stopped listening for a message, so the thread is about
    // to end when it is joined.
    EXPECT_TRUE(received.get_future().get().isEmpty()) << "nothing is sent to a socket that is not root's";
    server.join();
}

// No helper is started here by the test. The supervisor gets a job description and a program below
// the fixture root, and the client's connection has to bring the helper up.
TEST(HelvaneOnDemand, TheSupervisorStartsTheInstalledHelperForItsFirstClient)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the supervisor runs as root";
    HelperTestEnvironment environment;
    QString problem;
    ASSERT_TRUE(environment.isValid(&problem)) << problem.toStdString();
    const QString installed = QStringLiteral("/Library/PrivilegedHelperTools/Helvane");
    QFile program(HelperTestEnvironment::helperProgram());
    ASSERT_TRUE(program.open(QIODevice::ReadOnly));
    ASSERT_TRUE(environment.root().writeFile(installed, program.readAll(), 0755));
    // The job description as the installation writes it: the helper's own, with its program.
    QVariantMap description = PropertyList::readFile(QStringLiteral(TARNWICK_SOURCE_DIR "/resources/Helvane/Launchd.plist")).toMap();
    ASSERT_EQ(description.value(QStringLiteral("Label")).toString(), QStringLiteral("Helvane"));
    // Replaces a Program entry that the description may already have, so the job runs the copy
    // made above.
    description.insert(QStringLiteral("Program"), installed);
    ASSERT_TRUE(environment.root().writeFile(QStringLiteral("/Library/LaunchDaemons/Helvane.plist"),
                                             PropertyList::toData(description, PropertyList::Format::XML)));

    // Declared after the environment and so destroyed before it, while the fixture root it works
    // on still exists.
    DaemonProcess supervisor;
    ASSERT_TRUE(environment.startWithHelperSettings(supervisor, QStringLiteral(TARNWICK_BINARY_DIR "/programs/launchd"),
                                                    environment.root().location() + QStringLiteral("/supervisor.log")));
    // The control socket's file is taken as the sign that the supervisor is up; the client
    // connects only after that.
    ASSERT_TRUE(supervisor.waitUntil([&] { return QFile::exists(environment.root().path(LaunchControlChannel::SocketPath)); }));

    Error error;
    auto client = environment.connect(&error);
    ASSERT_TRUE(client) << error.localizedDescription().toStdString();
    // A process other than the supervisor answers, so the helper was started as one of its own.
    EXPECT_NE(client->processIdentifier(), supervisor.pid());
    // Registers with the installed copy's path below the fixture root, where the fixture class
    // names the built program instead.
    const QByteArray key = HelperTestEnvironment::registerClient(*client, productSet(), environment.root().path(installed));
    const std::optional<Error> reply = HelperTestEnvironment::perform(
        *client, Set::NoOperation, QRVRequestToken::sealRequest(productSet(), Set::NoOperation, QVariantList(), key),
        QVariantList());
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->isNull()) << reply->code();
}
