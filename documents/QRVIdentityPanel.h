#pragma once

#include "foundation/QRVIdentity.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QRVIdentityArrayController;

// The chooser of local user accounts, or group accounts: a searchable table of the accounts the
// name service lists, sorted by POSIX id, from which the administrator picks one or, where
// allowed, several. It runs modally or as a sheet on a window; the answer is the tag of the
// button that closed it (CancelTag or SelectTag), and a double click selects.
class QRVIdentityPanel : public QObject
{
    Q_OBJECT
public:
    static constexpr int CancelTag = 0;
    static constexpr int SelectTag = 1;

    static inline const QString SearchFieldDidBecomeActiveNotification = QStringLiteral("SearchFieldDidBecomeActive");
    static inline const QString SearchFieldDidBecomeInactiveNotification = QStringLiteral("SearchFieldDidBecomeInactive");

    explicit QRVIdentityPanel(QObject *parent = nullptr);
    ~QRVIdentityPanel() override;

    bool isInGroupMode() const { return m_isInGroupMode; }
    void setIsInGroupMode(bool groupMode);
    bool allowsMultipleSelection() const { return m_allowsMultipleSelection; }
    void setAllowsMultipleSelection(bool allows);

    const QList<QRVIdentity> &availableIdentities() const { return m_availableIdentities; }

    // Lists the accounts, preselects the given identities and waits for the user's answer.
    int runModalForIdentities(const QList<QRVIdentity> &identities);
    // The same as a sheet on the window: the call returns at once, the handler gets the answer.
    void beginSheetModalForWindow(QWidget *window, const QList<QRVIdentity> &identities,
                                  std::function<void(int)> completionHandler);
    // What the panel's buttons do: ends the panel with their tag.
    void closeModalPanel(int tag);
    void selectDoubleClickedIdentity();
    // The search field's action: the table keeps the accounts matching its text.
    void search();

    void fetchAllEntries();
    void updateAvailableIdentities();
    void updateIdentitiesForcingCompleteEnumeration(bool forceCompleteEnumeration);
    // Selects the rows of the given users (in user mode) or groups (in group mode); nothing for an
    // empty list. True when the selection changed to them.
    bool selectIdentities(const QList<QRVIdentity> &identities);

    QList<QRVIdentity> identities() const;
    std::optional<QRVIdentity> identity() const;

    QDialog *identityPanel() const { return m_identityPanel.data(); }
    QLabel *iconView() const { return m_iconView; }
    QTableView *identitiesTable() const { return m_identitiesTable; }
    QRVIdentityArrayController *identityController() const { return m_identityController.get(); }
    QLineEdit *searchField() const { return m_searchField; }
    QPushButton *selectButton() const { return m_selectButton; }
    QPushButton *cancelButton() const { return m_cancelButton; }

private:
    void prepare(const QList<QRVIdentity> &identities);
    void showIcon();
    void finishSheet(int tag);
    void searchFieldDidEndActivity();

    bool m_isInGroupMode = false;
    bool m_allowsMultipleSelection = false;
    QList<QRVIdentity> m_availableIdentities;
    QPointer<QDialog> m_identityPanel;
    QLabel *m_iconView = nullptr;
    QTableView *m_identitiesTable = nullptr;
    std::unique_ptr<QRVIdentityArrayController> m_identityController;
    QLineEdit *m_searchField = nullptr;
    QPushButton *m_selectButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    std::function<void(int)> m_sheetCompletion;
    bool m_isSheet = false;
    bool m_searchFieldIsActive = false;
};
