// These tests run in a mount namespace of their own (see tests/CMakeLists.txt), so the file
// systems they mount are seen by nobody else, and the machine's own mount table never changes.
#include "foundation/QRVWorkspaceMountMonitor.h"
#include "platform/NotificationCenter.h"
#include "support/TemporarySystemRoot.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>
#include <unistd.h>

namespace {

class QRVWorkspaceMountMonitorTest : public testing::Test
{
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting needs root";
        ASSERT_TRUE(m_root.isValid());
        ASSERT_TRUE(m_root.makeFolder(QStringLiteral("/Volumes/scratch")));
        ASSERT_TRUE(m_outside.isValid());
        m_token = NotificationCenter::workspaceCenter().addObserver(
            QString(), nullptr, nullptr, [this](const Notification &notification) {
                m_posted.append(notification.name + QLatin1Char(' ')
                                + notification.userInfo.value(QRVWorkspaceMountMonitor::DevicePathKey).toString());
            });
        m_observing = true;
    }

    void TearDown() override
    {
        if (m_observing)
            NotificationCenter::workspaceCenter().removeObserver(m_token);
        for (const QByteArray &target : std::as_const(m_mounted))
            ::umount2(target.constData(), MNT_DETACH);
    }

    bool mountScratch(const QString &location, const char *source)
    {
        const QByteArray target = QFile::encodeName(location);
        if (::mount(source, target.constData(), "tmpfs", 0, "size=1m") != 0)
            return false;
        m_mounted.append(target);
        return true;
    }

    bool unmount(const QString &location)
    {
        const QByteArray target = QFile::encodeName(location);
        if (::umount(target.constData()) != 0)
            return false;
        m_mounted.removeAll(target);
        return true;
    }

    TemporarySystemRoot m_root;
    QTemporaryDir m_outside;
    QStringList m_posted;
    NotificationCenter::Token m_token{};
    bool m_observing = false;
    QList<QByteArray> m_mounted;
};

const QString MountedScratch = QStringLiteral("NSWorkspaceDidMountNotification /Volumes/scratch");
const QString UnmountedScratch = QStringLiteral("NSWorkspaceDidUnmountNotification /Volumes/scratch");

} // namespace

// The kernel announces every change of its mount table; the monitor then lists the mounts of the
// system root again and posts, by system path, the mount points that came and went. Mounts outside
// the root are no business of the application and are not announced.
TEST_F(QRVWorkspaceMountMonitorTest, PostsWhatTheKernelsMountTableGainedAndLost)
{
    QRVWorkspaceMountMonitor::sharedMonitor();
    ASSERT_TRUE(mountScratch(m_outside.path(), "elsewhere")) << std::strerror(errno);
    ASSERT_TRUE(mountScratch(m_root.path(QStringLiteral("/Volumes/scratch")), "scratch")) << std::strerror(errno);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_posted.contains(MountedScratch); }, 5000))
        << qPrintable(m_posted.join(QStringLiteral(", ")));
    EXPECT_EQ(m_posted, QStringList{MountedScratch});

    m_posted.clear();
    ASSERT_TRUE(unmount(m_outside.path()));
    ASSERT_TRUE(unmount(m_root.path(QStringLiteral("/Volumes/scratch"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_posted.contains(UnmountedScratch); }, 5000))
        << qPrintable(m_posted.join(QStringLiteral(", ")));
    EXPECT_EQ(m_posted, QStringList{UnmountedScratch});
}
