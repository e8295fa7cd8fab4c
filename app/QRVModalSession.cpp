#include "app/QRVModalSession.h"

#include <QAbstractButton>
#include <QCoreApplication>

QRVModalSession::QRVModalSession(QAbstractButton *stopButton)
    : m_stopButton(stopButton)
{
    // The handler holds its own share of the flag and does not use the session object.
    if (stopButton)
        m_connection = QObject::connect(stopButton, &QAbstractButton::clicked, [pressed = m_pressed] { *pressed = true; });
}

QRVModalSession::~QRVModalSession()
{
    QObject::disconnect(m_connection);
}

QRVModalSession::Response QRVModalSession::runOnce()
{
    // Events run first, so a click already waiting counts in this call.
    QCoreApplication::processEvents();
    return m_pressed->exchange(false) ? Stop : Continue;
}
