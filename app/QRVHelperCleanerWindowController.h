#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <utility>
#include <memory>

class QDialog;
class QLabel;
class QPushButton;
class QTableWidget;

namespace Ui {
class QRVHelperCleanerWindow;
}

// The window that lists the privileged components of earlier generations of the application with
// their state, and lets the user choose the outdated ones to remove. One row per component, a
// dictionary with the keys below; the remove button (tag 1) is enabled exactly when at least one
// row is selected and every selected row is removable.
class QRVHelperCleanerWindowController : public QObject
{
    Q_OBJECT

public:
    static inline const QString ApplicationKey = QStringLiteral("Application");
    static inline const QString StatusKey = QStringLiteral("Status");
    static inline const QString IsRemovableKey = QStringLiteral("IsRemovable");
    static inline const QString DescriptionPathKey = QStringLiteral("DescriptionPath");
    static inline const QString ExecutablePathKey = QStringLiteral("ExecutablePath");
    // The component states; only a removable component may be selected for removal.
    enum Status : unsigned { Unknown = 0, NotPresent = 1, InUse = 2, Removable = 3 };

    QRVHelperCleanerWindowController();
    ~QRVHelperCleanerWindowController() override;

    QDialog *window() const { return m_window.get(); }
    const QList<QVariantMap> &helperDescriptions() const { return m_helperDescriptions; }

    // Adds a row; nothing when the name is empty.
    void addHelperForApplication(const QString &name, unsigned status, const QString &jobDescriptionPath,
                                 const QString &executablePath);
    void removeHelperDescriptions();
    QList<QVariantMap> selectedDescriptions() const;
    // (description path, program path) of the selected rows, in the table's order.
    QList<std::pair<QString, QString>> selectedExecutablePathsByJobDescriptionPaths() const;
    // Selects the rows of these indexes (the window's table does so for the user).
    void selectRows(const QList<int> &rows);

    // Selects the first row, runs the window modally and gives the block its response: 1 for
    // the remove button, 0 for cancelling.
    void runModalUsingCompletionHandler(const std::function<void(int response)> &completionHandler);
    // The buttons' action: closes the window with the sender's tag as the response.
    void closeWindow(QObject *sender);
    void refreshWindow();
    static QString localizedStringForSecurityComponentStatus(unsigned status);

    QPushButton *cleaningButton() const;
    QLabel *selectionMessage() const;
    QTableWidget *table() const;

private:
    void tableViewSelectionDidChange();

    std::unique_ptr<QDialog> m_window;
    std::unique_ptr<Ui::QRVHelperCleanerWindow> m_ui;
    QList<QVariantMap> m_helperDescriptions;
};
