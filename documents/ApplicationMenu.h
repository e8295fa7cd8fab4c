#pragma once

#include <QMenu>
#include <QPointer>

class ApplicationDelegate;
class QAction;

// The application's own menu, the first of every window's menu bar: the commands that belong to
// no window (about, update checks, the DNS test, the cleanup of old components, the helper's
// uninstall, contact, quit). Every command is served by the application delegate; a command
// whose part the application does not have yet stays disabled.
class ApplicationMenu : public QMenu
{
    Q_OBJECT

public:
    static inline const char *ObjectName = "menuApplication";

    ApplicationMenu(ApplicationDelegate *delegate, QWidget *parent);

    // The actions by their names ("actionCleanOldSecurityComponents" ...).
    QAction *actionNamed(const QString &objectName) const;
    QAction *automaticUpdateCheckItem() const { return m_automaticUpdateChecks; }
    // Enables each command as the delegate can serve it.
    void validateMenuItems();

private:
    QAction *addCommand(const char *title, const char *objectName, void (ApplicationDelegate::*command)());

    QPointer<ApplicationDelegate> m_delegate;
    QAction *m_automaticUpdateChecks = nullptr;
};
