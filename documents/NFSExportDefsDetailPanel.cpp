/*
 * Builds the widgets of the share details dialog: four tabs for folder, clients, user mapping and
 * security, above a row with the closing button. Small helpers create uniformly configured
 * buttons, tables and menus, and the constructor stores the widgets in members as it lays them
 * out. It connects no signals, sets no table models and loads no share, so whoever uses the dialog
 * must do so through these members. Each member widget also carries its member name as object
 * name, which allows lookup by findChild.
 */
#include "documents/NFSExportDefsDetailPanel.h"

#include "platform/StringTable.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QString localized(const char *english)
{
    return StringTable::localizedString(english);
}

// Returns the widget with its own type, so creating, naming and assigning to a typed member fit in
// one expression. The name should match the member, since lookups by object name and by member are
// meant to reach the same widget.
template<class T>
T *named(T *widget, const char *name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// Buttons of the panel never answer Return: it ends editing in a field or a table, not the panel.
QPushButton *button(const QString &title, const char *name)
{
    auto *result = named(new QPushButton(title), name);
    // Push buttons inside a QDialog are auto-default unless told otherwise, and Return would then
    // click one of them. Buttons created without this helper would bring that back.
    result->setAutoDefault(false);
    return result;
}

// The fixed width fits a single character, so the tool tip has to say what the button does. A
// longer title would be cut off.
QPushButton *smallButton(const QString &title, const QString &toolTip, const char *name)
{
    QPushButton *result = button(title, name);
    result->setToolTip(toolTip);
    result->setFixedWidth(32);
    return result;
}

QTableView *listTable(const char *name)
{
    auto *table = named(new QTableView, name);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Several rows can be selected together, so code that handles a remove button has to deal with
    // more than one row.
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setAlternatingRowColors(true);
    table->setShowGrid(false);
    table->setWordWrap(false);
    // Long paths lose their middle, which keeps both the beginning and the last folder name
    // readable.
    table->setTextElideMode(Qt::ElideMiddle);
    table->verticalHeader()->hide();
    // Still takes effect with the header hidden: the header goes on managing the column widths,
    // and the last column fills the table.
    table->horizontalHeader()->setStretchLastSection(true);
    table->horizontalHeader()->hide();
    table->setMinimumHeight(90);
    return table;
}

// The order of the items fixes their indexes, counted from 0. Inserting or moving an item changes
// the number of those after it, so code that works with the index must change along with it.
QComboBox *menu(const QStringList &items, const char *name)
{
    auto *result = named(new QComboBox, name);
    result->addItems(items);
    return result;
}

// A list with its add and remove buttons below it, and any more buttons after them.
QWidget *listWithButtons(QTableView *table, const QList<QPushButton *> &buttons)
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    // Without this the layout's default margins would indent the table against the plain fields in
    // the same form.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(table, 1);
    auto *row = new QHBoxLayout;
    row->setSpacing(2);
    for (QPushButton *button : buttons)
        row->addWidget(button);
    // Takes up the spare width, so the buttons stay together at the left edge under the table.
    row->addStretch();
    layout->addLayout(row);
    return box;
}

// The field gets all the extra width and the button keeps its natural size. The row has no parent
// yet; the form layout takes ownership when the caller adds it.
QHBoxLayout *fieldWithButton(QWidget *field, QPushButton *button)
{
    auto *row = new QHBoxLayout;
    row->addWidget(field, 1);
    row->addWidget(button);
    return row;
}

} // namespace

// Most widgets are created without a parent and get one when their layout or tab is attached to
// the dialog, which then deletes them. A widget that is created but never added would have no
// owner.
NFSExportDefsDetailPanel::NFSExportDefsDetailPanel(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("detailPanel"));
    setWindowTitle(localized("Share Details"));
    auto *layout = new QVBoxLayout(this);
    tabs = named(new QTabWidget, "detailTabs");
    layout->addWidget(tabs, 1);

    // Folder.
    auto *folder = new QWidget;
    auto *folderForm = new QFormLayout(folder);
    exportPathField = named(new QLineEdit, "exportPathField");
    selectSharedFolderButton = button(localized("Choose…"), "selectSharedFolderButton");
    folderForm->addRow(localized("Shared folder:"), fieldWithButton(exportPathField, selectSharedFolderButton));
    // A layout has no visibility of its own, so hiding the warning means hiding the icon, the
    // label and the help button separately.
    auto *privacy = new QHBoxLayout;
    privacyWarningIcon = named(new QLabel, "privacyWarningIcon");
    privacyWarningIcon->setPixmap(QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
    privacyWarningLabel = named(new QLabel(localized(PrivacyWarningText)),
        "privacyWarningLabel");
    privacyWarningLabel->setWordWrap(true);
    privacyHelpButton = smallButton(QStringLiteral("?"), localized("How to give the NFS server full disk access"),
        "privacyHelpButton");
    privacy->addWidget(privacyWarningIcon);
    privacy->addWidget(privacyWarningLabel, 1);
    privacy->addWidget(privacyHelpButton);
    // The empty label keeps the row in the field column, below the control it belongs to. The same
    // device is used for the lists and the extra options further down.
    folderForm->addRow(QString(), privacy);
    readOnlyCheckBox = named(new QCheckBox(localized("Clients may only read")), "readOnlyCheckBox");
    folderForm->addRow(localized("Access:"), readOnlyCheckBox);
    // Index 0 is the shared folder alone, 1 any folder inside it, and 2 the explicit list, the one
    // choice that refers to the table below.
    subPathsModeMenu = menu({localized("Only the shared folder"), localized("Any folder inside the shared folder"),
                                localized("The folders listed below")},
        "subPathsModeMenu");
    folderForm->addRow(localized("Clients may mount:"), subPathsModeMenu);
    subPathsTable = listTable("subPathsTable");
    addSubpathButton = smallButton(QStringLiteral("+"), localized("Add folders"), "addSubpathButton");
    removeSubpathButton = smallButton(QStringLiteral("−"), localized("Remove the selected folders"), "removeSubpathButton");
    editSubpathButton = button(localized("Change…"), "editSubpathButton");
    folderForm->addRow(QString(), listWithButtons(subPathsTable, {addSubpathButton, removeSubpathButton, editSubpathButton}));
    tabs->addTab(folder, localized("Folder"));

    // Clients.
    auto *clients = new QWidget;
    auto *clientsForm = new QFormLayout(clients);
    // Index 1 goes with the network and mask fields and index 2 with the clients table, while 0
    // needs neither.
    clientAccessMenu = menu({localized("Everyone"), localized("The computers of a network"), localized("The clients listed below")},
        "clientAccessMenu");
    clientsForm->addRow(localized("Allowed clients:"), clientAccessMenu);
    clientsTable = listTable("clientsTable");
    // A client can be edited in its row by double click, by the platform's edit key or by simply
    // typing, provided the model marks the cell as editable.
    clientsTable->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
        | QAbstractItemView::AnyKeyPressed);
    addClientButton = smallButton(QStringLiteral("+"), localized("Add a client"), "addClientButton");
    removeClientButton = smallButton(QStringLiteral("−"), localized("Remove the selected clients"), "removeClientButton");
    clientsForm->addRow(localized("Clients:"), listWithButtons(clientsTable, {addClientButton, removeClientButton}));
    netAddressField = named(new QLineEdit, "netAddressField");
    netAddressField->setPlaceholderText(QStringLiteral("192.168.1.0"));
    clientsForm->addRow(localized("Network:"), netAddressField);
    auto *mask = new QHBoxLayout;
    // The mask has its own check box, so whether a mask applies is a separate state from the text
    // in the field.
    netMaskCheckBox = named(new QCheckBox(localized("Mask:")), "netMaskCheckBox");
    netMaskField = named(new QLineEdit, "netMaskField");
    netMaskField->setPlaceholderText(QStringLiteral("255.255.255.0"));
    mask->addWidget(netMaskCheckBox);
    mask->addWidget(netMaskField, 1);
    clientsForm->addRow(QString(), mask);
    tabs->addTab(clients, localized("Clients"));

    // User mapping.
    auto *mapping = new QWidget;
    auto *mappingForm = new QFormLayout(mapping);
    // Index 0 maps nobody, 1 just root and 2 all users; the mapped user field below has a meaning
    // for the last two.
    userMappingMenu = menu({localized("No mapping"), localized("Map root to a user"), localized("Map all users to a user")},
        "userMappingMenu");
    mappingForm->addRow(localized("Remote users:"), userMappingMenu);
    mappedUserField = named(new QLineEdit, "mappedUserField");
    selectMappedUserButton = button(localized("Choose…"), "selectMappedUserButton");
    mappingForm->addRow(localized("Mapped user:"), fieldWithButton(mappedUserField, selectMappedUserButton));
    // As with the other list menus, the last choice, index 2, is the one that refers to the table
    // under it.
    groupMappingMenu = menu({localized("The user's own groups"), localized("No groups"), localized("The groups listed below")},
        "groupMappingMenu");
    mappingForm->addRow(localized("With groups:"), groupMappingMenu);
    groupsTable = listTable("groupsTable");
    addGroupButton = smallButton(QStringLiteral("+"), localized("Add groups"), "addGroupButton");
    removeGroupButton = smallButton(QStringLiteral("−"), localized("Remove the selected groups"), "removeGroupButton");
    mappingForm->addRow(QString(), listWithButtons(groupsTable, {addGroupButton, removeGroupButton}));
    tabs->addTab(mapping, localized("User Mapping"));

    // Security and options.
    auto *options = new QWidget;
    auto *optionsForm = new QFormLayout(options);
    // The six choices run from index 0, the standard one, to 5, "Custom", which names no mechanism
    // itself and leaves the choice to the check boxes below.
    minimumSecurityMenu = menu({localized("Standard (sys)"), localized("Any, Kerberos preferred"),
                                   localized("Kerberos"), localized("Kerberos with integrity"), localized("Kerberos with privacy"),
                                   localized("Custom")},
        "minimumSecurityMenu");
    optionsForm->addRow(localized("Security:"), minimumSecurityMenu);
    auto *mechanisms = new QHBoxLayout;
    // These four labels are not passed to localized() because they are the protocol's own names
    // for the security flavors, the same in every language.
    systemSecurityCheckBox = named(new QCheckBox(QStringLiteral("sys")), "systemSecurityCheckBox");
    kerberosSecurityCheckBox = named(new QCheckBox(QStringLiteral("krb5")), "kerberosSecurityCheckBox");
    kerberosIntegrityCheckBox = named(new QCheckBox(QStringLiteral("krb5i")), "kerberosIntegrityCheckBox");
    kerberosPrivacyCheckBox = named(new QCheckBox(QStringLiteral("krb5p")), "kerberosPrivacyCheckBox");
    for (QCheckBox *box : {systemSecurityCheckBox, kerberosSecurityCheckBox, kerberosIntegrityCheckBox, kerberosPrivacyCheckBox})
        mechanisms->addWidget(box);
    // Keeps the four boxes packed at the left instead of spread over the width of the form.
    mechanisms->addStretch();
    optionsForm->addRow(localized("Mechanisms:"), mechanisms);
    cookiesCheckBox = named(new QCheckBox(localized("Use 32-bit directory cookies for older clients")), "cookiesCheckBox");
    nameManglingCheckBox = named(new QCheckBox(localized("Shorten long file names for older clients")), "nameManglingCheckBox");
    offlineCheckBox = named(new QCheckBox(localized("Share even while the folder is offline")), "offlineCheckBox");
    optionsForm->addRow(localized("Options:"), cookiesCheckBox);
    optionsForm->addRow(QString(), nameManglingCheckBox);
    optionsForm->addRow(QString(), offlineCheckBox);
    enforcedMountPathCheckBox = named(new QCheckBox(localized("Report the mount path")), "enforcedMountPathCheckBox");
    enforcedMountPathField = named(new QLineEdit, "enforcedMountPathField");
    selectEnforcedMountPathButton = button(localized("Choose…"), "selectEnforcedMountPathButton");
    auto *path = fieldWithButton(enforcedMountPathField, selectEnforcedMountPathButton);
    // The helper returns the row as field, button; inserting at 0 makes it check box, field,
    // button. The UUID row is put together the same way, which is what lets the two line up.
    path->insertWidget(0, enforcedMountPathCheckBox);
    optionsForm->addRow(localized("File system:"), path);
    enforcedUUIDCheckBox = named(new QCheckBox(localized("Report the volume UUID")), "enforcedUUIDCheckBox");
    enforcedUUIDField = named(new QLineEdit, "enforcedUUIDField");
    selectEnforcedUUIDButton = button(localized("Choose…"), "selectEnforcedUUIDButton");
    auto *uuid = fieldWithButton(enforcedUUIDField, selectEnforcedUUIDButton);
    uuid->insertWidget(0, enforcedUUIDCheckBox);
    optionsForm->addRow(QString(), uuid);
    // The two fields below each other start at the same place.
    const int checkBoxWidth = std::max(enforcedMountPathCheckBox->sizeHint().width(), enforcedUUIDCheckBox->sizeHint().width());
    // Both boxes get the larger of the two size hints: with hints of 150 and 180, both become at
    // least 180 wide. The widths are measured because translated titles differ in length, and this
    // has to happen after the titles are set.
    enforcedMountPathCheckBox->setMinimumWidth(checkBoxWidth);
    enforcedUUIDCheckBox->setMinimumWidth(checkBoxWidth);
    tabs->addTab(options, localized("Security and Options"));

    auto *bottom = new QHBoxLayout;
    exportPrivacyHelpButton = button(localized("What Clients Can See…"), "exportPrivacyHelpButton");
    // Made by the same helper as the others, so it is no default button either and closing takes a
    // click or keyboard focus on it.
    doneButton = button(localized("Done"), "doneButton");
    bottom->addWidget(exportPrivacyHelpButton);
    // The stretch between the two buttons pushes help to the left edge and Done to the right.
    bottom->addStretch();
    bottom->addWidget(doneButton);
    layout->addLayout(bottom);
    // Sets just the initial size; the dialog can still be resized, and the tabs take the extra
    // height.
    resize(600, 440);
}

NFSExportDefsDetailPanel::~NFSExportDefsDetailPanel() = default;
