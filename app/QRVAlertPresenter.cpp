#include "app/QRVAlertPresenter.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

namespace {

std::unique_ptr<QRVAlertPresenter> &sharedInstance()
{
    static std::unique_ptr<QRVAlertPresenter> presenter;
    return presenter;
}

QMessageBox::Icon iconForStyle(QRVAlert::Style style)
{
    switch (style) {
    case QRVAlert::Style::Informational: return QMessageBox::Information;
    case QRVAlert::Style::Critical: return QMessageBox::Critical;
    case QRVAlert::Style::Warning: break;
    }
    return QMessageBox::Warning;
}

} // namespace

QRVAlertPresenter &QRVAlertPresenter::sharedPresenter()
{
    if (!sharedInstance())
        sharedInstance() = std::make_unique<QRVMessageBoxAlertPresenter>();
    return *sharedInstance();
}

void QRVAlertPresenter::setSharedPresenter(std::unique_ptr<QRVAlertPresenter> presenter)
{
    sharedInstance() = std::move(presenter);
}

int QRVMessageBoxAlertPresenter::runModal(const QRVAlert &alert)
{
    QMessageBox box(iconForStyle(alert.style), QString(), alert.messageText);
    box.setInformativeText(alert.informativeText);
    QList<QAbstractButton *> buttons;
    for (const QString &title : alert.buttons)
        buttons.append(box.addButton(title, buttons.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::ActionRole));
    if (buttons.isEmpty())
        buttons.append(box.addButton(QMessageBox::Ok));
    box.setDefaultButton(qobject_cast<QPushButton *>(buttons.first()));
    const bool hasCancelButton = alert.cancelButtonIndex >= 0 && alert.cancelButtonIndex < buttons.size();
    if (hasCancelButton)
        box.setEscapeButton(buttons.at(alert.cancelButtonIndex));
    box.exec();
    qsizetype index = buttons.indexOf(box.clickedButton());
    if (index < 0)
        index = hasCancelButton ? alert.cancelButtonIndex : 0;
    return QRVAlert::FirstButtonReturn + int(index);
}
