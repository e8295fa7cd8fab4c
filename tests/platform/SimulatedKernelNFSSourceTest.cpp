/*
 * Checks the NFS source that answers kernel queries from files under a temporary system root.
 * Counters, exports and users come from a state file, mount information from the simulated mount
 * table, and what the state lacks from an optional fallback source. Most queries go through one
 * helper, which asks twice as a kernel caller does and turns an error into the text "failed", so a
 * test can compare either outcome with the bytes it expects. The temporary root has to exist
 * before a test writes its files, since they are placed under it.
 */
#include "platform/NFSStatisticsRecords.h"
#include "platform/SimulatedKernelNFSSource.h"
#include "platform/SimulatedMountTable.h"
#include "support/BlobKernelNFSSource.h"
#include "support/TemporarySystemRoot.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// The answer to a query, asked the way the kernel's callers ask: a small buffer first (which
// carries the request), then one of the length reported.
QByteArray answer(KernelNFSSource &source, int selector, const QByteArray &request = QByteArray(8, '\0'))
{
    QByteArray buffer = request;
    // The length works both ways: it goes in as the room in the buffer and comes back as the
    // length of the answer.
    std::size_t length = std::size_t(buffer.size());
    if (source.query(KernelNFSSource::NFSTypeNumber, selector, buffer.data(), &length) != 0)
        return "failed";
    // The request is laid down afresh, since the buffer carries the question in and the answer
    // out. With 8 bytes of request and a reported length of 20, 12 zero bytes are added; a length
    // below 8 adds none, so the request is never cut.
    buffer = request + QByteArray(qMax<qsizetype>(0, qsizetype(length) - request.size()), '\0');
    length = std::size_t(buffer.size());
    if (source.query(KernelNFSSource::NFSTypeNumber, selector, buffer.data(), &length) != 0)
        return "failed";
    return buffer.left(qsizetype(length));
}

} // namespace

TEST(SimulatedKernelNFSSource, StatisticsFromTheStateFile)
{
    TemporarySystemRoot root;
    // The state holds one counter name that does not exist, and lists the users of /A on both
    // sides of the one of /B, so that skipping and grouping both show in the answers below.
    ASSERT_TRUE(root.writeFile(SimulatedKernelNFSSource::Path, R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>RecordLayout</key><integer>10</integer>
  <key>Counters</key><dict>
    <key>rpccnt[3]</key><integer>33</integer>
    <key>pageouts</key><integer>75</integer>
    <key>no_such_counter</key><integer>1</integer>
  </dict>
  <key>Exports</key><array>
    <dict><key>ExportPath</key><string>/Users</string><key>Operations</key><integer>5</integer>
          <key>ReadBytes</key><integer>6</integer><key>WrittenBytes</key><integer>7</integer></dict>
  </array>
  <key>Users</key><array>
    <dict><key>ExportPath</key><string>/A</string><key>UserID</key><integer>501</integer>
          <key>Address</key><string>192.0.2.7</string><key>LastUseTime</key><integer>1000</integer></dict>
    <dict><key>ExportPath</key><string>/B</string><key>UserID</key><integer>502</integer>
          <key>Address</key><string>2001:db8::7</string></dict>
    <dict><key>ExportPath</key><string>/A</string><key>UserID</key><integer>503</integer></dict>
  </array>
</dict></plist>)"));
    SimulatedKernelNFSSource source;
    using Layout = KernelNFSSource::RecordLayout;
    EXPECT_EQ(source.recordLayout(), Layout::OS10);

    const QByteArray counters = answer(source, KernelNFSSource::CountersSelector);
    // Must end the test on a mismatch: the copy below reads NFSStats::Size bytes, and an answer of
    // "failed" has only 6.
    ASSERT_EQ(counters.size(), qsizetype(NFSStats::Size));
    NFSStats block;
    std::memcpy(block.words, counters.constData(), NFSStats::Size);
    EXPECT_EQ(block.clientCalls(3), 33u);
    EXPECT_EQ(block.words[NFSStats::PageOuts], 75u);
    // Exactly the two known names from the state may be set. The equality also fails if the
    // unknown name sets a bit, or if counters the file leaves out are reported as available.
    KernelNFSSource::CounterMask wanted;
    wanted.set(NFSStats::RPCCount + 3);
    wanted.set(NFSStats::PageOuts);
    EXPECT_EQ(source.availableCounters(), wanted);

    EXPECT_EQ(answer(source, KernelNFSSource::ExportStatisticsSelector),
              NFSStatisticsRecords::exportBuffer(Layout::OS10, {{"/Users", 5, 6, 7}}));
    NFSStatisticsRecords::UserRecord first;
    first.userID = 501;
    first.family = NFSStatisticsRecords::IPv4Family;
    first.address = QByteArray("\xc0\x00\x02\x07", 4);
    first.lastUseTime = 1000;
    NFSStatisticsRecords::UserRecord second;
    second.userID = 502;
    second.family = NFSStatisticsRecords::IPv6Family;
    second.address = QByteArray("\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x07", 16);
    // The third user has neither address nor time in the state, so the record's own defaults are
    // what the source must produce.
    NFSStatisticsRecords::UserRecord third;
    third.userID = 503;
    // Users are gathered by export in order of first appearance: the file's order 501, 502, 503
    // becomes /A with 501 and 503, then /B with 502.
    EXPECT_EQ(answer(source, KernelNFSSource::UserStatisticsSelector),
              NFSStatisticsRecords::userBuffer(Layout::OS10, {{"/A", {first, third}}, {"/B", {second}}}));
}

TEST(SimulatedKernelNFSSource, MountInformationByFileSystemIdentifier)
{
    TemporarySystemRoot root;
    SimulatedMountTable::Mount mount;
    mount.mountPoint = QStringLiteral("/Volumes/share");
    mount.source = QStringLiteral("server:/export");
    mount.type = QStringLiteral("nfs");
    mount.fileSystemID = 4;
    mount.otherProperties.insert(SimulatedKernelNFSSource::MountInformationKey, QByteArray("\0\0\0\0\0\0\0\x08", 8));
    // A mount that is in the table but has no stored information, so that its failure below is
    // told apart from that of an unknown identifier.
    SimulatedMountTable::Mount bare = mount;
    bare.fileSystemID = 5;
    bare.otherProperties.clear();
    ASSERT_TRUE(SimulatedMountTable::write({mount, bare}));
    SimulatedKernelNFSSource source;

    // The request is the file system identifier as two big-endian 32-bit words, 8 bytes in all:
    // id[0] at offset 0, id[1] at offset 4.
    auto request = [](const SimulatedMountTable::FileSystemID &id) {
        QByteArray words(8, '\0');
        qToBigEndian(id[0], words.data());
        qToBigEndian(id[1], words.data() + 4);
        return words;
    };
    EXPECT_EQ(answer(source, KernelNFSSource::MountInformationSelector, request(SimulatedMountTable::kernelFileSystemID(mount))),
              QByteArray("\0\0\0\0\0\0\0\x08", 8));
    EXPECT_EQ(answer(source, KernelNFSSource::MountInformationSelector, request(SimulatedMountTable::kernelFileSystemID(bare))),
              "failed");
    EXPECT_EQ(answer(source, KernelNFSSource::MountInformationSelector, request({1, 2})), "failed");
    // Four bytes cannot hold the 8-byte identifier. The source is asked directly here because the
    // helper would hide which error came back.
    std::size_t length = 4;
    char shortBuffer[4] = {};
    EXPECT_EQ(source.query(KernelNFSSource::NFSTypeNumber, KernelNFSSource::MountInformationSelector, shortBuffer, &length),
              EINVAL);
}

TEST(SimulatedKernelNFSSource, WhatTheStateLacksComesFromTheFallback)
{
    TemporarySystemRoot root;
    BlobKernelNFSSource fallback(KernelNFSSource::RecordLayout::OS10);
    QByteArray block(NFSStats::Size, '\x01');
    fallback.setBlob(KernelNFSSource::CountersSelector, block);
    KernelNFSSource::CounterMask available;
    available.set(NFSStats::RPCRetries);
    fallback.setAvailableCounters(available);
    SimulatedKernelNFSSource source(&fallback);

    // No state at all: the fallback answers everything, its NFS type included.
    int typeNumber = 0;
    EXPECT_EQ(source.fileSystemTypeNumber(&typeNumber), 0);
    EXPECT_EQ(source.recordLayout(), KernelNFSSource::RecordLayout::OS10);
    EXPECT_EQ(answer(source, KernelNFSSource::CountersSelector), block);
    EXPECT_EQ(source.availableCounters(), available);
    // The fallback was given no blob for exports, so its failure is passed on rather than replaced
    // by an empty answer.
    EXPECT_EQ(answer(source, KernelNFSSource::ExportStatisticsSelector), "failed");

    // State with exports only: exports from the state, counters still from the fallback.
    ASSERT_TRUE(root.writeFile(SimulatedKernelNFSSource::Path,
                               "<plist><dict><key>Exports</key><array/></dict></plist>"));
    // Once a state exists, its layout counts: without a RecordLayout key it is OS11, although the
    // fallback still says OS10.
    EXPECT_EQ(source.recordLayout(), KernelNFSSource::RecordLayout::OS11);
    // An empty Exports array is an answer in itself, a buffer with no exports, and does not send
    // the query on to the fallback.
    EXPECT_EQ(answer(source, KernelNFSSource::ExportStatisticsSelector),
              NFSStatisticsRecords::exportBuffer(KernelNFSSource::RecordLayout::OS11, {}));
    EXPECT_EQ(answer(source, KernelNFSSource::CountersSelector), block);

    // With neither a state file nor a fallback, even the type number is refused.
    SimulatedKernelNFSSource alone;
    ASSERT_TRUE(QFile::remove(root.path(SimulatedKernelNFSSource::Path)));
    EXPECT_EQ(alone.fileSystemTypeNumber(&typeNumber), ENOENT);
}
