/*
 * Shows the live exports of one host in a table, with the clients of the selected export in a list
 * below. A change of host, the end of layout loading and a configuration notification all lead to
 * update(), which fetches the exports again and reloads the table. The reload and each selection
 * change refresh the client list. The host comes from the delegate's document or from the browse
 * sheet, and an empty one stands for this computer.
 */
#include "documents/NFSExportsTopic.h"

#include "documents/NFSConfigDocument.h"
#include "documents/NFSServiceBrowsePanel.h"
#include "documents/QRVArrayController.h"
#include "documents/QRVValueTransformer.h"
#include "foundation/QRVRPCExportFetcher.h"
#include "platform/StringTable.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

namespace {

QString localized(const char *english)
{
    return StringTable::localizedString(english);
}

} // namespace

NFSExportsTopic::NFSExportsTopic() = default;

NFSExportsTopic::~NFSExportsTopic()
{
    // The observer's callback captures this object, so it must be removed first. The check covers
    // a topic whose awakeFromLayout() never ran.
    if (m_observation)
        NotificationCenter::defaultCenter().removeObserver(m_observation);
    delete m_browsePanel;
}

QString NFSExportsTopic::localizedName() const
{
    return localized("Shared Objects");
}

bool NFSExportsTopic::loadLayout()
{
    // The unique_ptr owns the view, and the layouts give it the widgets added to them, until
    // setControlView() takes it over at the end.
    auto view = std::make_unique<QWidget>();
    auto *layout = new QVBoxLayout(view.get());
    auto *hostRow = new QHBoxLayout;
    hostRow->addWidget(new QLabel(localized("Exports of:")));
    m_hostLabel = new QLabel;
    m_hostLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    hostRow->addWidget(m_hostLabel, 1);
    auto *remote = new QPushButton(localized("Select Remote Computer..."));
    auto *local = new QPushButton(localized("This Computer"));
    hostRow->addWidget(remote);
    hostRow->addWidget(local);
    layout->addLayout(hostRow);

    const auto enumeration
        = QRVValueTransformer::valueTransformerForName(QStringLiteral("QRVArrayToEnumerationStringTransformer"));
    // Each row is the whole export map, so both columns and the client list can read from it.
    // Unlike value(), at() needs an index below the size.
    m_exportsController = new QRVArrayController(
        [this] { return m_activeExports.size(); }, [this](qsizetype index) { return QVariant(m_activeExports.at(index)); },
        {{localized("Exported Path"),
          [](const QVariant &object) { return object.toMap().value(QRVRPCExportFetcher::ExportedPathKey); }},
         {localized("Clients"), [enumeration](const QVariant &object) {
              // An export without a client list, or with an empty one, shows as "Everyone";
              // otherwise the transformer joins the names into one text.
              const QStringList clients = object.toMap().value(QRVRPCExportFetcher::ClientListKey).toStringList();
              return clients.isEmpty() ? QVariant(localized("Everyone")) : enumeration->transformedValue(clients);
          }}},
        this);
    auto *table = new QTableView;
    table->setModel(m_exportsController);
    table->setSelectionModel(m_exportsController->selectionModel());
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    table->setColumnWidth(0, 320);
    m_clientList = new QListWidget;
    auto *clientPane = new QWidget;
    auto *clientLayout = new QVBoxLayout(clientPane);
    clientLayout->setContentsMargins(0, 0, 0, 0);
    clientLayout->addWidget(new QLabel(localized("Clients of the selected export:")));
    clientLayout->addWidget(m_clientList);
    m_splitView = new QSplitter(Qt::Vertical);
    m_splitView->addWidget(table);
    m_splitView->addWidget(clientPane);
    // With collapsing off, dragging the splitter stops at the minimum height of either pane.
    m_splitView->setChildrenCollapsible(false);
    table->setMinimumHeight(MinimumPaneHeight);
    clientPane->setMinimumHeight(MinimumPaneHeight);
    layout->addWidget(m_splitView, 1);

    connect(remote, &QPushButton::clicked, this, &NFSExportsTopic::selectRemoteComputer);
    connect(local, &QPushButton::clicked, this, &NFSExportsTopic::selectThisComputer);
    connect(m_exportsController->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &NFSExportsTopic::showClientsOfSelection);
    // Qt's selection model clears itself on a model reset without emitting selectionChanged, so
    // without this connection the list could keep the clients of an export that is gone.
    connect(m_exportsController, &QAbstractItemModel::modelReset, this, &NFSExportsTopic::showClientsOfSelection);
    setInitialFirstResponder(table);
    setControlView(std::move(view));
    return true;
}

void NFSExportsTopic::awakeFromLayout()
{
    update();
    m_observation = NotificationCenter::defaultCenter().addObserver(ConfigurationDidChangeNotification, nullptr, this,
                                                                     [this](const Notification &) { update(); });
}

void NFSExportsTopic::setDelegate(ConfigurationTopicDelegate *delegate)
{
    // The base class goes first because the host lookup reads delegate().
    ConfigurationTopic::setDelegate(delegate);
    matchHostSpecifierWithDelegate();
}

void NFSExportsTopic::matchHostSpecifierWithDelegate()
{
    // Only a configuration document knows a host.
    const auto *document = dynamic_cast<const NFSConfigDocument *>(delegate());
    // With no delegate, or one that is not a configuration document, the cast gives null and the
    // host becomes empty.
    setHostSpecifier(document ? document->hostSpecifier() : QString());
}

void NFSExportsTopic::setHostSpecifier(const QString &hostSpecifier)
{
    m_hostSpecifier = hostSpecifier;
    update();
}

QString NFSExportsTopic::effectiveHost() const
{
    // The stored specifier stays empty; only the label and the fetch get the address in its place.
    return m_hostSpecifier.isEmpty() ? ThisComputerAddress : m_hostSpecifier;
}

void NFSExportsTopic::update()
{
    // The delegate can be set before the layout is loaded. The host is then only stored, and
    // awakeFromLayout() does the first fetch.
    if (!m_exportsController)
        return;
    const QString host = effectiveHost();
    m_hostLabel->setText(host);
    // The new list must be in place before the reload, whose callbacks index into it.
    m_activeExports = QRVRPCExportFetcher::sharedFetcher().liveExportDescriptionsForHostWithString(host);
    m_exportsController->reload();
}

void NFSExportsTopic::selectRemoteComputer()
{
    // A click while a browse panel exists is ignored, so there is one sheet at a time.
    if (m_browsePanel)
        return;
    m_browsePanel = new NFSServiceBrowsePanel(this);
    // The destructor deletes the panel, so a null pointer in the completion also covers the case
    // where this topic is gone; the callback then returns before using it.
    QPointer<NFSServiceBrowsePanel> panel = m_browsePanel;
    m_browsePanel->beginSheetForHostSpecifier(m_hostSpecifier, windowForSheets(), [this, panel](int code) {
        if (!panel)
            return;
        // Code 0 leaves the current host and its exports as they are.
        if (code != 0)
            setHostSpecifier(panel->selectedHostSpecifier());
        // Deletion waits for the event loop, because the panel may still be in the middle of
        // closing when the completion runs.
        panel->deleteLater();
    });
}

void NFSExportsTopic::selectThisComputer()
{
    // Drops a host picked in the sheet and returns to the document's own, which is this computer
    // only if the document names none.
    matchHostSpecifierWithDelegate();
}

void NFSExportsTopic::showClientsOfSelection()
{
    // Clearing comes first, so having no selection leaves the list empty.
    m_clientList->clear();
    const std::optional<qsizetype> row = m_exportsController->selectionIndex();
    if (!row)
        return;
    const QVariantMap entry = m_exportsController->arrangedObjectAt(*row).toMap();
    // An export open to everyone adds nothing here; only the table column spells that out.
    m_clientList->addItems(entry.value(QRVRPCExportFetcher::ClientListKey).toStringList());
}
