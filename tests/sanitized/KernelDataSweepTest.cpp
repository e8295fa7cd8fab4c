// Runs the readers of kernel data over every truncation and every bit flip of valid data. This
// program is built with AddressSanitizer and UndefinedBehaviorSanitizer, and every input is an
// allocation of exactly its own size, so a read past the data fails here even where the result
// would look plausible.
#include "model/NFSKernelStatisticsOS10.h"
#include "model/NFSKernelStatisticsOS11.h"
#include "model/NFSMountInfo.h"
#include "platform/NFSStatisticsRecords.h"
#include "support/CapturingLogSink.h"
#include "support/KernelBlobFixtures.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

// Leaks are not what this program looks for, and the Qt application object keeps some on purpose.
extern "C" const char *__asan_default_options()
{
    return "detect_leaks=0";
}

namespace {

using Layout = KernelNFSSource::RecordLayout;
using Records = NFSStatisticsRecords;

class ExactCopy
{
public:
    explicit ExactCopy(QByteArrayView data)
        : m_data(new char[size_t(data.size())])
        , m_size(data.size())
    {
        std::memcpy(m_data.get(), data.data(), size_t(m_size));
    }
    QByteArrayView view() const { return QByteArrayView(m_data.get(), m_size); }

private:
    std::unique_ptr<char[]> m_data;
    qsizetype m_size;
};

QByteArray flipped(const QByteArray &data, qsizetype bit)
{
    QByteArray copy = data;
    copy[bit / 8] = char(copy[bit / 8] ^ (1 << (bit % 8)));
    return copy;
}

QByteArray userBuffer(Layout layout)
{
    // Family 7 has no address, so no flip of these records sends a lookup to a resolver.
    auto user = [](uint32_t id, int64_t lastUse) {
        Records::UserRecord record;
        record.userID = id;
        record.family = 7;
        record.lastUseTime = lastUse;
        record.operations = id;
        return record;
    };
    return Records::userBuffer(layout, {{"/A", {user(0, 5), user(1, 9)}}, {"/B", {user(2, 7)}}});
}

std::unique_ptr<NFSKernelStatistics> statistics(Layout layout)
{
    if (layout == Layout::OS11)
        return std::make_unique<NFSKernelStatisticsOS11>();
    return std::make_unique<NFSKernelStatisticsOS10>();
}

// Everything a user buffer gives, read the way the statistics read it.
qsizetype readUsers(const NFSKernelStatistics &stats, QByteArrayView buffer)
{
    const auto exports = stats.sortedUserListFromBuffer(buffer);
    qsizetype users = 0;
    for (const NFSKernelStatistics::ExportUsers &entry : exports.value_or(QList<NFSKernelStatistics::ExportUsers>())) {
        for (const QByteArrayView &record : entry.users) {
            EXPECT_FALSE(stats.userStatisticsFromRecord(record, entry.pathField, 100).isEmpty());
            ++users;
        }
    }
    return users;
}

} // namespace

TEST(KernelDataSweep, MountInformationCutAtEveryLength)
{
    const QRVFileSystemStatistics entry = KernelBlobFixtures::mountListEntry();
    const QByteArray block = KernelBlobFixtures::fullMountInformation().encoded();
    for (qsizetype cut = 0; cut < block.size(); ++cut) {
        QByteArray part = block.left(cut);
        // The length word follows the cut, so that decoding goes on into the records.
        if (cut >= 8)
            qToBigEndian(uint32_t(cut), part.data() + 4);
        const ExactCopy copy(part);
        const QString text = NFSMountInfo::descriptionForMountListEntry(entry, copy.view());
        EXPECT_TRUE(text.isNull() || text.contains(QStringLiteral(" error parsing mount info ("))) << cut;
    }
    const ExactCopy whole(block);
    EXPECT_EQ(NFSMountInfo::descriptionForMountListEntry(entry, whole.view()), KernelBlobFixtures::FullMountReport);
}

TEST(KernelDataSweep, MountInformationWithEveryBitFlipped)
{
    const QRVFileSystemStatistics entry = KernelBlobFixtures::mountListEntry();
    const QByteArray block = KernelBlobFixtures::fullMountInformation().encoded();
    for (qsizetype bit = 0; bit < block.size() * 8; ++bit) {
        const ExactCopy copy(flipped(block, bit));
        const QString text = NFSMountInfo::descriptionForMountListEntry(entry, copy.view());
        EXPECT_TRUE(text.isNull() || text.startsWith(QStringLiteral("/Volumes/share "))) << bit;
    }
}

TEST(KernelDataSweep, StatisticsBuffersCutAtEveryLength)
{
    for (Layout layout : {Layout::OS10, Layout::OS11}) {
        const auto stats = statistics(layout);
        const QByteArray users = userBuffer(layout);
        for (qsizetype cut = 0; cut <= users.size(); ++cut) {
            const ExactCopy copy(users.left(cut));
            EXPECT_LE(readUsers(*stats, copy.view()), cut == users.size() ? 3 : 2) << cut;
        }
        const QByteArray exports = Records::exportBuffer(layout, {{"/A", 1, 2, 3}, {"/B", 4, 5, 6}});
        for (qsizetype cut = 0; cut <= exports.size(); ++cut) {
            const ExactCopy copy(exports.left(cut));
            EXPECT_EQ(stats->exportListFromBuffer(copy.view()).size(),
                      qMax<qsizetype>(0, cut - Records::exportHeaderSize(layout)) / Records::ExportRecordSize);
        }
    }
}

TEST(KernelDataSweep, StatisticsBuffersWithEveryBitFlipped)
{
    CapturingLogSink log; // flipped type bytes are logged; the log itself is not what is tested here
    for (Layout layout : {Layout::OS10, Layout::OS11}) {
        const auto stats = statistics(layout);
        const QByteArray users = userBuffer(layout);
        for (qsizetype bit = 0; bit < users.size() * 8; ++bit) {
            // A flipped type can turn path bytes into users, but never more than the data holds.
            const ExactCopy copy(flipped(users, bit));
            EXPECT_LE(readUsers(*stats, copy.view()), (users.size() - Records::UserHeaderSize) / Records::userRecordSize(layout))
                << bit;
        }
        const QByteArray exports = Records::exportBuffer(layout, {{"/A", 1, 2, 3}, {"/B", 4, 5, 6}});
        for (qsizetype bit = 0; bit < exports.size() * 8; ++bit) {
            const ExactCopy copy(flipped(exports, bit));
            EXPECT_LE(stats->exportListFromBuffer(copy.view()).size(), 2) << bit;
        }
    }
}
