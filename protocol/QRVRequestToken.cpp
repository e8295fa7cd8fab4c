#include "protocol/QRVRequestToken.h"

#include "platform/CurrentProcess.h"
#include "platform/PropertyList.h"
#include "protocol/QRVKeptKeySchedule.h"
#include "protocol/QRVPrivilegedToolOperationSet.h"

#include <QtEndian>

#include <nettle/arcfour.h>
#include <nettle/sha1.h>

#include <cstring>

#include <string.h>

#include <unistd.h>

namespace {

// A copy of the thread's kept schedule for one use, wiped when it goes out of scope, so that no
// stack frame keeps one.
struct Schedule
{
    arcfour_ctx context;
    ~Schedule() { explicit_bzero(&context, sizeof context); }
};

bool keptSchedule(const QByteArray &key, Schedule *schedule)
{
    return QRVKeptKeySchedule::forThisThread().scheduleFor(key, &schedule->context);
}

void sha1Into(const char *input, qsizetype length, char *digest)
{
    sha1_ctx context;
    sha1_init(&context);
    sha1_update(&context, size_t(length), reinterpret_cast<const uint8_t *>(input));
    sha1_digest(&context, SHA1_DIGEST_SIZE, reinterpret_cast<uint8_t *>(digest));
}

} // namespace

QByteArray QRVRequestToken::rc4(const QByteArray &key, const QByteArray &input)
{
    Schedule schedule;
    if (!keptSchedule(key, &schedule))
        return QByteArray();
    QByteArray output(input.size(), Qt::Uninitialized);
    arcfour_crypt(&schedule.context, size_t(input.size()), reinterpret_cast<uint8_t *>(output.data()),
                  reinterpret_cast<const uint8_t *>(input.constData()));
    return output;
}

void QRVRequestToken::forgetKeptKey()
{
    QRVKeptKeySchedule::forThisThread().wipe();
}

QByteArray QRVRequestToken::sha1(const QByteArray &input)
{
    QByteArray digest(SHA1_DIGEST_SIZE, Qt::Uninitialized);
    sha1Into(input.constData(), input.size(), digest.data());
    return digest;
}

QByteArray QRVRequestToken::seal(const QByteArray &record, const QByteArray &key, qint64 clientPID)
{
    Schedule schedule;
    if (record.isEmpty() || !keptSchedule(key, &schedule))
        return QByteArray();
    // Written in place: the header's identifier, the enciphered record after it, and the digest
    // of both in front.
    QByteArray token(HeaderLength + record.size(), Qt::Uninitialized);
    char *bytes = token.data();
    qToLittleEndian<quint64>(quint64(clientPID), bytes + DigestLength);
    arcfour_crypt(&schedule.context, size_t(record.size()), reinterpret_cast<uint8_t *>(bytes + HeaderLength),
                  reinterpret_cast<const uint8_t *>(record.constData()));
    sha1Into(bytes + DigestLength, token.size() - DigestLength, bytes);
    return token;
}

QByteArray QRVRequestToken::sealRequest(const QRVPrivilegedToolOperationSet &set, quint64 code,
                                        const std::optional<QVariantList> &arguments, const QByteArray &key)
{
    const qint64 pid = qint64(CurrentProcess::identifier());
    const QByteArray record = set.standaloneDataForConcretePrivilegedOperation(code, arguments, pid);
    if (record.isEmpty())
        return QByteArray();
    return seal(record, key, pid);
}

int QRVRequestToken::check(const QRVPrivilegedToolOperationSet &set, const QByteArray &token, quint64 code,
                           const std::optional<QVariantList> &arguments, qint64 peerPID,
                           const KeyLookup &keyForProcess, Uuid *operationUUID, const Clock &clock)
{
    if (!arguments || token.size() < HeaderLength)
        return TooShort;
    const char *body = token.constData() + DigestLength;
    const qsizetype bodyLength = token.size() - DigestLength;
    // nettle's SHA-1 cannot fail, so DigestUnavailable is never the answer here; the code stays
    // reserved because peers know it.
    char digest[SHA1_DIGEST_SIZE];
    sha1Into(body, bodyLength, digest);
    if (std::memcmp(digest, token.constData(), SHA1_DIGEST_SIZE) != 0)
        return DigestMismatch;
    // The client's identity is the connection's peer, never what the token says.
    const quint64 tokenPID = qFromLittleEndian<quint64>(body);
    if (peerPID < 0 || tokenPID != quint64(peerPID))
        return UnknownClient;
    const QByteArray key = keyForProcess ? keyForProcess(peerPID) : QByteArray();
    if (key.isEmpty()) {
        // The key this thread kept may be the one the client unregistered on another connection.
        forgetKeptKey();
        return UnknownClient;
    }
    Schedule schedule;
    const qsizetype recordLength = bodyLength - 8;
    if (recordLength == 0 || !keptSchedule(key, &schedule))
        return UndecipherableRecord;
    QByteArray record(recordLength, Qt::Uninitialized);
    arcfour_crypt(&schedule.context, size_t(recordLength), reinterpret_cast<uint8_t *>(record.data()),
                  reinterpret_cast<const uint8_t *>(body + 8));
    return set.checkRequestRecordFromPID(peerPID, code, arguments, record, operationUUID,
                                         clock ? clock() : PropertyList::currentDate());
}
