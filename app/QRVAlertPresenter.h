#pragma once

#include "app/QRVAlert.h"

#include <functional>
#include <memory>

class QWidget;

// Where the shell's alerts go. Every alert the application shows goes through the process's one
// presenter, so that a test can script the answers and see what the user would have seen, and so
// that no code path shows an alert of its own that a test could not answer.
class QRVAlertPresenter
{
public:
    virtual ~QRVAlertPresenter() = default;

    // Shows the alert modally (for the whole application) and answers
    // QRVAlert::FirstButtonReturn + the index of the chosen button.
    virtual int runModal(const QRVAlert &alert) = 0;
    // Shows the alert as a sheet of the window it belongs to: only that window waits for the
    // answer, which goes to the completion once the user gives it; the call returns at once.
    // Without a window the alert runs modally, and the completion runs before the call returns.
    // The base runs every sheet modally, which is what a scripted presenter needs.
    virtual void beginSheetModalForWindow(const QRVAlert &alert, QWidget *window, std::function<void(int)> completion);

    // The process's presenter: message boxes unless one was set.
    static QRVAlertPresenter &sharedPresenter();
    static void setSharedPresenter(std::unique_ptr<QRVAlertPresenter> presenter);
};

// Shows alerts as application-modal message boxes.
// Sheets are window-modal message boxes on their window.
class QRVMessageBoxAlertPresenter : public QRVAlertPresenter
{
public:
    int runModal(const QRVAlert &alert) override;
    void beginSheetModalForWindow(const QRVAlert &alert, QWidget *window, std::function<void(int)> completion) override;
};
