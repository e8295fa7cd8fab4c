/*
 * Builds a menu whose entries call member functions of the application delegate, and keeps their
 * enabled and checked states in step with it. The constructor creates the entries, mostly through
 * addCommand(), and gives each an object name by which validateMenuItems() finds it again.
 * Validation runs once at the end of construction and again whenever the menu is about to open.
 * Quit is the exception: it goes straight to the QApplication and works without the delegate.
 */
#include "documents/ApplicationMenu.h"

#include "documents/ApplicationDelegate.h"
#include "platform/StringTable.h"

#include <QApplication>

namespace {

QString localized(const char *english)
{
    return StringTable::localizedString(english);
}

} // namespace

ApplicationMenu::ApplicationMenu(ApplicationDelegate *delegate, QWidget *parent)
    : QMenu(parent)
    , m_delegate(delegate)
{
    setObjectName(QString::fromLatin1(ObjectName));
    setTitle(delegate->applicationName());
    // addCommand() localizes the title with its "%1" still in place, so the text is set a second
    // time with the application's name filled in.
    addCommand("About %1", "actionOrderFrontStandardAboutPanel", &ApplicationDelegate::orderFrontStandardQRVAboutPanel)
        ->setText(localized("About %1").arg(delegate->applicationName()));
    addSeparator();
    addCommand("Check for Updates...", "actionCheckForSoftwareUpdate", &ApplicationDelegate::checkForSoftwareUpdate);
    m_automaticUpdateChecks = addCommand("Check for Updates Automatically", "actionToggleAutomaticUpdateChecks",
                                         &ApplicationDelegate::toggleAutomaticUpdateChecks);
    // A click flips the check mark by itself; validateMenuItems() sets it back to the stored
    // preference at the next opening.
    m_automaticUpdateChecks->setCheckable(true);
    addSeparator();
    addCommand("Test Local DNS...", "actionRunLocalDNSTest", &ApplicationDelegate::runLocalDNSTest);
    addSeparator();
    addCommand("Clean Old Components...", "actionCleanOldSecurityComponents", &ApplicationDelegate::cleanOldSecurityComponents);
    addCommand("Uninstall Privileged Component...", "actionUninstallSecurityAgent", &ApplicationDelegate::uninstallSecurityAgent);
    addSeparator();
    addCommand("Contact the Author...", "actionContactAuthor", &ApplicationDelegate::contactAuthor);
    addCommand("Web Site", "actionContactWebSite", &ApplicationDelegate::contactWebSite);
    addSeparator();
    QAction *quit = addAction(localized("Quit %1").arg(delegate->applicationName()));
    quit->setObjectName(QStringLiteral("actionTerminate"));
    quit->setShortcut(QKeySequence::Quit);
    quit->setMenuRole(QAction::QuitRole);
    connect(quit, &QAction::triggered, qApp, &QApplication::quit);
    connect(this, &QMenu::aboutToShow, this, &ApplicationMenu::validateMenuItems);
    validateMenuItems();
}

// The delegate is looked up when the action fires, not when it is connected, so a command
// triggered after the delegate is gone does nothing.
QAction *ApplicationMenu::addCommand(const char *title, const char *objectName, void (ApplicationDelegate::*command)())
{
    QAction *action = addAction(localized(title));
    action->setObjectName(QString::fromLatin1(objectName));
    connect(action, &QAction::triggered, this, [this, command] {
        if (m_delegate)
            (m_delegate.data()->*command)();
    });
    return action;
}

QAction *ApplicationMenu::actionNamed(const QString &objectName) const
{
    // Gives null for an unknown name. validateMenuItems() uses the result unchecked, so its names
    // must match those set in the constructor.
    return findChild<QAction *>(objectName);
}

void ApplicationMenu::validateMenuItems()
{
    if (!m_delegate)
        return;
    const ApplicationDelegate &delegate = *m_delegate;
    actionNamed(QStringLiteral("actionOrderFrontStandardAboutPanel"))->setEnabled(delegate.canOrderFrontAboutPanel());
    actionNamed(QStringLiteral("actionCheckForSoftwareUpdate"))->setEnabled(delegate.canCheckForSoftwareUpdate());
    m_automaticUpdateChecks->setEnabled(delegate.canToggleAutomaticUpdateChecks());
    m_automaticUpdateChecks->setChecked(delegate.userPrefersAutomaticUpdateCheck());
    actionNamed(QStringLiteral("actionRunLocalDNSTest"))->setEnabled(delegate.canRunLocalDNSTest());
}
