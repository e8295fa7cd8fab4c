#include "documents/WindowRestoration.h"

#include "app/QRVAboutPanel.h"
#include "documents/DocumentController.h"
#include "documents/NFSConfigDocument.h"
#include "platform/Log.h"

#include <QSettings>
#include <QWidget>

namespace {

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
        if (!configuration || !configuration->mainWindowController())
            continue;
        windows.append(QVariantMap{{KindKey, DocumentKind},
                                   {FileURLKey, configuration->fileURL()},
                                   {FileTypeKey, configuration->fileType()},
                                   {StateKey, configuration->encodeRestorableState()}});
    }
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
            Document *document = path.isEmpty() ? documents.openUntitledDocumentAndDisplay(true, &error)
                                                : documents.openDocumentWithContentsOfURL(path, true, &error);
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
            QRVAboutPanel::restoreWindowWithIdentifier(window.value(IdentifierKey).toString(),
                                                       [](QWidget *restored, const Error &) {
                                                           if (restored)
                                                               QRVAboutPanel::standardAboutPanel()->openAboutPanel();
                                                       });
        }
    }
    return opened;
}

void WindowRestoration::saveOpenWindows(DocumentController &documents)
{
    QSettings settings;
    settings.setValue(UserDefaultsKey, encodeOpenWindows(documents));
    settings.sync();
}

QVariantList WindowRestoration::takeSavedWindows()
{
    QSettings settings;
    const QVariantList windows = settings.value(UserDefaultsKey).toList();
    settings.remove(UserDefaultsKey);
    settings.sync();
    return windows;
}
