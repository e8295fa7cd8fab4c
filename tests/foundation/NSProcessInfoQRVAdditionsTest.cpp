#include "foundation/NSProcessInfoQRVAdditions.h"
#include "platform/SystemVersionFile.h"
#include "support/CapturingLogSink.h"
#include "support/DaemonProcess.h"
#include "support/TemporarySystemRoot.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <future>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

TEST(NSProcessInfoQRVAdditions, PacksVersionsIntoCodesAndNames)
{
    struct Case
    {
        qint64 major, minor, patch;
        qint64 code;
        const char *name;
        bool highSierraOrLater;
    };
    const Case cases[] = {
        {10, 15, 6, 0x10F6, "macOS", true},
        {10, 11, 6, 0x10B6, "OS X", false},
        {10, 7, 5, 0x1075, "Mac OS X", false},
        // The compatibility version of 11 shares its code, so every test for 11 holds for it.
        {10, 16, 0, 0x1100, "macOS", true},
        {11, 0, 0, 0x1100, "macOS", true},
        {11, 1, 0, 0x1110, "macOS", true},
        {10, 7, 15, 0x107F, "Mac OS X", false},
        {10, 8, 0, 0x1080, "OS X", false},
        {10, 11, 15, 0x10BF, "OS X", false},
        {10, 12, 0, 0x10C0, "macOS", false},
        {10, 10, 5, 0x10A5, "OS X", false},
        {10, 12, 15, 0x10CF, "macOS", false},
        {10, 13, 0, 0x10D0, "macOS", true},
    };
    for (const Case &c : cases) {
        const qint64 code = NSProcessInfoQRVAdditions::versionCode(c.major, c.minor, c.patch);
        EXPECT_EQ(code, c.code) << c.major << '.' << c.minor << '.' << c.patch;
        EXPECT_EQ(NSProcessInfoQRVAdditions::marketingName(code), QString::fromLatin1(c.name)) << Qt::hex << code;
        EXPECT_EQ(NSProcessInfoQRVAdditions::isHighSierraOrLater(code), c.highSierraOrLater) << Qt::hex << code;
    }
}

namespace {

// Runs in a process of its own, since the code is computed once per process: reads the code
// for version, then changes the file and checks that the code stays. 0 when all held.
int checkVersionCodeOfRoot(const QString &version, qint64 expected, const char *expectedName)
{
    CapturingLogSink log;
    TemporarySystemRoot root{version};
    if (NSProcessInfoQRVAdditions::operatingSystemVersionCode() != expected) {
        std::fprintf(stderr, "code 0x%llx\n", (long long)NSProcessInfoQRVAdditions::operatingSystemVersionCode());
        return 1;
    }
    if (NSProcessInfoQRVAdditions::operatingSystemMarketingName() != QString::fromLatin1(expectedName))
        return 2;
    const QString reason = QStringLiteral("NSProcessInfoQRVAdditions: the system version cannot be read: ");
    if (version.isEmpty() && (log.messages(LogLevel::Error).size() != 1
                              || !log.messages(LogLevel::Error).constFirst().startsWith(reason)))
        return 3;
    root.writeSystemVersion(QStringLiteral("10.7.5"));
    if (NSProcessInfoQRVAdditions::operatingSystemVersionCode() != expected)
        return 4;
    return 0;
}

} // namespace

TEST(NSProcessInfoQRVAdditionsDeathTest, ReadsTheVersionOfTheRootOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case
    {
        const char *version;
        qint64 code;
        const char *name;
    };
    const Case cases[] = {
        {"10.15.6", 0x10F6, "macOS"},
        {"10.11.6", 0x10B6, "OS X"},
        {"10.16", 0x1100, "macOS"},
        {"11.2.3", 0x1123, "macOS"},
        // No version file at all: a broken root, counted as 0.0.0.
        {"", 0, "Mac OS X"},
    };
    for (const Case &c : cases) {
        EXPECT_EXIT(std::exit(checkVersionCodeOfRoot(QString::fromLatin1(c.version), c.code, c.name)),
                    testing::ExitedWithCode(0), "")
            << c.version;
    }
}

namespace {

// A copy of the system's sleep program under a name of our choosing, so that its command name
// is known; it runs until the fixture ends.
class NamedProcess
{
public:
    explicit NamedProcess(const QString &name)
    {
        const QString program = m_dir.filePath(name);
        if (!m_dir.isValid() || !QFile::copy(QStringLiteral("/bin/sleep"), program)
            || !QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner))
            return;
        const QString commandName = name.left(NSProcessInfoQRVAdditions::CommandNameLength);
        if (!m_daemon.start(program, {QStringLiteral("60")}))
            return;
        // Until it has executed, the child still carries the test program's name.
        m_started = m_daemon.waitUntil([&] { return commandNameOf(m_daemon.pid()) == commandName; });
    }

    bool isStarted() const { return m_started; }
    pid_t pid() const { return m_daemon.pid(); }
    void stop() { m_daemon.stop(); }

    static QByteArray commandNameOf(pid_t pid)
    {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        return comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : QByteArray();
    }

private:
    QTemporaryDir m_dir;
    DaemonProcess m_daemon;
    bool m_started = false;
};

} // namespace

TEST(NSProcessInfoQRVAdditions, FindsProcessesByCommandName)
{
    // Names unique to this run; the long one is cut by the kernel to its first 15 bytes.
    const QString shortName = QStringLiteral("twk%1").arg(::getpid());
    // The process id comes first, so that test programs running side by side never share the 15
    // bytes the kernel keeps of a name.
    const QString longName = QStringLiteral("t%1longname-probe").arg(::getpid());
    ASSERT_GE(longName.size(), 16);
    NamedProcess shortProcess(shortName);
    NamedProcess longProcess(longName);
    ASSERT_TRUE(shortProcess.isStarted());
    ASSERT_TRUE(longProcess.isStarted());

    struct Case
    {
        QString name;
        pid_t expected; // 0: neither process
    };
    QString otherFifteenth = longName.left(15);
    otherFifteenth[14] = otherFifteenth[14] == QLatin1Char('x') ? QLatin1Char('y') : QLatin1Char('x');
    const Case cases[] = {
        {shortName, shortProcess.pid()},
        {longName, longProcess.pid()},
        {longName.left(15), longProcess.pid()},
        {longName.left(16), longProcess.pid()},
        // Past the kernel's 15 bytes the name cannot tell processes apart.
        {longName.left(15) + QStringLiteral("zzz"), longProcess.pid()},
        // A shorter name is no prefix match.
        {longName.left(14), 0},
        {shortName.left(shortName.size() - 1), 0},
        {otherFifteenth, 0},
        {shortName + QStringLiteral("x"), 0},
    };
    for (const Case &c : cases) {
        const std::optional<QList<pid_t>> found = NSProcessInfoQRVAdditions::identifiersForRunningProcessesNamed(c.name);
        ASSERT_TRUE(found.has_value()) << c.name.toStdString();
        if (c.expected) {
            EXPECT_EQ(*found, QList<pid_t>{c.expected}) << c.name.toStdString();
            EXPECT_TRUE(NSProcessInfoQRVAdditions::isProcessRunningWithName(c.name)) << c.name.toStdString();
        } else {
            EXPECT_TRUE(found->isEmpty()) << c.name.toStdString();
            EXPECT_FALSE(NSProcessInfoQRVAdditions::isProcessRunningWithName(c.name)) << c.name.toStdString();
        }
    }

    shortProcess.stop();
    EXPECT_EQ(NSProcessInfoQRVAdditions::identifiersForRunningProcessesNamed(shortName), QList<pid_t>{});
    EXPECT_FALSE(NSProcessInfoQRVAdditions::isProcessRunningWithName(shortName));

    EXPECT_EQ(NSProcessInfoQRVAdditions::identifiersForRunningProcessesNamed(QString()), std::nullopt);
    EXPECT_FALSE(NSProcessInfoQRVAdditions::isProcessRunningWithName(QString()));
}

TEST(NSProcessInfoQRVAdditions, FindsSeveralProcessesOfOneNameInOrder)
{
    const QString name = QStringLiteral("twkpair%1").arg(::getpid());
    NamedProcess first(name);
    NamedProcess second(name);
    ASSERT_TRUE(first.isStarted());
    ASSERT_TRUE(second.isStarted());
    const QList<pid_t> expected = first.pid() < second.pid() ? QList<pid_t>{first.pid(), second.pid()}
                                                             : QList<pid_t>{second.pid(), first.pid()};
    EXPECT_EQ(NSProcessInfoQRVAdditions::identifiersForRunningProcessesNamed(name), expected);
}

TEST(NSProcessInfoQRVAdditions, NeverReturnsKernelThreads)
{
    // The kernel's thread starter is always process 2 where the kernel's threads are visible.
    if (NamedProcess::commandNameOf(2) != "kthreadd")
        GTEST_SKIP() << "no kernel threads visible here";
    const std::optional<QList<pid_t>> found =
        NSProcessInfoQRVAdditions::identifiersForRunningProcessesNamed(QStringLiteral("kthreadd"));
    ASSERT_TRUE(found.has_value());
    EXPECT_FALSE(found->contains(2));
}

TEST(NSProcessInfoQRVAdditions, NamesProcessesByIdentifier)
{
    const QString name = QStringLiteral("twklongname%1-byid").arg(::getpid());
    NamedProcess process(name);
    ASSERT_TRUE(process.isStarted());

    uid_t user = 4242;
    EXPECT_EQ(NSProcessInfoQRVAdditions::processNameForProcessID(process.pid(), &user),
              name.left(NSProcessInfoQRVAdditions::CommandNameLength));
    EXPECT_EQ(user, ::geteuid());
    EXPECT_EQ(NSProcessInfoQRVAdditions::processNameForProcessID(process.pid()),
              name.left(NSProcessInfoQRVAdditions::CommandNameLength));

    // A further thread of this process has an identifier that /proc answers for, but it is no
    // process of its own.
    std::promise<pid_t> threadID;
    std::promise<void> done;
    std::thread thread([&] {
        threadID.set_value(pid_t(::syscall(SYS_gettid)));
        done.get_future().wait();
    });
    const pid_t tid = threadID.get_future().get();

    const pid_t unknown[] = {INT_MAX, 0, -1, tid};
    for (const pid_t pid : unknown) {
        uid_t untouched = 4242;
        EXPECT_EQ(NSProcessInfoQRVAdditions::processNameForProcessID(pid, &untouched), std::nullopt) << pid;
        EXPECT_EQ(untouched, uid_t(4242)) << pid;
    }
    done.set_value();
    thread.join();
}
