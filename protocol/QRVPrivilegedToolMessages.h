#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

// The messages both ends of the helper connection speak: each frame one dictionary with "Msg"
// naming it and, where a reply is due, "Seq" chosen by the client; replies are "reply" with the
// same "Seq" and may come in any order. Both halves read values through the typed getters here,
// so that a value of the wrong type is refused in one way on both sides.
class QRVPrivilegedToolMessages
{
public:
    static inline const QString MessageKey = QStringLiteral("Msg");
    static inline const QString SequenceKey = QStringLiteral("Seq");
    static inline const QString ValueKey = QStringLiteral("Value");
    static inline const QString ErrorKey = QStringLiteral("Error");
    static inline const QString ProcessIdentifierKey = QStringLiteral("PID");
    static inline const QString PasswordKey = QStringLiteral("Password");
    static inline const QString OperationCodeKey = QStringLiteral("OpCode");
    static inline const QString TokenKey = QStringLiteral("Token");
    static inline const QString ArgumentsKey = QStringLiteral("Arguments");
    static inline const QString HasFeedbackEndpointKey = QStringLiteral("HasFeedbackEndpoint");
    static inline const QString FeedbackMessageKey = QStringLiteral("Message");

    static inline const QString Hello = QStringLiteral("hello");
    static inline const QString Reply = QStringLiteral("reply");
    static inline const QString GetVersionString = QStringLiteral("getVersionString");
    static inline const QString RegisterClient = QStringLiteral("registerClient");
    static inline const QString UnregisterClient = QStringLiteral("unregisterClient");
    static inline const QString AuthenticateClient = QStringLiteral("authenticateClient");
    static inline const QString PerformOperation = QStringLiteral("performOperation");
    static inline const QString CancelOperation = QStringLiteral("cancelOperation");
    static inline const QString Feedback = QStringLiteral("feedback");

    // Each getter answers false when the key is there with a value of another type; an absent
    // key leaves *value unchanged and answers whether absence is allowed (required = false).
    static bool integer(const QVariantMap &message, const QString &key, qint64 *value, bool required = true);
    static bool text(const QVariantMap &message, const QString &key, QString *value, bool required = true);
    static bool data(const QVariantMap &message, const QString &key, QByteArray *value, bool required = true);
    static bool boolean(const QVariantMap &message, const QString &key, bool *value, bool required = true);
    static bool dictionary(const QVariantMap &message, const QString &key, QVariantMap *value, bool required = true);
    // An absent list is the nil argument array the helper answers with error 1.
    static bool list(const QVariantMap &message, const QString &key, std::optional<QVariantList> *value);
};
