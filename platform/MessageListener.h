#pragma once

#include "platform/MessageConnection.h"

#include <QString>

#include <atomic>
#include <memory>

class Error;

// The listening socket of a service. It is either bound here, for a service started directly, or
// inherited from the supervisor that started the service on demand (LISTEN_FDS and LISTEN_PID,
// with the socket at descriptor 3).
class MessageListener
{
public:
    // ownsSocket: the socket was bound by this process. A socket inherited from a supervisor is
    // shared with it and must never be shut down here, only closed.
    MessageListener(int descriptor, bool ownsSocket);
    ~MessageListener();

    MessageListener(const MessageListener &) = delete;
    MessageListener &operator=(const MessageListener &) = delete;

    // Binds socketPath (making its folder, replacing a stale socket there) with the given mode.
    static std::unique_ptr<MessageListener> listenOnPath(const QString &socketPath, int mode = 0666,
                                                         Error *error = nullptr);
    // The socket handed over by the supervisor, or null when there is none for this process.
    static std::unique_ptr<MessageListener> inheritedListener(Error *error = nullptr);

    // Blocks until a client connects; null after close() or on an error.
    std::unique_ptr<MessageConnection> accept(Error *error = nullptr);
    // Stops listening; a blocked accept returns.
    void close();
    int descriptor() const { return m_descriptor; }

private:
    std::atomic<int> m_descriptor{-1};
    bool m_ownsSocket = true;
};
