/*
 * Wires the shared services, the document controller and the privileged operation performer
 * together on construction, and takes them apart in reverse order at the end.
 */
#include "documents/Application.h"

#include "app/QRVApplicationDelegate.h"
#include "app/QRVApplicationDelegateOperationPerformer.h"
#include "documents/NFSConfigDocument.h"
#include "documents/NFSHostTester.h"
#include "foundation/QRVDirectorySession.h"

Application::Application(QRVApplicationDelegate *delegate)
    : m_services(std::make_shared<NFSConfigDocumentServices>())
    , m_documentController(std::make_unique<DocumentController>())
{
    m_services->delegate = delegate;
    m_services->defaultDirectorySession = [] { return QRVDirectorySession::defaultSession(); };
    m_services->testHost = [] { NFSHostTester::hostTester()->testHost(); };
    // The factory shares ownership of the services instead of copying them, so values set through
    // services() later still reach the documents.
    m_documentController->setDocumentFactory(
        [services = std::shared_ptr<const NFSConfigDocumentServices>(m_services)] {
            return std::make_unique<NFSConfigDocument>(services);
        });
    QRVPrivilegedOperationPerformer::setSharedPerformer(std::make_unique<QRVApplicationDelegateOperationPerformer>(delegate));
}

Application::~Application()
{
    // Documents close first, while the performer they may work through is still installed.
    m_documentController->closeAllDocuments();
    QRVPrivilegedOperationPerformer::setSharedPerformer(nullptr);
}
