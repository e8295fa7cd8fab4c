#pragma once

#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

class QRVApplicationDelegate;
class QRVDirectorySession;

// What a configuration document and its window need of the application beyond the document
// framework, handed to every document when it is made (Application does that), so that no part
// of the window reaches for process-wide settings.
struct NFSConfigDocumentServices
{
    // The application's delegate; null where no application runs (tests of the documents).
    QPointer<QRVApplicationDelegate> delegate;
    // The application-level commands of the window's toolbar and menus: a new window for a remote
    // directory server, and the host tester. Without one the command is disabled.
    std::function<void()> newRemoteDocument;
    std::function<void()> testHost;
    // The directory service's default session, which the local computer's document uses; without
    // one the local document has no directory nodes.
    std::function<std::shared_ptr<QRVDirectorySession>()> defaultDirectorySession;
    // The names under the authentication search node of a session (null: the default session's);
    // without one the session is asked itself.
    std::function<QStringList(const std::shared_ptr<QRVDirectorySession> &session)> directoryNodeNames;
};
