#pragma once

#include "foundation/QRVActiveFileSystem.h"
#include "platform/Uuid.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class QDialog;
class QRVArrayController;
class QTableView;

// The chooser of a mounted volume by its UUID: a table of the mounted file systems that have a
// volume UUID, taken once when the panel is made, from which the share editor takes the UUID a
// share enforces. It runs modally or as a sheet; the answer is the tag of the button that closed
// it (OKTag or CancelTag). Made for one use.
class NFSDiskUUIDPanel : public QObject
{
    Q_OBJECT

public:
    static constexpr int CancelTag = 0;
    static constexpr int OKTag = 1;

    // The volumes with a UUID mounted now.
    explicit NFSDiskUUIDPanel(QObject *parent = nullptr);
    // The given volumes, as the table lists them.
    explicit NFSDiskUUIDPanel(QList<QRVActiveFileSystem> fileSystems, QObject *parent = nullptr);
    ~NFSDiskUUIDPanel() override;

    const QList<QRVActiveFileSystem> &availableDiskFileSystems() const { return m_availableDiskFileSystems; }
    QRVArrayController *fileSystemsController() const { return m_fileSystemsController; }
    QDialog *uuidPanel() const { return m_uuidPanel.data(); }

    // Selects the first volume with that UUID; NO, the selection unchanged, for no UUID or when
    // no volume has it.
    bool selectFileSystemWithUUID(const Uuid &uuid);
    // The UUID of the selected volume; none when nothing is selected.
    Uuid selectedUUID() const;

    // Preselects the volume and waits for the answer.
    int runModalForUUID(const Uuid &uuid);
    // The same as a sheet of window: returns at once, the handler gets the answer.
    void beginSheetForUUID(const Uuid &uuid, QWidget *window, std::function<void(int)> completionHandler);
    // What the panel's buttons do: ends the panel with their tag.
    void closeModalPanel(int tag);

private:
    void build();

    QList<QRVActiveFileSystem> m_availableDiskFileSystems;
    QRVArrayController *m_fileSystemsController = nullptr;
    QPointer<QDialog> m_uuidPanel;
    QTableView *m_table = nullptr;
};
