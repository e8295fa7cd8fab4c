#pragma once

#include <QDialog>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>

class QLabel;
class QRVArrayController;
class QTableView;

// The chooser of one of a host's export paths, as the server reports them now: the automounts
// topic fills an automount's share with it. Made for one use; the list is fetched when the host
// is set.
class NFSExportsPanel : public QObject
{
    Q_OBJECT

public:
    explicit NFSExportsPanel(QObject *parent = nullptr);
    ~NFSExportsPanel() override;

    const QString &hostSpecifier() const { return m_hostSpecifier; }
    // Fetches the host's exports; an empty host lists nothing (this computer is not assumed).
    void setHostSpecifier(const QString &hostSpecifier);
    const QString &selectedExportPath() const { return m_selectedExportPath; }
    void setSelectedExportPath(const QString &path) { m_selectedExportPath = path; }
    const QList<QVariantMap> &availableExports() const { return m_availableExports; }
    void setAvailableExports(const QList<QVariantMap> &exports);

    qsizetype countOfAvailableExportNames() const { return m_availableExports.size(); }
    QString objectInAvailableExportNamesAtIndex(qsizetype index) const;

    void tableViewSelectionDidChange();
    // Sets the host and the preset, then runs the panel application-modally; the return code.
    int runModalForHostSpecifier(const QString &host, const QString &exportPath);
    // The same as a sheet of window; completion gets the return code once the panel closed.
    void beginSheetForHostSpecifier(const QString &host, const QString &exportPath, QWidget *window,
                                    std::function<void(int)> completion);
    // The panel's buttons: the tag is the return code (OK non-zero, Cancel 0).
    void closeModalPanel(int tag);

    QDialog *exportsPanel() const { return m_exportsPanel; }
    QRVArrayController *exportsController() const { return m_exportsController; }

private:
    QString m_hostSpecifier;
    QString m_selectedExportPath;
    QList<QVariantMap> m_availableExports;
    QPointer<QDialog> m_exportsPanel;
    QRVArrayController *m_exportsController = nullptr;
    QTableView *m_exportsTable = nullptr;
    QLabel *m_hostLabel = nullptr;
};
