/*
 * Lists the export paths of one host in a single-column table and keeps the picked path for the
 * caller. Setting the host fetches the exports, which replaces the list and reloads the
 * controller; the controller reads its rows back through callbacks into this object. A selection
 * change copies the row's path at once, before OK is pressed, so the return code decides whether
 * the path counts. Both buttons end the dialog through one method, whether it runs modally or as a
 * sheet.
 */
#include "documents/NFSExportsPanel.h"

#include "documents/PanelSheet.h"
#include "documents/QRVArrayController.h"
#include "foundation/QRVRPCExportFetcher.h"
#include "platform/StringTable.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace {

QString localized(const char *english)
{
    return StringTable::localizedString(english);
}

} // namespace

NFSExportsPanel::NFSExportsPanel(QObject *parent)
    : QObject(parent)
{
    // The dialog has no parent, so the destructor has to delete it.
    m_exportsPanel = new QDialog;
    m_exportsPanel->setWindowTitle(localized("Exports"));
    auto *layout = new QVBoxLayout(m_exportsPanel);
    m_hostLabel = new QLabel;
    layout->addWidget(m_hostLabel);
    // Each row is already the path string, so the column function returns it unchanged.
    m_exportsController = new QRVArrayController(
        [this] { return countOfAvailableExportNames(); },
        [this](qsizetype index) { return QVariant(objectInAvailableExportNamesAtIndex(index)); },
        {{localized("Exported Path"), [](const QVariant &object) { return object; }}}, this);
    m_exportsTable = new QTableView;
    m_exportsTable->setModel(m_exportsController);
    // This must follow setModel(), which installs a selection model of its own.
    m_exportsTable->setSelectionModel(m_exportsController->selectionModel());
    m_exportsTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_exportsTable->setSelectionMode(QAbstractItemView::SingleSelection);
    m_exportsTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_exportsTable->verticalHeader()->hide();
    m_exportsTable->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(m_exportsTable, 1);
    connect(m_exportsController->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &NFSExportsPanel::tableViewSelectionDidChange);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = new QPushButton(localized("Cancel"));
    cancel->setProperty("tag", 0);
    auto *ok = new QPushButton(localized("OK"));
    ok->setProperty("tag", 1);
    ok->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    // The codes 0 and 1 equal QDialog's Rejected and Accepted, so closing with Escape gives the
    // same result as Cancel.
    connect(cancel, &QPushButton::clicked, this, [this] { closeModalPanel(0); });
    connect(ok, &QPushButton::clicked, this, [this] { closeModalPanel(1); });
    m_exportsPanel->resize(440, 280);
}

NFSExportsPanel::~NFSExportsPanel()
{
    // The table goes with the dialog here, before QObject's destructor deletes the controller that
    // serves as its model.
    delete m_exportsPanel;
}

void NFSExportsPanel::setHostSpecifier(const QString &hostSpecifier)
{
    m_hostSpecifier = hostSpecifier;
    m_hostLabel->setText(localized("Exports of %1:").arg(hostSpecifier));
    setAvailableExports(QRVRPCExportFetcher::sharedFetcher().liveExportDescriptionsForHostWithString(hostSpecifier));
}

void NFSExportsPanel::setAvailableExports(const QList<QVariantMap> &exports)
{
    // The list is replaced before the reload because the controller's callbacks read it.
    m_availableExports = exports;
    m_exportsController->reload();
}

QString NFSExportsPanel::objectInAvailableExportNamesAtIndex(qsizetype index) const
{
    // An index past the end gives an empty map and a missing key an invalid variant, so either
    // ends as an empty string.
    return m_availableExports.value(index).value(QRVRPCExportFetcher::ExportedPathKey).toString();
}

void NFSExportsPanel::tableViewSelectionDidChange()
{
    // Losing the selection keeps the last path, so a preset survives until a row is picked.
    if (const std::optional<qsizetype> row = m_exportsController->selectionIndex())
        m_selectedExportPath = objectInAvailableExportNamesAtIndex(*row);
}

int NFSExportsPanel::runModalForHostSpecifier(const QString &host, const QString &exportPath)
{
    setHostSpecifier(host);
    // Stored after the host is set, since the reload may change the selection and overwrite the
    // path. With "/home" preset and no row picked, OK leaves "/home".
    m_selectedExportPath = exportPath;
    m_exportsPanel->setWindowModality(Qt::ApplicationModal);
    return m_exportsPanel->exec();
}

void NFSExportsPanel::beginSheetForHostSpecifier(const QString &host, const QString &exportPath, QWidget *window,
                                                 std::function<void(int)> completion)
{
    setHostSpecifier(host);
    m_selectedExportPath = exportPath;
    PanelSheet::begin(m_exportsPanel, window, this, std::move(completion));
}

void NFSExportsPanel::closeModalPanel(int tag)
{
    // A pending edit is committed before the result is read.
    if (QWidget *focus = m_exportsPanel->focusWidget())
        focus->clearFocus();
    m_exportsPanel->done(tag);
}
