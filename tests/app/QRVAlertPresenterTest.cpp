#include "app/QRVAlertPresenter.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QAbstractButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Dismisses the modal alert once it is up, by the key or the close box.
void dismissWhenShown(bool byCloseBox)
{
    QTimer::singleShot(0, [byCloseBox] {
        QWidget *box = QApplication::activeModalWidget();
        if (!box) {
            dismissWhenShown(byCloseBox);
            return;
        }
        if (byCloseBox)
            box->close();
        else
            QTest::keyClick(box, Qt::Key_Escape);
        // An alert that ignored the dismissal is answered with its first button, so that the
        // test fails instead of waiting forever.
        QPointer<QMessageBox> stillShown = qobject_cast<QMessageBox *>(box);
        QTimer::singleShot(200, [stillShown] {
            if (!stillShown || !stillShown->isVisible())
                return;
            for (QAbstractButton *button : stillShown->buttons()) {
                if (button->text() == QLatin1String("Save"))
                    button->click();
            }
        });
    });
}

TEST(QRVMessageBoxAlertPresenterTest, EscapeAndTheCloseBoxAnswerWithTheAlertsEscapeButton)
{
    QRVAlert question;
    question.messageText = QStringLiteral("Do you want to save changes you made in the selected configuration area?");
    question.buttons = {QStringLiteral("Save"), QStringLiteral("Discard changes"), QStringLiteral("Cancel")};
    question.cancelButtonIndex = 2;
    QRVMessageBoxAlertPresenter presenter;
    for (bool byCloseBox : {false, true}) {
        dismissWhenShown(byCloseBox);
        EXPECT_EQ(presenter.runModal(question), QRVAlert::ThirdButtonReturn) << (byCloseBox ? "close box" : "Escape");
    }
}

} // namespace
