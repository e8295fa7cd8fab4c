// The share editor of the share definitions topic: the detail panel, its choosers, the clean-up
// when it closes, find and the entry count.

#include "documents/NFSExportDefsTopic.h"

#include "app/QRVAlert.h"
#include "app/QRVAlertPresenter.h"
#include "documents/NFSDiskUUIDPanel.h"
#include "documents/NFSExportDefsDetailPanel.h"
#include "documents/QRVArrayController.h"
#include "documents/QRVControlBinder.h"
#include "documents/QRVGenericFindPanel.h"
#include "documents/QRVIPv4FieldValidator.h"
#include "documents/QRVIdentityPanel.h"
#include "documents/QRVOpenPanel.h"
#include "documents/QRVValueTransformer.h"
#include "foundation/QRVIPv4Formatter.h"
#include "platform/StringTable.h"
#include "platform/SystemVersionFile.h"

#include "ui_NFSExportDefsTopic.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

QString localized(const char *english)
{
    return StringTable::localizedString(english);
}

// Brings both sides of a path comparison to one form: "/export/a//" becomes "/export/a". The size
// test keeps the root folder, so "/" and "//" both end as "/" and not as an empty text; an empty
// path stays empty.
QString withoutTrailingSlashes(QString path)
{
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

// Gives "name (number)", for instance "staff (20)", and the number alone when the account has no
// name or an empty one. An identity that is neither a user nor a group shows 0, because its POSIX
// number is not asked for. Both values go into a single arg call, so a "%2" inside a name is not
// taken for the second placeholder.
QString identityName(const QRVIdentity &identity)
{
    const std::optional<QString> name = identity.posixName();
    const QString number = QString::number(identity.isUserIdentity() || identity.isGroupIdentity()
            ? qint64(identity.posixIdentification()) : 0);
    return name && !name->isEmpty() ? QStringLiteral("%1 (%2)").arg(*name, number) : number;
}

// A window that shows one help document in a text browser. The document names no colours, so
// the text follows the palette, light or dark.
QWidget *makeHelpWindow(QWidget *owner, const QString &resource, const QString &title, const char *name, QTextBrowser **text)
{
    // The owner as parent makes Qt delete the window together with it, while the Qt::Window flag
    // still gives it a frame of its own instead of embedding it in the owner.
    auto *window = new QWidget(owner, Qt::Window);
    window->setObjectName(QString::fromLatin1(name));
    window->setWindowTitle(title);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    *text = new QTextBrowser;
    (*text)->setObjectName(QString::fromLatin1(name) + QStringLiteral("Text"));
    (*text)->setOpenExternalLinks(true);
    (*text)->document()->setDocumentMargin(12);
    // A resource that cannot be opened leaves the browser empty; the window is made all the same,
    // so the callers get valid pointers in either case.
    QFile file(resource);
    if (file.open(QIODevice::ReadOnly))
        (*text)->setHtml(QString::fromUtf8(file.readAll()));
    layout->addWidget(*text);
    window->resize(520, 460);
    return window;
}

} // namespace

QString NFSExportDefsTopic::privacyHelpResourceForSystem()
{
    return SystemVersionFile::isOperatingSystemAtLeastVersion(10, 15, 0) ? PrivacyHelp1015Resource : PrivacyHelpResource;
}

// Texts of the share table.

QString NFSExportDefsTopic::clientsDescriptionOfExport(const NFSExport &share)
{
    // Looked up on the first call and kept for all later ones, since the table asks for this text
    // for each row it shows.
    static const auto enumeration
        = QRVValueTransformer::valueTransformerForName(QStringLiteral("QRVArrayToEnumerationStringTransformer"));
    // The cases are tried in order of precedence: listed clients hide a network, and a mask is
    // mentioned only together with a network address. A share with neither clients nor a network
    // address reads "Everyone".
    if (!share.clientList().isEmpty())
        return enumeration->transformedValue(share.clientListAsStrings()).toString();
    if (const std::optional<QRVIPv4Address> &network = share.clientNetAddress()) {
        if (const std::optional<QRVIPv4Address> &mask = share.clientNetMask())
            return localized("Network %1, mask %2").arg(network->string(), mask->string());
        return localized("Network %1").arg(network->string());
    }
    return localized("Everyone");
}

QString NFSExportDefsTopic::optionsDescriptionOfExport(const NFSExport &share)
{
    // The option text ends with the clients or the network, which have a column of their own.
    QString clients;
    if (!share.clientList().isEmpty()) {
        for (const QString &client : share.clientListAsStrings())
            clients += u' ' + client;
    } else {
        if (share.clientNetAddress())
            clients += QStringLiteral(" -network ") + share.clientNetAddress()->string();
        if (share.clientNetMask())
            clients += QStringLiteral(" -mask ") + share.clientNetMask()->string();
    }
    QString options = share.optionString();
    // The tail is cut only where it really ends the text; otherwise the options are shown whole.
    // Its leading space makes the match begin at a word, so a client name cannot match the end of
    // a longer word.
    if (!clients.isEmpty() && options.endsWith(clients))
        options.chop(clients.size());
    return options.trimmed();
}

QString NFSExportDefsTopic::localizedEntryCountMessageForCount(qsizetype count)
{
    // Only a count of exactly one takes the singular; an empty list reads "0 entries".
    if (count == 1)
        return localized("1 entry");
    return localized("%1 entries").arg(qulonglong(count));
}

void NFSExportDefsTopic::showEntryCount()
{
    m_ui->entryCountLabel->setText(localizedEntryCountMessage());
}

// Sub-paths.

bool NFSExportDefsTopic::isPathInsideSharedFolder(const QString &path, const QString &exportPath)
{
    // An empty shared folder has to be refused here. Further down it would turn into the prefix
    // "/" and accept every absolute path. Relative paths are refused too, as they say nothing
    // about where the folder lies.
    if (path.isEmpty() || exportPath.isEmpty() || !path.startsWith(u'/'))
        return false;
    const QString folder = withoutTrailingSlashes(exportPath);
    // The root needs a case of its own: with the slash appended below, its prefix would be "//",
    // which an ordinary path such as "/export" does not start with.
    if (folder == QLatin1String("/"))
        return true;
    const QString candidate = withoutTrailingSlashes(path);
    // The slash added to the folder makes the prefix end at a component boundary: for "/export/a"
    // it is "/export/a/", which "/export/a/b" starts with and "/export/ab" does not. The first
    // comparison lets the shared folder itself pass. Both work on the text alone and distinguish
    // upper and lower case.
    return candidate == folder || candidate.startsWith(folder + u'/');
}

// Called by the sub-path choosers for the folders they offer. It looks up the selected share at
// each call, so it follows a shared folder that changed since the chooser was set up.
bool NFSExportDefsTopic::panelIsValidFilename(const QString &path) const
{
    const std::shared_ptr<NFSExport> share = selectedExport();
    return share && isPathInsideSharedFolder(path, share->exportPath());
}

// Normalization.

void NFSExportDefsTopic::normalizeDetailOptionsOfExport(NFSExport &share)
{
    // Only a list that loses an element is replaced: closing the panel on a share without
    // duplicates is no edit.
    const QStringList subPaths = arrayWithoutDuplicatesForArray(share.exportSubPaths());
    if (subPaths.size() != share.exportSubPaths().size())
        share.setExportSubPaths(subPaths);

    // The first identity is the user and all later ones are groups. For {u, g1, g2, g1} the groups
    // are {g1, g2, g1}, which shrink to {g1, g2}; as two differs from three, the share gets {u,
    // g1, g2}. The user is kept out of the comparison, so it stays first whatever the groups are.
    const QList<QRVIdentity> &identities = share.mappedIdentities();
    // With one identity or none there are no groups to clean, and first() below needs a list that
    // is not empty.
    if (identities.size() > 1) {
        const QList<QRVIdentity> groups = arrayWithoutDuplicatesForArray(identities.mid(1));
        if (groups.size() != identities.size() - 1)
            share.setMappedIdentities(QList<QRVIdentity>{identities.first()} + groups);
    }

    // Clients are held by pointer, and two objects may carry the same text, so they are compared
    // by specifier and not by address. A null entry equals only another null entry. Of several
    // equal clients the first object stays in the list, which keeps its place.
    const QList<std::shared_ptr<NFSClient>> clients = arrayWithoutDuplicatesForArray(share.clientList(),
        [](const std::shared_ptr<NFSClient> &a, const std::shared_ptr<NFSClient> &b) {
            return a && b ? a->specifier() == b->specifier() : a == b;
        });
    if (clients.size() != share.clientList().size())
        share.setClientList(clients);
}

// Cleans the share selected in the table. The modal panel keeps the user from changing that
// selection while it is up, so this is the share the panel has been editing.
void NFSExportDefsTopic::normalizeDetailOptions()
{
    if (const std::shared_ptr<NFSExport> share = selectedExport())
        normalizeDetailOptionsOfExport(*share);
}

// Find.

bool NFSExportDefsTopic::isExportMatchingSearchString(const NFSExport *share, const QString &searchString)
{
    // The test for an empty text is needed because QString::contains finds an empty string in
    // every text, which would make each share a match.
    return share && !searchString.isEmpty() && share->exportPath().contains(searchString, Qt::CaseInsensitive);
}

void NFSExportDefsTopic::performFindPanelAction(int tag)
{
    // The find panel hands over the table's row objects as variants. One that does not hold a
    // share yields a null pointer, which isExportMatchingSearchString answers with false.
    QRVGenericFindPanel::sharedGenericFindPanel().performFindPanelActionOnTable(tag, *this, m_exportsController,
        [](const QVariant &object, const QString &text) {
            return isExportMatchingSearchString(object.value<std::shared_ptr<NFSExport>>().get(), text);
        });
}

// The selection and the panel.

std::shared_ptr<NFSExport> NFSExportDefsTopic::selectedExport() const
{
    // The controller is null until the layout has been set up; callers then get the same answer as
    // for an empty selection.
    if (!m_exportsController)
        return nullptr;
    // When several shares are selected, the first one counts. The choosers, their answers and the
    // clean-up all get their share from here, so each of them has to handle null.
    const QVariantList selected = m_exportsController->selectedObjects();
    return selected.isEmpty() ? nullptr : selected.first().value<std::shared_ptr<NFSExport>>();
}

QDialog *NFSExportDefsTopic::detailPanel() const
{
    return m_detailPanel.get();
}

bool NFSExportDefsTopic::isDetailPanelOpen() const
{
    return m_detailPanel && m_detailPanel->isVisible();
}

QWidget *NFSExportDefsTopic::windowForDetailSheets() const
{
    return m_detailPanel.get();
}

void NFSExportDefsTopic::openDetailPanel()
{
    const std::shared_ptr<NFSExport> share = selectedExport();
    if (!share || isDetailPanelOpen())
        return;
    // The panel's controls write to m_detailExport, while the choosers and the clean-up use the
    // selected share. Binding before the panel shows makes the two the same object. Reopening the
    // panel on the share it showed last keeps the existing controllers.
    if (share != m_detailExport)
        bindDetailPanelToExport(share);
    m_detailPanel->tabs->setCurrentIndex(0);
    // Has to come before show(): Qt applies a changed modality only when a window is shown, not
    // while it is visible.
    m_detailPanel->setWindowModality(Qt::ApplicationModal);
    m_detailPanel->show();
    m_detailPanel->raise();
    m_detailPanel->activateWindow();
}

// Runs in a fixed order: store the pending text, stop if it was refused, hide the panel, then
// remove duplicates. The clean-up has to follow the pending edit, otherwise a duplicate typed last
// would survive it.
void NFSExportDefsTopic::closeDetailPanel()
{
    if (!isDetailPanelOpen() || m_isClosingDetailPanel)
        return;
    // Marks the closing as under way, so that a second call made while the focus changes returns
    // at once and the handler of the dialog's finished signal leaves the clean-up to this method.
    // Every way out below has to reset it, or the panel could not be closed with Done again.
    m_isClosingDetailPanel = true;
    // A field being edited stores its text before the panel goes; a text the share refuses keeps
    // the panel up, with the reason in front of it.
    const int refusals = m_detailRefusals;
    if (QWidget *focus = m_detailPanel->focusWidget())
        focus->clearFocus();
    // A refusal is noticed by the counter moving, for instance from 3 to 4 while the focus was
    // taken away. Comparing with the value from before keeps refusals of earlier edits, already
    // answered by the user, from blocking the closing.
    if (m_detailRefusals != refusals) {
        m_isClosingDetailPanel = false;
        return;
    }
    // QDialog does not emit finished when it is merely hidden, so the clean-up is called
    // explicitly on the next line.
    m_detailPanel->hide();
    normalizeDetailOptions();
    m_isClosingDetailPanel = false;
}

void NFSExportDefsTopic::presentDetailError(const Error &error)
{
    presentDetailRefusal(QRVAlert::alertWithError(error));
}

void NFSExportDefsTopic::presentDetailRefusal(const QRVAlert &alert)
{
    // Both kinds of refusal, a validation error and a formatter's message, pass through here, so
    // closeDetailPanel can rely on this one counter. A store function that shows its reason some
    // other way would let the panel close over refused text.
    ++m_detailRefusals;
    QRVAlertPresenter::sharedPresenter().beginSheetModalForWindow(alert, windowForDetailSheets(), [](int) {});
}

// Builds the panel once and connects it for good. Nothing here depends on a particular share: the
// buttons call methods that look up the selected share, and the bindings read m_detailExport each
// time they run. bindDetailPanelToExport later supplies the share and its tables.
void NFSExportDefsTopic::loadDetailLayout()
{
    m_detailPanel = std::make_unique<NFSExportDefsDetailPanel>();
    m_detailBinder = new QRVControlBinder(this);
    NFSExportDefsDetailPanel *panel = m_detailPanel.get();

    // Escape and the close box close the panel as its Done button does.
    QObject::connect(panel, &QDialog::finished, this, [this] {
        if (!m_isClosingDetailPanel)
            normalizeDetailOptions();
    });
    connect(panel->doneButton, &QPushButton::clicked, this, [this] { closeDetailPanel(); });
    connect(panel->selectSharedFolderButton, &QPushButton::clicked, this, [this] { selectSharedFolder(); });
    connect(panel->privacyHelpButton, &QPushButton::clicked, this, [this] { openPrivacyHelpWindow(); });
    connect(panel->exportPrivacyHelpButton, &QPushButton::clicked, this, [this] { openExportPrivacyHelpWindow(); });
    connect(panel->addSubpathButton, &QPushButton::clicked, this, [this] { addNewSubpath(); });
    connect(panel->editSubpathButton, &QPushButton::clicked, this, [this] { editSubpath(); });
    connect(panel->removeSubpathButton, &QPushButton::clicked, this, [this] { removeSelectedSubpaths(); });
    connect(panel->subPathsTable, &QTableView::doubleClicked, this, [this] { editSubpath(); });
    // The signal activated comes from a choice by the user, not from an index set by the program.
    // With currentIndexChanged, showing a share that lists sub-paths could open the chooser
    // without anybody asking for it. It also comes when the current item is chosen again, which
    // then opens the chooser once more.
    connect(panel->subPathsModeMenu, &QComboBox::activated, this, [this](int row) { changeSubPaths(row); });
    connect(panel->userMappingMenu, &QComboBox::activated, this, [this](int row) { changeUserMapping(row); });
    connect(panel->selectMappedUserButton, &QPushButton::clicked, this, [this] { selectMappedUser(); });
    connect(panel->groupMappingMenu, &QComboBox::activated, this, [this](int row) {
        // Listed groups need a group: the chooser comes at once.
        if (row == 2)
            addNewMappedGroup();
    });
    connect(panel->addGroupButton, &QPushButton::clicked, this, [this] { addNewMappedGroup(); });
    connect(panel->removeGroupButton, &QPushButton::clicked, this, [this] { removeSelectedMappedGroups(); });
    connect(panel->addClientButton, &QPushButton::clicked, this, [this] { addNewClient(); });
    connect(panel->removeClientButton, &QPushButton::clicked, this, [this] { removeSelectedClients(); });
    connect(panel->selectEnforcedMountPathButton, &QPushButton::clicked, this, [this] { selectEnforcedMountPath(); });
    connect(panel->selectEnforcedUUIDButton, &QPushButton::clicked, this, [this] { selectEnforcedUUID(); });

    // One formatter in network mode for the network fields.
    QRVIPv4Formatter formatter;
    formatter.setNetworkAddressMode(true);
    // The validator is also where addressText and storeAddress in bindDetailPanel get their
    // formatter. A field without one would show no address and refuse everything but blank text.
    // The field is the parent, so it deletes its validator.
    panel->netAddressField->setValidator(new QRVIPv4FieldValidator(formatter, panel->netAddressField));
    panel->netMaskField->setValidator(new QRVIPv4FieldValidator(formatter, panel->netMaskField));

    bindDetailPanel();
}

// Each binding pairs a control with a function that reads the share and, where the control can
// edit, one that stores into it. They are made once and look the share up at every call, so
// switching to another share needs no rebinding. Without a share the flags read false, the texts
// are empty and the stores do nothing.
void NFSExportDefsTopic::bindDetailPanel()
{
    NFSExportDefsDetailPanel *panel = m_detailPanel.get();
    QRVControlBinder *binder = m_detailBinder;
    // Reads the member at the time of each call. Capturing the share itself would tie every
    // binding to the first one shown and keep it in use after the switch.
    const auto share = [this] { return m_detailExport.get(); };
    // Turns a getter of the share into a function without arguments; the null test comes first, so
    // the getter is not called without a share. The helpers store, preset and storePreset below do
    // the same for setters and for the menus' numbers.
    const auto flag = [share](bool (NFSExport::*getter)() const) {
        return [share, getter] { return share() && (share()->*getter)(); };
    };
    const auto store = [share](void (NFSExport::*setter)(bool)) {
        return [share, setter](bool value) {
            if (NFSExport *target = share())
                (target->*setter)(value);
        };
    };
    // Without a share the answer is -1, the index at which a combo box shows no item; 0 would look
    // like a real choice.
    const auto preset = [share](qint64 (NFSExport::*getter)() const) {
        return [share, getter] { return share() ? (share()->*getter)() : qint64(-1); };
    };
    const auto storePreset = [share](void (NFSExport::*setter)(qint64)) {
        return [share, setter](qint64 value) {
            if (NFSExport *target = share())
                (target->*setter)(value);
        };
    };

    // Folder.
    binder->bindText(panel->exportPathField, [share] { return share() ? share()->exportPath() : QString(); },
        [this, share](const QString &text) {
            NFSExport *target = share();
            if (!target)
                return false;
            // Validation gets a pointer to this copy and may alter it, so the share is given the
            // text as validation left it, not as it was typed.
            QString path = text;
            Error error;
            // A refusal stores nothing: the share keeps its old path, the reason is shown on the
            // panel, and the counter raised by presentDetailError keeps the panel open if this
            // happened during closing.
            if (!target->validateExportPath(&path, &error)) {
                presentDetailError(error);
                return false;
            }
            target->setExportPath(path);
            return true;
        });
    binder->bindVisible(panel->privacyWarningIcon, flag(&NFSExport::needsPrivacyApproval));
    binder->bindVisible(panel->privacyWarningLabel, flag(&NFSExport::needsPrivacyApproval));
    binder->bindVisible(panel->privacyHelpButton, flag(&NFSExport::needsPrivacyApproval));
    binder->bindChecked(panel->readOnlyCheckBox, flag(&NFSExport::isReadOnly), store(&NFSExport::setIsReadOnly));
    binder->bindIndex(panel->subPathsModeMenu, preset(&NFSExport::predefinedSubPathsMode),
        storePreset(&NFSExport::setPredefinedSubPathsMode));
    // Mode 2 is the menu's third item, the one for listed sub-paths. The table and the buttons for
    // editing and removing depend on it; the add button is left out of this rule and stays
    // available in the other modes.
    const auto listsSubPaths = [share] { return share() && share()->predefinedSubPathsMode() == 2; };
    // The casts are needed because the elements of a braced list in a for loop must all have the
    // same type, and these are pointers to different widget classes.
    for (QWidget *widget : {static_cast<QWidget *>(panel->subPathsTable), static_cast<QWidget *>(panel->removeSubpathButton),
             static_cast<QWidget *>(panel->editSubpathButton)})
        binder->bindEnabled(widget, listsSubPaths);

    // Clients.
    binder->bindIndex(panel->clientAccessMenu, preset(&NFSExport::predefinedClientAccess),
        storePreset(&NFSExport::setPredefinedClientAccess));
    const auto listsClients = [share] { return share() && share()->predefinedClientAccess() == 2; };
    for (QWidget *widget : {static_cast<QWidget *>(panel->clientsTable), static_cast<QWidget *>(panel->addClientButton),
             static_cast<QWidget *>(panel->removeClientButton)})
        binder->bindEnabled(widget, listsClients);
    // Access 1 is the choice by network and 2, above, the list of clients, so the two groups of
    // controls are not enabled together. The mask field needs its check box in addition, as the
    // next binding but two shows.
    const auto byNetwork = [share] { return share() && share()->predefinedClientAccess() == 1; };
    binder->bindEnabled(panel->netAddressField, byNetwork);
    binder->bindEnabled(panel->netMaskCheckBox, byNetwork);
    binder->bindEnabled(panel->netMaskField, [share] {
        return share() && share()->predefinedClientAccess() == 1 && share()->specifiesAccessNetMask();
    });
    const auto addressText = [](QLineEdit *field, const std::optional<QRVIPv4Address> &address) {
        const auto *validator = qobject_cast<const QRVIPv4FieldValidator *>(field->validator());
        return address && validator ? validator->formatter().stringForObjectValue(QVariant::fromValue(*address)) : QString();
    };
    // Has three outcomes. Blank text clears the address and counts as success, since a share may
    // go without one. Text the formatter cannot read shows the formatter's reason and returns
    // false. Anything else leaves the parsed address in the caller's variable and returns true.
    const auto storeAddress = [this](QLineEdit *field, const QString &text, std::optional<QRVIPv4Address> *address) {
        const auto *validator = qobject_cast<const QRVIPv4FieldValidator *>(field->validator());
        QString reason;
        if (text.trimmed().isEmpty()) {
            address->reset();
            return true;
        }
        if (!validator || !validator->formatter().getObjectValue(address, text.trimmed(), &reason)) {
            QRVAlert alert;
            alert.messageText = reason;
            alert.buttons = {localized("OK")};
            presentDetailRefusal(alert);
            return false;
        }
        return true;
    };
    binder->bindText(panel->netAddressField,
        [share, field = panel->netAddressField, addressText] { return share() ? addressText(field, share()->clientNetAddress()) : QString(); },
        [share, field = panel->netAddressField, storeAddress](const QString &text) {
            // Parsing goes into a local variable, so a refused text leaves the share's address as
            // it was. The share is written to once, after storeAddress has agreed. The mask below
            // follows the same pattern.
            std::optional<QRVIPv4Address> address;
            if (!share() || !storeAddress(field, text, &address))
                return false;
            share()->setClientNetAddress(address);
            return true;
        });
    binder->bindChecked(panel->netMaskCheckBox, flag(&NFSExport::specifiesAccessNetMask), store(&NFSExport::setSpecifiesAccessNetMask));
    binder->bindText(panel->netMaskField,
        [share, field = panel->netMaskField, addressText] { return share() ? addressText(field, share()->clientNetMask()) : QString(); },
        [share, field = panel->netMaskField, storeAddress](const QString &text) {
            std::optional<QRVIPv4Address> mask;
            if (!share() || !storeAddress(field, text, &mask))
                return false;
            share()->setClientNetMask(mask);
            return true;
        });

    // User mapping.
    binder->bindIndex(panel->userMappingMenu, [share] { return share() ? qint64(share()->predefinedUserMapping()) : qint64(-1); },
        storePreset(&NFSExport::setPredefinedUserMapping));
    // There is no store function here: the text is for display, and the user is changed through
    // the identity chooser. The fields for the enforced mount path and UUID further down work the
    // same way.
    binder->bindText(panel->mappedUserField, [share] {
        const std::optional<QRVIdentity> user = share() ? share()->mappedUserIdentity() : std::nullopt;
        return user ? identityName(*user) : QString();
    });
    const auto maps = [share] { return share() && share()->accessMapping() != NFSExport::NoMapping; };
    binder->bindEnabled(panel->mappedUserField, maps);
    binder->bindEnabled(panel->selectMappedUserButton, maps);
    binder->bindIndex(panel->groupMappingMenu, preset(&NFSExport::predefinedGroupMapping),
        storePreset(&NFSExport::setPredefinedGroupMapping));
    binder->bindEnabled(panel->groupMappingMenu, flag(&NFSExport::specifiesMappedUser));
    // Groups are tied to the user: without a specified user the whole list is off, and with one it
    // is still off while group mapping is blocked. The menu above needs only the user, so that the
    // user can leave the blocked state through it.
    const auto listsGroups = [share] { return share() && share()->specifiesMappedUser() && !share()->blocksGroupMapping(); };
    for (QWidget *widget : {static_cast<QWidget *>(panel->groupsTable), static_cast<QWidget *>(panel->addGroupButton),
             static_cast<QWidget *>(panel->removeGroupButton)})
        binder->bindEnabled(widget, listsGroups);
    // The group table gets its rows through callbacks and not from an observed list, so it has to
    // be told to read again whenever the panel refreshes. The controller is null while no share is
    // bound.
    binder->bindRefresh([this] {
        if (m_groupsController)
            m_groupsController->reload();
    });

    // Security and options.
    binder->bindIndex(panel->minimumSecurityMenu, preset(&NFSExport::minimumSecurity), storePreset(&NFSExport::setMinimumSecurity));
    binder->bindChecked(panel->systemSecurityCheckBox, flag(&NFSExport::supportsSystemSecurity),
        store(&NFSExport::setSupportsSystemSecurity));
    binder->bindChecked(panel->kerberosSecurityCheckBox, flag(&NFSExport::supportsKerberosSecurity),
        store(&NFSExport::setSupportsKerberosSecurity));
    binder->bindChecked(panel->kerberosIntegrityCheckBox, flag(&NFSExport::supportsKerberosIntegritySecurity),
        store(&NFSExport::setSupportsKerberosIntegritySecurity));
    binder->bindChecked(panel->kerberosPrivacyCheckBox, flag(&NFSExport::supportsKerberosPrivacySecurity),
        store(&NFSExport::setSupportsKerberosPrivacySecurity));
    binder->bindChecked(panel->cookiesCheckBox, flag(&NFSExport::enforces32BitCookies), store(&NFSExport::setEnforces32BitCookies));
    binder->bindChecked(panel->nameManglingCheckBox, flag(&NFSExport::enforcesNameMangling),
        store(&NFSExport::setEnforcesNameMangling));
    binder->bindChecked(panel->offlineCheckBox, flag(&NFSExport::isOfflineExport), store(&NFSExport::setIsOfflineExport));
    binder->bindChecked(panel->enforcedMountPathCheckBox, flag(&NFSExport::specifiesEnforcedMountPath),
        store(&NFSExport::setSpecifiesEnforcedMountPath));
    binder->bindText(panel->enforcedMountPathField,
        [share] { return share() && share()->enforcedMountPath() ? *share()->enforcedMountPath() : QString(); });
    binder->bindEnabled(panel->enforcedMountPathField, flag(&NFSExport::specifiesEnforcedMountPath));
    binder->bindEnabled(panel->selectEnforcedMountPathButton, flag(&NFSExport::specifiesEnforcedMountPath));
    binder->bindChecked(panel->enforcedUUIDCheckBox, flag(&NFSExport::specifiesEnforcedUUID), store(&NFSExport::setSpecifiesEnforcedUUID));
    // The UUID is not an optional like the mount path, so its validity decides whether there is
    // anything to show.
    binder->bindText(panel->enforcedUUIDField,
        [share] { return share() && share()->enforcedUUID().isValid() ? share()->enforcedUUID().UUIDString() : QString(); });
    binder->bindEnabled(panel->enforcedUUIDField, flag(&NFSExport::specifiesEnforcedUUID));
    binder->bindEnabled(panel->selectEnforcedUUIDButton, flag(&NFSExport::specifiesEnforcedUUID));
}

// Replaces the three list controllers along with the share, because each is made for the lists of
// one share. With a null share the tables stay without a model and the bindings fall back to their
// empty values.
void NFSExportDefsTopic::bindDetailPanelToExport(const std::shared_ptr<NFSExport> &share)
{
    NFSExportDefsDetailPanel *panel = m_detailPanel.get();
    // The tables let go of the old share's lists before the share may go.
    for (QTableView *table : {panel->subPathsTable, panel->clientsTable, panel->groupsTable})
        table->setModel(nullptr);
    // The member is null before the deletion starts, so code that runs during it, such as the
    // refresh that tests m_groupsController, does not meet a pointer to a dying object. The
    // controllers have the topic as parent and would otherwise pile up until the topic goes.
    delete std::exchange(m_subPathsController, nullptr);
    delete std::exchange(m_clientsController, nullptr);
    delete std::exchange(m_groupsController, nullptr);
    m_detailExport = share;

    if (share) {
        const auto text = [](const QVariant &object) { return object; };
        m_subPathsController = new QRVArrayController({{localized("Folder"), text, {}, false, text}}, this);
        // The controller works on the share's own observable list and not on a copy, so appending,
        // replacing or removing a sub-path reaches both the table and the share's observers.
        m_subPathsController->setContent(share->mutableExportSubPaths());

        const auto specifier = [](const QVariant &object) {
            const auto client = object.value<std::shared_ptr<NFSClient>>();
            return QVariant(client ? client->specifier() : QString());
        };
        // A client edited in the table is a new client in its place, so that the share hears of it.
        const std::weak_ptr<NFSExport> owner = share;
        // The closures hold the share weakly, so a controller does not keep a removed share alive.
        // Each one locks it for the length of a call and does nothing, or answers with an empty
        // value, once it has gone.
        m_clientsController = new QRVArrayController(
            {{localized("Client"), specifier,
                [owner](const QVariant &object, const QVariant &value) {
                    const std::shared_ptr<NFSExport> target = owner.lock();
                    const auto client = object.value<std::shared_ptr<NFSClient>>();
                    const QString text = value.toString().trimmed();
                    // Blank text and an unchanged name are dropped, so that merely opening and
                    // leaving the cell is not recorded as an edit of the share.
                    if (!target || !client || text.isEmpty() || text == client->specifier())
                        return;
                    // Searches for this very object, since shared pointers compare by address.
                    // Another client with the same name is not hit, and a client removed in the
                    // meantime gives -1 and is left alone.
                    const qsizetype index = target->clientList().indexOf(client);
                    if (index >= 0)
                        target->mutableClientList().replace(index, NFSClient::clientWithSpecifier(text));
                },
                false, specifier}},
            this);
        m_clientsController->setContent(share->mutableClientList());

        // Groups have no list of their own in the share; they are the identities after the user.
        // The controller therefore asks for their count and for single groups by an index that
        // leaves the user out, the same index removeSelectedMappedGroups passes back to the share.
        m_groupsController = new QRVArrayController([owner] {
                const std::shared_ptr<NFSExport> target = owner.lock();
                return target ? target->countOfMappedGroupIdentities() : qsizetype(0);
            },
            [owner](qsizetype index) {
                const std::shared_ptr<NFSExport> target = owner.lock();
                const std::optional<QRVIdentity> group = target ? target->objectInMappedGroupIdentitiesAtIndex(index) : std::nullopt;
                return group ? QVariant::fromValue(*group) : QVariant();
            },
            {{localized("Group"), [](const QVariant &object) {
                  return QVariant(object.canConvert<QRVIdentity>() ? identityName(object.value<QRVIdentity>()) : QString());
              }}},
            this);

        const QList<std::pair<QTableView *, QRVArrayController *>> tables{{panel->subPathsTable, m_subPathsController},
            {panel->clientsTable, m_clientsController}, {panel->groupsTable, m_groupsController}};
        // The order in the loop matters: setModel gives the view a new selection model, and
        // setSelectionModel accepts only one that belongs to the view's current model. Sharing the
        // controller's selection model is what lets its selection queries answer for the rows
        // marked in the table.
        for (const auto &[table, controller] : tables) {
            table->setModel(controller);
            table->setSelectionModel(controller->selectionModel());
        }
    }
    // Comes last, when the share and the new controllers are in place for the refresh. The privacy
    // approval is observed under its own key besides the marker for modifications, as the warning
    // icon, label and help button depend on it.
    m_detailBinder->observeObject(share.get(), {ModificationMarkerKey, QStringLiteral("needsPrivacyApproval")});
}

// The choosers.

void NFSExportDefsTopic::runFolderChooser(std::unique_ptr<QRVOpenPanel> panel, QWidget *window,
                                          std::function<void(const QRVOpenPanel &, int)> process)
{
    // The sheet goes on after this function has returned, so a local owner would destroy the
    // chooser too early. Ownership is given up here and taken back in the callback.
    QRVOpenPanel *chooser = panel.release();
    chooser->beginSheetModalForWindow(window, [this, chooser, process = std::move(process)](int returnCode) {
        // Takes the chooser back for the length of the callback, so process can still read the
        // chosen paths and the chooser is deleted afterwards, by whichever way process returns.
        const std::unique_ptr<QRVOpenPanel> used(chooser);
        process(*used, returnCode);
    });
}

void NFSExportDefsTopic::selectSharedFolder()
{
    if (!selectedExport())
        return;
    auto panel = std::make_unique<QRVOpenPanel>();
    panel->prompt = localized("Select");
    panel->canCreateDirectories = true;
    panel->directory = QStringLiteral("/");
    // The document's window, or the detail panel while it is up over it.
    QWidget *window = isDetailPanelOpen() ? windowForDetailSheets() : windowForSheets();
    runFolderChooser(std::move(panel), window,
        [this](const QRVOpenPanel &chooser, int code) { processSharedFolderFromSheet(chooser, code); });
}

void NFSExportDefsTopic::processSharedFolderFromSheet(const QRVOpenPanel &panel, int returnCode)
{
    // The share is looked up again when the sheet ends, not remembered from its start. If the
    // selection has gone by then, the answer is dropped.
    const std::shared_ptr<NFSExport> share = selectedExport();
    if (returnCode == QRVOpenPanel::CancelButton || !share || panel.paths().isEmpty())
        return;
    share->setExportPath(panel.paths().first());
}

void NFSExportDefsTopic::addNewSubpath()
{
    const std::shared_ptr<NFSExport> share = selectedExport();
    if (!share)
        return;
    auto panel = std::make_unique<QRVOpenPanel>();
    panel->prompt = localized("Select");
    // This is more than a convenience for the user: processSubPathsFromSheet reads the same
    // property from the chooser to decide between appending and replacing.
    panel->allowsMultipleSelection = true;
    panel->directory = share->exportPath();
    panel->isValidFilename = [this](const QString &path) { return panelIsValidFilename(path); };
    runFolderChooser(std::move(panel), windowForDetailSheets(),
        [this](const QRVOpenPanel &chooser, int code) { processSubPathsFromSheet(chooser, code); });
}

void NFSExportDefsTopic::editSubpath()
{
    const std::shared_ptr<NFSExport> share = selectedExport();
    const std::optional<qsizetype> selected = m_subPathsController ? m_subPathsController->selectionIndex() : std::nullopt;
    if (!share || !selected || *selected >= share->exportSubPaths().size())
        return;
    auto panel = std::make_unique<QRVOpenPanel>();
    panel->prompt = localized("Select");
    panel->directory = share->exportSubPaths().at(*selected);
    panel->isValidFilename = [this](const QString &path) { return panelIsValidFilename(path); };
    runFolderChooser(std::move(panel), windowForDetailSheets(),
        [this](const QRVOpenPanel &chooser, int code) { processSubPathsFromSheet(chooser, code); });
}

void NFSExportDefsTopic::processSubPathsFromSheet(const QRVOpenPanel &panel, int returnCode)
{
    const std::shared_ptr<NFSExport> share = selectedExport();
    if (returnCode == QRVOpenPanel::CancelButton || !share || panel.paths().isEmpty())
        return;
    // Tells the two callers apart by how the chooser was set up, not by how many folders came
    // back, so a single folder chosen through addNewSubpath is still appended. Folders already
    // listed are added again here; the duplicates go when the panel closes.
    if (panel.allowsMultipleSelection) {
        for (const QString &path : panel.paths())
            share->mutableExportSubPaths().append(path);
        return;
    }
    // The one chosen folder takes the place of the selected sub-path; without one there is
    // nothing to replace.
    const std::optional<qsizetype> selected = m_subPathsController ? m_subPathsController->selectionIndex() : std::nullopt;
    // The selection counts rows as the table shows them, whereas the share's list has its own
    // order. The controller translates between the two, and the range test below guards against a
    // list that has become shorter since the sheet opened.
    const std::optional<qsizetype> index = selected ? m_subPathsController->contentIndexOfArrangedObject(*selected) : std::nullopt;
    if (index && *index < share->exportSubPaths().size())
        share->mutableExportSubPaths().replace(*index, panel.paths().first());
}

void NFSExportDefsTopic::removeSelectedSubpaths()
{
    // All indexes are passed in one call, as positions in the share's list and not as table rows,
    // so they all refer to the list as it is before the removal.
    if (const std::shared_ptr<NFSExport> share = selectedExport(); share && m_subPathsController)
        share->mutableExportSubPaths().removeAt(m_subPathsController->selectedContentIndexes());
}

void NFSExportDefsTopic::changeSubPaths(int selectedRow)
{
    if (selectedRow == 2)
        addNewSubpath();
}

void NFSExportDefsTopic::changeUserMapping(int selectedRow)
{
    // Row 0 is the choice without a mapping and needs no user. Every other row is of no use
    // without one, hence the chooser.
    if (selectedRow != 0)
        selectMappedUser();
}

void NFSExportDefsTopic::selectMappedUser()
{
    const std::shared_ptr<NFSExport> share = selectedExport();
    // The topic as parent makes sure that the chooser is deleted at the latest with the topic,
    // should the sheet not end before.
    auto *chooser = new QRVIdentityPanel(this);
    QList<QRVIdentity> preselected;
    // Opens the chooser on the current user, so that confirming without a change keeps the
    // mapping.
    if (share && share->mappedUserIdentity())
        preselected.append(*share->mappedUserIdentity());
    chooser->beginSheetModalForWindow(windowForDetailSheets(), preselected, [this, chooser](int code) {
        processMappedUserFromSheet(chooser->identity(), code);
        // Deleted later and not at once, because the chooser is itself calling this function and
        // is still in use when it returns. The identity is read before that.
        chooser->deleteLater();
    });
}

void NFSExportDefsTopic::processMappedUserFromSheet(const std::optional<QRVIdentity> &identity, int returnCode)
{
    const std::shared_ptr<NFSExport> share = selectedExport();
    // Choosing with no account selected keeps the user (and with it the groups).
    if (returnCode == QRVIdentityPanel::CancelTag || !share || !identity)
        return;
    share->setMappedUserIdentity(identity);
}

void NFSExportDefsTopic::addNewMappedGroup()
{
    auto *chooser = new QRVIdentityPanel(this);
    chooser->setIsInGroupMode(true);
    chooser->setAllowsMultipleSelection(true);
    chooser->beginSheetModalForWindow(windowForDetailSheets(), {}, [this, chooser](int code) {
        processMappedGroupsFromSheet(chooser->identities(), code);
        chooser->deleteLater();
    });
}

// Appends the chosen groups in their order. The position is asked for anew at each step: with two
// groups present, three chosen ones go to 2, 3 and 4, and one the share does not take leaves no
// gap. Groups already listed are sorted out when the panel closes.
void NFSExportDefsTopic::processMappedGroupsFromSheet(const QList<QRVIdentity> &identities, int returnCode)
{
    const std::shared_ptr<NFSExport> share = selectedExport();
    if (returnCode == QRVIdentityPanel::CancelTag || !share)
        return;
    // The share takes groups only while it maps to a user.
    for (const QRVIdentity &identity : identities)
        share->insertObject(identity, share->countOfMappedGroupIdentities());
}

void NFSExportDefsTopic::removeSelectedMappedGroups()
{
    const std::shared_ptr<NFSExport> share = selectedExport();
    if (!share || !m_groupsController)
        return;
    QList<qsizetype> selected = m_groupsController->selectedContentIndexes();
    // The groups are removed one at a time, so the highest index has to go first. For indexes 1
    // and 3 of four groups, removing 3 leaves 1 valid; the other way round only three groups would
    // be left and index 3 would lie past the end.
    std::sort(selected.begin(), selected.end(), std::greater<>());
    for (const qsizetype index : selected)
        share->removeObjectFromMappedGroupIdentitiesAtIndex(index);
}

void NFSExportDefsTopic::addNewClient()
{
    const std::shared_ptr<NFSExport> share = selectedExport();
    if (!share || !m_clientsController)
        return;
    // The client has to be in the list before its row can be selected and edited. It starts
    // without a name, and the text typed in the cell makes the column's setter put a new client in
    // its place.
    share->mutableClientList().append(std::make_shared<NFSClient>());
    // Selects by position in the share's list, where the new client is last. The row to edit is
    // then asked from the controller, as the table may show it elsewhere.
    m_clientsController->setSelectedContentIndex(share->clientList().size() - 1);
    // The new client's name is edited at once.
    if (const std::optional<qsizetype> row = m_clientsController->selectionIndex())
        m_detailPanel->clientsTable->edit(m_clientsController->index(int(*row), 0));
}

void NFSExportDefsTopic::removeSelectedClients()
{
    if (const std::shared_ptr<NFSExport> share = selectedExport(); share && m_clientsController)
        share->mutableClientList().removeAt(m_clientsController->selectedContentIndexes());
}

void NFSExportDefsTopic::selectEnforcedMountPath()
{
    const std::shared_ptr<NFSExport> share = selectedExport();
    // Also guards the dereference of the path below, which relies on a path being present whenever
    // this flag is set.
    if (!share || !share->specifiesEnforcedMountPath())
        return;
    auto panel = std::make_unique<QRVOpenPanel>();
    panel->prompt = localized("Select");
    panel->directory = *share->enforcedMountPath();
    runFolderChooser(std::move(panel), windowForDetailSheets(),
        [this](const QRVOpenPanel &chooser, int code) { processEnforcedMountPathFromSheet(chooser, code); });
}

void NFSExportDefsTopic::processEnforcedMountPathFromSheet(const QRVOpenPanel &panel, int returnCode)
{
    const std::shared_ptr<NFSExport> share = selectedExport();
    if (!share)
        return;
    // Unlike in the other choosers, Cancel is an answer here: it takes the enforced path away,
    // which also clears its check box through the binding. Confirming without a folder counts the
    // same, so the share is not left with a path nobody chose.
    if (returnCode == QRVOpenPanel::CancelButton || panel.paths().isEmpty())
        share->setEnforcedMountPath(std::nullopt);
    else
        share->setEnforcedMountPath(panel.paths().first());
}

void NFSExportDefsTopic::selectEnforcedUUID()
{
    const std::shared_ptr<NFSExport> share = selectedExport();
    if (!share || !share->specifiesEnforcedUUID())
        return;
    auto *chooser = new NFSDiskUUIDPanel(this);
    chooser->beginSheetForUUID(share->enforcedUUID(), windowForDetailSheets(), [this, chooser](int code) {
        processEnforcedUUIDFromSheet(chooser->selectedUUID(), code);
        chooser->deleteLater();
    });
}

void NFSExportDefsTopic::processEnforcedUUIDFromSheet(const Uuid &selected, int returnCode)
{
    const std::shared_ptr<NFSExport> share = selectedExport();
    if (!share)
        return;
    // The UUID has no optional form, so Cancel stores a default-constructed one where the mount
    // path gets nullopt. Confirming with nothing selected passes on whatever the chooser reports
    // as its selection.
    share->setEnforcedUUID(returnCode == NFSDiskUUIDPanel::CancelTag ? Uuid() : selected);
}

// Help.

void NFSExportDefsTopic::loadHelpDocuments()
{
    // Needs loadDetailLayout to have run, since the detail panel becomes the owner of both
    // windows. They are made once, hidden, and reused at each opening, so a reader's place in the
    // text is kept.
    m_privacyHelpWindow = makeHelpWindow(m_detailPanel.get(), privacyHelpResourceForSystem(), localized("Full Disk Access for the NFS Server"),
        "privacyHelpWindow", &m_privacyHelpText);
    m_exportPrivacyHelpWindow = makeHelpWindow(m_detailPanel.get(), ExportPrivacyHelpResource, localized("What the Clients of a Share Can See"),
        "exportPrivacyHelpWindow", &m_exportPrivacyHelpText);
}

// Expects the windows from loadHelpDocuments to exist. Showing a window that is already visible
// changes nothing, so raising and activating it is what brings it back from behind the panel.
void NFSExportDefsTopic::openPrivacyHelpWindow()
{
    m_privacyHelpWindow->show();
    m_privacyHelpWindow->raise();
    m_privacyHelpWindow->activateWindow();
}

void NFSExportDefsTopic::openExportPrivacyHelpWindow()
{
    m_exportPrivacyHelpWindow->show();
    m_exportPrivacyHelpWindow->raise();
    m_exportPrivacyHelpWindow->activateWindow();
}
