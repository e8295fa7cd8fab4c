// From the start of the local computer's document to its window's first paint must take at most
// 1.0 s at any share count. Measured on a system root of 10.15 whose exports file holds 2 and
// 10,000 shares that all validate (every shared folder exists): the document is made, makes its
// topics and its window, shows it, and the clock stops once the window has been painted. Beside
// it, in the same run, the same with an empty exports file.
#include "ExportsFileFixture.h"
#include "documents/DocumentController.h"
#include "documents/NFSConfigDocument.h"
#include "documents/NFSConfigDocumentServices.h"
#include "documents/NFSConfigWindowController.h"
#include "support/TemporarySystemRoot.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMainWindow>
#include <QPointer>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Tells when any widget of one window has been painted.
class PaintWatcher : public QObject
{
public:
    explicit PaintWatcher(QWidget *window) : m_window(window) { QCoreApplication::instance()->installEventFilter(this); }
    ~PaintWatcher() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool painted() const { return m_painted; }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->window() == m_window)
            m_painted = true;
        return false;
    }

private:
    QPointer<QWidget> m_window;
    bool m_painted = false;
};

void StartToFirstWindowPaint(benchmark::State &state)
{
    const int shares = int(state.range(0));
    TemporarySystemRoot root(QStringLiteral("10.15.7"));
    if (!root.isValid() || !writeExportsFileAndFolders(root.location(), shares)) {
        state.SkipWithError("the system root could not be laid out");
        return;
    }
    DocumentController documents;
    // As the application makes its documents, without a directory service (no directory nodes).
    documents.setDocumentFactory([services = std::make_shared<const NFSConfigDocumentServices>()] {
        return std::make_unique<NFSConfigDocument>(services);
    });
    for (auto _ : state) {
        Error error;
        auto *document = qobject_cast<NFSConfigDocument *>(documents.makeUntitledDocumentOfType(documents.defaultType(), &error));
        if (!document) {
            state.SkipWithError("no document");
            return;
        }
        document->makeWindowControllers();
        QMainWindow *window = document->mainWindowController()->window();
        PaintWatcher watcher(window);
        document->showWindows();
        while (!watcher.painted())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        state.PauseTiming();
        documents.closeAllDocuments();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["shares"] = double(shares);
}
BENCHMARK(StartToFirstWindowPaint)->Arg(0)->Arg(2)->Arg(10000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

#include "QtWidgetsBenchmarkMain.h"
