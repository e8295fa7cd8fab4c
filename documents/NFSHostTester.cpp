/*
 * Asks a host's RPC port mapper which services are registered there and turns the answer into a
 * table of NFS-related rows, a matrix of versions and transports, and a one-sentence verdict. A
 * test passes from the modal host panel through beginTestOfHost to a worker thread and comes back
 * through finishTest, which also takes refused hosts. m_testing is set when a test begins and
 * cleared in finishTest, so a second test is turned away meanwhile. The windows are built once in
 * the constructor, then shown, hidden and refilled. What the results window displays can be
 * encoded and put back later without another probe.
 */
#include "documents/NFSHostTester.h"

#include "app/QRVApplicationDelegate.h"
#include "documents/NFSServiceBrowsePanel.h"
#include "documents/QRVArrayController.h"
#include "foundation/QRVHost.h"
#include "foundation/QRVRPCTester.h"
#include "platform/Log.h"
#include "platform/StringTable.h"

#include <QDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QThread>
#include <QVBoxLayout>

#include <memory>

namespace {

const QString ClassName = QStringLiteral("NFSHostTester");
const QChar CheckMark(0x2713);

QString localized(const char *english)
{
    return StringTable::localizedString(english);
}

// Written by the probe thread and read by finishTest's caller only after that thread has finished,
// so it needs no lock. Both sides hold it through a shared pointer, and whichever lets go last
// frees it.
struct ProbeResult
{
    std::optional<QList<QVariantMap>> rows;
    QString address;
};

// Puts the middle of the window on the middle of the screen area left free by task bars and docks.
// With a free area of 1920 by 1040 at the origin, the centre is (959, 519), so a window of 360 by
// 90 moves to (779, 474).
void centre(QWidget *window)
{
    // A window without a screen of its own is placed on the primary one; with no screen at all it
    // stays where it is.
    const QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
}

} // namespace

namespace {

NFSHostTester *sharedHostTester = nullptr;

} // namespace

NFSHostTester *NFSHostTester::hostTester()
{
    // It lives as long as the process: its windows may not be taken down during the
    // application object's own destruction.
    if (!sharedHostTester)
        sharedHostTester = new NFSHostTester;
    return sharedHostTester;
}

NFSHostTester *NFSHostTester::existingHostTester()
{
    return sharedHostTester;
}

NFSHostTester::NFSHostTester(QObject *parent)
    : QObject(parent)
{
    buildHostPanel();
    buildWaitPanel();
    buildResultsWindow();
}

// The two panels and the results window are created without a parent, so nothing but this
// destructor deletes them on the tester's behalf. The browse panel goes first, while the host
// panel it was opened on still exists. All four are QPointers, so one that is already gone reads
// as null and its delete does nothing.
NFSHostTester::~NFSHostTester()
{
    delete m_browsePanel;
    delete m_testHostPanel;
    delete m_testWaitPanel;
    delete m_testResultsWindow;
}

void NFSHostTester::buildHostPanel()
{
    m_testHostPanel = new QDialog;
    m_testHostPanel->setWindowTitle(localized("Test Host"));
    m_testHostPanel->setModal(true);
    auto *layout = new QVBoxLayout(m_testHostPanel);
    layout->addWidget(new QLabel(localized("Enter the name or address of the computer to test:")));
    auto *hostRow = new QHBoxLayout;
    m_testHostField = new QLineEdit;
    m_testHostField->setObjectName(QStringLiteral("testHostField"));
    m_testHostField->setMinimumWidth(260);
    m_browseButton = new QPushButton(localized("Browse..."));
    m_browseButton->setObjectName(QStringLiteral("browseButton"));
    hostRow->addWidget(m_testHostField);
    hostRow->addWidget(m_browseButton);
    layout->addLayout(hostRow);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = new QPushButton(localized("Cancel"));
    // Zero is also what QDialog reports when the user presses Escape, so testHost treats that just
    // like this button.
    cancel->setProperty("tag", 0);
    m_testButton = new QPushButton(localized("Test"));
    m_testButton->setObjectName(QStringLiteral("testButton"));
    m_testButton->setProperty("tag", TestButtonTag);
    m_testButton->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(m_testButton);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, [this] { closeTestHostPanel(0); });
    connect(m_testButton, &QPushButton::clicked, this, [this] { closeTestHostPanel(TestButtonTag); });
    connect(m_testHostField, &QLineEdit::textChanged, this, &NFSHostTester::updateTestHostButtonState);
    connect(m_browseButton, &QPushButton::clicked, this, &NFSHostTester::selectTestHost);
    // The field starts out empty, so the Test button is disabled from the beginning. Field and
    // button must both exist by now.
    updateTestHostButtonState();
}

void NFSHostTester::buildWaitPanel()
{
    m_testWaitPanel = new QDialog;
    m_testWaitPanel->setWindowTitle(localized("Test Host"));
    // It stands in front of everything while the probe runs, so no command starts a second one.
    m_testWaitPanel->setWindowModality(Qt::ApplicationModal);
    auto *layout = new QVBoxLayout(m_testWaitPanel);
    m_testWaitMessage = new QLabel;
    m_testWaitIndicator = new QProgressBar;
    m_testWaitIndicator->setRange(0, 1);
    m_testWaitIndicator->setTextVisible(false);
    layout->addWidget(m_testWaitMessage);
    layout->addWidget(m_testWaitIndicator);
    m_testWaitPanel->resize(360, 90);
}

void NFSHostTester::buildResultsWindow()
{
    m_testResultsWindow = new QWidget;
    // This is the identifier restoreWindowWithIdentifier compares with, so a change to one must
    // reach the other.
    m_testResultsWindow->setObjectName(ResultsWindowIdentifier);
    m_testResultsWindow->setWindowTitle(localized("Test Results"));
    auto *layout = new QVBoxLayout(m_testResultsWindow);

    // Makes the getter for one column. The inner function keeps its own copy of the key, because
    // it is called long after this method has returned.
    const auto value = [](const QString &key) {
        return [key](const QVariant &row) { return row.toMap().value(key); };
    };
    // The controller gets its row count and rows through these callbacks from
    // m_nfsHostTestResults, so a change of that list has to be followed by reload(), as in
    // finishTest and restoreState.
    m_resultsController = new QRVArrayController(
        [this] { return m_nfsHostTestResults.size(); },
        [this](qsizetype index) { return QVariant(m_nfsHostTestResults.at(index)); },
        {{localized("Service"), value(QRVRPCTester::ServiceNameKey)},
         {localized("Program"), value(QRVRPCTester::ProgramIDKey)},
         {localized("Version"), value(QRVRPCTester::VersionKey)},
         {localized("Protocol"), value(QRVRPCTester::ProtocolKey)},
         {localized("Port"), value(QRVRPCTester::PortKey)}},
        this);
    m_resultsTable = new QTableView;
    m_resultsTable->setModel(m_resultsController);
    m_resultsTable->setSelectionModel(m_resultsController->selectionModel());
    m_resultsTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_resultsTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_resultsTable->verticalHeader()->setVisible(false);
    // The row height follows the font: text 16 pixels high gives rows of 22.
    m_resultsTable->verticalHeader()->setDefaultSectionSize(m_resultsTable->fontMetrics().height() + 6);
    m_resultsTable->setAlternatingRowColors(true);
    m_resultsTable->setFocusPolicy(Qt::NoFocus);
    m_resultsTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    layout->addWidget(m_resultsTable, 1);

    // Row 0 holds the transports' headings, rows 1 to 3 the marks of NFS versions 2 to 4.
    auto *matrix = new QGridLayout;
    matrix->addWidget(new QLabel(localized("UDP")), 0, 1, Qt::AlignCenter);
    matrix->addWidget(new QLabel(localized("TCP")), 0, 2, Qt::AlignCenter);
    // Row 1 stands for version 2 and row 3 for version 4, hence row + 1 in the label. Cells are
    // appended row by row, which puts a cell at index (row - 1) * MatrixColumns + column;
    // setMatrix, matrixCellText and the saved state rely on that order. In the grid each cell sits
    // one column further right, since column 0 holds the labels.
    for (int row = 1; row < MatrixRows; ++row) {
        matrix->addWidget(new QLabel(localized("NFS version %1").arg(row + 1)), row, 0);
        for (int column = 0; column < MatrixColumns; ++column) {
            auto *cell = new QLabel;
            cell->setMinimumWidth(60);
            cell->setAlignment(Qt::AlignCenter);
            matrix->addWidget(cell, row, column + 1);
            m_testResultsFields.append(cell);
        }
    }
    // The empty fourth column takes up the spare width, which keeps the matrix together at the
    // left.
    matrix->setColumnStretch(3, 1);
    layout->addLayout(matrix);
    m_testResultsMessage = new QLabel;
    m_testResultsMessage->setWordWrap(true);
    QFont bold = m_testResultsMessage->font();
    bold.setBold(true);
    m_testResultsMessage->setFont(bold);
    layout->addWidget(m_testResultsMessage);
    m_testResultsWindow->resize(560, 400);
}

void NFSHostTester::selectTestHost()
{
    // One chooser at a time. The QPointer turns null when the panel is deleted, and from then on
    // the button opens a new one.
    if (m_browsePanel)
        return;
    m_browsePanel = new NFSServiceBrowsePanel(this);
    // The completion holds a guarded pointer, so a call that comes after the panel's destruction
    // finds null and leaves the field alone.
    QPointer<NFSServiceBrowsePanel> panel = m_browsePanel;
    m_browsePanel->beginSheetForHostSpecifier(QString(), m_testHostPanel, [this, panel](int code) {
        if (!panel)
            return;
        // Code 0 means nothing was chosen, and the text already typed is kept.
        if (code != 0) {
            m_testHostField->setText(panel->selectedHostSpecifier());
            updateTestHostButtonState();
        }
        // Deleted from the event loop rather than here, because the panel may still be in the
        // middle of calling this function.
        panel->deleteLater();
    });
}

// Any text at all enables the button. Whether it can name a host is decided in beginTestOfHost.
void NFSHostTester::updateTestHostButtonState()
{
    m_testButton->setEnabled(!m_testHostField->text().isEmpty());
}

void NFSHostTester::closeTestHostPanel(int tag)
{
    // Ends the exec() call in testHost, which returns this tag.
    m_testHostPanel->done(tag);
}

void NFSHostTester::testHost()
{
    if (m_testing)
        return;
    updateTestHostButtonState();
    // exec() runs an event loop of its own until the panel closes. The field is not cleared
    // between tests, so the last host is offered again.
    if (m_testHostPanel->exec() != TestButtonTag)
        return;
    beginTestOfHost(m_testHostField->text());
}

void NFSHostTester::beginTestOfHost(const QString &host)
{
    // Tested here as well as in testHost, since this method can be called directly, and another
    // test may have begun while the host panel's event loop was running.
    if (m_testing)
        return;
    // Set before the host is checked, because the refusal below also ends in finishTest, which
    // clears it.
    m_testing = true;
    // The text goes to the resolver and names the port mapper's host: an option-like or
    // malformed text is no host, and nobody is asked about it.
    if (!QRVHost::isValidHostSpecifier(host)) {
        Log::defaultLog().error(QStringLiteral("%1: '%2' is neither a host name nor an address; not tested.")
                                    .arg(ClassName, host));
        // A refused host takes the normal way out: empty table, blank matrix, the verdict that
        // nothing could be reached, and testFinished. Here the signal is sent before
        // beginTestOfHost returns, so a listener has to be connected before the call.
        finishTest(host, std::nullopt, QString());
        return;
    }
    m_testWaitMessage->setText(localized("Please wait. Contacting '%1'...").arg(host));
    // A range of 0 to 0 makes the bar a busy indicator, as the length of the wait is unknown.
    // finishTest sets 0 to 1 again to stop it.
    m_testWaitIndicator->setRange(0, 0);
    centre(m_testWaitPanel);
    m_testWaitPanel->show();
    m_testWaitPanel->raise();

    // The probe may wait for the resolver and then for the port mapper's time limit; on a
    // thread of its own the windows stay drawn meanwhile. It shares nothing with the tester but
    // the result, so a tester that ends first leaves it to finish alone.
    auto result = std::make_shared<ProbeResult>();
    // Copied on this thread so that the probe never reads a member of the tester.
    const std::chrono::milliseconds limit = m_callTimeLimit;
    QThread *probe = QThread::create([result, host, limit] {
        QRVRPCTester tester;
        tester.setCallTimeLimit(limit);
        result->rows = tester.rpcInformationForHostSpecifier(host, &result->address);
    });
    // With the tester as context, finishTest runs on the tester's thread, where widgets may be
    // touched, and the connection disappears if the tester is destroyed first.
    connect(probe, &QThread::finished, this, [this, result, host] { finishTest(host, result->rows, result->address); });
    // Does not depend on the tester, so the thread object is cleaned up even when nobody is left
    // to take the result.
    connect(probe, &QThread::finished, probe, &QObject::deleteLater);
    probe->start();
}

void NFSHostTester::finishTest(const QString &host, const std::optional<QList<QVariantMap>> &rows,
                               const QString &address)
{
    const Evaluation evaluation = evaluateRPCInformation(rows);
    setMatrix(evaluation.matrix);
    // The list has to be replaced before the reload, which makes the table read it again.
    m_nfsHostTestResults = evaluation.rows;
    m_resultsController->reload();
    m_testWaitIndicator->setRange(0, 1);
    m_testWaitPanel->hide();
    m_testResultsMessage->setText(evaluation.verdict);
    // Without an address the title says that nothing is known of it, as a host's representation does.
    m_testResultsWindow->setWindowTitle(localized("Test results for %1 (%2)")
                                            .arg(host, address.isEmpty() ? QRVHost::specifierForFailedDNSRequest() : address));
    m_testResultsWindow->show();
    m_testResultsWindow->raise();
    m_testResultsWindow->activateWindow();
    // Cleared before the signal, so that a listener can start the next test from its handler.
    m_testing = false;
    emit testFinished();
}

void NFSHostTester::setMatrix(const QStringList &cells)
{
    // value() gives an empty text past the end of the list, so a short list blanks the remaining
    // cells.
    for (int index = 0; index < m_testResultsFields.size(); ++index)
        m_testResultsFields[index]->setText(cells.value(index));
}

// Rows count from 1 because row 0 holds the headings. Row 3, column 1 gives index (3 - 1) * 2 + 1
// = 5, the last cell, version 4 over TCP. Positions outside the matrix give a null string.
QString NFSHostTester::matrixCellText(int row, int column) const
{
    if (row < 1 || row >= MatrixRows || column < 0 || column >= MatrixColumns)
        return QString();
    return m_testResultsFields.at((row - 1) * MatrixColumns + column)->text();
}

// Looks the name up by exact, case-sensitive comparison. For an unlisted name the flag decides: a
// null string, which evaluateRPCInformation takes as "leave this row out", or the name wrapped in
// a general phrase, such as Service 'ypbind'. A null name gives null either way.
QString NFSHostTester::presentationNameForRPCServiceName(const QString &serviceName, bool rejectNonNFSNames)
{
    if (serviceName.isNull())
        return QString();
    static const QList<std::pair<QString, const char *>> names{
        {QStringLiteral("portmapper"), "RPC Port Mapper"}, {QStringLiteral("status"), "User Status"},
        {QStringLiteral("nlockmgr"), "Network Locks"},     {QStringLiteral("nfs"), "NFS Server"},
        {QStringLiteral("mountd"), "Mounts"},              {QStringLiteral("rquotad"), "Remote Quotas"},
    };
    for (const auto &[name, presentation] : names) {
        if (name == serviceName)
            return localized(presentation);
    }
    return rejectNonNFSNames ? QString() : localized("Service '%1'").arg(serviceName);
}

// Works on its argument alone and touches no window. A missing answer and an empty one are treated
// alike.
NFSHostTester::Evaluation NFSHostTester::evaluateRPCInformation(const std::optional<QList<QVariantMap>> &rows)
{
    Evaluation evaluation;
    // Fills in (4 - 1) * 2 = 6 empty texts first, so the assignments by index below always hit an
    // existing entry.
    for (int index = 0; index < (MatrixRows - 1) * MatrixColumns; ++index)
        evaluation.matrix.append(QString());
    bool sawNFSServer = false;
    for (const QVariantMap &row : rows.value_or(QList<QVariantMap>())) {
        const QString serviceName = row.value(QRVRPCTester::ServiceNameKey).toString();
        const QString presentation = presentationNameForRPCServiceName(serviceName, true);
        if (presentation.isNull())
            continue;
        if (serviceName == QStringLiteral("nfs")) {
            sawNFSServer = true;
            const int version = row.value(QRVRPCTester::VersionKey).toInt();
            const QString protocol = row.value(QRVRPCTester::ProtocolKey).toString();
            // Any other transport gives -1: its row still appears in the table and counts as an
            // NFS server, but it sets no mark.
            const int column = protocol == QStringLiteral("UDP") ? 0 : protocol == QStringLiteral("TCP") ? 1 : -1;
            // Version 3 over TCP gives (3 - 2) * 2 + 1 = 3, the second cell of matrix row 2. The
            // range check keeps other versions from indexing outside the six entries.
            if (version >= 2 && version <= 4 && column >= 0)
                evaluation.matrix[(version - 2) * MatrixColumns + column] = QString(CheckMark);
        }
        // Only the copy gets the presentation name; the other keys stay as they came. Rows kept
        // this way no longer carry the raw service name and cannot be evaluated a second time.
        QVariantMap kept = row;
        kept.insert(QRVRPCTester::ServiceNameKey, presentation);
        evaluation.rows.append(kept);
    }
    // One nfs row of any version or transport is enough for the first verdict. A host with only a
    // port mapper gets the second, and one with no listed service, or no answer, the third.
    if (sawNFSServer)
        evaluation.verdict = localized("The selected computer is providing NFS services.");
    else if (!evaluation.rows.isEmpty())
        evaluation.verdict = localized("No NFS server could be found on the selected computer.");
    else
        evaluation.verdict = localized("No NFS-related services could be reached on the selected computer.");
    return evaluation;
}

// Saves what is displayed, not the port mapper's raw answer: rows with presentation names, cell
// texts in field order, message and title. Restoring therefore needs no evaluation.
QVariantMap NFSHostTester::encodeRestorableState() const
{
    QVariantList rows;
    for (const QVariantMap &row : m_nfsHostTestResults)
        rows.append(row);
    QVariantList matrix;
    for (const QLabel *cell : m_testResultsFields)
        matrix.append(cell->text());
    return QVariantMap{{ServerTestResultsKey, rows},
                       {ServerTestMatrixKey, matrix},
                       {ServerTestMessageKey, m_testResultsMessage->text()},
                       {ServerTestTitleKey, m_testResultsWindow->windowTitle()}};
}

// Each key is handled by itself, and a missing one leaves its part of the window unchanged. A
// results key with an empty list does clear the table.
void NFSHostTester::restoreState(const QVariantMap &state)
{
    if (state.contains(ServerTestResultsKey)) {
        m_nfsHostTestResults.clear();
        for (const QVariant &row : state.value(ServerTestResultsKey).toList()) {
            // Entries that are not maps are skipped, since the table's getters look up keys in
            // each row.
            if (row.typeId() == QMetaType::QVariantMap)
                m_nfsHostTestResults.append(row.toMap());
        }
        m_resultsController->reload();
    }
    // A matrix of any other size comes from something else; the cells stay as they are.
    const QVariant matrix = state.value(ServerTestMatrixKey);
    if (matrix.typeId() == QMetaType::QVariantList && matrix.toList().size() == m_testResultsFields.size()) {
        const QVariantList cells = matrix.toList();
        for (int index = 0; index < cells.size(); ++index) {
            if (cells.at(index).isValid())
                m_testResultsFields[index]->setText(cells.at(index).toString());
        }
    }
    if (state.contains(ServerTestMessageKey))
        m_testResultsMessage->setText(state.value(ServerTestMessageKey).toString());
    if (state.contains(ServerTestTitleKey))
        m_testResultsWindow->setWindowTitle(state.value(ServerTestTitleKey).toString());
}

void NFSHostTester::restoreWindowWithIdentifier(const QString &identifier, const QVariantMap &state,
                                                const std::function<void(QWidget *, const Error &)> &completion)
{
    // The shared tester is asked for only when the identifier matches, so a foreign identifier
    // does not create it. Completion is called exactly once on either path.
    NFSHostTester *tester = identifier == ResultsWindowIdentifier ? hostTester() : nullptr;
    if (!tester) {
        completion(nullptr, QRVApplicationDelegate::errorForWindowResumeFailure());
        return;
    }
    tester->restoreState(state);
    completion(tester->testResultsWindow(), Error());
}
