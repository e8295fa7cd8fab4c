#include "app/QRVDNSTester.h"

#include "app/QRVWindowPlacement.h"
#include "ui_QRVDNSTester.h"
#include "ui_QRVDNSTesterDetails.h"
#include "foundation/QRVHost.h"
#include "platform/StringTable.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QLocale>
#include <QThread>
#include <QTimer>
#include <QWidget>

QRVDNSTester::QRVDNSTester()
    : m_resultsWindow(std::make_unique<QWidget>())
    , m_ui(std::make_unique<Ui::QRVDNSTester>())
    , m_detailsUi(std::make_unique<Ui::QRVDNSTesterDetails>())
    , m_lookup(&QRVDNSTester::lookUpLocalHostCompletely)
{
    m_ui->setupUi(m_resultsWindow.get());
    m_resultsWindow->setWindowTitle(StringTable::localizedString("DNS Self-Test"));
    // The detail sheet belongs to the test window and blocks only that window while it is up.
    m_detailSheet = new QDialog(m_resultsWindow.get(), Qt::Sheet);
    m_detailsUi->setupUi(m_detailSheet);
    m_detailSheet->setWindowModality(Qt::WindowModal);

    connect(m_ui->detailsButton, &QPushButton::clicked, this, &QRVDNSTester::openDetailSheet);
    connect(m_ui->closeButton, &QPushButton::clicked, m_resultsWindow.get(), &QWidget::close);
    connect(m_detailsUi->closeButton, &QPushButton::clicked, this, &QRVDNSTester::closeDetailSheet);
    // The details are there to look at once the test has found them.
    connect(this, &QRVDNSTester::isWaitingForResponseChanged, m_ui->detailsButton,
            [this](bool waiting) { m_ui->detailsButton->setEnabled(!waiting); });
    m_ui->progressIndicator->hide();
}

QRVDNSTester::~QRVDNSTester() = default;

QRVDNSTester *QRVDNSTester::runNewLocalDNSCheck()
{
    auto *tester = new QRVDNSTester;
    tester->m_resultsWindow->setAttribute(Qt::WA_DeleteOnClose, false);
    // The window's close is the end of this run; the tester goes with it, also while its lookup
    // still runs (the lookup's result is then dropped).
    class CloseWatcher : public QObject
    {
    public:
        explicit CloseWatcher(QRVDNSTester *tester)
            : QObject(tester)
            , m_tester(tester)
        {
        }
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Close)
                m_tester->deleteLater();
            return false;
        }

    private:
        QRVDNSTester *m_tester;
    };
    tester->m_resultsWindow->installEventFilter(new CloseWatcher(tester));
    tester->runLocalDNSCheck();
    return tester;
}

void QRVDNSTester::runLocalDNSCheck()
{
    m_ui->resultMessage->clear();
    setWaitingForResponse(true);
    QRVWindowPlacement::centerWindow(m_resultsWindow.get());
    m_resultsWindow->show();
    m_resultsWindow->raise();
    m_resultsWindow->activateWindow();
    m_ui->progressIndicator->show();
    QTimer::singleShot(TestDelayMs, this, &QRVDNSTester::runTestAndUpdateResults);
}

std::shared_ptr<QRVHost> QRVDNSTester::lookUpLocalHostCompletely()
{
    std::shared_ptr<QRVHost> host = QRVHost::localHost();
    host->waitForCompleteResults();
    return host;
}

void QRVDNSTester::runTestAndUpdateResults()
{
    // The lookup runs on a thread of its own and hands its result back to this tester on the main
    // thread. Should the tester be gone by then, the connection has gone with it and the thread
    // only cleans up after itself.
    struct Result
    {
        std::shared_ptr<QRVHost> host;
        double seconds = 0.0;
    };
    auto result = std::make_shared<Result>();
    const Lookup lookup = m_lookup;
    QThread *thread = QThread::create([result, lookup] {
        // A monotonic clock: a change of the wall clock during the lookup must not change its time.
        QElapsedTimer timer;
        timer.start();
        result->host = lookup();
        result->seconds = timer.nsecsElapsed() / 1e9;
    });
    connect(thread, &QThread::finished, this, [this, result] { publishResults(result->host, result->seconds); });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

QString QRVDNSTester::verdictForLookup(double seconds, const QString &bestRepresentation)
{
    if (seconds > SlowLookupSeconds)
        return StringTable::localizedString("DNS requests take an unusually long time.");
    if (bestRepresentation == QLatin1String("localhost"))
        return StringTable::localizedString("DNS returns no valid name for this computer.");
    if (bestRepresentation.endsWith(QLatin1String(".local")))
        return StringTable::localizedString("Only Bonjour appears to respond on DNS requests.");
    return StringTable::localizedString("DNS appears to respond normally.");
}

QString QRVDNSTester::timeMessageForSeconds(double seconds)
{
    return StringTable::localizedString(
               "This computer needed %1s to determine the names and addresses of all network interfaces.")
        .arg(QLocale().toString(seconds, 'f', 1));
}

void QRVDNSTester::publishResults(const std::shared_ptr<QRVHost> &host, double seconds)
{
    const QString best = host ? host->bestRepresentation() : QRVHost::specifierForFailedDNSRequest();
    if (host)
        host->getNames(&m_hostNames, &m_knownIPv4Addresses, &m_knownIPv6Addresses);
    m_detailsUi->hostNamesList->clear();
    m_detailsUi->hostNamesList->addItems(m_hostNames);
    m_detailsUi->ipv4List->clear();
    for (const QRVIPv4Address &address : m_knownIPv4Addresses)
        m_detailsUi->ipv4List->addItem(address.string());
    m_detailsUi->ipv6List->clear();
    for (const QRVIPv6Address &address : m_knownIPv6Addresses)
        m_detailsUi->ipv6List->addItem(address.string());
    m_ui->preferredNameField->setText(best);
    m_ui->resultMessage->setText(verdictForLookup(seconds, best));
    m_ui->timeMessage->setText(timeMessageForSeconds(seconds));
    m_ui->progressIndicator->hide();
    setWaitingForResponse(false);
    emit testFinished();
}

void QRVDNSTester::openDetailSheet()
{
    m_detailSheet->open();
}

void QRVDNSTester::closeDetailSheet()
{
    m_detailSheet->done(0);
    m_detailSheet->close();
}

QString QRVDNSTester::preferredName() const
{
    return m_ui->preferredNameField->text();
}

QString QRVDNSTester::resultMessage() const
{
    return m_ui->resultMessage->text();
}

QString QRVDNSTester::timeMessage() const
{
    return m_ui->timeMessage->text();
}

void QRVDNSTester::setWaitingForResponse(bool waiting)
{
    if (m_isWaitingForResponse == waiting)
        return;
    m_isWaitingForResponse = waiting;
    emit isWaitingForResponseChanged(waiting);
}
