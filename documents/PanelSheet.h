#pragma once

#include <QDialog>
#include <QObject>
#include <QWidget>

#include <functional>

// How a chooser panel comes up as a sheet: window-modal on the window that asks (application-
// modal without one), with the completion called once, with the return code, when the panel ends
// however it ends (its buttons, Escape, the close box).
class PanelSheet
{
public:
    static void begin(QDialog *panel, QWidget *window, QObject *context, std::function<void(int)> completion)
    {
        if (window)
            panel->setParent(window, panel->windowFlags() | Qt::Sheet);
        panel->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
        QObject::connect(
            panel, &QDialog::finished, context,
            [completion = std::move(completion)](int code) {
                if (completion)
                    completion(code);
            },
            Qt::SingleShotConnection);
        panel->open();
    }
};
