/*
 * Implements the file, change-count and window side of a document, leaving the conversion of
 * content to subclasses. Reading goes from readFromURL() to the subclass's readFromData(); the
 * save commands reach saveToURL(), which writes through writeSafelyToURL() and dataOfType(). The
 * change count decides whether performClose() asks before closing, and successful saves (except
 * Save To) and reverts clear it. Changes of location or change count are passed on to the window
 * controllers, which the document owns.
 */
#include "documents/Document.h"

#include "app/QRVAlert.h"
#include "app/QRVAlertPresenter.h"
#include "documents/DocumentController.h"
#include "documents/DocumentSavePanel.h"
#include "documents/DocumentWindowController.h"
#include "platform/StringTable.h"

#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QSaveFile>

namespace {

// Shared by all documents and never counted down, so closing "Untitled 2" does not free its
// number: the next new document is "Untitled 3".
int &untitledDocumentsMade()
{
    static int count = 0;
    return count;
}

Error fileError(qint64 code, const QString &path, const QString &reason)
{
    return Error(Error::CocoaDomain, code,
                 {{Error::FilePathKey, path}, {Error::LocalizedDescriptionKey, reason}});
}

} // namespace

Document::Document() = default;

Document::~Document()
{
    // The windows go before the document's own state, since their controllers still look at it.
    m_windowControllers.clear();
}

bool Document::initWithType(const QString &type, Error *)
{
    setFileType(type);
    m_untitledNumber = ++untitledDocumentsMade();
    return true;
}

void Document::setFileURL(const QString &path)
{
    m_fileURL = path;
    synchronizeWindowTitles();
}

QString Document::displayName() const
{
    if (!m_fileURL.isEmpty())
        return QFileInfo(m_fileURL).fileName();
    const QString untitled = StringTable::localizedString("Untitled");
    // Number 1 shows no number, and neither does 0, which a document has when initWithType() never
    // ran; the third untitled document is "Untitled 3".
    return m_untitledNumber > 1 ? QStringLiteral("%1 %2").arg(untitled).arg(m_untitledNumber) : untitled;
}

bool Document::readFromURL(const QString &path, const QString &type, Error *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // Asked only after opening failed, to tell a missing file from one that exists but cannot
        // be opened.
        const bool missing = !file.exists();
        setError(error, fileError(missing ? Error::FileReadNoSuchFileError : Error::FileReadUnknownError, path,
                                  file.errorString()));
        return false;
    }
    if (file.size() > MaximumFileSize) {
        setError(error, fileError(Error::FileReadTooLargeError, path, QStringLiteral("The file is too large.")));
        return false;
    }
    // The size checked above can be out of date or unknown, so the read itself is limited too.
    // Asking for one byte more than the limit reveals an oversized file: 67108864 bytes are
    // accepted, while a result of 67108865 is refused.
    const QByteArray data = file.read(MaximumFileSize + 1);
    if (data.size() > MaximumFileSize) {
        setError(error, fileError(Error::FileReadTooLargeError, path, QStringLiteral("The file is too large.")));
        return false;
    }
    return readFromData(data, type, error);
}

bool Document::writeSafelyToURL(const QString &path, const QString &type, SaveOperation, Error *error)
{
    // The content is converted before the destination is opened, so a failing conversion leaves
    // the file alone. Empty data counts as failure, and the error is then whatever dataOfType()
    // reported.
    const QByteArray data = dataOfType(type, error);
    if (data.isEmpty())
        return false;
    QSaveFile file(path);
    // The steps run in order and stop at the first failure; a short write counts as one, so
    // commit() replaces the old file only after all the bytes were accepted.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        file.cancelWriting();
        setError(error, fileError(Error::FileWriteUnknownError, path, file.errorString()));
        return false;
    }
    return true;
}

bool Document::saveToURL(const QString &path, const QString &type, SaveOperation operation, Error *error)
{
    if (!writeSafelyToURL(path, type, operation, error))
        return false;
    // Reached only after a successful write, so a failed save keeps the old location, type and
    // change count, and the document still counts as edited.
    if (operation != SaveOperation::SaveTo) {
        setFileType(type);
        setFileURL(path);
        updateChangeCount(ChangeType::ChangeCleared);
    }
    return true;
}

bool Document::revertToContentsOfURL(const QString &path, const QString &type, Error *error)
{
    if (!readFromURL(path, type, error))
        return false;
    // A failed read returns before this, so the document stays marked as edited.
    updateChangeCount(ChangeType::ChangeCleared);
    return true;
}

bool Document::runSavePanelForOperation(SaveOperation operation)
{
    DocumentController &controller = documentController();
    DocumentSavePanel::Request request;
    request.types = controller.writableTypes();
    request.selectedType = m_fileType;
    if (!m_fileURL.isEmpty()) {
        const QFileInfo info(m_fileURL);
        request.directory = info.absolutePath();
        // Only the last suffix is dropped: "exports.old.txt" suggests "exports.old". An untitled
        // document suggests its display name and leaves the directory unset.
        request.suggestedName = info.completeBaseName();
    } else {
        request.suggestedName = displayName();
    }
    const auto result = DocumentSavePanel::sharedPanel().runSavePanel(request, windowForSheet());
    // Cancelling returns false without an alert, whereas a failed save shows its error first;
    // callers see the same false for both.
    if (!result)
        return false;
    Error error;
    if (!saveToURL(result->path, result->type, operation, &error)) {
        presentError(error);
        return false;
    }
    return true;
}

bool Document::saveDocument()
{
    if (m_fileURL.isEmpty())
        return saveDocumentAs();
    Error error;
    if (!saveToURL(m_fileURL, m_fileType, SaveOperation::Save, &error)) {
        presentError(error);
        return false;
    }
    return true;
}

bool Document::saveDocumentAs()
{
    return runSavePanelForOperation(SaveOperation::SaveAs);
}

bool Document::saveDocumentTo()
{
    return runSavePanelForOperation(SaveOperation::SaveTo);
}

void Document::revertDocumentToSaved()
{
    if (m_fileURL.isEmpty())
        return;
    Error error;
    if (!revertToContentsOfURL(m_fileURL, m_fileType, &error))
        presentError(error);
}

bool Document::performClose()
{
    if (isDocumentEdited()) {
        QRVAlert alert;
        alert.messageText = StringTable::localizedString("Do you want to save the changes made to the document “%1”?")
                                .arg(displayName());
        alert.informativeText = StringTable::localizedString("Your changes will be lost if you don't save them.");
        // The order of the buttons carries meaning: the switch below takes the first as Save and
        // the second as Don't Save, and the zero-based cancel index 2 names the third. Change them
        // together.
        alert.buttons = {StringTable::localizedString("Save"), StringTable::localizedString("Don't Save"),
                         StringTable::localizedString("Cancel")};
        alert.cancelButtonIndex = 2;
        switch (QRVAlertPresenter::sharedPresenter().runModal(alert)) {
        case QRVAlert::FirstButtonReturn:
            if (!saveDocument())
                return false; // the save was cancelled or failed: keep the changes on screen
            break;
        case QRVAlert::SecondButtonReturn:
            break;
        // Cancel and any other answer keep the document open with its changes.
        default:
            return false;
        }
    }
    close();
    return true;
}

void Document::close()
{
    for (const auto &controller : m_windowControllers)
        controller->window()->hide();
    // Keep the removal last: the controller keeps the document, and neither this method nor
    // performClose() uses a member afterwards.
    documentController().removeDocument(this);
}

DocumentController &Document::documentController() const
{
    // The pointer is cleared when its controller is destroyed, so the shared controller also steps
    // in after that.
    return m_documentController ? *m_documentController : DocumentController::sharedDocumentController();
}

void Document::updateChangeCount(ChangeType change)
{
    // Remembered before the count changes, so that the signal reports only a switch of state:
    // going from 0 to 1 emits true, 1 to 2 emits nothing, and clearing 2 to 0 emits false. The
    // titles are refreshed in each case, before the signal.
    const bool wasEdited = isDocumentEdited();
    m_changeCount = change == ChangeType::ChangeDone ? m_changeCount + 1 : 0;
    synchronizeWindowTitles();
    if (wasEdited != isDocumentEdited())
        emit documentEditedChanged(isDocumentEdited());
}

void Document::addWindowController(std::unique_ptr<DocumentWindowController> controller)
{
    // The controller learns its document before it joins the list, so any controller reached
    // through the list already has one. The document owns it from here on.
    controller->setDocument(this);
    m_windowControllers.push_back(std::move(controller));
}

// The pointers are borrowed and in the order of adding; the document remains the owner.
std::vector<DocumentWindowController *> Document::windowControllers() const
{
    std::vector<DocumentWindowController *> controllers;
    for (const auto &controller : m_windowControllers)
        controllers.push_back(controller.get());
    return controllers;
}

void Document::showWindows()
{
    for (const auto &controller : m_windowControllers)
        controller->showWindow();
}

QWidget *Document::windowForSheet() const
{
    // The controller added first supplies the window, so the order of addWindowController() calls
    // decides where sheets appear.
    return m_windowControllers.empty() ? nullptr : m_windowControllers.front()->window();
}

void Document::presentError(const Error &error) const
{
    QRVAlertPresenter::sharedPresenter().runModal(QRVAlert::alertWithError(error));
}

void Document::synchronizeWindowTitles()
{
    for (const auto &controller : m_windowControllers)
        controller->synchronizeWindowTitleWithDocumentName();
}
