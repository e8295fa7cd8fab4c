/*
 * Shows alerts through one replaceable presenter for the process and turns the chosen button into
 * an answer number. Both ways of showing build their box with makeAlertBox() and read it with
 * AlertBox::answer(). runModal() blocks until the box is closed, while a sheet on a window returns
 * at once and delivers the answer through the completion.
 */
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

// The previous presenter is destroyed here, so a reference from sharedPresenter() must not be kept
// across this call. Passing null makes the next sharedPresenter() create the message box presenter
// again.
void QRVAlertPresenter::setSharedPresenter(std::unique_ptr<QRVAlertPresenter> presenter)
{
    sharedInstance() = std::move(presenter);
}

void QRVAlertPresenter::beginSheetModalForWindow(const QRVAlert &alert, QWidget *, std::function<void(int)> completion)
{
    const int answer = runModal(alert);
    if (completion)
        completion(answer);
}

namespace {

// A message box for the alert with its buttons in order, the first the default one, and Escape
// and the close box standing for the cancel button.
struct AlertBox
{
    QMessageBox *box;
    QList<QAbstractButton *> buttons;
    int cancelIndex;

    // The answer of the button the user chose (the cancel button's, else the first one's, when he
    // closed the box without one).
    int answer() const
    {
        // With three buttons, a click on the second gives index 1 and the answer 1001. When no
        // listed button was clicked, indexOf() gives -1; a cancel index of 2 then answers 1002.
        qsizetype index = buttons.indexOf(box->clickedButton());
        if (index < 0)
            index = cancelIndex >= 0 ? cancelIndex : 0;
        return QRVAlert::FirstButtonReturn + int(index);
    }
};

AlertBox makeAlertBox(const QRVAlert &alert, QWidget *parent)
{
    AlertBox made{new QMessageBox(iconForStyle(alert.style), QString(), alert.messageText, QMessageBox::NoButton, parent), {}, -1};
    made.box->setInformativeText(alert.informativeText);
    // Qt may arrange buttons by role and platform, so the list keeps them in the alert's order,
    // and the answer does not depend on where they appear.
    for (const QString &title : alert.buttons)
        made.buttons.append(made.box->addButton(title, made.buttons.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::ActionRole));
    // An alert without buttons still gets one, because first() below needs an element.
    if (made.buttons.isEmpty())
        made.buttons.append(made.box->addButton(QMessageBox::Ok));
    made.box->setDefaultButton(qobject_cast<QPushButton *>(made.buttons.first()));
    // An index outside the list is ignored and cancelIndex stays -1, which makes answer() fall
    // back to the first button.
    if (alert.cancelButtonIndex >= 0 && alert.cancelButtonIndex < made.buttons.size()) {
        made.cancelIndex = alert.cancelButtonIndex;
        made.box->setEscapeButton(made.buttons.at(made.cancelIndex));
    }
    return made;
}

} // namespace

int QRVMessageBoxAlertPresenter::runModal(const QRVAlert &alert)
{
    const AlertBox made = makeAlertBox(alert, nullptr);
    // The box has no parent to delete it; the owner does so on return, after answer() has read the
    // clicked button.
    const std::unique_ptr<QMessageBox> owner(made.box);
    made.box->exec();
    return made.answer();
}

void QRVMessageBoxAlertPresenter::beginSheetModalForWindow(const QRVAlert &alert, QWidget *window,
                                                           std::function<void(int)> completion)
{
    if (!window) {
        QRVAlertPresenter::beginSheetModalForWindow(alert, window, std::move(completion));
        return;
    }
    const AlertBox made = makeAlertBox(alert, window);
    made.box->setWindowModality(Qt::WindowModal);
    made.box->setAttribute(Qt::WA_DeleteOnClose);
    // The box is also the context object, so the connection ends with it. The lambda holds its own
    // copy of made, since this function has returned by the time the user answers.
    QObject::connect(made.box, &QMessageBox::finished, made.box, [made, completion = std::move(completion)](int) {
        const int answer = made.answer();
        if (completion)
            completion(answer);
    });
    made.box->open();
}
