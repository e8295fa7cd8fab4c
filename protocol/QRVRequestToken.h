#pragma once

#include "platform/Uuid.h"

#include <QByteArray>
#include <QDateTime>
#include <QVariantList>

#include <functional>
#include <optional>

class QRVPrivilegedToolOperationSet;

// The token that every privileged request carries: the request record, encrypted with RC4 under
// the client's key, behind the client's process identifier (8 bytes, little-endian) and a SHA-1
// digest of both (20 bytes):
//
//     offset 0   SHA-1 of everything from offset 20
//     offset 20  client process identifier, unsigned 64-bit little-endian
//     offset 28  the record, RC4-encrypted under prefix + salt
//
// The layout binds the application, which seals, to the helper, which checks: both must produce
// and accept byte-identical tokens.
class QRVRequestToken
{
public:
    // Codes of check(), in the order the steps run; the record's own codes (1 to 8) come from
    // QRVPrivilegedToolOperationSet::checkPresentRequestFromPID().
    enum Check : int {
        Valid = 0,
        TooShort = 101,
        DigestUnavailable = 102,
        DigestMismatch = 103,
        UnknownClient = 104,
        UndecipherableRecord = 105,
    };

    static constexpr qsizetype DigestLength = 20;
    static constexpr qsizetype HeaderLength = 28;

    // The key registered for a client process, or empty when it has none. The helper reads its key
    // table under its client lock inside this call.
    using KeyLookup = std::function<QByteArray(qint64 pid)>;
    using Clock = std::function<QDateTime()>;

    // Seals a record for the client process; empty when the key cannot serve RC4.
    static QByteArray seal(const QByteArray &record, const QByteArray &key, qint64 clientPID);
    // Writes the record of a request of this process and seals it: the application's whole side.
    // Empty when the set refuses the request or the record cannot be made.
    static QByteArray sealRequest(const QRVPrivilegedToolOperationSet &set, quint64 code,
                                  const std::optional<QVariantList> &arguments, const QByteArray &key);

    // Checks a token that the connection of peerPID delivered for a request; 0 means valid, and
    // then the request's UUID is stored through operationUUID when given. The clock gives the
    // moment the record's age is measured at; without one it is the current time.
    static int check(const QRVPrivilegedToolOperationSet &set, const QByteArray &token, quint64 code,
                     const std::optional<QVariantList> &arguments, qint64 peerPID, const KeyLookup &keyForProcess,
                     Uuid *operationUUID = nullptr, const Clock &clock = {});

    // RC4 with the key, in either direction; empty when the key has no RC4 length (1 to 256).
    static QByteArray rc4(const QByteArray &key, const QByteArray &input);
    static QByteArray sha1(const QByteArray &input);

    // Wipes the key and RC4 schedule that the calling thread kept from its last seal or check
    // (see QRVKeptKeySchedule); a thread's own are wiped when it ends.
    static void forgetKeptKey();
};
