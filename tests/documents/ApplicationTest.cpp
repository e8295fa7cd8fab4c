// The application object: the documents it makes carry its services into their windows, and the
// topics' privileged operations go through the delegate it was given, and only while it lives.

#include "app/QRVApplicationDelegate.h"
#include "app/QRVApplicationDelegateOperationPerformer.h"
#include "app/ScriptedAlertPresenter.h"
#include "documents/Application.h"
#include "documents/NFSConfigDocument.h"
#include "documents/NFSConfigWindowController.h"
#include "FixtureTopics.h"

#include <QAction>
#include <QMainWindow>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

// The callbacks are set on the application's services before the document is opened, then observed
// from the document's side: one through a topic's node name, the other through a triggered action.
// The inner block bounds the application's life while the delegate outlives it, so the last check
// shows the effect of the application's end alone.
TEST(Application, HandsItsServicesToTheDocumentsAndItsDelegateToTheOperations)
{
    ScriptedAlertPresenter::install();
    FixtureTopicRegistration registration;
    QRVApplicationDelegate delegate;
    int newRemoteWindows = 0;
    {
        Application application(&delegate);
        EXPECT_EQ(application.delegate(), &delegate);
        // The cast is done on a pointer, so a performer of another class gives null and a failed
        // expectation instead of an exception.
        EXPECT_TRUE(dynamic_cast<QRVApplicationDelegateOperationPerformer *>(&QRVPrivilegedOperationPerformer::sharedPerformer()));
        application.services().newRemoteDocument = [&] { ++newRemoteWindows; };
        application.services().directoryNodeNames = [](const std::shared_ptr<QRVDirectorySession> &) {
            return QStringList{QStringLiteral("/Local/Default")};
        };

        auto *document = qobject_cast<NFSConfigDocument *>(
            application.documentController().openUntitledDocumentAndDisplay(false, nullptr));
        // Null here means either that no document opened or that it has another class; the lines
        // below dereference it, so the test must stop.
        ASSERT_TRUE(document);
        EXPECT_EQ(&document->documentController(), &application.documentController());
        EXPECT_EQ(document->services().delegate, &delegate);
        EXPECT_EQ(document->mainWindowController()->firstTopicForClass(QStringLiteral("NFSAutoMountsTopic"))
                      ->nameOfConnectedDirectoryNode(),
                  QStringLiteral("/Local/Default"));
        auto *newRemote = document->mainWindowController()->actionNamed(QStringLiteral("actionNewRemoteDocument"));
        auto *testHost = document->mainWindowController()->actionNamed(QStringLiteral("actionTestHost"));
        ASSERT_TRUE(newRemote && testHost);
        // An action that was explicitly disabled ignores trigger(), so this tells a disabled
        // action from one that does not reach the callback.
        EXPECT_TRUE(newRemote->isEnabled());
        EXPECT_TRUE(testHost->isEnabled()) << "the application's host tester";
        newRemote->trigger();
        EXPECT_EQ(newRemoteWindows, 1);
    }
    // Its documents went with it, and the operations no longer reach the delegate.
    EXPECT_EQ(QRVPrivilegedOperationPerformer::sharedPerformer().performPrivilegedOperation(4, {}), Error::posix(ENOTTY));
}

} // namespace
