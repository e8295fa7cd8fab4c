/*
 * One process-wide slot holds the prompter through which passwords are asked. It is filled with
 * the dialog version on first use, unless another was set before. Callers can ask canPrompt first,
 * since the dialog needs a QApplication.
 */
#include "app/QRVPasswordPrompter.h"

#include "app/QRVApplicationDelegate.h"
#include "platform/Error.h"
#include "platform/StringTable.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>

namespace {

std::unique_ptr<QRVPasswordPrompter> &sharedInstance()
{
    static std::unique_ptr<QRVPasswordPrompter> prompter;
    return prompter;
}

} // namespace

QRVPasswordPrompter &QRVPasswordPrompter::sharedPrompter()
{
    if (!sharedInstance())
        sharedInstance() = std::make_unique<QRVPasswordDialogPrompter>();
    return *sharedInstance();
}

void QRVPasswordPrompter::setSharedPrompter(std::unique_ptr<QRVPasswordPrompter> prompter)
{
    // The previous prompter is destroyed here, so references obtained from sharedPrompter earlier
    // become invalid. Setting null makes the next sharedPrompter call create the dialog version
    // again.
    sharedInstance() = std::move(prompter);
}

bool QRVPasswordPrompter::canPrompt(Error *) const
{
    return true;
}

bool QRVPasswordDialogPrompter::canPrompt(Error *error) const
{
    // The cast fails for a plain QCoreApplication, which cannot show widgets.
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        return true;
    setError(error, Error(QRVApplicationDelegate::LocalAuthenticationErrorDomain, QRVApplicationDelegate::NotInteractive,
                          {{Error::LocalizedDescriptionKey, QStringLiteral("No user interface to ask for the password.")}}));
    return false;
}

std::optional<QString> QRVPasswordDialogPrompter::passwordForReason(const QString &userName, const QString &reason)
{
    QInputDialog dialog;
    dialog.setWindowTitle(StringTable::localizedString("Authentication required", "QRVPrivilegedTool"));
    dialog.setLabelText(StringTable::localizedString("%1 wants to %2.\n\nEnter the password of %3 to allow this.",
                                                     "QRVPrivilegedTool")
                            .arg(QCoreApplication::applicationName(), reason, userName));
    dialog.setTextEchoMode(QLineEdit::Password);
    dialog.setInputMode(QInputDialog::TextInput);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // Accepting an empty field returns an empty string, which differs from the none of a cancelled
    // dialog.
    return dialog.textValue();
}
