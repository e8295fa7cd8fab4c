#pragma once

#include "platform/NetService.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class NetServiceBrowser;
class NetServiceResolver;
class QLabel;
class QPushButton;
class QRVArrayController;
class QRVBonjourService;
class QTableView;

// The chooser of the NFS servers announced by Bonjour in every browsable domain: it returns the
// host name of the server the user picks. Shown as a sheet of the window that asks, or
// application-modally; each use makes a new panel.
//
// Services of one host, found in one domain or several or under several names, are one row: the
// user picks a computer, not an announcement. The local domain is browsed whether or not the
// daemon lists it among its browsable domains (Avahi lists none on most networks). Closing the
// panel, however it is closed, stops every browse and resolve it started, so nothing arrives
// at a closed panel.
class NFSServiceBrowsePanel : public QObject
{
    Q_OBJECT

public:
    static inline const QString ServiceType = QStringLiteral("_nfs._tcp.");
    static inline const QString LocalDomain = QStringLiteral("local.");
    static constexpr double ResolveTimeout = 5.0;

    explicit NFSServiceBrowsePanel(QObject *parent = nullptr);
    ~NFSServiceBrowsePanel() override;

    // Starts browsing and shows the panel as a sheet of window; completion gets the return
    // code (non-zero for OK) once the panel has closed.
    void beginSheetForHostSpecifier(const QString &preset, QWidget *window, std::function<void(int)> completion);
    int runModalForHostSpecifier(const QString &preset);
    // The panel's buttons: the tag is the return code.
    void closeModalPanel(int tag);

    // The result: the best host name of the selected server, or the preset.
    const QString &selectedHostSpecifier() const { return m_selectedHostSpecifier; }
    void setSelectedHostSpecifier(const QString &host) { m_selectedHostSpecifier = host; }

    const QList<QRVBonjourService *> &foundServices() const { return m_foundServices; }
    // The rows: one service per host, in the order they were found.
    const QList<QRVBonjourService *> &listedServices() const { return m_listedServices; }
    int runningBrowserCount() const { return int(m_runningBrowsers.size()); }
    int runningResolverCount() const;
    QString bestHostNameOfService(const QRVBonjourService *service) const { return m_bestHostNames.value(service); }

    void startBrowsing();
    void stopBrowsing();
    void tableViewSelectionDidChange();
    qsizetype indexOfBonjourServiceForNetService(const NetService &service) const;

    QDialog *browsePanel() const { return m_browsePanel; }
    QRVArrayController *servicesController() const { return m_servicesController; }
    QPushButton *okButton() const { return m_okButton; }

signals:
    // The rows changed: a server appeared, went or was resolved.
    void listedServicesChanged();

private:
    void buildPanel();
    void browseDomain(const QString &domain);
    void didFindService(const NetService &service);
    void didRemoveService(const NetService &service);
    void didRemoveDomain(const QString &domain);
    void didResolve(QRVBonjourService *entry, const NetService &resolved);
    void didNotResolve(QRVBonjourService *entry, int errorCode);
    void forgetService(QRVBonjourService *entry);
    void relist();
    void updateOKButton();

    QList<QRVBonjourService *> m_foundServices;
    QList<QRVBonjourService *> m_listedServices;
    QString m_selectedHostSpecifier;
    QList<NetServiceBrowser *> m_runningBrowsers;
    QHash<QString, NetServiceBrowser *> m_browsersByDomain;
    QHash<const QRVBonjourService *, NetServiceResolver *> m_resolvers;
    // Best host names, taken once per resolution: finding them takes reverse lookups.
    QHash<const QRVBonjourService *, QString> m_bestHostNames;
    QPointer<QDialog> m_browsePanel;
    QTableView *m_servicesTable = nullptr;
    QRVArrayController *m_servicesController = nullptr;
    QPushButton *m_okButton = nullptr;
    bool m_relisting = false;
};
