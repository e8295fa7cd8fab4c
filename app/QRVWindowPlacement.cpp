#include "app/QRVWindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

void QRVWindowPlacement::centerWindow(QWidget *window)
{
    if (!window)
        return;
    QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    const QSize size = window->frameGeometry().size().expandedTo(window->size());
    const int x = available.x() + (available.width() - size.width()) / 2;
    // A third of the free height above the window and two thirds below it.
    const int y = available.y() + qMax(0, (available.height() - size.height()) / 3);
    window->move(x, y);
}
