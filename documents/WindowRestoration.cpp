/*
 * Turns each open window into a map tagged with its kind, and opens windows again from such maps.
 * A document's entry carries its file URL and state; another window's entry carries an identifier
 * that selects the class restoring it. Saving encodes the list and stores it in QSettings;
 * restoring replays a list taken from there in its order. Documents come back as return values and
 * are counted, while the other windows arrive through a callback.
 */
#include "documents/WindowRestoration.h"

#include "app/QRVAboutPanel.h"
#include "documents/DocumentController.h"
#include "documents/NFSConfigDocument.h"
#include "documents/NFSHostTester.h"
#include "platform/Log.h"

#include <QSettings>
#include <QWidget>

namespace {

// Encoding and restoring share these strings, and the list outlives the process. If one is
// renamed, entries saved earlier are misread: an unknown kind is skipped without a log line, and a
// missing file URL opens an untitled document.
const QString KindKey = QStringLiteral("Kind");
const QString DocumentKind = QStringLiteral("Document");
const QString WindowKind = QStringLiteral("Window");
const QString FileURLKey = QStringLiteral("FileURL");
const QString FileTypeKey = QStringLiteral("FileType");
const QString StateKey = QStringLiteral("State");
const QString IdentifierKey = QStringLiteral("Identifier");

} // namespace

QVariantList WindowRestoration::encodeOpenWindows(DocumentController &documents)
{
    QVariantList windows;
    for (Document *document : documents.documents()) {
        const auto *configuration = qobject_cast<NFSConfigDocument *>(document);
        // The cast gives null for a document of another class, so only configurations that have a
        // main window are described.
        if (!configuration || !configuration->mainWindowController())
            continue;
        windows.append(QVariantMap{{KindKey, DocumentKind},
                                   {FileURLKey, configuration->fileURL()},
                                   {FileTypeKey, configuration->fileType()},
                                   {StateKey, configuration->encodeRestorableState()}});
    }
    // Asking the existing tester only: a tester made here would have no window to keep.
    const NFSHostTester *tester = NFSHostTester::existingHostTester();
    // A results window that exists but is hidden counts as closed.
    if (tester && tester->testResultsWindow() && tester->testResultsWindow()->isVisible())
        windows.append(QVariantMap{{KindKey, WindowKind},
                                   {IdentifierKey, NFSHostTester::ResultsWindowIdentifier},
                                   {StateKey, tester->encodeRestorableState()}});
    const QRVAboutPanel *about = QRVAboutPanel::existingAboutPanel();
    if (about && about->aboutPanel() && about->aboutPanel()->isVisible())
        windows.append(QVariantMap{{KindKey, WindowKind}, {IdentifierKey, QRVAboutPanel::PanelIdentifier}});
    return windows;
}

int WindowRestoration::restoreWindows(const QVariantList &windows, DocumentController &documents)
{
    int opened = 0;
    for (const QVariant &entry : windows) {
        const QVariantMap window = entry.toMap();
        if (window.value(KindKey) == DocumentKind) {
            const QString path = window.value(FileURLKey).toString();
            Error error;
            // An empty path, which is also what a missing key yields, stands for an untitled
            // document.
            Document *document = path.isEmpty() ? documents.openUntitledDocumentAndDisplay(true, &error)
                                                : documents.openDocumentWithContentsOfURL(path, true, &error);
            // The cast of a null document is null too, so one check covers a failed open and a
            // document of another class. The remaining entries are still tried.
            auto *configuration = qobject_cast<NFSConfigDocument *>(document);
            if (!configuration) {
                Log::defaultLog().notice(QStringLiteral("WindowRestoration: the window of '%1' is not restored: %2")
                                             .arg(path, error.localizedDescription()));
                continue;
            }
            // A file document keeps its mode; an online one comes back as the local computer.
            configuration->restoreState(window.value(StateKey).toMap());
            ++opened;
        } else if (window.value(KindKey) == WindowKind) {
            const QString identifier = window.value(IdentifierKey).toString();
            // The identifier is captured by value, so the callback stays usable even if it runs
            // after this loop iteration has ended.
            const auto shown = [identifier](QWidget *restored, const Error &error) {
                if (!restored) {
                    Log::defaultLog().notice(QStringLiteral("WindowRestoration: the window '%1' is not restored: %2")
                                                 .arg(identifier, error.localizedDescription()));
                    return;
                }
                if (identifier == QRVAboutPanel::PanelIdentifier) {
                    QRVAboutPanel::standardAboutPanel()->openAboutPanel();
                } else {
                    restored->show();
                    restored->raise();
                }
            };
            // Every identifier other than the results window's goes to the about panel's class, an
            // empty one included.
            if (identifier == NFSHostTester::ResultsWindowIdentifier)
                NFSHostTester::restoreWindowWithIdentifier(identifier, window.value(StateKey).toMap(), shown);
            else
                QRVAboutPanel::restoreWindowWithIdentifier(identifier, shown);
        }
    }
    return opened;
}

void WindowRestoration::saveOpenWindows(DocumentController &documents)
{
    QSettings settings;
    // An empty list is stored as well, so it replaces whatever an earlier quit left behind.
    settings.setValue(UserDefaultsKey, encodeOpenWindows(documents));
    settings.sync();
}

QVariantList WindowRestoration::takeSavedWindows()
{
    QSettings settings;
    const QVariantList windows = settings.value(UserDefaultsKey).toList();
    // The removal is synced before the caller restores anything, so that a crash during
    // restoration does not make the next launch replay the same list.
    settings.remove(UserDefaultsKey);
    settings.sync();
    return windows;
}
