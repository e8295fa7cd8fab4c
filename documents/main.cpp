// Tarnwick's program entry.
#include "app/QRVApplicationDelegate.h"
#include "app/QRVApplicationMain.h"
#include "documents/Application.h"
#include "documents/DocumentController.h"
#include "documents/NFSConfigDocument.h"
#include "platform/Log.h"

#include <QApplication>

namespace {

// Opens the configuration window of the local computer once the launch is done, and ends the
// program with its last document, since nothing is left to work with then.
class ConfigurationWindowDelegate : public QRVApplicationDelegate
{
public:
    void applicationDidFinishLaunching() override
    {
        m_application = std::make_unique<Application>(this);
        DocumentController &documents = m_application->documentController();
        QObject::connect(&documents, &DocumentController::documentsChanged, &documents, [&documents] {
            if (documents.documents().empty())
                QApplication::quit();
        });
        const QStringList arguments = QApplication::arguments().mid(1);
        for (const QString &path : arguments) {
            Error error;
            if (!documents.openDocumentWithContentsOfURL(path, true, &error))
                Log::defaultLog().error(QStringLiteral("%1: %2").arg(path, error.localizedDescription()));
        }
        if (documents.documents().empty())
            documents.newDocument();
    }

private:
    std::unique_ptr<Application> m_application;
};

} // namespace

int main(int argc, char **argv)
{
    return QRVApplicationMain(argc, argv, [] { return std::make_unique<ConfigurationWindowDelegate>(); });
}
