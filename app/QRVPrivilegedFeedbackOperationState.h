#pragma once

#include "app/QRVModalSession.h"

#include <QByteArray>
#include <QPointer>
#include <QVariantList>

#include <memory>

class QAbstractButton;

// One running privileged operation with a stop button: what a cancel request must repeat (the
// code, the token and the arguments the operation was sent with) and the session that serves the
// button while the operation runs.
struct QRVPrivilegedFeedbackOperationState
{
    bool hasSentCancelRequest = false;
    std::unique_ptr<QRVModalSession> modalSession;
    QPointer<QAbstractButton> stopButton;
    quint64 opCode = 0;
    QByteArray token;
    QVariantList arguments;
};
