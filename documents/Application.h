#pragma once

#include "documents/DocumentController.h"
#include "documents/NFSConfigDocumentServices.h"

#include <memory>

class QRVApplicationDelegate;

// The application object: it owns the application's document controller (the shared one while
// it lives) and the services the configuration documents and their windows need, and hands the
// delegate to what works through it: the privileged operations of the topics, and the
// documents. The program makes one, once its delegate exists, and keeps it until the end.
//
// The application-level commands and where directory node names come from are set on
// services() before the first document is made; every document is made with them.
class Application
{
public:
    explicit Application(QRVApplicationDelegate *delegate);
    ~Application();

    Application(const Application &) = delete;
    Application &operator=(const Application &) = delete;

    QRVApplicationDelegate *delegate() const { return m_services->delegate; }
    DocumentController &documentController() { return *m_documentController; }
    NFSConfigDocumentServices &services() { return *m_services; }

private:
    std::shared_ptr<NFSConfigDocumentServices> m_services;
    std::unique_ptr<DocumentController> m_documentController;
};
