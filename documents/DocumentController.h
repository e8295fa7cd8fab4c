#pragma once

#include "documents/DocumentType.h"
#include "platform/Error.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class Document;

// The application's one document controller: it knows the document types, makes untitled
// documents and documents of files, keeps every open document in opening order and knows the
// current one (the document of the window used last).
class DocumentController : public QObject
{
    Q_OBJECT
public:
    using DocumentFactory = std::function<std::unique_ptr<Document>()>;

    // The first controller made becomes the shared one (the application object owns it) until
    // it goes; closing it closes its documents.
    explicit DocumentController(QObject *parent = nullptr);
    ~DocumentController() override;

    // The controller of the running application; one is made on first use when there is none.
    static DocumentController &sharedDocumentController();

    // The class of the application's documents; without it no document can be made.
    void setDocumentFactory(DocumentFactory factory) { m_factory = std::move(factory); }
    // The types, as the main bundle's information dictionary declares them unless set.
    const QList<DocumentType> &documentTypes();
    void setDocumentTypes(const QList<DocumentType> &types) { m_types = types; m_typesLoaded = true; }
    QList<DocumentType> writableTypes();
    // The first type: the type of untitled documents.
    QString defaultType();
    QString displayNameForType(const QString &type);
    // The type of a file by its extension; empty with an error for an unknown one.
    QString typeForContentsOfURL(const QString &path, Error *error);

    const std::vector<Document *> &documents() const { return m_order; }
    Document *currentDocument() const;
    Document *documentForURL(const QString &path) const;

    Document *makeUntitledDocumentOfType(const QString &type, Error *error);
    Document *openUntitledDocumentAndDisplay(bool display, Error *error);
    // Opens the file as a document of its type, or brings its open document to the front.
    Document *openDocumentWithContentsOfURL(const QString &path, bool display, Error *error);

    // The File menu's New and Open...
    void newDocument();
    void openDocument();

    // Called by the framework.
    void noteDocumentBecameCurrent(Document *document);
    void removeDocument(Document *document);
    // Closes every document without a question (at the end of the process and between tests).
    void closeAllDocuments();

signals:
    void documentsChanged();

private:
    Document *addDocument(std::unique_ptr<Document> document);

    DocumentFactory m_factory;
    QList<DocumentType> m_types;
    bool m_typesLoaded = false;
    std::vector<std::unique_ptr<Document>> m_documents;
    std::vector<Document *> m_order;
    QPointer<Document> m_current;
};
