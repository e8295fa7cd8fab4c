// Every frame a peer sends the helper goes through this path before anything runs: the frame
// reader, the typed getters of the messages and, for an operation, the token check against a
// registered key. Run with a memory limit, so that a frame that expands far beyond its size fails.
#include "platform/Error.h"
#include "platform/MessageConnection.h"
#include "protocol/QRVPrivilegedToolMessages.h"
#include "protocol/QRVPrivilegedToolOperationSetNFS.h"
#include "protocol/QRVRequestToken.h"

#include <QTimeZone>

#include <cstddef>
#include <cstdint>

#include <unistd.h>

namespace {

using Messages = QRVPrivilegedToolMessages;

// The request as the helper's connection checks it before handing it on.
void checkRequest(const QVariantMap &message)
{
    QString name;
    qint64 sequence = 0;
    qint64 code = 0;
    QString password;
    QByteArray token;
    bool flag = false;
    std::optional<QVariantList> arguments;
    if (!Messages::text(message, Messages::MessageKey, &name))
        return;
    if (name == Messages::AuthenticateClient) {
        Messages::integer(message, Messages::SequenceKey, &sequence);
        Messages::text(message, Messages::PasswordKey, &password);
        return;
    }
    if (!Messages::integer(message, Messages::OperationCodeKey, &code) || !Messages::data(message, Messages::TokenKey, &token, false)
        || !Messages::list(message, Messages::ArgumentsKey, &arguments)
        || !Messages::boolean(message, Messages::HasFeedbackEndpointKey, &flag, false))
        return;
    const QRVPrivilegedToolOperationSet &set = QRVPrivilegedToolOperationSetNFS::privilegedOperationSet();
    const QByteArray key = set.keyForPrefix(QByteArray(20, 'k'), QByteArray(4, 's'));
    const qint64 self = ::getpid();
    Uuid uuid;
    QRVRequestToken::check(set, token, quint64(code), arguments, self,
                           [&](qint64 pid) { return pid == self ? key : QByteArray(); }, &uuid);
    set.operationForCode(quint64(code));
}

// The token check reads the record from the parser's nodes; it must answer as the record's tree
// does, a record that repeats a key included.
void compareRecordReadings(const QByteArray &record)
{
    const QRVPrivilegedToolOperationSet &set = QRVPrivilegedToolOperationSetNFS::privilegedOperationSet();
    // The seed record's process, time and request.
    const qint64 self = 4242;
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'800'000'001'000, QTimeZone::utc());
    for (const QVariantList &parameters : {QVariantList(), QVariantList{qint64(123), qint64(15)}}) {
        Uuid fromNodes;
        Uuid fromTree;
        const int answer = set.checkRequestRecordFromPID(self, 4, parameters, record, &fromNodes, now);
        const int before = set.checkPresentRequestFromPID(
            self, 4, parameters, set.operationDescriptionFromStandaloneData(record), &fromTree, now);
        if (answer != before || !(fromNodes == fromTree))
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    QVariantMap message;
    Error error;
    if (MessageConnection::decodeFrame(body, &message, &error))
        checkRequest(message);
    compareRecordReadings(body);
    return 0;
}
