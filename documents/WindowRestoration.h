#pragma once

#include <QString>
#include <QVariantList>

class DocumentController;

// The application's windows across a relaunch, as the platform restores them: the windows that
// are open when the application quits are described in the user defaults and come back at the
// next launch, each through its own restoration (a document's mode and selected topic, the host
// tester's results window with its results, the about panel). Only what is open at the quit is
// kept; a launch takes the description once.
class WindowRestoration
{
public:
    static inline const QString UserDefaultsKey = QStringLiteral("RestorableWindowStates");

    // The open windows in the document controller's order, then the host tester's results window
    // and the about panel when they are up.
    static QVariantList encodeOpenWindows(DocumentController &documents);
    // Opens the described windows again; what can no longer be opened (a file that is gone) is
    // logged and left out. Returns the number of document windows opened.
    static int restoreWindows(const QVariantList &windows, DocumentController &documents);

    // The user defaults' side: written at termination, taken (and removed) at launch.
    static void saveOpenWindows(DocumentController &documents);
    static QVariantList takeSavedWindows();
};
