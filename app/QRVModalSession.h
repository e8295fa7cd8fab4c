#pragma once

#include <QMetaObject>
#include <QPointer>

#include <atomic>
#include <memory>

class QAbstractButton;

// The modal session of a running privileged operation that the user may stop: while a caller
// waits for the helper it serves the stop button's window now and then, and tells whether the
// button was pressed since the last time it asked.
class QRVModalSession
{
public:
    enum Response { Continue, Stop };

    explicit QRVModalSession(QAbstractButton *stopButton);
    ~QRVModalSession();

    QRVModalSession(const QRVModalSession &) = delete;
    QRVModalSession &operator=(const QRVModalSession &) = delete;

    // Delivers the events that are waiting, then answers Stop once per press of the button.
    Response runOnce();
    QAbstractButton *stopButton() const { return m_stopButton; }

private:
    QPointer<QAbstractButton> m_stopButton;
    std::shared_ptr<std::atomic<bool>> m_pressed = std::make_shared<std::atomic<bool>>(false);
    QMetaObject::Connection m_connection;
};
