// The automounts topic's view and its editing actions: the table, the fields of the selected
// entry, the choosers and the mount options sheet.

#include "documents/NFSAutoMountsTopic.h"

#include "app/QRVAlert.h"
#include "app/QRVAlertPresenter.h"
#include "documents/NFSExportsPanel.h"
#include "documents/NFSMountOptionsSheet.h"
#include "documents/NFSServiceBrowsePanel.h"
#include "documents/QRVGenericFindPanel.h"
#include "documents/QRVArrayController.h"
#include "documents/QRVControlBinder.h"
#include "documents/QRVOpenDirectoryAuthenticator.h"
#include "documents/QRVOpenPanel.h"
#include "foundation/NSProcessInfoQRVAdditions.h"
#include "platform/StringTable.h"
#include "platform/SystemLayout.h"
#include "platform/SystemRootProfile.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QVBoxLayout>

namespace {

QString localized(const char *english)
{
    return StringTable::localizedString(english);
}

// The image "NoEdit": a pencil struck through, drawn in the palette's text colour.
QPixmap noEditImage(const QPalette &palette)
{
    // Without an application object the ratio falls back to 1.0. At a ratio of 2 the pixmap gets
    // 40 by 40 device pixels, but since it is told the ratio, the drawing below still uses
    // coordinates from 0 to 20.
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(QSize(20, 20) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap has undefined contents, so it is cleared before anything is drawn on it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette.color(QPalette::WindowText), 2.0, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(5, 15), QPointF(14, 6));
    painter.drawLine(QPointF(14, 6), QPointF(16, 8));
    painter.drawLine(QPointF(16, 8), QPointF(7, 17));
    painter.setPen(QPen(QColor(200, 30, 30), 2.0, Qt::SolidLine, Qt::RoundCap));
    painter.drawEllipse(QRectF(2, 2, 16, 16));
    painter.drawLine(QPointF(4.5, 4.5), QPointF(15.5, 15.5));
    return pixmap;
}

// The protocol pop-up, in the order of the request's protocol mode.
QStringList protocolTitles()
{
    // The row of a title is stored as the request's protocol mode, so "NFS version 3" in row 2
    // stands for mode 2. Moving, adding or removing a title changes what is stored, and the limits
    // 0 and 3 in the pop-up's binding have to change with it.
    return {localized("Automatic"), localized("NFS version 2"), localized("NFS version 3"), localized("NFS version 4")};
}

} // namespace

// The sheet outlives this call: the completion holds the panel through the shared pointer, so its
// paths can still be read when the sheet ends. `chosen` runs with the first path after OK; on
// cancel, or when no path came back, it is not called and the caller's data stays as it was.
void NFSAutoMountsTopic::chooseMountPoint(std::function<void(const QString &)> chosen)
{
    // Folders only, one of them, new ones may be made; what is shown lies under the system root.
    auto panel = std::make_shared<QRVOpenPanel>();
    panel->prompt = localized("Select");
    panel->canChooseDirectories = true;
    panel->canChooseFiles = false;
    panel->canCreateDirectories = true;
    panel->allowsMultipleSelection = false;
    panel->beginSheetModalForWindow(windowForSheets(), [panel, chosen = std::move(chosen)](int code) {
        if (code == QRVOpenPanel::OKButton && !panel->paths().isEmpty())
            chosen(panel->paths().first());
    });
}

// Builds the widgets first, then the controller's connections and the bindings, which need both.
// The authenticator, the observation of the list and the first display of the state follow in
// awakeFromLayout(), which relies on the widgets and the binder made here.
bool NFSAutoMountsTopic::loadLayout()
{
    auto view = std::make_unique<QWidget>();
    auto *layout = new QVBoxLayout(view.get());

    auto *header = new QHBoxLayout;
    m_rwStatusIconView = new QLabel;
    m_rwStatusIconView->setFixedSize(20, 20);
    // Stays empty here; awakeFromLayout() hands it to the authenticator.
    m_authenticationView = new QWidget;
    header->addWidget(m_rwStatusIconView);
    header->addStretch(1);
    header->addWidget(m_authenticationView);
    layout->addLayout(header);

    const auto request = [](const QVariant &object) { return object.value<std::shared_ptr<NFSAutoMountRequest>>(); };
    // The first column shows the share's URL when it is valid and otherwise the plain mount
    // specifier, so an entry that is still incomplete can be told apart too. The second shows the
    // effective mount point, the same path that triggerSelectedMounts() opens, and not the text of
    // the mount point field.
    m_automountsController = new QRVArrayController(
        {{localized("Remote NFS Share"),
             [request](const QVariant &object) {
                 const QUrl url = request(object)->shareURL();
                 return QVariant(url.isValid() ? url.toString() : request(object)->mountSpecifier());
             }},
            {localized("Mount Point"), [request](const QVariant &object) { return QVariant(request(object)->effectiveMountPoint()); }},
            {localized("Options"),
                [request](const QVariant &object) { return QVariant(request(object)->optionList().join(QStringLiteral(","))); }}},
        this);
    m_automountsController->setContent(m_automounts);
    // The controller's add() ends in addAutoMount(), so a new entry is made and selected in the
    // same way whoever calls add().
    m_automountsController->setAddHandler([this] { addAutoMount(); });
    m_automountsTable = new QTableView;
    m_automountsTable->setModel(m_automountsController);
    // This must follow setModel(), which gives the table a selection model of its own. Sharing the
    // controller's selection model makes a selection set in code appear in the table, and a click
    // in the table change what selectedAutoMount() returns.
    m_automountsTable->setSelectionModel(m_automountsController->selectionModel());
    m_automountsTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_automountsTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_automountsTable->verticalHeader()->hide();
    m_automountsTable->horizontalHeader()->setStretchLastSection(true);
    // Switching sorting on sorts at once by the column of the sort indicator. With -1 no column is
    // named beforehand, so the entries keep the order of the list until a header is clicked.
    m_automountsTable->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    m_automountsTable->setSortingEnabled(true);
    m_automountsTable->setColumnWidth(0, 260);
    m_automountsTable->setColumnWidth(1, 260);
    layout->addWidget(m_automountsTable, 1);

    auto *listButtons = new QHBoxLayout;
    auto *addButton = new QPushButton(QStringLiteral("+"));
    m_removeButton = new QPushButton(QStringLiteral("\u2212"));
    // Both elements of the braced list need the same type, hence the plain pointer taken out of
    // the QPointer.
    for (QPushButton *button : {addButton, m_removeButton.data()})
        button->setFixedWidth(32);
    m_entryCountLabel = new QLabel;
    listButtons->addWidget(addButton);
    listButtons->addWidget(m_removeButton);
    listButtons->addSpacing(12);
    listButtons->addWidget(m_entryCountLabel);
    listButtons->addStretch(1);
    layout->addLayout(listButtons);

    auto *detail = new QGroupBox(localized("Selected Automount"));
    m_detailBox = detail;
    auto *grid = new QGridLayout(detail);
    m_serverField = new QLineEdit;
    m_serverField->setPlaceholderText(localized("server name or address"));
    auto *serverButton = new QPushButton(localized("Browse..."));
    grid->addWidget(new QLabel(localized("Server:")), 0, 0, Qt::AlignRight);
    grid->addWidget(m_serverField, 0, 1);
    grid->addWidget(serverButton, 0, 2);
    m_shareField = new QLineEdit;
    m_shareField->setPlaceholderText(localized("/path/of/share"));
    auto *shareButton = new QPushButton(localized("Select..."));
    grid->addWidget(new QLabel(localized("Share:")), 1, 0, Qt::AlignRight);
    grid->addWidget(m_shareField, 1, 1);
    grid->addWidget(shareButton, 1, 2);

    m_netAutoMountButton = new QRadioButton(localized("Create automatically in the automounter's server folder"));
    m_ownMountPointButton = new QRadioButton(localized("Mount at:"));
    // The group keeps the two choices exclusive: checking one unchecks the other, so one click
    // changes the state of both buttons. The handlers bound to them below take this into account.
    auto *choice = new QButtonGroup(detail);
    choice->addButton(m_netAutoMountButton, 0);
    choice->addButton(m_ownMountPointButton, 1);
    grid->addWidget(new QLabel(localized("Mount point:")), 2, 0, Qt::AlignRight);
    grid->addWidget(m_netAutoMountButton, 2, 1, 1, 2);
    auto *ownRow = new QHBoxLayout;
    m_mountPointField = new QLineEdit;
    m_mountPointButton = new QPushButton(localized("Select..."));
    ownRow->addWidget(m_ownMountPointButton);
    ownRow->addWidget(m_mountPointField, 1);
    grid->addLayout(ownRow, 3, 1);
    grid->addWidget(m_mountPointButton, 3, 2);
    m_firmLinkNotice = new QLabel;
    QFont small = m_firmLinkNotice->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    m_firmLinkNotice->setFont(small);
    grid->addWidget(m_firmLinkNotice, 4, 1, 1, 2);

    m_nfsProtocolPopUp = new QComboBox;
    m_nfsProtocolPopUp->addItems(protocolTitles());
    grid->addWidget(new QLabel(localized("Protocol:")), 5, 0, Qt::AlignRight);
    auto *protocolRow = new QHBoxLayout;
    protocolRow->addWidget(m_nfsProtocolPopUp);
    protocolRow->addStretch(1);
    auto *optionsButton = new QPushButton(localized("Advanced Options..."));
    auto *triggerButton = new QPushButton(localized("Open"));
    triggerButton->setToolTip(localized("Opens the automount's folder, which makes the automounter mount it"));
    protocolRow->addWidget(optionsButton);
    protocolRow->addWidget(triggerButton);
    grid->addLayout(protocolRow, 5, 1, 1, 2);
    grid->setColumnStretch(1, 1);
    layout->addWidget(detail);

    // Goes through the controller rather than straight to addAutoMount(), so that the button takes
    // the same way as other callers of add().
    connect(addButton, &QPushButton::clicked, this, [this] { m_automountsController->add(); });
    connect(m_removeButton, &QPushButton::clicked, this, [this] { removeSelectedAutoMounts(); });
    connect(serverButton, &QPushButton::clicked, this, [this] { selectNFSServer(); });
    connect(shareButton, &QPushButton::clicked, this, [this] { selectNFSExport(); });
    connect(m_mountPointButton, &QPushButton::clicked, this, [this] { selectMountPoint(); });
    connect(optionsButton, &QPushButton::clicked, this, [this] { openAdvancedOptions(); });
    connect(triggerButton, &QPushButton::clicked, this, [this] { triggerSelectedMounts(); });
    // textChanged comes with typing as well as with text set by code, so the notice follows what
    // the field shows at the moment, even before an edit has been stored in the request.
    connect(m_mountPointField, &QLineEdit::textChanged, this, [this] { updateFirmLinkNotice(); });

    // The fields edit the selected entry; they follow it and every change of it.
    m_selectionBinder = new QRVControlBinder(this);
    // Wraps a getter so that the selection is looked up at each call and not once when the binding
    // is made. Without a selection the result is the empty text, which clears the field.
    const auto selectedText = [this](auto read) {
        return [this, read] {
            const auto selected = selectedAutoMount();
            return selected ? read(*selected) : QString();
        };
    };
    // An unset server reads as empty text. What is typed is stored without surrounding blanks, so
    // " nas1 " becomes "nas1"; with nothing selected the text goes nowhere.
    m_selectionBinder->bindText(m_serverField,
        selectedText([](const NFSAutoMountRequest &request) { return request.serverSpecifier().value_or(QString()); }),
        [this](const QString &text) {
            if (const auto selected = selectedAutoMount())
                selected->setServerSpecifier(text.trimmed());
            return true;
        });
    m_selectionBinder->bindText(m_shareField, selectedText([](const NFSAutoMountRequest &request) { return request.shareSpecifier(); }),
        [this](const QString &text) {
            if (const auto selected = selectedAutoMount())
                selected->setShareSpecifier(text.trimmed());
            return true;
        });
    // In contrast to server and share, the text is passed on untrimmed, because blanks can be part
    // of a folder's name.
    m_selectionBinder->bindText(m_mountPointField, selectedText([](const NFSAutoMountRequest &request) { return request.mountPoint(); }),
        [this](const QString &text) {
            if (const auto selected = selectedAutoMount())
                selected->setMountPoint(text);
            return true;
        });
    // False without a selection too, so a caller that needs "own mount point" has to test for the
    // selection as well.
    const auto isNet = [this] {
        const auto selected = selectedAutoMount();
        return selected && selected->isNetAutoMount();
    };
    // Only the button that becomes checked stores the choice. If the one being unchecked also
    // stored something, a single click would write two values, and the result would depend on
    // their order.
    m_selectionBinder->bindChecked(m_netAutoMountButton, isNet, [this](bool checked) {
        if (checked)
            storeMountPointChoice(true);
    });
    // The additional test for a selection leaves both buttons unchecked when nothing is selected;
    // !isNet() alone would check this one.
    m_selectionBinder->bindChecked(m_ownMountPointButton, [this, isNet] { return selectedAutoMount() && !isNet(); },
        [this](bool checked) {
            if (checked)
                storeMountPointChoice(false);
        });
    // Without a selection this yields true, but the field and its button stay disabled because the
    // whole detail box is.
    m_selectionBinder->bindEnabled(m_mountPointField, [isNet] { return !isNet(); });
    m_selectionBinder->bindEnabled(m_mountPointButton, [isNet] { return !isNet(); });
    // The limits keep the index within the four titles: a stored mode of 7 shows row 3, and -1
    // shows row 0. Without a selection row 0 is shown.
    m_selectionBinder->bindIndex(m_nfsProtocolPopUp,
        [this] {
            const auto selected = selectedAutoMount();
            return selected ? std::clamp<qint64>(selected->protocolMode(), 0, 3) : qint64(0);
        },
        [this](qint64 index) {
            if (const auto selected = selectedAutoMount())
                selected->setProtocolMode(index);
        });
    // Disabling the box disables every control inside it, so the fields and buttons in it need no
    // test for a selection of their own.
    m_selectionBinder->bindEnabled(m_detailBox, [this] { return bool(selectedAutoMount()); });
    m_selectionBinder->bindEnabled(m_removeButton, [this] { return bool(selectedAutoMount()); });
    m_selectionBinder->bindRefresh([this] { updateFirmLinkNotice(); });
    connect(m_automountsController->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { showSelection(); });
    // On a reset the selection model clears itself without sending selectionChanged, so the fields
    // would go on showing the former entry without this connection.
    connect(m_automountsController, &QAbstractItemModel::modelReset, this, [this] { showSelection(); });
    // Removing a selected row drops its selection without a selection signal.
    connect(m_automountsController, &QAbstractItemModel::rowsRemoved, this, [this] { showSelection(); });

    setInitialFirstResponder(m_automountsTable);
    // Passes the finished view on; the local pointer is empty afterwards, so this has to stay
    // behind everything that uses it.
    setControlView(std::move(view));
    return true;
}

// Completes what loadLayout() built: it creates the authenticator in the view reserved for it,
// starts observing the list and its requests, and shows the initial state.
void NFSAutoMountsTopic::awakeFromLayout()
{
    m_isRunningHighSierra = NSProcessInfoQRVAdditions::isHighSierraOrLater(NSProcessInfoQRVAdditions::operatingSystemVersionCode());
    m_authenticator = std::make_unique<QRVOpenDirectoryAuthenticator>(m_authenticationView);
    m_authenticator->setDelegate(this);
    m_authenticator->setUsesKeychain(true);
    establishTwoLevelObservationForArrayWithKey<NFSAutoMountRequest>(QStringLiteral("automounts"), ModificationMarkerKey,
        QStringLiteral("NFSAutoMountRequest"));

    // The automounter's server folder, where the system root names one.
    const QString serverFolder = SystemRootProfile::automounterServerFolder();
    // If no folder is named, the general title from loadLayout() stays. With the folder /net the
    // button would read "Create automatically in folder /net".
    if (!serverFolder.isEmpty())
        m_netAutoMountButton->setText(localized("Create automatically in folder %1").arg(serverFolder));
    m_firmLinkNotice->clear();
    // The connections made in loadLayout() report later changes only, so the present state is
    // shown once here.
    showNodeState();
    showEntryCount();
    showSelection();
}

// Only the count needs renewing here; the fields of the selected entry follow through the
// selection binder.
void NFSAutoMountsTopic::observedContentDidChange()
{
    showEntryCount();
}

void NFSAutoMountsTopic::showEntryCount()
{
    // The label is missing before the layout is loaded and after its view is gone, while the list
    // may still change.
    if (m_entryCountLabel)
        m_entryCountLabel->setText(localizedEntryCountMessage());
}

// Sets icon and tooltip together, so that a writable node shows neither. Must be called again
// after the read-only state changes, since the label is not bound to it here.
void NFSAutoMountsTopic::showNodeState()
{
    if (m_rwStatusIconView) {
        if (m_isNodeReadOnly)
            m_rwStatusIconView->setPixmap(noEditImage(m_rwStatusIconView->palette()));
        else
            m_rwStatusIconView->clear();
        m_rwStatusIconView->setToolTip(m_isNodeReadOnly ? localized("This directory node cannot be changed.") : QString());
    }
}

// Points everything that edits the selection to the present request, or to null when there is
// none. The binder gets a plain pointer that does not keep the request alive, so it has to be told
// when a selected entry is removed. An existing options sheet moves along, as it would otherwise
// go on editing the former entry.
void NFSAutoMountsTopic::showSelection()
{
    const std::shared_ptr<NFSAutoMountRequest> selected = selectedAutoMount();
    m_selectionBinder->observeObject(selected.get());
    if (m_mountOptionsSheet)
        m_mountOptionsSheet->setMountRequest(selected);
}

void NFSAutoMountsTopic::storeMountPointChoice(bool netAutoMount)
{
    if (const auto selected = selectedAutoMount())
        selected->setIsNetAutoMount(netAutoMount);
}

// The new entry is last in the list: with three entries before, it gets index 3. The index counts
// places in the list and not table rows, so the right entry is selected even when the table is
// sorted. The append must come first, or the index would name no entry.
void NFSAutoMountsTopic::addAutoMount()
{
    m_automounts.append(std::make_shared<NFSAutoMountRequest>());
    m_automountsController->setSelectedContentIndex(m_automounts.size() - 1);
}

// All selected places are passed in one call. Removing them one by one would shift the later ones:
// after removing 1, the entry from place 3 is at 2.
void NFSAutoMountsTopic::removeSelectedAutoMounts()
{
    // The rows may be sorted: the selection names the entries by their place in the list.
    m_automounts.removeAt(m_automountsController->selectedContentIndexes());
}

// The firm-link notice.

QString NFSAutoMountsTopic::firmLinkNoticeText() const
{
    return m_firmLinkNotice ? m_firmLinkNotice->text() : QString();
}

// Judges the text in the field and not the request's stored mount point, so the notice can change
// while the user is still typing.
void NFSAutoMountsTopic::updateFirmLinkNotice()
{
    if (m_firmLinkNotice)
        m_firmLinkNotice->setText(firmLinkNoticeForMountPoint(m_mountPointField->text()));
}

// Choosers.

void NFSAutoMountsTopic::selectNFSServer()
{
    // The completion keeps this request, so the chosen server goes to the entry for which the
    // sheet was opened, even if another one is selected or the entry is removed meanwhile.
    const std::shared_ptr<NFSAutoMountRequest> selected = selectedAutoMount();
    if (!selected)
        return;
    // The topic is the panel's parent and may delete it early; the guarded pointer turns null then
    // and the completion does nothing. A code other than 0 means that a server was chosen.
    // deleteLater() is used because the completion may be running inside the panel's own code, and
    // m_serviceBrowsePanel becomes null by itself once the panel is gone.
    auto *panel = new NFSServiceBrowsePanel(this);
    m_serviceBrowsePanel = panel;
    QPointer<NFSServiceBrowsePanel> guard = panel;
    panel->beginSheetForHostSpecifier(selected->serverSpecifier().value_or(QString()), windowForSheets(),
        [this, guard, selected](int code) {
            if (!guard)
                return;
            if (code != 0)
                selected->setServerSpecifier(guard->selectedHostSpecifier());
            guard->deleteLater();
        });
}

void NFSAutoMountsTopic::selectNFSExport()
{
    const std::shared_ptr<NFSAutoMountRequest> selected = selectedAutoMount();
    if (!selected)
        return;
    // Works like the server chooser, but starts from both the server and the present share. The
    // server is passed as it stands, as empty text when unset, and only the share is changed.
    auto *panel = new NFSExportsPanel(this);
    m_exportsPanel = panel;
    QPointer<NFSExportsPanel> guard = panel;
    panel->beginSheetForHostSpecifier(selected->serverSpecifier().value_or(QString()), selected->shareSpecifier(),
        windowForSheets(), [this, guard, selected](int code) {
            if (!guard)
                return;
            if (code != 0)
                selected->setShareSpecifier(guard->selectedExportPath());
            guard->deleteLater();
        });
}

void NFSAutoMountsTopic::selectMountPoint()
{
    const std::shared_ptr<NFSAutoMountRequest> selected = selectedAutoMount();
    if (!selected)
        return;
    // The chosen path is first converted to its place on the data volume, and that converted path
    // is stored, checked and reported. It is already stored when the check runs, so the alert
    // informs the user without undoing the choice.
    chooseMountPoint([this, selected](const QString &chosen) {
        const QString path = SystemRootProfile::pathOnDataVolume(chosen);
        selected->setMountPoint(path);
        updateFirmLinkNotice();
        QRVAlert alert;
        if (isUserChosenFileSystemObjectAtPath(path, &alert))
            QRVAlertPresenter::sharedPresenter().beginSheetModalForWindow(alert, windowForSheets(), {});
    });
}

// The mount options sheet.

void NFSAutoMountsTopic::openAdvancedOptions(std::function<void()> didClose)
{
    // Without a selection nothing opens and didClose is dropped without being run.
    const std::shared_ptr<NFSAutoMountRequest> selected = selectedAutoMount();
    if (!selected)
        return;
    // The sheet is made at the first opening and reused afterwards, so its close signal is
    // connected once. Should the window that became its parent take it along when destroyed, the
    // QPointer is null and the next call makes a new one.
    if (!m_mountOptionsSheet) {
        m_mountOptionsSheet = new NFSMountOptionsSheet;
        connect(m_mountOptionsSheet, &NFSMountOptionsSheet::closeRequested, this, [this] { closeOptionsSheet(); });
    }
    m_optionsSheetDidClose = std::move(didClose);
    m_mountOptionsSheet->setMountRequest(selected);
    QWidget *window = windowForSheets();
    // The parent is set at every opening because the window for sheets can differ. The flags are
    // passed along because setParent() without them would turn the sheet into an ordinary child
    // widget inside that window. It also hides the widget, so it has to come before open().
    m_mountOptionsSheet->setParent(window, m_mountOptionsSheet->windowFlags() | Qt::Sheet);
    m_mountOptionsSheet->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    m_mountOptionsSheet->open();
}

// The order matters: pending text is stored first, then the sheet is hidden, then the options are
// normalized, and didClose runs last, so it finds the final values. The sheet is hidden and not
// deleted, ready for the next opening.
void NFSAutoMountsTopic::closeOptionsSheet()
{
    if (!m_mountOptionsSheet)
        return;
    // A field still being edited stores its text before the sheet goes.
    if (QWidget *focus = m_mountOptionsSheet->focusWidget())
        focus->clearFocus();
    m_mountOptionsSheet->hide();
    m_mountOptionsSheet->setResult(QDialog::Accepted);
    normalizeOptions();
    // The member is emptied before the call. That way didClose runs once, and if it opens the
    // sheet again with another callback, the new one is not lost.
    if (std::function<void()> didClose = std::exchange(m_optionsSheetDidClose, {}))
        didClose();
}

void NFSAutoMountsTopic::normalizeOptions()
{
    const std::shared_ptr<NFSAutoMountRequest> selected = selectedAutoMount();
    if (!selected)
        return;
    // An invalid value means that the key is unset. Names that are already set stay untouched, so
    // the method can run after every closing of the sheet.
    for (const QString &key : {QStringLiteral("kerberosRealm"), QStringLiteral("kerberosPrincipal"), QStringLiteral("kerberosNFSPrincipal")}) {
        if (!selected->valueForKey(key).isValid())
            selected->setValueForKey(QString(QStringLiteral("")), key);
    }
}

// Triggering.

void NFSAutoMountsTopic::triggerSelectedMounts()
{
    const std::shared_ptr<NFSAutoMountRequest> selected = selectedAutoMount();
    if (!selected)
        return;
    // Uses the effective mount point, which also covers an entry placed in the automounter's
    // server folder, where the mount point field does not apply. Success stays silent; the alert
    // below names the path that could not be reached.
    const QString path = selected->effectiveMountPoint();
    if (traverseFileSystemHierarchyAndOpenFolderContainingPath(path))
        return;
    QRVAlert alert;
    alert.messageText = localized("The automount could not be triggered or found.");
    alert.informativeText = localized("Tarnwick expected the automount trigger at the folder '%1', but it was not possible to "
                                      "access that location successfully.")
                                .arg(path);
    alert.buttons = {localized("OK")};
    QRVAlertPresenter::sharedPresenter().beginSheetModalForWindow(alert, windowForSheets(), {});
}

// Find.

void NFSAutoMountsTopic::performFindPanelAction(int tag)
{
    // The find panel is shared, so each call hands it this topic, the controller and the test for
    // a match. The plain pointer taken in the test is valid for the call, as the temporary shared
    // pointer lives until the expression ends.
    QRVGenericFindPanel::sharedGenericFindPanel().performFindPanelActionOnTable(tag, *this, m_automountsController,
        [](const QVariant &object, const QString &text) {
            return isAutoMountMatchingSearchString(object.value<std::shared_ptr<NFSAutoMountRequest>>().get(), text);
        });
}
