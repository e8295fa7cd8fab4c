#pragma once

#include "foundation/QRVIPv4Address.h"
#include "foundation/QRVIPv6Address.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QDialog;
class QRVHost;
class QWidget;

namespace Ui {
class QRVDNSTester;
class QRVDNSTesterDetails;
}

// The self-test of this computer's own name resolution, which NFS relies on: a complete lookup of
// the local host is timed and judged, and a small window shows the verdict, the time taken and the
// name the computer is best known by, with a detail sheet listing every name and address found.
//
// The application makes a fresh tester for every run. The lookup runs on a thread of its own so
// that the window stays drawn and the spinner turns however long the resolver takes; the results
// are published on the main thread.
class QRVDNSTester : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isWaitingForResponse READ isWaitingForResponse NOTIFY isWaitingForResponseChanged)

public:
    // A lookup slower than this is a verdict of its own; it is not a limit.
    static constexpr double SlowLookupSeconds = 15.0;
    // The window is shown this long before the test begins, so that it is on the screen first.
    static constexpr int TestDelayMs = 1000;

    QRVDNSTester();
    ~QRVDNSTester() override;

    // A tester that deletes itself once its window is closed, running its check; what the menu
    // command starts.
    static QRVDNSTester *runNewLocalDNSCheck();

    // Shows the window, starts the spinner and begins the test a second later.
    void runLocalDNSCheck();
    // Looks the local host up, then publishes the verdict and the results (isWaitingForResponse
    // turns false and testFinished is emitted once they are shown).
    void runTestAndUpdateResults();
    void openDetailSheet();
    void closeDetailSheet();

    // The verdict on a lookup that took seconds and found bestRepresentation.
    static QString verdictForLookup(double seconds, const QString &bestRepresentation);
    // The time line in the user's locale, one decimal.
    static QString timeMessageForSeconds(double seconds);

    bool isWaitingForResponse() const { return m_isWaitingForResponse; }
    const QStringList &hostNames() const { return m_hostNames; }
    const QList<QRVIPv4Address> &knownIPv4Addresses() const { return m_knownIPv4Addresses; }
    const QList<QRVIPv6Address> &knownIPv6Addresses() const { return m_knownIPv6Addresses; }
    QString preferredName() const;
    QString resultMessage() const;
    QString timeMessage() const;

    QWidget *resultsWindow() const { return m_resultsWindow.get(); }
    QDialog *detailSheet() const { return m_detailSheet; }

    // The lookup the test times; the local host, looked up completely, unless a test replaces it.
    // It runs on the test's own thread.
    using Lookup = std::function<std::shared_ptr<QRVHost>()>;
    void setLookup(Lookup lookup) { m_lookup = std::move(lookup); }
    static std::shared_ptr<QRVHost> lookUpLocalHostCompletely();

signals:
    void isWaitingForResponseChanged(bool waiting);
    void testFinished();

private:
    void setWaitingForResponse(bool waiting);
    void publishResults(const std::shared_ptr<QRVHost> &host, double seconds);

    std::unique_ptr<QWidget> m_resultsWindow;
    std::unique_ptr<Ui::QRVDNSTester> m_ui;
    QDialog *m_detailSheet = nullptr;
    std::unique_ptr<Ui::QRVDNSTesterDetails> m_detailsUi;
    Lookup m_lookup;
    bool m_isWaitingForResponse = false;
    QStringList m_hostNames;
    QList<QRVIPv4Address> m_knownIPv4Addresses;
    QList<QRVIPv6Address> m_knownIPv6Addresses;
};
