#include "documents/DocumentController.h"

#include "app/ApplicationBundle.h"
#include "app/QRVAlert.h"
#include "app/QRVAlertPresenter.h"
#include "documents/Document.h"
#include "documents/DocumentSavePanel.h"
#include "platform/StringTable.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

// The shared controller is the first one made, as the platform's is: the application object's.
DocumentController *sharedInstance = nullptr;

} // namespace

DocumentController::DocumentController(QObject *parent)
    : QObject(parent)
{
    if (!sharedInstance)
        sharedInstance = this;
}

DocumentController::~DocumentController()
{
    closeAllDocuments();
    if (sharedInstance == this)
        sharedInstance = nullptr;
}

DocumentController &DocumentController::sharedDocumentController()
{
    if (!sharedInstance) {
        // Without an application object (tools, tests of the framework) the controller is made on
        // first use and lives as long as the process.
        static DocumentController *const fallback = new DocumentController;
        Q_UNUSED(fallback);
    }
    return *sharedInstance;
}

const QList<DocumentType> &DocumentController::documentTypes()
{
    if (!m_typesLoaded) {
        m_types = DocumentType::typesFromInfoDictionary(ApplicationBundle::mainBundle().infoDictionary());
        m_typesLoaded = true;
    }
    return m_types;
}

QList<DocumentType> DocumentController::writableTypes()
{
    QList<DocumentType> types;
    for (const DocumentType &type : documentTypes()) {
        if (type.isWritable)
            types.append(type);
    }
    return types;
}

QString DocumentController::defaultType()
{
    return documentTypes().isEmpty() ? QString() : documentTypes().first().identifier;
}

QString DocumentController::displayNameForType(const QString &type)
{
    for (const DocumentType &candidate : documentTypes()) {
        if (candidate.identifier == type)
            return candidate.displayName;
    }
    return type;
}

QString DocumentController::typeForContentsOfURL(const QString &path, Error *error)
{
    const QString extension = QFileInfo(path).suffix();
    for (const DocumentType &type : documentTypes()) {
        if (type.extensions.contains(extension, Qt::CaseInsensitive))
            return type.identifier;
    }
    setError(error, Error(Error::CocoaDomain, Error::FileReadUnknownError,
                          {{Error::FilePathKey, path},
                           {Error::LocalizedDescriptionKey,
                            StringTable::localizedString("The document “%1” could not be opened because its type is unknown.")
                                .arg(QFileInfo(path).fileName())}}));
    return {};
}

Document *DocumentController::currentDocument() const
{
    return m_current;
}

Document *DocumentController::documentForURL(const QString &path) const
{
    const QString wanted = QFileInfo(path).absoluteFilePath();
    for (Document *document : m_order) {
        if (!document->fileURL().isEmpty() && QFileInfo(document->fileURL()).absoluteFilePath() == wanted)
            return document;
    }
    return nullptr;
}

Document *DocumentController::addDocument(std::unique_ptr<Document> document)
{
    Document *added = document.get();
    added->m_documentController = this;
    m_documents.push_back(std::move(document));
    m_order.push_back(added);
    if (!m_current)
        m_current = added;
    emit documentsChanged();
    return added;
}

Document *DocumentController::makeUntitledDocumentOfType(const QString &type, Error *error)
{
    if (!m_factory)
        return nullptr;
    std::unique_ptr<Document> document = m_factory();
    if (!document || !document->initWithType(type, error))
        return nullptr;
    return addDocument(std::move(document));
}

Document *DocumentController::openUntitledDocumentAndDisplay(bool display, Error *error)
{
    Document *document = makeUntitledDocumentOfType(defaultType(), error);
    if (!document)
        return nullptr;
    document->makeWindowControllers();
    if (display)
        document->showWindows();
    return document;
}

Document *DocumentController::openDocumentWithContentsOfURL(const QString &path, bool display, Error *error)
{
    if (Document *open = documentForURL(path)) {
        if (display)
            open->showWindows();
        return open;
    }
    const QString type = typeForContentsOfURL(path, error);
    if (type.isEmpty() || !m_factory)
        return nullptr;
    std::unique_ptr<Document> document = m_factory();
    if (!document)
        return nullptr;
    const QString absolutePath = QFileInfo(path).absoluteFilePath();
    document->setFileType(type);
    document->setFileURL(absolutePath);
    if (!document->readFromURL(absolutePath, type, error))
        return nullptr;
    Document *added = addDocument(std::move(document));
    added->makeWindowControllers();
    if (display)
        added->showWindows();
    return added;
}

void DocumentController::newDocument()
{
    Error error;
    Document *document = openUntitledDocumentAndDisplay(true, &error);
    if (!document && !error.isNull())
        QRVAlertPresenter::sharedPresenter().runModal(QRVAlert::alertWithError(error));
}

void DocumentController::openDocument()
{
    QWidget *parent = m_current ? m_current->windowForSheet() : nullptr;
    const auto path = DocumentSavePanel::sharedPanel().runOpenPanel(documentTypes(), parent);
    if (!path)
        return;
    Error error;
    if (!openDocumentWithContentsOfURL(*path, true, &error))
        QRVAlertPresenter::sharedPresenter().runModal(QRVAlert::alertWithError(error));
}

void DocumentController::noteDocumentBecameCurrent(Document *document)
{
    if (std::find(m_order.begin(), m_order.end(), document) != m_order.end())
        m_current = document;
}

void DocumentController::removeDocument(Document *document)
{
    const auto position = std::find(m_order.begin(), m_order.end(), document);
    if (position == m_order.end())
        return;
    m_order.erase(position);
    if (m_current == document)
        m_current = m_order.empty() ? nullptr : m_order.back();
    const auto owned = std::find_if(m_documents.begin(), m_documents.end(),
                                    [document](const auto &candidate) { return candidate.get() == document; });
    // The document may be closing from inside one of its own slots or window events, so it is
    // deleted once control is back in the event loop.
    (*owned).release()->deleteLater();
    m_documents.erase(owned);
    emit documentsChanged();
}

void DocumentController::closeAllDocuments()
{
    while (!m_order.empty())
        m_order.back()->close();
}
