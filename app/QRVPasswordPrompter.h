#pragma once

#include <QString>

class Error;

#include <memory>
#include <optional>

// Asks the user for the password of the account the application runs as, to confirm a privileged
// operation. Like alerts, every prompt goes through the process's one prompter, so that tests can
// answer it.
class QRVPasswordPrompter
{
public:
    virtual ~QRVPasswordPrompter() = default;

    // Whether a prompt can be shown at all; the error says why not.
    virtual bool canPrompt(Error *error) const;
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
    // Not without a graphical application to show the dialog in.
    bool canPrompt(Error *error) const override;
    std::optional<QString> passwordForReason(const QString &userName, const QString &reason) override;
};
