#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

class Document;
class QMainWindow;

// The controller of one document window. It owns the window; the document owns its
// controllers. Closing the window by its close box asks the document first, so that unsaved
// changes are never lost without a question, and activating it makes its document the current
// one.
class DocumentWindowController : public QObject
{
    Q_OBJECT
public:
    explicit DocumentWindowController(std::unique_ptr<QMainWindow> window);
    ~DocumentWindowController() override;

    QMainWindow *window() const { return m_window.get(); }
    Document *document() const { return m_document; }
    void setDocument(Document *document);

    void showWindow();

    // While an operation of the document waits (with the event loop turning), a request to close
    // the window is kept until the operation ended, so that nothing closes under it.
    void setDeferringClose(bool deferring);
    bool isDeferringClose() const { return m_deferringClose; }
    // The window title: the document's display name, marked while the document is edited.
    void synchronizeWindowTitleWithDocumentName();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::unique_ptr<QMainWindow> m_window;
    QPointer<Document> m_document;
    bool m_deferringClose = false;
    bool m_closeRequested = false;
};
