#pragma once

#include <QString>
#include <QVariantMap>

// What the helper tells the application while one operation runs: one-way messages without
// sequence numbers, which the application takes in the order they arrive. The application exports
// it for one request; the helper talks to it through the feedback endpoint of that request.
//
// A message holds one of the keys below; the last one of an operation is
// {FinalFeedbackMessageKey: true}, after which the helper closes the feedback connection and only
// then sends the request's reply.
class QRVPrivilegedOperationFeedbackProtocol
{
public:
    // double, 0.0 to 1.0: the part of the work done.
    static inline const QString ProgressFractionKey = QStringLiteral("ProgressFraction");
    // data: the next chunk of a program's standard output.
    static inline const QString OutputDataKey = QStringLiteral("OutputData");
    // data: the next chunk of a program's standard error.
    static inline const QString ErrorDataKey = QStringLiteral("ErrorData");
    // bool, true: the operation's last message.
    static inline const QString FinalFeedbackMessageKey = QStringLiteral("FinalFeedbackMessage");

    virtual ~QRVPrivilegedOperationFeedbackProtocol() = default;

    virtual void processPrivilegedOperationFeedback(const QVariantMap &feedbackMessage) = 0;
};
