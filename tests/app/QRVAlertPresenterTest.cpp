/*
 * Tests that alerts shown in a message box answer with the right button code, whether they block
 * the caller or hang on a window as a sheet. A blocking alert runs its own event loop, so its
 * dismissal is queued with dismissWhenShown() before the alert is started. A sheet returns at
 * once, and the test then acts on the box itself and waits for the completion.
 */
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
    // The zero timer first fires inside the alert's event loop. If no modal widget is up yet, the
    // function queues itself again.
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
        // The guarded pointer is null if the box was deleted meanwhile or was no message box; then
        // nothing is left to click.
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

QRVAlert switchQuestion()
{
    QRVAlert question;
    question.messageText = QStringLiteral("Do you want to save changes you made in the selected configuration area?");
    question.buttons = {QStringLiteral("Save"), QStringLiteral("Discard changes"), QStringLiteral("Cancel")};
    // The index counts from 0, so 2 is Cancel and its code is ThirdButtonReturn. The fallback
    // click on Save gives another answer and so fails the test.
    question.cancelButtonIndex = 2;
    return question;
}

TEST(QRVMessageBoxAlertPresenterTest, EscapeAndTheCloseBoxAnswerWithTheAlertsEscapeButton)
{
    const QRVAlert question = switchQuestion();
    QRVMessageBoxAlertPresenter presenter;
    for (bool byCloseBox : {false, true}) {
        dismissWhenShown(byCloseBox);
        EXPECT_EQ(presenter.runModal(question), QRVAlert::ThirdButtonReturn) << (byCloseBox ? "close box" : "Escape");
    }
}

TEST(QRVMessageBoxAlertPresenterTest, SheetsWaitOnTheirWindowOnlyAndAnswerThroughTheCompletion)
{
    const QRVAlert question = switchQuestion();
    QRVMessageBoxAlertPresenter presenter;
    QWidget window;
    window.resize(500, 300);
    window.show();
    QList<int> answers;
    presenter.beginSheetModalForWindow(question, &window, [&](int answer) { answers.append(answer); });
    EXPECT_TRUE(answers.isEmpty()) << "the call returns before the answer";
    auto *sheet = window.findChild<QMessageBox *>();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), sheet);
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answers.isEmpty(); }, 5000));
    EXPECT_EQ(answers, QList<int>{QRVAlert::ThirdButtonReturn});

    // A button answers with its own code; the box goes once answered.
    presenter.beginSheetModalForWindow(question, &window, [&](int answer) { answers.append(answer); });
    QPointer<QMessageBox> second = window.findChild<QMessageBox *>();
    ASSERT_TRUE(second);
    // Exactly the three given buttons: the box must not add one of its own for Escape.
    EXPECT_EQ(second->buttons().size(), 3);
    for (QAbstractButton *button : second->buttons()) {
        if (button->text() == QLatin1String("Discard changes"))
            button->click();
    }
    // Waits for the second answer and for the box's deletion, which clears the QPointer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.size() == 2 && !second; }, 5000));
    EXPECT_EQ(answers.last(), QRVAlert::SecondButtonReturn);

    // Without a window the alert is modal, and answered before the call returns.
    dismissWhenShown(false);
    presenter.beginSheetModalForWindow(question, nullptr, [&](int answer) { answers.append(answer); });
    EXPECT_EQ(answers.size(), 3);
    EXPECT_EQ(answers.last(), QRVAlert::ThirdButtonReturn);
}

} // namespace
