#include "documents/DocumentWindowController.h"

#include "documents/Document.h"
#include "documents/DocumentController.h"

#include <QCloseEvent>
#include <QMainWindow>
#include <QTimer>

DocumentWindowController::DocumentWindowController(std::unique_ptr<QMainWindow> window)
    : m_window(std::move(window))
{
    m_window->installEventFilter(this);
}

DocumentWindowController::~DocumentWindowController()
{
    m_window->removeEventFilter(this);
}

void DocumentWindowController::setDocument(Document *document)
{
    m_document = document;
    synchronizeWindowTitleWithDocumentName();
}

void DocumentWindowController::showWindow()
{
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    if (m_document)
        m_document->documentController().noteDocumentBecameCurrent(m_document);
}

void DocumentWindowController::setDeferringClose(bool deferring)
{
    m_deferringClose = deferring;
    if (deferring || !std::exchange(m_closeRequested, false))
        return;
    QPointer<Document> document = m_document;
    QTimer::singleShot(0, document, [document] {
        if (document)
            document->performClose();
    });
}

void DocumentWindowController::synchronizeWindowTitleWithDocumentName()
{
    if (!m_document)
        return;
    m_window->setWindowTitle(m_document->displayName() + QStringLiteral("[*]"));
    m_window->setWindowModified(m_document->isDocumentEdited());
}

bool DocumentWindowController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window.get() && m_document) {
        if (event->type() == QEvent::Close) {
            // The window itself never closes: the document decides, and closes every window of
            // its own once it may. It is asked after this event, since closing deletes the
            // window that is still delivering it.
            event->ignore();
            if (m_deferringClose) {
                m_closeRequested = true;
                return true;
            }
            QPointer<Document> document = m_document;
            QPointer<DocumentWindowController> self = this;
            QTimer::singleShot(0, document, [document, self] {
                if (self && self->m_deferringClose)
                    self->m_closeRequested = true;
                else if (document)
                    document->performClose();
            });
            return true;
        }
        if (event->type() == QEvent::WindowActivate)
            m_document->documentController().noteDocumentBecameCurrent(m_document);
    }
    return QObject::eventFilter(watched, event);
}
