#pragma once

#include "app/QRVAlert.h"

#include <memory>

// Where the shell's alerts go. Every alert the application shows goes through the process's one
// presenter, so that a test can script the answers and see what the user would have seen, and so
// that no code path shows an alert of its own that a test could not answer.
class QRVAlertPresenter
{
public:
    virtual ~QRVAlertPresenter() = default;

    // Shows the alert modally and answers QRVAlert::FirstButtonReturn + the index of the chosen
    // button.
    virtual int runModal(const QRVAlert &alert) = 0;

    // The process's presenter: message boxes unless one was set.
    static QRVAlertPresenter &sharedPresenter();
    static void setSharedPresenter(std::unique_ptr<QRVAlertPresenter> presenter);
};

// Shows alerts as application-modal message boxes.
class QRVMessageBoxAlertPresenter : public QRVAlertPresenter
{
public:
    int runModal(const QRVAlert &alert) override;
};
