/*
 * Lets the user pick an NFS server from those announced on the network and keeps the choice in
 * m_selectedHostSpecifier. startBrowsing() looks for domains, browseDomain() looks for services in
 * each, and didFindService() starts a resolver for the service found. m_foundServices holds the
 * announcements, while m_listedServices holds the rows shown, with announcements of one host
 * merged. After a change to the former, relist() has to run to rebuild the latter and restore the
 * selection. stopBrowsing() ends browsers and resolvers but keeps the found entries until the next
 * start.
 */
#include "documents/NFSServiceBrowsePanel.h"

#include "documents/PanelSheet.h"
#include "documents/QRVArrayController.h"
#include "foundation/NetServiceBrowser.h"
#include "foundation/NetServiceResolver.h"
#include "foundation/QRVBonjourService.h"
#include "platform/Log.h"
#include "platform/StringTable.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace {

const QString ClassName = QStringLiteral("NFSServiceBrowsePanel");

QString localized(const char *english)
{
    return StringTable::localizedString(english);
}

// Other members are ignored, so an entry can still be matched after didResolve() has replaced its
// service with the resolved one.
bool isSameService(const NetService &left, const NetService &right)
{
    return left.name == right.name && left.type == right.type && left.domain == right.domain;
}

} // namespace

NFSServiceBrowsePanel::NFSServiceBrowsePanel(QObject *parent)
    : QObject(parent)
{
    buildPanel();
}

NFSServiceBrowsePanel::~NFSServiceBrowsePanel()
{
    // Browsing stops while the controller, a child of this object, still exists. The dialog is
    // made without a parent and is therefore deleted by hand.
    stopBrowsing();
    delete m_browsePanel;
}

void NFSServiceBrowsePanel::buildPanel()
{
    m_browsePanel = new QDialog;
    m_browsePanel->setWindowTitle(localized("NFS Servers"));
    auto *layout = new QVBoxLayout(m_browsePanel);
    layout->addWidget(new QLabel(localized("NFS servers announced on the network:")));

    // The lambdas read the member lists whenever they are called, so reload() is enough after a
    // change. Rows travel as QObject pointers and are cast back in the columns.
    m_servicesController = new QRVArrayController(
        [this] { return m_listedServices.size(); },
        [this](qsizetype index) { return QVariant::fromValue(static_cast<QObject *>(m_listedServices.at(index))); },
        {{localized("Server"),
          [this](const QVariant &object) {
              const auto *entry = qobject_cast<const QRVBonjourService *>(object.value<QObject *>());
              const QString best = bestHostNameOfService(entry);
              if (!best.isEmpty())
                  return QVariant(best);
              // Without a host name, the presence of a resolver tells a pending row from a failed
              // or stopped one.
              return QVariant(m_resolvers.contains(entry) ? localized("Resolving...") : localized("Not resolved"));
          }},
         {localized("Service"),
          [this](const QVariant &object) {
              // The names of every announcement this row stands for.
              const auto *entry = qobject_cast<const QRVBonjourService *>(object.value<QObject *>());
              const QString best = bestHostNameOfService(entry);
              QStringList names;
              for (const QRVBonjourService *service : std::as_const(m_foundServices)) {
                  // Without a host name a row stands for its own entry alone; otherwise unresolved
                  // services would all be joined. If "Files" and "Media" resolve to one host, its
                  // row reads "Files, Media".
                  const bool same = service == entry || (!best.isEmpty() && bestHostNameOfService(service) == best);
                  if (same && service->netService() && !names.contains(service->netService()->name))
                      names.append(service->netService()->name);
              }
              names.sort(Qt::CaseInsensitive);
              return QVariant(names.join(QStringLiteral(", ")));
          }},
         {localized("Domain"), [](const QVariant &object) {
              const auto *entry = qobject_cast<const QRVBonjourService *>(object.value<QObject *>());
              return QVariant(entry && entry->netService() ? entry->netService()->domain : QString());
          }}},
        this);
    m_servicesTable = new QTableView;
    m_servicesTable->setModel(m_servicesController);
    // Has to follow setModel(), which installs a new selection model of its own.
    m_servicesTable->setSelectionModel(m_servicesController->selectionModel());
    m_servicesTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_servicesTable->setSelectionMode(QAbstractItemView::SingleSelection);
    m_servicesTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_servicesTable->verticalHeader()->setVisible(false);
    m_servicesTable->verticalHeader()->setDefaultSectionSize(m_servicesTable->fontMetrics().height() + 6);
    m_servicesTable->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_servicesTable->setColumnWidth(0, 200);
    layout->addWidget(m_servicesTable, 1);
    connect(m_servicesController->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &NFSServiceBrowsePanel::tableViewSelectionDidChange);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = new QPushButton(localized("Cancel"));
    cancel->setProperty("tag", 0);
    m_okButton = new QPushButton(localized("OK"));
    m_okButton->setProperty("tag", 1);
    m_okButton->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(m_okButton);
    layout->addLayout(buttons);
    // The tags 0 and 1 become the dialog's result and equal QDialog::Rejected and
    // QDialog::Accepted.
    connect(cancel, &QPushButton::clicked, this, [this] { closeModalPanel(0); });
    connect(m_okButton, &QPushButton::clicked, this, [this] { closeModalPanel(1); });
    // Escape and the close box end the panel too; whichever way it closes, browsing ends.
    connect(m_browsePanel, &QDialog::finished, this, &NFSServiceBrowsePanel::stopBrowsing);
    m_browsePanel->resize(520, 300);
    updateOKButton();
}

void NFSServiceBrowsePanel::beginSheetForHostSpecifier(const QString &preset, QWidget *window,
                                                       std::function<void(int)> completion)
{
    // Set before browsing starts, because relist() uses the preset to select the matching row once
    // its host is known.
    m_selectedHostSpecifier = preset;
    startBrowsing();
    PanelSheet::begin(m_browsePanel, window, this, std::move(completion));
}

// Blocks until the dialog closes and returns its result code, where the sheet variant reports
// through its completion instead.
int NFSServiceBrowsePanel::runModalForHostSpecifier(const QString &preset)
{
    m_selectedHostSpecifier = preset;
    startBrowsing();
    m_browsePanel->setWindowModality(Qt::ApplicationModal);
    return m_browsePanel->exec();
}

void NFSServiceBrowsePanel::closeModalPanel(int tag)
{
    // done() emits finished, which calls stopBrowsing() again; the second pass finds its lists
    // empty.
    stopBrowsing();
    m_browsePanel->done(tag);
}

void NFSServiceBrowsePanel::startBrowsing()
{
    // Resolvers go first, since they are keyed by the entries deleted next and their lambdas hold
    // pointers to them.
    stopBrowsing();
    qDeleteAll(m_foundServices);
    m_foundServices.clear();
    m_bestHostNames.clear();
    relist();
    auto *domains = new NetServiceBrowser(this);
    m_runningBrowsers.append(domains);
    connect(domains, &NetServiceBrowser::didFindDomain, this, &NFSServiceBrowsePanel::browseDomain);
    connect(domains, &NetServiceBrowser::didRemoveDomain, this, &NFSServiceBrowsePanel::didRemoveDomain);
    domains->searchForBrowsableDomains();
    // Started without waiting for the domain search. Should the search report this domain too,
    // browseDomain() finds it in the map and returns.
    browseDomain(LocalDomain);
}

void NFSServiceBrowsePanel::browseDomain(const QString &domain)
{
    // didRemoveDomain() normalizes the name in the same way, so both use the same key.
    const QString name = NetServiceBrowser::withClosingDot(domain);
    if (m_browsersByDomain.contains(name))
        return;
    auto *browser = new NetServiceBrowser(this);
    // One list serves to stop whatever runs, including the domain search; the map ensures a single
    // browser per domain.
    m_runningBrowsers.append(browser);
    m_browsersByDomain.insert(name, browser);
    connect(browser, &NetServiceBrowser::didFindService, this, &NFSServiceBrowsePanel::didFindService);
    connect(browser, &NetServiceBrowser::didRemoveService, this, &NFSServiceBrowsePanel::didRemoveService);
    browser->searchForServicesOfType(ServiceType, name);
}

void NFSServiceBrowsePanel::didRemoveDomain(const QString &domain)
{
    const QString name = NetServiceBrowser::withClosingDot(domain);
    // The local domain is browsed for its own sake, listed or not.
    if (name == LocalDomain)
        return;
    // Taking the browser out of the map lets the domain be browsed anew if it comes back.
    if (NetServiceBrowser *browser = m_browsersByDomain.take(name)) {
        m_runningBrowsers.removeOne(browser);
        browser->stop();
        browser->deleteLater();
    }
    // Iterates over a copy, because forgetService() removes entries from m_foundServices.
    const QList<QRVBonjourService *> found = m_foundServices;
    for (QRVBonjourService *entry : found) {
        if (entry->netService() && entry->netService()->domain == name)
            forgetService(entry);
    }
    relist();
}

void NFSServiceBrowsePanel::didFindService(const NetService &service)
{
    auto *entry = new QRVBonjourService(this);
    entry->setNetService(service);
    m_foundServices.append(entry);
    auto *resolver = new NetServiceResolver(service, this);
    // Registered before relist(), so that the new row reads "Resolving..." at once.
    m_resolvers.insert(entry, resolver);
    connect(resolver, &NetServiceResolver::didResolveAddress, this,
            [this, entry](const NetService &resolved) { didResolve(entry, resolved); });
    connect(resolver, &NetServiceResolver::didNotResolve, this,
            [this, entry](int errorCode) { didNotResolve(entry, errorCode); });
    relist();
    // Started last, so that even an immediate result meets a registered entry and connected
    // handlers.
    resolver->resolveWithTimeout(ResolveTimeout);
}

void NFSServiceBrowsePanel::didRemoveService(const NetService &service)
{
    const qsizetype index = indexOfBonjourServiceForNetService(service);
    // A removal for a service that is not in the list is ignored.
    if (index < 0)
        return;
    forgetService(m_foundServices.at(index));
    relist();
}

// Callers must run relist() afterwards, as m_listedServices may still hold the entry. Deletion is
// deferred so that relist() can still read the old rows.
void NFSServiceBrowsePanel::forgetService(QRVBonjourService *entry)
{
    if (NetServiceResolver *resolver = m_resolvers.take(entry)) {
        resolver->stop();
        resolver->deleteLater();
    }
    m_bestHostNames.remove(entry);
    m_foundServices.removeOne(entry);
    entry->deleteLater();
}

void NFSServiceBrowsePanel::didResolve(QRVBonjourService *entry, const NetService &resolved)
{
    // A late result may concern an entry already forgotten. The check compares pointers and does
    // not dereference the entry.
    if (!m_foundServices.contains(entry))
        return;
    entry->setNetService(resolved);
    entry->setIsResolved(true);
    m_bestHostNames.insert(entry, entry->bestHostName());
    // A resolver still running may report again, so it is kept until it has finished.
    if (NetServiceResolver *resolver = m_resolvers.value(entry); resolver && !resolver->isResolving()) {
        m_resolvers.remove(entry);
        resolver->deleteLater();
    }
    relist();
    // relist() suppresses the selection handler, so it is called by hand: the selected row may
    // just have gained the host name that enables OK.
    tableViewSelectionDidChange();
}

void NFSServiceBrowsePanel::didNotResolve(QRVBonjourService *entry, int errorCode)
{
    if (!m_foundServices.contains(entry))
        return;
    // Removing the resolver is also what turns the row's text from "Resolving..." to "Not
    // resolved".
    if (NetServiceResolver *resolver = m_resolvers.take(entry))
        resolver->deleteLater();
    // A resolution that brought addresses earlier stays good; only one that never did fails.
    if (entry->isResolved())
        return;
    entry->setIsResolved(false);
    Log::defaultLog().error(QStringLiteral("%1: Could not resolve address for service '%2' (code %3).")
                                .arg(ClassName, entry->netService() ? entry->netService()->name : QString())
                                .arg(errorCode));
    relist();
}

void NFSServiceBrowsePanel::stopBrowsing()
{
    for (NetServiceBrowser *browser : std::as_const(m_runningBrowsers)) {
        browser->stop();
        browser->deleteLater();
    }
    m_runningBrowsers.clear();
    m_browsersByDomain.clear();
    // Resolutions end with the panel too: nothing they find could reach anyone.
    for (NetServiceResolver *resolver : std::as_const(m_resolvers)) {
        resolver->stop();
        resolver->deleteLater();
    }
    m_resolvers.clear();
    // With the resolvers gone, rows that were still pending have to be redrawn as "Not resolved".
    if (m_servicesController)
        m_servicesController->reload();
}

int NFSServiceBrowsePanel::runningResolverCount() const
{
    int running = 0;
    // Counts by state, because a resolver that is no longer resolving may still be in the map.
    for (const NetServiceResolver *resolver : m_resolvers)
        running += resolver->isResolving() ? 1 : 0;
    return running;
}

qsizetype NFSServiceBrowsePanel::indexOfBonjourServiceForNetService(const NetService &service) const
{
    for (qsizetype index = 0; index < m_foundServices.size(); ++index) {
        // Entries without a service are skipped; the first match wins.
        const std::optional<NetService> &known = m_foundServices.at(index)->netService();
        if (known && isSameService(*known, service))
            return index;
    }
    return -1;
}

void NFSServiceBrowsePanel::relist()
{
    // The selected entry and its host are noted before the list changes, since row numbers may
    // mean other services afterwards.
    QRVBonjourService *selected = nullptr;
    if (const std::optional<qsizetype> row = m_servicesController->selectionIndex(); row && *row < m_listedServices.size())
        selected = m_listedServices.at(*row);
    const QString selectedHost = bestHostNameOfService(selected);

    QList<QRVBonjourService *> listed;
    for (QRVBonjourService *entry : std::as_const(m_foundServices)) {
        const QString best = bestHostNameOfService(entry);
        // The first entry found for a host becomes its row. With A on host h, B unresolved and C
        // on host h, the rows are A and B. An empty host name never merges.
        const bool merged = !best.isEmpty() && std::any_of(listed.begin(), listed.end(), [&](const QRVBonjourService *row) {
            return bestHostNameOfService(row) == best;
        });
        if (!merged)
            listed.append(entry);
    }
    // While this is set, selection changes caused by the reload do not overwrite
    // m_selectedHostSpecifier.
    m_relisting = true;
    m_listedServices = listed;
    m_servicesController->reload();
    // The selection stays on its computer: on its row, or on the row it was merged into.
    qsizetype reselect = selected ? m_listedServices.indexOf(selected) : -1;
    // Used if the selected entry has no row of its own any more. Its host is looked for first; a
    // selected entry without a host yields no search, and with no selection the remembered host or
    // preset is tried.
    const QString wanted = !selectedHost.isEmpty() ? selectedHost : selected ? QString() : m_selectedHostSpecifier;
    for (qsizetype index = 0; reselect < 0 && !wanted.isEmpty() && index < m_listedServices.size(); ++index) {
        if (bestHostNameOfService(m_listedServices.at(index)) == wanted)
            reselect = index;
    }
    // Stays -1 if no row matches.
    m_servicesController->setSelectionIndex(reselect);
    m_relisting = false;
    // Needed here because the selection handler, which otherwise does this, was held back.
    updateOKButton();
    emit listedServicesChanged();
}

void NFSServiceBrowsePanel::tableViewSelectionDidChange()
{
    if (m_relisting)
        return;
    const std::optional<qsizetype> row = m_servicesController->selectionIndex();
    // Without a selected row the remembered host stays, so a preset survives until a row is
    // chosen. Choosing an unresolved row empties it.
    if (row && *row < m_listedServices.size())
        m_selectedHostSpecifier = bestHostNameOfService(m_listedServices.at(*row));
    updateOKButton();
}

void NFSServiceBrowsePanel::updateOKButton()
{
    // Depends on the host and not on a row, so a preset that no listed server matches can still be
    // confirmed.
    if (m_okButton)
        m_okButton->setEnabled(!m_selectedHostSpecifier.isEmpty());
}
