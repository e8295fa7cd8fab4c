/*
 * Shows a list of components in a modal dialog and reports whether the user chose to remove the
 * selected ones. Each component is held twice, as a dictionary in m_helperDescriptions and as a
 * table row with the same index, so both must be changed together. Changes to the rows or the
 * selection end in refreshWindow, which works out the message and the remove button's state afresh
 * from the list and the selection. The dialog's response comes from the tag of the button clicked.
 */
#include "app/QRVHelperCleanerWindowController.h"

#include "platform/StringTable.h"

#include "ui_QRVHelperCleanerWindow.h"

#include <QDialog>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QSet>

namespace {

QString localized(const char *english)
{
    return StringTable::localizedString(english);
}

} // namespace

QRVHelperCleanerWindowController::QRVHelperCleanerWindowController()
    : m_window(std::make_unique<QDialog>())
    , m_ui(std::make_unique<Ui::QRVHelperCleanerWindow>())
{
    // Creates the widgets that the rest of the constructor uses, so it has to come first.
    m_ui->setupUi(m_window.get());
    m_window->setWindowTitle(localized("Clean Old Components"));
    m_ui->introduction->setText(localized("Earlier versions of the application installed the following privileged "
                                          "components. Select the outdated components to remove."));
    m_ui->helperDescriptionsTable->setHorizontalHeaderLabels({localized("Component"), localized("Status")});
    m_ui->helperDescriptionsTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_ui->helperDescriptionsTable->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_ui->cancelButton->setText(localized("Cancel"));
    m_ui->cleaningButton->setText(localized("Remove"));
    // Both buttons share closeWindow, which tells them apart only by their tag property.
    connect(m_ui->cancelButton, &QPushButton::clicked, this, [this] { closeWindow(m_ui->cancelButton); });
    connect(m_ui->cleaningButton, &QPushButton::clicked, this, [this] { closeWindow(m_ui->cleaningButton); });
    // Reports selection changes made by the user and by selectRows alike.
    connect(m_ui->helperDescriptionsTable->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { tableViewSelectionDidChange(); });
    m_ui->selectionMessage->clear();
}

// Defined here because the header only forward-declares the Ui class, and unique_ptr needs the
// complete type to delete it.
QRVHelperCleanerWindowController::~QRVHelperCleanerWindowController() = default;

QPushButton *QRVHelperCleanerWindowController::cleaningButton() const
{
    return m_ui->cleaningButton;
}

QLabel *QRVHelperCleanerWindowController::selectionMessage() const
{
    return m_ui->selectionMessage;
}

QTableWidget *QRVHelperCleanerWindowController::table() const
{
    return m_ui->helperDescriptionsTable;
}

void QRVHelperCleanerWindowController::addHelperForApplication(const QString &name, unsigned status,
                                                               const QString &jobDescriptionPath,
                                                               const QString &executablePath)
{
    if (name.isEmpty())
        return;
    // Status 2 gives the text "in use" and IsRemovable false; only status 3 gives true. A number
    // outside the enum gives an empty text and false. Null paths are stored as empty strings that
    // are not null.
    const QVariantMap row{{ApplicationKey, name},
                          {StatusKey, localizedStringForSecurityComponentStatus(status)},
                          {IsRemovableKey, status == Removable},
                          {DescriptionPathKey, jobDescriptionPath.isNull() ? QStringLiteral("") : jobDescriptionPath},
                          {ExecutablePathKey, executablePath.isNull() ? QStringLiteral("") : executablePath}};
    m_helperDescriptions.append(row);
    QTableWidget *table = m_ui->helperDescriptionsTable;
    // The count before the insertion is the new row's index and equals the index of the dictionary
    // just appended.
    const int index = table->rowCount();
    table->insertRow(index);
    table->setItem(index, 0, new QTableWidgetItem(name));
    table->setItem(index, 1, new QTableWidgetItem(row.value(StatusKey).toString()));
    refreshWindow();
}

void QRVHelperCleanerWindowController::removeHelperDescriptions()
{
    // Emptied before the table: if dropping the rows changes the selection, the refresh this sets
    // off already sees an empty list.
    m_helperDescriptions.clear();
    m_ui->helperDescriptionsTable->setRowCount(0);
    refreshWindow();
}

QList<QVariantMap> QRVHelperCleanerWindowController::selectedDescriptions() const
{
    QList<int> rows;
    for (const QModelIndex &index : m_ui->helperDescriptionsTable->selectionModel()->selectedRows())
        rows.append(index.row());
    // selectedRows() promises no order. Rows reported as 2, 0 become 0, 2, the order in which they
    // stand in the table.
    std::sort(rows.begin(), rows.end());
    QList<QVariantMap> selected;
    for (const int row : rows) {
        // Guards the moment when the list and the table differ in length, as while
        // removeHelperDescriptions empties them.
        if (row >= 0 && row < m_helperDescriptions.size())
            selected.append(m_helperDescriptions.at(row));
    }
    return selected;
}

QList<std::pair<QString, QString>> QRVHelperCleanerWindowController::selectedExecutablePathsByJobDescriptionPaths() const
{
    QList<std::pair<QString, QString>> paths;
    for (const QVariantMap &row : selectedDescriptions())
        paths.append({row.value(DescriptionPathKey).toString(), row.value(ExecutablePathKey).toString()});
    return paths;
}

void QRVHelperCleanerWindowController::selectRows(const QList<int> &rows)
{
    QTableWidget *table = m_ui->helperDescriptionsTable;
    // The given rows replace the earlier selection; an empty list leaves nothing selected.
    table->clearSelection();
    for (const int row : rows) {
        // Indexes outside the table are skipped: with three rows, {0, 9} selects row 0 alone.
        if (row < 0 || row >= table->rowCount())
            continue;
        // Select adds to the rows already chosen in this loop, and Rows widens the single index to
        // its whole row, which selectedRows() needs to count it.
        table->selectionModel()->select(table->model()->index(row, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // If the selection did not change, no signal came, so the window is refreshed here as well.
    refreshWindow();
}

void QRVHelperCleanerWindowController::tableViewSelectionDidChange()
{
    refreshWindow();
}

void QRVHelperCleanerWindowController::refreshWindow()
{
    const bool anyRemovable = std::any_of(m_helperDescriptions.cbegin(), m_helperDescriptions.cend(),
                                          [](const QVariantMap &row) { return row.value(IsRemovableKey).toBool(); });
    const QList<QVariantMap> selected = selectedDescriptions();
    // True for an empty selection too, which is why the branches below test for that separately.
    const bool allSelectedRemovable = std::all_of(selected.cbegin(), selected.cend(),
                                                  [](const QVariantMap &row) { return row.value(IsRemovableKey).toBool(); });
    QString message;
    bool enabled = false;
    // The order of the tests matters. With row 0 in use and row 1 removable, selecting both gives
    // the unremovable message, row 1 alone gives "1 components selected to be removed." and
    // enables the button, and no selection gives the last message.
    if (!anyRemovable) {
        message = localized("No outdated components found. There is nothing to do.");
    } else if (!allSelectedRemovable) {
        message = localized("At least one unremovable component is selected.");
    } else if (!selected.isEmpty()) {
        message = localized("%1 components selected to be removed.").arg(selected.size());
        enabled = true;
    } else {
        message = localized("There is no removable component selected.");
    }
    m_ui->selectionMessage->setText(message);
    m_ui->cleaningButton->setEnabled(enabled);
}

void QRVHelperCleanerWindowController::runModalUsingCompletionHandler(const std::function<void(int)> &completionHandler)
{
    // Row 0 is selected whatever its status, so the dialog can open with the remove button
    // disabled.
    selectRows(m_helperDescriptions.isEmpty() ? QList<int>() : QList<int>{0});
    refreshWindow();
    // Blocks in a nested event loop until the dialog is done. Escape or the window's own close
    // button gives 0, the same as cancelling. The handler runs after that and can still read the
    // selection.
    const int response = m_window->exec();
    if (completionHandler)
        completionHandler(response);
}

void QRVHelperCleanerWindowController::closeWindow(QObject *sender)
{
    // A null sender, a missing tag or a tag other than 1 counts as cancelling.
    const bool remove = sender && sender->property("tag").toInt() == 1;
    m_window->done(remove ? 1 : 0);
}

QString QRVHelperCleanerWindowController::localizedStringForSecurityComponentStatus(unsigned status)
{
    switch (status) {
    case Unknown:
        return localized("unknown");
    case NotPresent:
        return localized("not present");
    case InUse:
        return localized("in use");
    case Removable:
        return localized("removable");
    default:
        return QStringLiteral("");
    }
}
