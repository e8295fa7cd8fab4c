#include "protocol/QRVRequestToken.h"

#include "platform/PropertyList.h"
#include "protocol/QRVPrivilegedToolOperationSet.h"

#include <QtEndian>

#include <nettle/arcfour.h>
#include <nettle/sha1.h>

#include <unistd.h>

QByteArray QRVRequestToken::rc4(const QByteArray &key, const QByteArray &input)
{
    if (key.size() < ARCFOUR_MIN_KEY_SIZE || key.size() > ARCFOUR_MAX_KEY_SIZE)
        return QByteArray();
    arcfour_ctx context;
    arcfour_set_key(&context, size_t(key.size()), reinterpret_cast<const uint8_t *>(key.constData()));
    QByteArray output(input.size(), '\0');
    arcfour_crypt(&context, size_t(input.size()), reinterpret_cast<uint8_t *>(output.data()),
                  reinterpret_cast<const uint8_t *>(input.constData()));
    return output;
}

QByteArray QRVRequestToken::sha1(const QByteArray &input)
{
    sha1_ctx context;
    sha1_init(&context);
    sha1_update(&context, size_t(input.size()), reinterpret_cast<const uint8_t *>(input.constData()));
    QByteArray digest(SHA1_DIGEST_SIZE, '\0');
    sha1_digest(&context, SHA1_DIGEST_SIZE, reinterpret_cast<uint8_t *>(digest.data()));
    return digest;
}

QByteArray QRVRequestToken::seal(const QByteArray &record, const QByteArray &key, qint64 clientPID)
{
    const QByteArray cipher = rc4(key, record);
    if (cipher.isEmpty())
        return QByteArray();
    QByteArray body(8, '\0');
    qToLittleEndian<quint64>(quint64(clientPID), body.data());
    body.append(cipher);
    return sha1(body) + body;
}

QByteArray QRVRequestToken::sealRequest(const QRVPrivilegedToolOperationSet &set, quint64 code,
                                        const std::optional<QVariantList> &arguments, const QByteArray &key)
{
    const QByteArray record = set.standaloneDataForConcretePrivilegedOperation(code, arguments);
    if (record.isEmpty())
        return QByteArray();
    return seal(record, key, qint64(getpid()));
}

int QRVRequestToken::check(const QRVPrivilegedToolOperationSet &set, const QByteArray &token, quint64 code,
                           const std::optional<QVariantList> &arguments, qint64 peerPID,
                           const KeyLookup &keyForProcess, Uuid *operationUUID, const Clock &clock)
{
    if (!arguments || token.size() < HeaderLength)
        return TooShort;
    const QByteArray body = token.mid(DigestLength);
    // nettle's SHA-1 cannot fail, so DigestUnavailable is never the answer here; the code stays
    // reserved because peers know it.
    if (sha1(body) != token.left(DigestLength))
        return DigestMismatch;
    // The client's identity is the connection's peer, never what the token says.
    const quint64 tokenPID = qFromLittleEndian<quint64>(body.constData());
    if (peerPID < 0 || tokenPID != quint64(peerPID))
        return UnknownClient;
    const QByteArray key = keyForProcess ? keyForProcess(peerPID) : QByteArray();
    if (key.isEmpty())
        return UnknownClient;
    const QByteArray record = rc4(key, body.mid(8));
    if (record.isEmpty())
        return UndecipherableRecord;
    return set.checkPresentRequestFromPID(peerPID, code, arguments, set.operationDescriptionFromStandaloneData(record),
                                          operationUUID, clock ? clock() : PropertyList::currentDate());
}
