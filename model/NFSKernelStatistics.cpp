/*
 * Polls the kernel's NFS server statistics on two timers, the counter block every second and the
 * per-export and per-user lists every minute, and posts a notification after each round. Every
 * read goes through the source the object was given, or the shared one. The two lists take the
 * same path: fetch a versioned record buffer, cut it into records by the layout of the subclass,
 * and turn each record into a map of named values. A failed counter read keeps the previous
 * counters, whereas a failed list read leaves that list empty.
 */
#include "model/NFSKernelStatistics.h"

#include "model/NFSKernelStatisticsOS10.h"
#include "model/NFSKernelStatisticsOS11.h"
#include "platform/Log.h"
#include "platform/NFSStatisticsRecords.h"
#include "platform/NotificationCenter.h"

#include <QDateTime>
#include <QStringDecoder>
#include <QTimer>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

using Records = NFSStatisticsRecords;

// The kernel's usual sizes, and the room a retry adds for what may appear between the two calls:
// four export records, or one path and four user records.
constexpr qsizetype ExportBufferSize = 32768;
constexpr qsizetype ExportRetryExtra = 4196;
constexpr qsizetype UserBufferSize = 131072;

// Depends on the layout because the size of a user record does, so it can't be a constant like the
// room for exports.
qsizetype userRetryExtra(KernelNFSSource::RecordLayout layout)
{
    return Records::PathRecordSize + 4 * Records::userRecordSize(layout);
}

// A field at offset, which the caller has checked lies inside data.
template<typename T>
T valueAt(QByteArrayView data, qsizetype offset)
{
    // Copied rather than read through a cast pointer, because fields need not be aligned: the
    // 64-bit export count, for one, starts at byte 4. The bytes are taken in the host's order.
    T value;
    std::memcpy(&value, data.data() + offset, sizeof value);
    return value;
}

// A NUL-terminated path field as UTF-8 text; text that is not UTF-8 gives the empty text.
QString pathText(QByteArrayView field)
{
    // A path that fills its field has no NUL, and then the whole field is the text.
    const char *end = static_cast<const char *>(std::memchr(field.data(), '\0', size_t(field.size())));
    const QByteArrayView bytes = field.first(end ? end - field.data() : field.size());
    // Stateless makes a sequence cut off at the end count as an error; otherwise the decoder would
    // hold it back for a next call and report nothing.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    return decoder.hasError() ? QString() : text;
}

// The field is a signed 64-bit number in the OS11 layout and an unsigned 32-bit one otherwise.
// Both widen to qint64 without loss, so callers can compare times without knowing the layout.
qint64 lastUseTime(QByteArrayView record, KernelNFSSource::RecordLayout layout)
{
    const qsizetype offset = Records::userLastUseTimeOffset(layout);
    if (layout == KernelNFSSource::RecordLayout::OS11)
        return valueAt<int64_t>(record, offset);
    return valueAt<uint32_t>(record, offset);
}

QString hostName(const sockaddr *address, socklen_t length)
{
    char name[NI_MAXHOST];
    // NI_NAMEREQD makes an address without a name fail, which gives the empty text. Without it the
    // numeric address would come back as if it were a host name.
    if (getnameinfo(address, length, name, sizeof name, nullptr, 0, NI_NAMEREQD) != 0)
        return QString();
    return QString::fromUtf8(name);
}

// The client's address text and host name from the socket address field.
void describeAddress(QByteArrayView socketAddress, QVariantMap *user)
{
    QString address;
    QString host;
    // The record holds a BSD socket address, whose first byte is its length and whose second is
    // the family. Its family numbers and layout are not those of Linux, so the address bytes are
    // copied into a fresh Linux structure before the system calls see them.
    const uint8_t family = uint8_t(socketAddress[1]);
    char text[INET6_ADDRSTRLEN] = {};
    if (family == Records::IPv6Family) {
        sockaddr_in6 linuxAddress {};
        linuxAddress.sin6_family = AF_INET6;
        std::memcpy(&linuxAddress.sin6_addr, socketAddress.data() + Records::IPv6AddressOffset, 16);
        host = hostName(reinterpret_cast<const sockaddr *>(&linuxAddress), sizeof linuxAddress);
        if (inet_ntop(AF_INET6, &linuxAddress.sin6_addr, text, sizeof text))
            address = QString::fromLatin1(text);
    } else if (family == Records::IPv4Family) {
        sockaddr_in linuxAddress {};
        linuxAddress.sin_family = AF_INET;
        std::memcpy(&linuxAddress.sin_addr, socketAddress.data() + Records::IPv4AddressOffset, 4);
        host = hostName(reinterpret_cast<const sockaddr *>(&linuxAddress), sizeof linuxAddress);
        if (inet_ntop(AF_INET, &linuxAddress.sin_addr, text, sizeof text))
            address = QString::fromLatin1(text);
    }
    // Both keys are inserted for an unknown family too, with empty texts, so readers of the map
    // find the same keys for each user.
    user->insert(QStringLiteral("HostName"), host);
    user->insert(QStringLiteral("Address"), address);
}

QString userName(uint32_t userID)
{
    // sysconf answers -1 when it knows no limit, and 16384 bytes are used then.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    QByteArray buffer(size > 0 ? size : 16384, '\0');
    passwd entry {};
    passwd *result = nullptr;
    // getpwuid_r returns 0 with a null result when no such user exists, so both must be tested.
    // The name points into buffer and is copied into the QString before buffer goes away.
    if (getpwuid_r(uid_t(userID), &entry, buffer.data(), size_t(buffer.size()), &result) != 0 || !result)
        return QString();
    return QString::fromUtf8(result->pw_name);
}

// Shared by export and user records, which hold the same three 64-bit counts at different offsets.
// The caller must have checked that the record is long enough for them.
QVariantMap countsOf(QByteArrayView record, const QString &path, int operations, int readBytes, int writtenBytes)
{
    return {
        {QStringLiteral("ExportPath"), path},
        {QStringLiteral("Operations"), quint64(valueAt<uint64_t>(record, operations))},
        {QStringLiteral("ReadBytes"), quint64(valueAt<uint64_t>(record, readBytes))},
        {QStringLiteral("WrittenBytes"), quint64(valueAt<uint64_t>(record, writtenBytes))},
    };
}

} // namespace

// Nothing is read here: the first counters come after one second and the first lists after one
// minute, unless an update is called earlier. The timers are children of this object and end with
// it.
NFSKernelStatistics::NFSKernelStatistics(KernelNFSSource *source)
    : m_updateTimer(new QTimer(this))
    , m_updateTimer2(new QTimer(this))
    , m_source(source)
{
    m_updateTimer->setInterval(1000);
    connect(m_updateTimer, &QTimer::timeout, this, &NFSKernelStatistics::update);
    m_updateTimer->start();
    m_updateTimer2->setInterval(60000);
    connect(m_updateTimer2, &QTimer::timeout, this, &NFSKernelStatistics::lowPriorityUpdate);
    m_updateTimer2->start();
}

// The record layout is asked for once, on the first call, and decides which subclass serves for
// the rest of the process.
NFSKernelStatistics *NFSKernelStatistics::sharedNFSKernelStatistics()
{
    static NFSKernelStatistics *shared = nullptr;
    if (!shared) {
        if (KernelNFSSource::shared().recordLayout() == KernelNFSSource::RecordLayout::OS11)
            shared = new NFSKernelStatisticsOS11;
        else
            shared = new NFSKernelStatisticsOS10;
    }
    return shared;
}

KernelNFSSource &NFSKernelStatistics::source() const
{
    return m_source ? *m_source : KernelNFSSource::shared();
}

// The range test comes first, so a negative or too large word answers false and never reaches the
// bit set.
bool NFSKernelStatistics::isCounterAvailable(int word) const
{
    return word >= 0 && word < NFSStats::WordCount && m_availableCounters.test(size_t(word));
}

// The notification is posted even when the read failed; observers then find the earlier counters.
void NFSKernelStatistics::update()
{
    updateNFSStatistics();
    NotificationCenter::defaultCenter().post(updateNotificationName(), this);
}

void NFSKernelStatistics::lowPriorityUpdate()
{
    updateExportStatistics();
    updateUserStatistics();
    NotificationCenter::defaultCenter().post(lowPriorityUpdateNotificationName(), this);
}

void NFSKernelStatistics::updateNFSStatistics()
{
    int typeNumber = 0;
    if (source().fileSystemTypeNumber(&typeNumber) != 0)
        return;
    // Read into a local block first, so that a failed or short answer can't overwrite part of the
    // counters in use. The set of available counters is renewed only together with the words it
    // describes.
    char data[NFSStats::Size];
    std::size_t length = sizeof data;
    // Anything but a whole block leaves the counters as they were.
    if (source().query(typeNumber, KernelNFSSource::CountersSelector, data, &length) != 0 || length != sizeof data)
        return;
    std::memcpy(m_nfsStats.words, data, sizeof data);
    m_availableCounters = source().availableCounters();
}

// Fetches one versioned record buffer. An empty buffer is allocated at initialSize, while one with
// contents is used at the size it has. On success it is cut to the bytes the kernel returned; a
// failed query or a wrong version leaves it empty.
bool NFSKernelStatistics::getStatistics(int selector, qsizetype initialSize, qsizetype retryExtra, QByteArray *buffer)
{
    if (buffer->isEmpty() && !KernelNFSSource::allocateBuffer(buffer, quint64(initialSize)))
        return false;
    int typeNumber = 0;
    if (source().fileSystemTypeNumber(&typeNumber) != 0) {
        buffer->clear();
        return false;
    }
    std::size_t length = std::size_t(buffer->size());
    if (source().query(typeNumber, selector, buffer->data(), &length) != 0) {
        buffer->clear();
        return false;
    }
    // A length above the size offered means the answer did not fit and tells how much is needed.
    // For exports, a needed length of 40000 against the initial 32768 bytes leads to a second
    // buffer of 40000 + 4196 = 44196 bytes.
    if (length > std::size_t(buffer->size())) {
        // Once only: what the kernel grows by between two calls, the extra room holds.
        if (length > KernelNFSSource::LargestBuffer || !KernelNFSSource::allocateBuffer(buffer, quint64(length) + quint64(retryExtra))) {
            buffer->clear();
            return false;
        }
        length = std::size_t(buffer->size());
        if (source().query(typeNumber, selector, buffer->data(), &length) != 0 || length > std::size_t(buffer->size())) {
            buffer->clear();
            return false;
        }
    }
    // The length is tested before the version is read, since an answer under four bytes has no
    // version field.
    if (length < sizeof(uint32_t) || valueAt<uint32_t>(*buffer, 0) != Records::RecordVersion) {
        buffer->clear();
        return false;
    }
    // The parsers take the buffer's size as the end of the data, so unused room must be cut off or
    // it would be read as records.
    buffer->truncate(qsizetype(length));
    return true;
}

bool NFSKernelStatistics::getExportStatistics(QByteArray *buffer)
{
    Q_ASSERT_X(buffer, "getExportStatistics", "no buffer specified");
    return getStatistics(KernelNFSSource::ExportStatisticsSelector, ExportBufferSize, ExportRetryExtra, buffer);
}

bool NFSKernelStatistics::getUserStatistics(QByteArray *buffer)
{
    Q_ASSERT_X(buffer, "getUserStatistics", "no buffer specified");
    return getStatistics(KernelNFSSource::UserStatisticsSelector, UserBufferSize, userRetryExtra(recordLayout()), buffer);
}

void NFSKernelStatistics::updateExportStatistics()
{
    m_exportStatistics.clear();
    QByteArray buffer;
    if (getExportStatistics(&buffer))
        m_exportStatistics = exportListFromBuffer(buffer);
}

QVariantList NFSKernelStatistics::exportListFromBuffer(QByteArrayView buffer) const
{
    const qsizetype header = Records::exportHeaderSize(recordLayout());
    if (buffer.size() < header)
        return {};
    // The count follows the four-byte version and is 64 bits wide in the OS11 layout, 32 bits
    // otherwise.
    const quint64 count = recordLayout() == KernelNFSSource::RecordLayout::OS11 ? valueAt<uint64_t>(buffer, 4)
                                                                              : valueAt<uint32_t>(buffer, 4);
    // Exports added between the kernel's two answers are counted but not returned.
    const quint64 returned = quint64(buffer.size() - header) / Records::ExportRecordSize;
    QVariantList exports;
    // The smaller number wins: a count of 5 with room for 3 whole records gives 3 entries. The
    // division above rounds down, so a partial record at the end is left out.
    for (quint64 index = 0; index < qMin(count, returned); ++index) {
        const QByteArrayView record = buffer.sliced(header + qsizetype(index) * Records::ExportRecordSize,
                                                    Records::ExportRecordSize);
        exports.append(countsOf(record, pathText(record.first(Records::PathFieldSize)), Records::ExportOperationsOffset,
                                Records::ExportReadBytesOffset, Records::ExportWrittenBytesOffset));
    }
    return exports;
}

void NFSKernelStatistics::updateUserStatistics()
{
    m_userStatistics.clear();
    QByteArray buffer;
    if (!getUserStatistics(&buffer) || buffer.size() < Records::UserHeaderSize || valueAt<uint32_t>(buffer, 4) == 0)
        return;
    // The entries are views into buffer, which must therefore stay alive and unchanged until the
    // loop below has made its maps.
    const std::optional<QList<ExportUsers>> exports = sortedUserListFromBuffer(buffer);
    if (!exports)
        return;
    // Taken once, so that the idle times of all users in this round are measured from the same
    // moment.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (const ExportUsers &entry : *exports) {
        for (const QByteArrayView &record : entry.users)
            m_userStatistics.append(userStatisticsFromRecord(record, entry.pathField, now));
    }
}

// Groups the user records under their exports. The data is a run of path records, each followed by
// the users of that export, told apart by a type byte. Running out of data keeps what was gathered
// so far; a zero count, a user before the first path or an unknown type gives no list at all.
std::optional<QList<NFSKernelStatistics::ExportUsers>> NFSKernelStatistics::sortedUserListFromBuffer(QByteArrayView buffer) const
{
    if (buffer.size() < Records::UserHeaderSize)
        return std::nullopt;
    const uint32_t count = valueAt<uint32_t>(buffer, 4);
    if (count == 0)
        return std::nullopt;
    const KernelNFSSource::RecordLayout layout = recordLayout();
    const qsizetype userRecordSize = Records::userRecordSize(layout);
    QList<ExportUsers> exports;
    qsizetype offset = Records::UserHeaderSize;
    // The count, but never past the data: a record that does not lie wholly inside it ends the walk.
    for (uint32_t index = 0; index < count && offset < buffer.size(); ++index) {
        const uint8_t type = uint8_t(buffer[offset]);
        if (type == Records::PathRecordType) {
            if (buffer.size() - offset < Records::PathRecordSize)
                break;
            // Prepending makes the newest export the first entry, where the user records that
            // follow are added. The exports thus end up in the reverse of the kernel's order. The
            // path starts one byte in, after the type.
            exports.prepend({buffer.sliced(offset + 1, Records::PathFieldSize), {}});
            offset += Records::PathRecordSize;
        } else if (type == Records::UserRecordType) {
            if (exports.isEmpty())
                return std::nullopt;
            if (buffer.size() - offset < userRecordSize)
                break;
            const QByteArrayView record = buffer.sliced(offset, userRecordSize);
            QList<QByteArrayView> &users = exports.first().users;
            // Latest use first; records of equal times keep their order.
            const qint64 time = lastUseTime(record, layout);
            // Stops at the first record that is strictly older. Times arriving as 50, 70, 50
            // become 70, 50, 50, with the later 50 last.
            auto place = std::find_if(users.begin(), users.end(),
                                      [&](const QByteArrayView &other) { return lastUseTime(other, layout) < time; });
            users.insert(place, record);
            offset += userRecordSize;
        } else {
            Log::defaultLog().error(QStringLiteral("%1: found unexpected user record of type 0x%2.")
                                        .arg(className())
                                        .arg(type, 2, 16, QLatin1Char('0')));
            // The length of an unknown record is not known either, so the start of the next one
            // can't be found.
            return std::nullopt;
        }
    }
    return exports;
}

// For a single record, measured against the current time; the overload with now lets a whole list
// share one time.
QVariantMap NFSKernelStatistics::userStatisticsFromRecord(QByteArrayView record, QByteArrayView pathField) const
{
    return userStatisticsFromRecord(record, pathField, QDateTime::currentSecsSinceEpoch());
}

QVariantMap NFSKernelStatistics::userStatisticsFromRecord(QByteArrayView record, QByteArrayView pathField, qint64 now) const
{
    const KernelNFSSource::RecordLayout layout = recordLayout();
    // This size check covers every fixed offset read below. A short record or a missing path field
    // gives an empty map.
    if (record.size() < Records::userRecordSize(layout) || pathField.isEmpty())
        return {};
    QVariantMap user = countsOf(record, pathText(pathField), Records::UserOperationsOffset,
                                Records::UserReadBytesOffset, Records::UserWrittenBytesOffset);
    // A last use in the future (a clock set back) is no use at all so far. The difference is taken
    // unsigned: a last use far before 1970 would overflow a signed one.
    const qint64 lastUse = lastUseTime(record, layout);
    const quint64 idle = lastUse > now ? 0 : quint64(now) - quint64(lastUse);
    // Hours are neither padded nor wrapped into days: 3725 seconds give 1:02:05 and 90000 give
    // 25:00:00.
    user.insert(QStringLiteral("IdleTime"), QStringLiteral("%1:%2:%3")
                                                .arg(idle / 3600)
                                                .arg((idle / 60) % 60, 2, 10, QLatin1Char('0'))
                                                .arg(idle % 60, 2, 10, QLatin1Char('0')));
    describeAddress(record.sliced(Records::SocketAddressOffset, Records::SocketAddressSize), &user);
    const uint32_t userID = valueAt<uint32_t>(record, Records::UserIDOffset);
    // An ID without an account gives an empty name, and the number is stored beside it so the user
    // can still be told apart.
    user.insert(QStringLiteral("UserName"), userName(userID));
    user.insert(QStringLiteral("UserID"), QString::number(userID));
    return user;
}
