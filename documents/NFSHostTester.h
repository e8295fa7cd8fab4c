#pragma once

#include "documents/NFSServiceBrowsePanel.h"
#include "platform/Error.h"

#include <QDialog>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRVArrayController;
class QTableView;

// The tool that tells whether a computer offers NFS services. It asks for a host in a modal panel,
// asks the host's RPC port mapper for its registered services on a thread of its own (a wait
// panel stands in front meanwhile, so the window stays drawn), and shows the NFS-related services
// found, a check-mark matrix of NFS versions 2 to 4 over UDP and TCP, and a verdict in its results
// window. One tester serves the whole process; its results window is restored after a relaunch.
class NFSHostTester : public QObject
{
    Q_OBJECT

public:
    static inline const QString ResultsWindowIdentifier = QStringLiteral("TestResultsWindow");
    static inline const QString ServerTestResultsKey = QStringLiteral("ServerTestResults");
    static inline const QString ServerTestMatrixKey = QStringLiteral("ServerTestMatrix");
    static inline const QString ServerTestMessageKey = QStringLiteral("ServerTestMessage");
    static inline const QString ServerTestTitleKey = QStringLiteral("ServerTestTitle");
    // The Test button's tag: the host panel ends with it when a test is to run.
    static constexpr int TestButtonTag = 1;
    static constexpr int MatrixRows = 4;
    static constexpr int MatrixColumns = 2;

    // What a port-mapper answer says: the rows to show, the six cell texts (row 1 column 0, row
    // 1 column 1, ... row 3 column 1) and the verdict.
    struct Evaluation
    {
        QList<QVariantMap> rows;
        QStringList matrix;
        QString verdict;
    };

    // The process's tester, made on first use (main thread only).
    static NFSHostTester *hostTester();
    // The process's tester when it has been made, without making it.
    static NFSHostTester *existingHostTester();

    explicit NFSHostTester(QObject *parent = nullptr);
    ~NFSHostTester() override;

    // The command: asks for a host, then tests it. Returns once the test is under way.
    void testHost();
    // Tests host as if it had been typed in the host panel. A text that is neither a host name
    // nor an address is refused without asking anyone, and reported as a host that answered
    // nothing.
    void beginTestOfHost(const QString &host);
    bool isTesting() const { return m_testing; }

    // The host panel's actions. The browse button chooses a server announced on the network.
    void selectTestHost();
    void closeTestHostPanel(int tag);
    void updateTestHostButtonState();

    static QString presentationNameForRPCServiceName(const QString &serviceName, bool rejectNonNFSNames);
    static Evaluation evaluateRPCInformation(const std::optional<QList<QVariantMap>> &rows);

    // Window restoration: the results window's state as the keyed coder gets it, and back.
    QVariantMap encodeRestorableState() const;
    void restoreState(const QVariantMap &state);
    // Hands the results window of the shared tester to completion for its identifier; any other
    // identifier gets no window and the application's window-resume error.
    static void restoreWindowWithIdentifier(const QString &identifier, const QVariantMap &state,
                                            const std::function<void(QWidget *, const Error &)> &completion);

    // How long the port mapper may take; the probe's own limit unless a test wants less.
    void setCallTimeLimit(std::chrono::milliseconds limit) { m_callTimeLimit = limit; }

    const QList<QVariantMap> &nfsHostTestResults() const { return m_nfsHostTestResults; }
    QString matrixCellText(int row, int column) const;
    NFSServiceBrowsePanel *browsePanel() const { return m_browsePanel; }
    QDialog *testHostPanel() const { return m_testHostPanel; }
    QLineEdit *testHostField() const { return m_testHostField; }
    QPushButton *testButton() const { return m_testButton; }
    QPushButton *browseButton() const { return m_browseButton; }
    QDialog *testWaitPanel() const { return m_testWaitPanel; }
    QLabel *testWaitMessage() const { return m_testWaitMessage; }
    QWidget *testResultsWindow() const { return m_testResultsWindow; }
    QLabel *testResultsMessage() const { return m_testResultsMessage; }

signals:
    // A test has ended and its results are in the results window.
    void testFinished();

private:
    void buildHostPanel();
    void buildWaitPanel();
    void buildResultsWindow();
    void finishTest(const QString &host, const std::optional<QList<QVariantMap>> &rows, const QString &address);
    void setMatrix(const QStringList &cells);

    QList<QVariantMap> m_nfsHostTestResults;
    QPointer<QDialog> m_testHostPanel;
    QLineEdit *m_testHostField = nullptr;
    QPushButton *m_testButton = nullptr;
    QPushButton *m_browseButton = nullptr;
    QPointer<NFSServiceBrowsePanel> m_browsePanel;
    QPointer<QDialog> m_testWaitPanel;
    QLabel *m_testWaitMessage = nullptr;
    QProgressBar *m_testWaitIndicator = nullptr;
    QPointer<QWidget> m_testResultsWindow;
    QTableView *m_resultsTable = nullptr;
    QRVArrayController *m_resultsController = nullptr;
    QList<QLabel *> m_testResultsFields;
    QLabel *m_testResultsMessage = nullptr;
    std::chrono::milliseconds m_callTimeLimit{10000};
    bool m_testing = false;
};
