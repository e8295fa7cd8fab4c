#include "platform/BoundedFileSystemCall.h"
#include "platform/LinuxKernelNFSSource.h"
#include "platform/NFSMountInformation.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>

namespace {

// The client and server statistics as a Linux kernel writes them.
const char ClientStatistics[] = "net 0 0 0 0\n"
                                "rpc 5309 17 0\n"
                                "proc3 22 0 101 2 303 404 5 606 707 8 9 10 11 12 13 14 15 16 1717 18 19 20 2121\n"
                                "proc4 2 0 1\n";
const char ServerStatistics[] = "rc 3 4242 77\n"
                                "fh 0 0 0 0 0\n"
                                "io 123 456\n"
                                "th 8 0 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000\n"
                                "net 900 0 900 3\n"
                                "rpc 900 6 1 2 3\n"
                                "proc3 22 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22\n";

class ProcFolder
{
public:
    void write(const char *name, const QByteArray &contents)
    {
        QDir().mkpath(m_dir.path() + QStringLiteral("/net/rpc"));
        QFile file(m_dir.path() + QStringLiteral("/net/rpc/") + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }
    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
};

bool counters(LinuxKernelNFSSource &source, NFSStats *block)
{
    std::size_t length = NFSStats::Size;
    return source.query(KernelNFSSource::NFSTypeNumber, KernelNFSSource::CountersSelector, block->words, &length) == 0
        && length == NFSStats::Size;
}

} // namespace

TEST(LinuxKernelNFSSource, CountersThatProcReallyKeeps)
{
    ProcFolder proc;
    proc.write("nfs", ClientStatistics);
    proc.write("nfsd", ServerStatistics);
    LinuxKernelNFSSource source(proc.path());
    int typeNumber = 0;
    ASSERT_EQ(source.fileSystemTypeNumber(&typeNumber), 0);
    EXPECT_EQ(typeNumber, KernelNFSSource::NFSTypeNumber);
    NFSStats block;
    ASSERT_TRUE(counters(source, &block));

    struct Expected
    {
        int word;
        uint64_t value;
    };
    const Expected expected[] = {
        {NFSStats::RPCRequests, 5309},
        {NFSStats::RPCRetries, 17},
        {NFSStats::RPCCount + 1, 101},   // GETATTR
        {NFSStats::RPCCount + 6, 606},   // READ
        {NFSStats::RPCCount + 21, 2121}, // COMMIT
        {NFSStats::ServerRPCErrors, 6},
        {NFSStats::ServerCacheMisses, 4242},
        {NFSStats::ServerRPCCount + 0, 1},
        {NFSStats::ServerRPCCount + 21, 22},
    };
    KernelNFSSource::CounterMask wanted;
    for (const Expected &counter : expected) {
        SCOPED_TRACE(NFSStats::nameOfWord(counter.word).toStdString());
        EXPECT_EQ(block.words[counter.word], counter.value);
    }
    for (int procedure = 0; procedure < 22; ++procedure) {
        wanted.set(NFSStats::RPCCount + procedure);
        wanted.set(NFSStats::ServerRPCCount + procedure);
    }
    for (int word : {NFSStats::RPCRequests, NFSStats::RPCRetries, NFSStats::ServerRPCErrors, NFSStats::ServerCacheMisses})
        wanted.set(word);
    // Nothing else has a Linux counterpart: no reply-cache hit split, no page-ins, no cache counters.
    EXPECT_EQ(source.availableCounters(), wanted);
    EXPECT_EQ(block.words[NFSStats::ServerCacheIdempotentDoneHits], 0u);
    EXPECT_EQ(block.words[NFSStats::RPCCount + 22], 0u);
}

TEST(LinuxKernelNFSSource, OnlyOneSideOrOddLines)
{
    ProcFolder proc;
    // A server-only machine whose proc3 line is shorter than its count says.
    proc.write("nfsd", "rpc 10 2\nproc3 22 5 6 7\n");
    LinuxKernelNFSSource source(proc.path());
    NFSStats block;
    ASSERT_TRUE(counters(source, &block));
    KernelNFSSource::CounterMask wanted;
    wanted.set(NFSStats::ServerRPCErrors);
    for (int procedure = 0; procedure < 3; ++procedure)
        wanted.set(NFSStats::ServerRPCCount + procedure);
    EXPECT_EQ(source.availableCounters(), wanted);
    EXPECT_EQ(block.words[NFSStats::ServerRPCCount + 2], 7u);
}

TEST(LinuxKernelNFSSource, NoStatisticsLinuxDoesNotKeep)
{
    ProcFolder proc;
    proc.write("nfs", ClientStatistics);
    LinuxKernelNFSSource source(proc.path());
    char buffer[4096];
    for (int selector : {KernelNFSSource::ExportStatisticsSelector, KernelNFSSource::UserStatisticsSelector,
                         KernelNFSSource::MountInformationSelector}) {
        std::size_t length = sizeof buffer;
        EXPECT_EQ(source.query(KernelNFSSource::NFSTypeNumber, selector, buffer, &length), ENOTSUP) << selector;
    }
    // The contract for a buffer that is too small: the needed length, nothing written.
    std::memset(buffer, 0x5a, sizeof buffer);
    std::size_t length = 100;
    EXPECT_EQ(source.query(KernelNFSSource::NFSTypeNumber, KernelNFSSource::CountersSelector, buffer, &length), 0);
    EXPECT_EQ(length, NFSStats::Size);
    EXPECT_EQ(buffer[0], 0x5a);

    LinuxKernelNFSSource withoutNFS(proc.path() + QStringLiteral("/nowhere"));
    int typeNumber = 0;
    EXPECT_EQ(withoutNFS.fileSystemTypeNumber(&typeNumber), ENOENT);
}

namespace {

QByteArray mountInformationRequest(uint32_t device, uint32_t type, qsizetype size)
{
    QByteArray request(size, '\0');
    qToBigEndian(device, request.data());
    qToBigEndian(type, request.data() + 4);
    return request;
}

} // namespace

// The NFS shares of the stand-in mount program are FUSE file systems, whose serving process hands
// out their mount information as an attribute of the mount's root folder. The source finds the
// mount by the device number in the request and asks its mount point; other file systems have
// none, also when their folder carries such an attribute.
TEST(LinuxKernelNFSSource, MountInformationOfAnNFSShareMountedThroughFUSE)
{
    ProcFolder proc;
    QTemporaryDir share;
    QTemporaryDir other;
    QTemporaryDir bare;
    const QByteArray information = QByteArray::fromHex("00000000000000180000000100000001000000010000000200");
    for (const QTemporaryDir *folder : {&share, &other}) {
        if (::setxattr(QFile::encodeName(folder->path()).constData(), NFSMountInformation::FUSEAttributeName,
                       information.constData(), size_t(information.size()), 0)
            != 0)
            GTEST_SKIP() << "no user attributes on this file system: " << std::strerror(errno);
    }
    const auto line = [](int id, const char *device, const QString &mountPoint, const char *type) {
        return QByteArray::number(id) + " 1 " + device + " / " + QFile::encodeName(mountPoint).replace(" ", "\\040")
               + " rw,nosuid,nodev - " + type + " 127.0.0.1:/srv/a rw,user_id=0,group_id=0\n";
    };
    QDir().mkpath(proc.path() + QStringLiteral("/self"));
    QFile table(proc.path() + QStringLiteral("/self/mountinfo"));
    ASSERT_TRUE(table.open(QIODevice::WriteOnly));
    table.write("22 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n" + line(40, "0:77", share.path(), "fuse.nfs")
                + line(41, "0:78", other.path(), "fuse.sshfs") + line(42, "0:79", bare.path(), "fuse.nfs"));
    table.close();
    LinuxKernelNFSSource source(proc.path());
    const uint32_t nfs = KernelNFSSource::NFSTypeNumber;
    // A share mounted through FUSE is an NFS client, though the kernel keeps no NFS statistics.
    int typeNumber = 0;
    EXPECT_EQ(source.fileSystemTypeNumber(&typeNumber), 0);
    EXPECT_EQ(typeNumber, KernelNFSSource::NFSTypeNumber);

    // Too small a buffer: the length needed and nothing written; then the block itself.
    QByteArray buffer = mountInformationRequest(makedev(0, 77), nfs, 8);
    std::size_t length = std::size_t(buffer.size());
    ASSERT_EQ(source.query(nfs, KernelNFSSource::MountInformationSelector, buffer.data(), &length), 0);
    EXPECT_EQ(length, std::size_t(information.size()));
    EXPECT_EQ(buffer, mountInformationRequest(makedev(0, 77), nfs, 8));
    buffer = mountInformationRequest(makedev(0, 77), nfs, 4096);
    length = std::size_t(buffer.size());
    ASSERT_EQ(source.query(nfs, KernelNFSSource::MountInformationSelector, buffer.data(), &length), 0);
    EXPECT_EQ(buffer.left(qsizetype(length)), information);

    const struct
    {
        const char *name;
        uint32_t device;
        uint32_t type;
    } refused[] = {
        {"a FUSE file system of another kind", uint32_t(makedev(0, 78)), nfs},
        {"an NFS share whose folder has no information", uint32_t(makedev(0, 79)), nfs},
        {"a device that is not mounted", uint32_t(makedev(0, 80)), nfs},
        {"a file system of another type", uint32_t(makedev(0, 77)), 0xEF53},
    };
    for (const auto &row : refused) {
        buffer = mountInformationRequest(row.device, row.type, 4096);
        length = std::size_t(buffer.size());
        EXPECT_EQ(source.query(nfs, KernelNFSSource::MountInformationSelector, buffer.data(), &length), ENOTSUP) << row.name;
    }
    length = 4;
    EXPECT_EQ(source.query(nfs, KernelNFSSource::MountInformationSelector, buffer.data(), &length), EINVAL);
}

// Looking up the mount point of a share whose server stopped answering waits for the mount's
// time-out. The question goes through the bounded calls: while the mount point's last question
// hangs the query fails with ETIMEDOUT, which the mount report takes as a mount without
// information, and once it returned the mount is asked again.
TEST(LinuxKernelNFSSource, MountInformationOfAMountThatHangs)
{
    ProcFolder proc;
    QTemporaryDir share;
    const QByteArray location = QFile::encodeName(share.path());
    const QByteArray information = QByteArray::fromHex("000000000000000800000000");
    if (::setxattr(location.constData(), NFSMountInformation::FUSEAttributeName, information.constData(),
                   size_t(information.size()), 0)
        != 0)
        GTEST_SKIP() << "no user attributes on this file system: " << std::strerror(errno);
    QDir().mkpath(proc.path() + QStringLiteral("/self"));
    QFile table(proc.path() + QStringLiteral("/self/mountinfo"));
    ASSERT_TRUE(table.open(QIODevice::WriteOnly));
    table.write("40 1 0:77 / " + location + " rw - fuse.nfs 127.0.0.1:/srv/a rw,user_id=0,group_id=0\n");
    table.close();

    // A question about the mount point that hangs until the test lets it go.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    auto released = std::make_shared<std::atomic<bool>>(false);
    BoundedFileSystemCall calls(std::chrono::milliseconds(100));
    EXPECT_FALSE(calls.run(location, [readEnd = gate[0], released] {
        pollfd end{readEnd, POLLIN, 0};
        ::poll(&end, 1, 30000);
        *released = true;
        return 0;
    }));
    ASSERT_TRUE(calls.isHung(location));

    LinuxKernelNFSSource source(proc.path(), &calls);
    const uint32_t nfs = KernelNFSSource::NFSTypeNumber;
    QByteArray buffer = mountInformationRequest(makedev(0, 77), nfs, 4096);
    std::size_t length = std::size_t(buffer.size());
    EXPECT_EQ(source.query(nfs, KernelNFSSource::MountInformationSelector, buffer.data(), &length), ETIMEDOUT);
    EXPECT_FALSE(*released);

    ::close(gate[1]);
    QDeadlineTimer deadline(20000);
    while (calls.isHung(location) && !deadline.hasExpired())
        QThread::msleep(5);
    ASSERT_FALSE(calls.isHung(location));
    ::close(gate[0]);
    length = std::size_t(buffer.size());
    ASSERT_EQ(source.query(nfs, KernelNFSSource::MountInformationSelector, buffer.data(), &length), 0);
    EXPECT_EQ(buffer.left(qsizetype(length)), information);
}
