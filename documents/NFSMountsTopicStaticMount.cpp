// The manual-mount dialog of the active-mounts topic: its request, the mount as the current user
// or through the helper, and the recent manual mounts.

#include "documents/NFSMountsTopic.h"

#include "app/ApplicationBundle.h"
#include "app/QRVAlert.h"
#include "app/QRVAlertPresenter.h"
#include "app/QRVPrivilegedOperationPerformer.h"
#include "documents/NFSAutoMountsTopic.h"
#include "foundation/QRVTaskExecutor.h"
#include "model/QRVTarnwickError.h"
#include "platform/StringTable.h"
#include "platform/SystemLayout.h"
#include "protocol/QRVPrivilegedToolOperationSetNFS.h"

#include <QAction>
#include <QButtonGroup>
#include <QDialog>
#include <QFileInfo>
#include <QFontInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QString localized(const char *english)
{
    return StringTable::localizedString(english);
}

// Translates the format first and fills in the value afterwards, so the lookup sees the constant
// text. As replace() is used and not arg(), a "%1" in a folder's name stays as it is.
QString filled(const char *format, const QString &value)
{
    return localized(format).replace(QStringLiteral("%@"), value);
}

// Blocks until the alert is dismissed. The message is translated here, but the informative text
// must arrive translated, because callers have filled values into it.
void showModalAlert(const char *message, const QString &informative)
{
    QRVAlert alert;
    alert.messageText = localized(message);
    alert.informativeText = informative;
    alert.buttons = {localized("OK")};
    QRVAlertPresenter::sharedPresenter().runModal(alert);
}

// Whether a text can stand in the mount command's option list as one option's value: a comma
// would start another option, and white space or a control character does not belong in one.
bool isPlainOptionValue(const QString &value)
{
    // An empty value passes, since no character offends. "8192" passes too, while "8192,rw" fails
    // at the comma, which would otherwise smuggle in a second option.
    for (const QChar character : value) {
        if (character == QLatin1Char(',') || character.isSpace() || character.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

Error refusedArgumentError(const QString &argument)
{
    Error error = QRVTarnwickError::make(NFSMountsTopic::ManualMountFailed, "The mount request failed.",
                                         "The mount command would not read the request as it was entered.",
                                         "Mount specifiers and mount points must not begin with '-', and option "
                                         "values must not contain commas, blanks or control characters.");
    // The refused text itself, be it an option, a specifier or a mount point, travels in the user
    // info, not in the message.
    error.setUserInfoValue(Error::FilePathKey, argument);
    return error;
}

} // namespace

// Builds the dialog once, without a parent; the destructor deletes it. The fields are views of
// m_staticMountRequest, and the result code given to done() decides whether a mount follows.
void NFSMountsTopic::makeStaticMountPanel()
{
    m_staticMountPanel = new QDialog;
    m_staticMountPanel->setWindowTitle(localized("Manual Mount"));
    auto *layout = new QVBoxLayout(m_staticMountPanel);
    auto *intro = new QLabel(localized("Mount an NFS share that the automounter does not handle. The mount lasts until "
                                       "it is unmounted or the computer restarts."));
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto *grid = new QGridLayout;
    m_serverField = new QLineEdit;
    m_shareField = new QLineEdit;
    m_mountPointField = new QLineEdit;
    // One entry for each grid row ties a title and a field to the tag that openSelectionSheet
    // switches on, so a new row needs a case there as well.
    const struct
    {
        const char *title;
        QLineEdit *field;
        int tag;
    } rows[] = {{"Server:", m_serverField, ServerSelection},
                {"Share:", m_shareField, ExportSelection},
                {"Mount point:", m_mountPointField, MountPointSelection}};
    int row = 0;
    for (const auto &entry : rows) {
        grid->addWidget(new QLabel(localized(entry.title)), row, 0);
        grid->addWidget(entry.field, row, 1);
        auto *choose = new QPushButton(localized("Select..."));
        choose->setProperty("tag", entry.tag);
        // The tag is captured by value because the loop variable is gone by the time the button is
        // clicked.
        connect(choose, &QPushButton::clicked, this, [this, tag = entry.tag] { openSelectionSheet(tag); });
        grid->addWidget(choose, row, 2);
        ++row;
    }
    grid->setColumnMinimumWidth(1, 300);
    layout->addLayout(grid);
    // Each field stores what is typed into the request at once, as a bound field does.
    connect(m_serverField, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_staticMountRequest->setServerSpecifier(text);
    });
    // textEdited reports typing only, not setText(). With textChanged, showStaticMountRequest
    // would write each text it displays straight back into the request.
    connect(m_shareField, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_staticMountRequest->setShareSpecifier(text);
    });
    connect(m_mountPointField, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_staticMountRequest->setMountPoint(text);
    });

    auto *modes = new QVBoxLayout;
    // The group is exclusive by default, and the button ids are the UserMode values, so
    // checkedId() directly gives the chosen mode.
    m_userModeButtons = new QButtonGroup(m_staticMountPanel);
    auto *owned = new QRadioButton(localized("Mount as the current user (personal mount)"));
    auto *root = new QRadioButton(localized("Mount as administrator (root)"));
    m_userModeButtons->addButton(owned, OwnedMode);
    m_userModeButtons->addButton(root, RootMode);
    modes->addWidget(owned);
    modes->addWidget(root);
    layout->addLayout(modes);

    auto *buttons = new QHBoxLayout;
    m_historyButton = new QToolButton;
    m_historyButton->setPopupMode(QToolButton::InstantPopup);
    m_historyButton->setToolTip(localized("Recent servers"));
    m_historyButton->setIcon(m_historyButton->style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    // The menu belongs to the button and is created once; updateRecentStaticMountsMenu empties and
    // refills this same object.
    m_historyButton->setMenu(new QMenu(m_historyButton));
    auto *options = new QPushButton(localized("Advanced Options..."));
    auto *cancel = new QPushButton(localized("Cancel"));
    auto *mount = new QPushButton(localized("Mount"));
    cancel->setProperty("tag", 0);
    mount->setProperty("tag", 1);
    mount->setDefault(true);
    buttons->addWidget(m_historyButton);
    buttons->addWidget(options);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(mount);
    layout->addLayout(buttons);
    connect(options, &QPushButton::clicked, this, &NFSMountsTopic::openAdvancedOptionsSheet);
    connect(cancel, &QPushButton::clicked, this, [this] { closeStaticMountPanel(0); });
    // The value 1 is what runStaticMountDialog waits for from exec(). Escape and the window's
    // close button give QDialog's rejected result, 0, just as Cancel does.
    connect(mount, &QPushButton::clicked, this, [this] { closeStaticMountPanel(1); });
}

void NFSMountsTopic::showStaticMountRequest()
{
    // The field is null before the panel is built and after it is destroyed, and a change may be
    // reported at such a time. The flag stops a nested call if setting a field causes another
    // change report.
    if (!m_serverField || m_isShowingStaticMountRequest)
        return;
    m_isShowingStaticMountRequest = true;
    // Only fields whose text differs are set, so that typing keeps its cursor.
    const auto show = [](QLineEdit *field, const QString &text) {
        if (field->text() != text)
            field->setText(text);
    };
    // A request without a server shows as an empty field.
    show(m_serverField, m_staticMountRequest->serverSpecifier().value_or(QString()));
    show(m_shareField, m_staticMountRequest->shareSpecifier());
    show(m_mountPointField, m_staticMountRequest->mountPoint());
    m_isShowingStaticMountRequest = false;
}

// With no button checked, checkedId() is -1, which counts as root mode.
bool NFSMountsTopic::isOwnedModeSelected() const
{
    return m_userModeButtons->checkedId() == OwnedMode;
}

// Checking one button is enough, since the exclusive group unchecks the other.
void NFSMountsTopic::setOwnedModeSelected(bool owned)
{
    m_userModeButtons->button(owned ? OwnedMode : RootMode)->setChecked(true);
}

// Shows the dialog and mounts only after it has closed with result 1. The visibility test keeps a
// second call from starting another event loop on the same dialog.
void NFSMountsTopic::runStaticMountDialog()
{
    if (m_staticMountPanel->isVisible())
        return;
    showStaticMountRequest();
    if (m_staticMountPanel->exec() == 1)
        performStaticMountConfiguredInPanel();
}

void NFSMountsTopic::closeStaticMountPanel(int tag)
{
    // What is being typed counts: the field's text is stored before the dialog ends.
    if (QWidget *focus = m_staticMountPanel->focusWidget())
        focus->clearFocus();
    m_staticMountPanel->done(tag);
}

// Passes the request on to the manager's chooser for the field. What is picked there lands in the
// shared request and reaches the fields through the observation; an unknown tag does nothing.
void NFSMountsTopic::openSelectionSheet(int tag)
{
    // What is being typed counts: the field's text is in the request before a chooser starts.
    if (QWidget *focus = m_staticMountPanel->focusWidget())
        focus->clearFocus();
    if (!m_mountsGUIManager)
        return;
    switch (tag) {
    case ServerSelection:
        m_mountsGUIManager->selectNFSServer();
        break;
    case ExportSelection:
        m_mountsGUIManager->selectNFSExport();
        break;
    case MountPointSelection:
        m_mountsGUIManager->selectMountPoint();
        break;
    default:
        break;
    }
}

void NFSMountsTopic::openAdvancedOptionsSheet()
{
    if (m_mountsGUIManager)
        m_mountsGUIManager->openAdvancedOptions();
}

// Checks from cheap to costly: the request itself, the folder, its owner in personal mode, and
// only then the mount. Each failure shows its alert and ends the method, so a mount is recorded
// only if it succeeded.
void NFSMountsTopic::performStaticMountConfiguredInPanel()
{
    Error error;
    if (!m_staticMountRequest->isValidGetError(&error)) {
        QRVAlertPresenter::sharedPresenter().runModal(QRVAlert::alertWithError(error));
        // The dialog comes back with what was entered, once this call has returned.
        QTimer::singleShot(0, this, &NFSMountsTopic::runStaticMountDialog);
        return;
    }
    const bool owned = isOwnedModeSelected();
    const QString mountPoint = m_staticMountRequest->mountPoint();
    // The mapped location is used for looking at the disk, while the alerts show the path as the
    // user entered it.
    const QString location = SystemLayout::path(mountPoint);
    // isDir() is false for a missing path as well as for a plain file, so one alert covers both.
    // It follows symbolic links, so a link to a folder is accepted.
    if (!QFileInfo(location).isDir()) {
        showModalAlert("There is no folder at the specified mount point.",
                       filled("The mount point '%@' is invalid. To perform a manual NFS mount not handled automatically "
                              "by the operating system, a folder has to exist at that location. Please create this "
                              "folder and try again.",
                              mountPoint));
        return;
    }
    if (owned) {
        struct stat status {};
        // A failing stat() is treated like a foreign owner. stat() follows links, so the owner of
        // the folder a link leads to is what counts, compared with the real user id of this
        // process.
        if (::stat(QFile::encodeName(location).constData(), &status) != 0 || status.st_uid != ::getuid()) {
            showModalAlert("You have no permission to create a personal mount in the specified folder.",
                           filled("You are not owner of the folder at '%@'. The operating system does not allow that you "
                                  "perform a mount operation at that location. Please select one of your own folders "
                                  "and try again.",
                                  mountPoint));
            return;
        }
    }
    // Blocks until the mount program or the helper has finished; a null error or code 0 means
    // success.
    const Error result = executeStaticMountRequestOwnedMode(owned);
    if (!result.isNull() && result.code() != 0) {
        QRVAlert alert;
        alert.messageText = localized("The operating system could not perform the selected mount operation.");
        alert.informativeText = filled("Please verify that you have the necessary administrator credentials or a "
                                       "Kerberos ticket to perform the operation and check if the NFS server allows to "
                                       "be contacted by this computer. The following problem occurred:\n\n%@",
                                       result.localizedDescription());
        alert.buttons = {localized("OK")};
        QRVAlertPresenter::sharedPresenter().beginSheetModalForWindow(alert, windowForSheets(), {});
        return;
    }
    recordStaticMount(owned);
}

// Checks everything before returning anything, so a caller gets a complete list or none. With the
// options resvport and rsize=8192 and endOfOptions set, the result is: -t nfs -o
// resvport,rsize=8192 -- server:/share /mnt/docs. The error pointer may be null.
std::optional<QStringList> NFSMountsTopic::staticMountArguments(const NFSAutoMountRequest &request, bool endOfOptions,
                                                                Error *error)
{
    const auto refuse = [error](const QString &argument) -> std::optional<QStringList> {
        if (error)
            *error = refusedArgumentError(argument);
        return std::nullopt;
    };
    QStringList arguments{QStringLiteral("-t"), QStringLiteral("nfs")};
    const QStringList options = request.optionList();
    for (const QString &option : options) {
        // Splits at the first "=", so for "a=b=c" the tested value is "b=c". An option without "="
        // is tested as a whole.
        const qsizetype equals = option.indexOf(QLatin1Char('='));
        if (!isPlainOptionValue(equals < 0 ? option : option.mid(equals + 1)))
            return refuse(option);
    }
    // With no options "-o" is left out too; otherwise mount would take the next argument as its
    // option list.
    if (!options.isEmpty())
        arguments << QStringLiteral("-o") << options.join(QLatin1Char(','));
    const QString specifier = request.mountSpecifier();
    const QString mountPoint = request.mountPoint();
    for (const QString &operand : {specifier, mountPoint}) {
        // An empty operand is refused as well. The test for "-" applies even when "--" will be
        // added, so both modes accept the same requests.
        if (operand.isEmpty() || operand.startsWith(QLatin1Char('-')))
            return refuse(operand);
    }
    if (endOfOptions)
        arguments << QStringLiteral("--");
    // The order is fixed: what is mounted comes first, then where.
    arguments << specifier << mountPoint;
    return arguments;
}

// The number is put in by replacing "%d" in the translated text, not by printf formatting, so a
// status of 32 reads "error code 32". A translation has to keep the "%d" for the number to appear.
Error NFSMountsTopic::staticMountErrorWithStatus(int status, const QString &mountPoint)
{
    return Error(QRVTarnwickError::Domain, ManualMountFailed,
                 {{Error::LocalizedDescriptionKey, localized("The mount request failed.")},
                  {Error::LocalizedRecoverySuggestionKey,
                   localized("The operating system returned error code %d when trying to perform the mount operation. "
                             "Please check whether you have the necessary privileges and ensure the selected "
                             "connection options are correct.")
                       .replace(QStringLiteral("%d"), QString::number(status))},
                  {Error::FilePathKey, mountPoint}});
}

// Both modes build their arguments from the same request, and a refused request returns before any
// program or the helper is started. Owned mode runs the mount program directly in this user's
// name; root mode hands the work to the helper.
Error NFSMountsTopic::executeStaticMountRequestOwnedMode(bool owned)
{
    Error refused;
    // The helper's own command line puts "--" before the operands itself.
    const std::optional<QStringList> arguments = staticMountArguments(*m_staticMountRequest, owned, &refused);
    if (!arguments)
        return refused;
    if (owned) {
        QRVTaskExecutor executor;
        // The program mounts under the same system root as this process.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // insert() replaces an inherited value of the variable, so the child gets the root this
        // process really uses. The rest of the environment is passed on.
        environment.insert(QString::fromLatin1(SystemLayout::RootVariable), SystemLayout::root());
        executor.setEnvironment(environment);
        const int status = executor.executeProgramAtPath(SystemLayout::path(MountProgramPath), *arguments);
        // Any status other than 0 becomes error 401 with the number in its text.
        return status == 0 ? Error() : staticMountErrorWithStatus(status, m_staticMountRequest->mountPoint());
    }
    // The helper expects the bundle path and the name of the utility ahead of the command's own
    // arguments, the same layout that the unmount request uses.
    QVariantList operationArguments{ApplicationBundle::mainBundle().bundlePath(), QStringLiteral("mount")};
    for (const QString &argument : *arguments)
        operationArguments.append(argument);
    return QRVPrivilegedOperationPerformer::sharedPerformer().performPrivilegedOperation(
        QRVPrivilegedToolOperationSetNFS::ExecuteUtility, operationArguments);
}

// Works on values only and leaves reading and writing the settings to recordStaticMount. Entries
// are compared by mount specifier alone, so mounting a known share on another folder replaces its
// entry.
QVariantList NFSMountsTopic::recentStaticMountsRecording(const QVariant &stored, const QVariantMap &entry)
{
    QVariantList list = stored.typeId() == QMetaType::QVariantList ? stored.toList() : QVariantList();
    const QString specifierKey = QRVMountRequest::mountSpecifierKeyForPersistence();
    const QVariant specifier = entry.value(MountRequestKey).toMap().value(specifierKey);
    // The loop runs by reference, so the assignment below changes the list itself. With A, B and C
    // stored, mounting B again gives A, new B, C: the order stays.
    for (QVariant &known : list) {
        const QVariant request = known.toMap().value(MountRequestKey);
        // The type is tested first, so a damaged entry without a request map is passed over and
        // cannot match by an absent specifier.
        if (request.typeId() == QMetaType::QVariantMap && request.toMap().value(specifierKey) == specifier) {
            known = entry;
            return list;
        }
    }
    // Makes room before the new entry goes in: ten entries shrink to nine and end as ten. Being a
    // loop, it also cuts down a longer stored list, twelve entries becoming nine.
    while (list.size() >= MaximumRecentStaticMounts)
        list.removeLast();
    list.prepend(entry);
    return list;
}

void NFSMountsTopic::recordStaticMount(bool owned)
{
    QSettings defaults;
    // Holds the request in the form initFromPropertyList reads back, next to the mode, so
    // selectRecentServer can restore both.
    const QVariantMap entry{{MountRequestKey, m_staticMountRequest->propertyList()}, {OwnedMountKey, owned}};
    defaults.setValue(RecentStaticMountsDefaultsKey,
                      recentStaticMountsRecording(defaults.value(RecentStaticMountsDefaultsKey), entry));
    updateRecentStaticMountsMenu();
}

// Rebuilds the whole menu from the settings, so it must be called after each change to the stored
// list.
void NFSMountsTopic::updateRecentStaticMountsMenu()
{
    QMenu *menu = m_historyButton->menu();
    menu->clear();
    // The first two entries are disabled and serve as a heading: the button's icon, then the
    // title.
    QAction *face = menu->addAction(m_historyButton->icon(), QString());
    face->setEnabled(false);
    menu->addAction(localized("Recent servers"))->setEnabled(false);
    const QVariant stored = QSettings().value(RecentStaticMountsDefaultsKey);
    if (stored.typeId() == QMetaType::QVariantList) {
        const int side = QFontInfo(menu->font()).pixelSize();
        const QIcon serverIcon = m_historyButton->style()->standardIcon(QStyle::SP_DriveNetIcon);
        for (const QVariant &entry : stored.toList()) {
            const QVariant plist = entry.toMap().value(MountRequestKey);
            // An entry of the wrong type, or one that no request can be made from, is left out of
            // the menu but stays in the settings.
            if (plist.typeId() != QMetaType::QVariantMap)
                continue;
            const std::unique_ptr<NFSAutoMountRequest> request = NFSAutoMountRequest::initFromPropertyList(plist);
            if (!request)
                continue;
            // The icon is drawn as large as the menu font's pixel size, so it fits the line of
            // text.
            QAction *item = menu->addAction(serverIcon.pixmap(side, side), request->mountSpecifier());
            // The item carries its complete entry, so choosing it does not depend on a position in
            // a stored list that may have changed since.
            item->setData(entry);
            connect(item, &QAction::triggered, this, [this, item] { selectRecentServer(item); });
        }
    }
    menu->addSeparator();
    QAction *clear = menu->addAction(localized("Clear recent servers..."));
    clear->setProperty("tag", ClearRecentServersTag);
    connect(clear, &QAction::triggered, this, &NFSMountsTopic::askToClearRecentServers);
}

// Copies the chosen entry into the dialog's existing request instead of replacing the object,
// because the fields, the observation and the manager are all tied to that one.
void NFSMountsTopic::selectRecentServer(QAction *item)
{
    if (!item || !item->data().isValid())
        return;
    const QVariantMap entry = item->data().toMap();
    const std::unique_ptr<NFSAutoMountRequest> recent = NFSAutoMountRequest::initFromPropertyList(entry.value(MountRequestKey));
    if (!recent)
        return;
    m_staticMountRequest->setMountSpecifier(recent->mountSpecifier());
    m_staticMountRequest->setMountPoint(recent->mountPoint());
    // The old options go first, so that none set earlier in the dialog stays on beside the stored
    // ones. Reversing these two calls would wipe the options just restored.
    m_staticMountRequest->resetAllOptions();
    m_staticMountRequest->setOptionsFromList(recent->optionList());
    // An entry that lacks the mode reads as false and is mounted as root.
    setOwnedModeSelected(entry.value(OwnedMountKey).toBool());
    // The dialog ends as if its Mount button had been pressed, and mounts at once.
    closeStaticMountPanel(1);
}

// Asks first, and any answer other than the first button leaves the list alone. The titles are
// matched by position: OK is first, and Cancel has index 1.
void NFSMountsTopic::askToClearRecentServers()
{
    QRVAlert question;
    question.messageText = localized("Are you sure you want to clear the list of recent servers?");
    question.informativeText = localized("You can't undo this action.");
    question.buttons = {localized("OK"), localized("Cancel")};
    question.cancelButtonIndex = 1;
    if (QRVAlertPresenter::sharedPresenter().runModal(question) != QRVAlert::FirstButtonReturn)
        return;
    // An empty list is stored in place of the old one. The rebuilt menu then has no server
    // entries, only its heading and the clear command.
    QSettings().setValue(RecentStaticMountsDefaultsKey, QVariantList());
    updateRecentStaticMountsMenu();
}
