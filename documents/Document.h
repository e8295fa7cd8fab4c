#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <vector>

class DocumentController;
class DocumentWindowController;
class QWidget;

// The document framework's document: content that comes from and goes to a file of one of the
// application's document types, shown in windows of its own. Subclasses convert their content
// to and from data (dataOfType, readFromData); the framework does the files, the panels, the
// change count and the question before unsaved changes are lost.
class Document : public QObject
{
    Q_OBJECT
public:
    enum class SaveOperation { Save, SaveAs, SaveTo };
    enum class ChangeType { ChangeDone, ChangeCleared };

    // Files larger than this are not read: no document of the system comes near it, and the
    // decoders refuse larger input anyway.
    static constexpr qint64 MaximumFileSize = 64 * 1024 * 1024;

    Document();
    ~Document() override;

    // Makes the receiver a new untitled document of the type.
    virtual bool initWithType(const QString &type, Error *error);

    const QString &fileType() const { return m_fileType; }
    virtual void setFileType(const QString &type) { m_fileType = type; }
    // The document's file (a local path); empty while it is untitled.
    const QString &fileURL() const { return m_fileURL; }
    void setFileURL(const QString &path);

    // The file name, or "Untitled" (with a number from the second untitled document on).
    virtual QString displayName() const;

    virtual QByteArray dataOfType(const QString &type, Error *error) = 0;
    virtual bool readFromData(const QByteArray &data, const QString &type, Error *error) = 0;
    virtual bool readFromURL(const QString &path, const QString &type, Error *error);
    // Writes the data of the type to a temporary file beside the destination and renames it into
    // place, so that a failed or interrupted write leaves the previous file as it was.
    virtual bool writeSafelyToURL(const QString &path, const QString &type, SaveOperation operation, Error *error);
    // Writes and then, for Save and Save As, takes the file as the document's own: its location,
    // its type and a cleared change count. Save To changes nothing of the document.
    bool saveToURL(const QString &path, const QString &type, SaveOperation operation, Error *error);
    virtual bool revertToContentsOfURL(const QString &path, const QString &type, Error *error);

    // The commands of the File menu. Save of an untitled document is Save As; failures are
    // shown to the user. True when the file was written (not when the panel was cancelled).
    virtual bool saveDocument();
    virtual bool saveDocumentAs();
    virtual bool saveDocumentTo();
    virtual void revertDocumentToSaved();
    // Closes the document and its windows, after asking what to do with unsaved changes: Save,
    // Don't Save or Cancel (also Escape and the alert's close box). True when it was closed.
    bool performClose();
    // Closes without a question.
    void close();

    bool isDocumentEdited() const { return m_changeCount != 0; }
    virtual void updateChangeCount(ChangeType change);

    virtual void makeWindowControllers() {}
    void addWindowController(std::unique_ptr<DocumentWindowController> controller);
    std::vector<DocumentWindowController *> windowControllers() const;
    void showWindows();
    // The window that the document's panels and alerts belong to; nullptr without windows.
    QWidget *windowForSheet() const;

    // Shows the error as an alert.
    void presentError(const Error &error) const;

    // The controller that keeps the document; the shared one until a controller adds it.
    DocumentController &documentController() const;

signals:
    void documentEditedChanged(bool edited);

protected:
    // The panel of a save operation; nothing when cancelled.
    bool runSavePanelForOperation(SaveOperation operation);
    void synchronizeWindowTitles();

private:
    friend class DocumentController;

    QPointer<DocumentController> m_documentController;
    QString m_fileType;
    QString m_fileURL;
    qint64 m_changeCount = 0;
    int m_untitledNumber = 0;
    std::vector<std::unique_ptr<DocumentWindowController>> m_windowControllers;
};
