/*
 * Lets the user pick accounts from a sorted, searchable table, as a modal dialog or as a sheet.
 * Both ways of running start with prepare(), which lists the accounts, preselects some and
 * announces the search field as active. They end through closeModalPanel() for the buttons or
 * through the dialog's rejected signal for Escape and the close box. The flag for a sheet decides
 * whether the answer is returned by exec() or handed to the completion handler. The accounts sit
 * in one list that the table's controller reads by pointer, so replacing its contents must be
 * followed by a reload.
 */
#include "documents/QRVIdentityPanel.h"

#include "documents/QRVIdentityArrayController.h"
#include "foundation/QRVGroupIdentity.h"
#include "foundation/QRVUserIdentity.h"
#include "platform/NotificationCenter.h"
#include "platform/StringTable.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

// The image of an account kind: the application has none of its own for accounts, so the
// desktop theme's user and group icons stand in for them.
QIcon iconForAccountKind(int kind)
{
    if (kind == QRVIdentity::GroupAccountKind)
        return QIcon::fromTheme(QStringLiteral("system-users"), QApplication::style()->standardIcon(QStyle::SP_DirHomeIcon));
    return QIcon::fromTheme(QStringLiteral("avatar-default"), QApplication::style()->standardIcon(QStyle::SP_DesktopIcon));
}

// Turns user or group accounts into plain identities, so that one table serves both modes. The
// stable sort leaves accounts that compare equal in the order they came in.
template<class Identity>
QList<QRVIdentity> sortedIdentities(const QList<Identity> &accounts)
{
    QList<QRVIdentity> identities(accounts.begin(), accounts.end());
    std::stable_sort(identities.begin(), identities.end(),
                     [](const QRVIdentity &a, const QRVIdentity &b) { return a.compare(b) < 0; });
    return identities;
}

} // namespace

// The controller keeps the address of the account list. The list is declared before it in the
// class and is therefore destroyed after it.
QRVIdentityPanel::QRVIdentityPanel(QObject *parent)
    : QObject(parent)
    , m_identityPanel(new QDialog)
    , m_identityController(std::make_unique<QRVIdentityArrayController>(&m_availableIdentities))
{
    m_identityPanel->setObjectName(QStringLiteral("identityPanel"));
    m_identityPanel->setWindowTitle(StringTable::localizedString("Choose Account"));
    auto *layout = new QVBoxLayout(m_identityPanel.data());
    auto *top = new QHBoxLayout;
    m_iconView = new QLabel(m_identityPanel.data());
    m_iconView->setObjectName(QStringLiteral("iconView"));
    m_iconView->setFixedSize(32, 32);
    top->addWidget(m_iconView);
    top->addStretch();
    m_searchField = new QLineEdit(m_identityPanel.data());
    m_searchField->setObjectName(QStringLiteral("searchField"));
    m_searchField->setPlaceholderText(StringTable::localizedString("Search"));
    m_searchField->setClearButtonEnabled(true);
    m_searchField->setMinimumWidth(180);
    top->addWidget(m_searchField);
    layout->addLayout(top);

    m_identitiesTable = new QTableView(m_identityPanel.data());
    m_identitiesTable->setObjectName(QStringLiteral("identitiesTable"));
    m_identitiesTable->setModel(m_identityController.get());
    // The table shares the controller's selection, so what the user clicks is what identities()
    // reads. This has to follow setModel(), which gives the view a fresh selection model of its
    // own.
    m_identitiesTable->setSelectionModel(m_identityController->selectionModel());
    m_identitiesTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_identitiesTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_identitiesTable->verticalHeader()->hide();
    m_identitiesTable->horizontalHeader()->setStretchLastSection(true);
    m_identitiesTable->setColumnWidth(0, 60);
    m_identitiesTable->setColumnWidth(1, 120);
    m_identitiesTable->setShowGrid(false);
    m_identitiesTable->setAlternatingRowColors(true);
    layout->addWidget(m_identitiesTable);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_cancelButton = new QPushButton(StringTable::localizedString("Cancel"), m_identityPanel.data());
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    m_selectButton = new QPushButton(StringTable::localizedString("Select"), m_identityPanel.data());
    m_selectButton->setObjectName(QStringLiteral("selectButton"));
    m_selectButton->setDefault(true);
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_selectButton);
    layout->addLayout(buttons);
    m_identityPanel->resize(420, 340);

    connect(m_cancelButton, &QPushButton::clicked, this, [this] { closeModalPanel(CancelTag); });
    connect(m_selectButton, &QPushButton::clicked, this, [this] { closeModalPanel(SelectTag); });
    connect(m_identitiesTable, &QTableView::doubleClicked, this, [this] { selectDoubleClickedIdentity(); });
    // textChanged also fires for the clear button, so emptying the field that way brings the full
    // table back.
    connect(m_searchField, &QLineEdit::textChanged, this, [this] { search(); });
    // Escape and the close box answer as Cancel does.
    connect(m_identityPanel.data(), &QDialog::rejected, this, [this] {
        searchFieldDidEndActivity();
        if (m_isSheet)
            finishSheet(CancelTag);
    });
    setAllowsMultipleSelection(false);
    showIcon();
}

// Deleting the dialog here takes the table down while its model, the controller, still exists,
// since members are destroyed after this body.
QRVIdentityPanel::~QRVIdentityPanel()
{
    // The panel is a child of its window only while it is a sheet there; a window closed
    // meanwhile took it along.
    delete m_identityPanel.data();
}

// Changes the mode and the icon but not the list: the table shows the other kind of account after
// the next update, which prepare() makes for each run.
void QRVIdentityPanel::setIsInGroupMode(bool groupMode)
{
    if (groupMode == m_isInGroupMode)
        return;
    m_isInGroupMode = groupMode;
    showIcon();
}

void QRVIdentityPanel::showIcon()
{
    m_iconView->setPixmap(
        iconForAccountKind(m_isInGroupMode ? QRVIdentity::GroupAccountKind : QRVIdentity::UserAccountKind).pixmap(32, 32));
}

void QRVIdentityPanel::setAllowsMultipleSelection(bool allows)
{
    m_allowsMultipleSelection = allows;
    m_identitiesTable->setSelectionMode(allows ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

void QRVIdentityPanel::prepare(const QList<QRVIdentity> &identities)
{
    // The list is renewed first, because the preselection looks for its accounts in it and selects
    // their rows.
    updateAvailableIdentities();
    selectIdentities(identities);
    m_searchFieldIsActive = true;
    NotificationCenter::defaultCenter().post(SearchFieldDidBecomeActiveNotification, m_searchField);
}

void QRVIdentityPanel::searchFieldDidEndActivity()
{
    // Once per run, however the panel ends: its buttons, Escape or the close box.
    if (std::exchange(m_searchFieldIsActive, false))
        NotificationCenter::defaultCenter().post(SearchFieldDidBecomeInactiveNotification, m_searchField);
}

int QRVIdentityPanel::runModalForIdentities(const QList<QRVIdentity> &identities)
{
    prepare(identities);
    // Set before exec(), because closeModalPanel() and the rejected handler choose their way by it
    // while the dialog runs.
    m_isSheet = false;
    m_identityPanel->setWindowModality(Qt::ApplicationModal);
    m_identityPanel->setParent(nullptr, Qt::Dialog);
    // The result is the tag given to done(). Escape and the close box yield QDialog::Rejected,
    // which is 0 and so equals CancelTag.
    return m_identityPanel->exec();
}

void QRVIdentityPanel::beginSheetModalForWindow(QWidget *window, const QList<QRVIdentity> &identities,
                                                std::function<void(int)> completionHandler)
{
    prepare(identities);
    // The flag and the handler are in place before the sheet opens, as the answer may come any
    // time after that.
    m_isSheet = true;
    m_sheetCompletion = std::move(completionHandler);
    m_identityPanel->setParent(window, Qt::Sheet | Qt::Dialog);
    m_identityPanel->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    // setParent() hides a widget, so opening comes last.
    m_identityPanel->open();
}

void QRVIdentityPanel::closeModalPanel(int tag)
{
    // A panel that is no longer shown has already been answered, so a late call must not end it a
    // second time.
    if (!m_identityPanel->isVisible())
        return;
    searchFieldDidEndActivity();
    if (m_isSheet) {
        // A sheet is hidden without done(), which for CancelTag would emit rejected and let that
        // handler finish the sheet as well.
        m_identityPanel->hide();
        m_identityPanel->setResult(tag);
        finishSheet(tag);
        return;
    }
    // For CancelTag this emits rejected, whose handler runs searchFieldDidEndActivity() again. The
    // flag cleared above keeps the notification from being posted twice.
    m_identityPanel->done(tag);
}

void QRVIdentityPanel::finishSheet(int tag)
{
    m_isSheet = false;
    // The panel leaves its window before the handler runs, so a handler that destroys the window
    // does not take the panel along.
    m_identityPanel->setParent(nullptr, Qt::Dialog);
    // The stored handler is emptied before the call, so it runs once and may itself begin another
    // sheet with a new handler.
    if (auto completion = std::exchange(m_sheetCompletion, {}))
        completion(tag);
}

void QRVIdentityPanel::selectDoubleClickedIdentity()
{
    // Going through the button gives a double click the same path as Select, and no effect while
    // the button is disabled.
    m_selectButton->click();
}

void QRVIdentityPanel::search()
{
    m_identityController->setSearchString(m_searchField->text());
    m_identityController->rearrangeObjects();
}

void QRVIdentityPanel::fetchAllEntries()
{
    updateIdentitiesForcingCompleteEnumeration(true);
}

void QRVIdentityPanel::updateAvailableIdentities()
{
    updateIdentitiesForcingCompleteEnumeration(false);
}

void QRVIdentityPanel::updateIdentitiesForcingCompleteEnumeration(bool forceCompleteEnumeration)
{
    // The list object stays the same and just its contents change, so the controller's pointer
    // remains valid. The reload has to come before anything uses the rows again.
    m_availableIdentities =
        m_isInGroupMode ? sortedIdentities(QRVGroupIdentity::knownGroupIdentitiesForcingCompleteEnumeration(forceCompleteEnumeration))
                        : sortedIdentities(QRVUserIdentity::knownUserIdentitiesForcingCompleteEnumeration(forceCompleteEnumeration));
    m_identityController->reload();
}

bool QRVIdentityPanel::selectIdentities(const QList<QRVIdentity> &identities)
{
    // An empty request leaves the present selection alone, unlike a request without a match, which
    // clears it further down.
    if (identities.isEmpty())
        return false;
    // User and group numbers are kept apart because the same number can stand for both: a given
    // user 20 must not select group 20.
    QList<int32_t> userIDs;
    QList<int32_t> groupIDs;
    for (const QRVIdentity &identity : identities) {
        if (identity.isUserIdentity())
            userIDs.append(identity.posixIdentification());
        else if (identity.isGroupIdentity())
            groupIDs.append(identity.posixIdentification());
    }
    QItemSelection selection;
    for (qsizetype index = 0; index < m_availableIdentities.size(); ++index) {
        const QRVIdentity &candidate = m_availableIdentities.at(index);
        const bool wanted = candidate.isUserIdentity() ? userIDs.contains(candidate.posixIdentification())
                                                       : candidate.isGroupIdentity() && groupIDs.contains(candidate.posixIdentification());
        // The index counts in the full list, whereas the table may be filtered, so it is
        // translated to a row. An account without a row is passed over.
        const std::optional<qsizetype> row = wanted ? m_identityController->arrangedIndexOfContentIndex(index) : std::nullopt;
        if (row) {
            const QModelIndex first = m_identityController->index(int(*row), 0);
            selection.select(first, m_identityController->index(int(*row), m_identityController->columnCount() - 1));
            // In single selection the first match in table order wins, not the first one given:
            // for 502 and 501, the table sorted by id selects 501.
            if (!m_allowsMultipleSelection)
                break;
        }
    }
    // ClearAndSelect drops the former selection even when nothing was found, so a false result
    // from here on means that no row is selected.
    m_identityController->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (selection.isEmpty())
        return false;
    m_identitiesTable->scrollTo(selection.indexes().first());
    return true;
}

QList<QRVIdentity> QRVIdentityPanel::identities() const
{
    QList<QRVIdentity> selected;
    for (const QVariant &object : m_identityController->selectedObjects())
        selected.append(object.value<QRVIdentity>());
    return selected;
}

// With several accounts selected this is the first one the controller reports, and without a
// selection there is no value.
std::optional<QRVIdentity> QRVIdentityPanel::identity() const
{
    const QList<QRVIdentity> selected = identities();
    if (selected.isEmpty())
        return std::nullopt;
    return selected.first();
}
