#pragma once

#include <QString>

#include <memory>
#include <optional>

// Asks the user for the password of the account the application runs as, to confirm a privileged
// operation. Like alerts, every prompt goes through the process's one prompter, so that tests can
// answer it.
class QRVPasswordPrompter
{
public:
    virtual ~QRVPasswordPrompter() = default;

    // The password, or none when the user cancelled. The reason says what is about to be done.
    virtual std::optional<QString> passwordForReason(const QString &userName, const QString &reason) = 0;

    // The process's prompter: a password dialog unless one was set.
    static QRVPasswordPrompter &sharedPrompter();
    static void setSharedPrompter(std::unique_ptr<QRVPasswordPrompter> prompter);
};

// The password dialog.
class QRVPasswordDialogPrompter : public QRVPasswordPrompter
{
public:
    std::optional<QString> passwordForReason(const QString &userName, const QString &reason) override;
};
