/*
 * Builds a dialog with a table of volumes and reports which one was chosen. The volume list is
 * fixed at construction, and the array controller works on indexes into it, from which the column
 * closures fetch their texts. Both ways of running the dialog first try to preselect a volume,
 * then end through closeModalPanel, whose tag becomes the dialog's result. The caller reads
 * selectedUUID afterwards, while this object still exists.
 */
#include "documents/NFSDiskUUIDPanel.h"

#include "documents/PanelSheet.h"
#include "documents/QRVArrayController.h"
#include "platform/StringTable.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace {

QString localized(const char *english)
{
    return StringTable::localizedString(english);
}

} // namespace

NFSDiskUUIDPanel::NFSDiskUUIDPanel(QObject *parent)
    : NFSDiskUUIDPanel(QRVActiveFileSystem::availableFileSystemsWithUUID(), parent)
{
}

NFSDiskUUIDPanel::NFSDiskUUIDPanel(QList<QRVActiveFileSystem> fileSystems, QObject *parent)
    : QObject(parent)
    , m_availableDiskFileSystems(std::move(fileSystems))
{
    // The list must be in place before this call, since the controller's closures read it through
    // this.
    build();
}

// The QPointer becomes null when the dialog is destroyed elsewhere, and deleting null does
// nothing.
NFSDiskUUIDPanel::~NFSDiskUUIDPanel()
{
    // A sheet's panel is a child of its window; a window closed meanwhile took it along.
    delete m_uuidPanel.data();
}

void NFSDiskUUIDPanel::build()
{
    // Made without a parent, so it belongs to this object until a window adopts it.
    m_uuidPanel = new QDialog;
    m_uuidPanel->setObjectName(QStringLiteral("uuidPanel"));
    m_uuidPanel->setWindowTitle(localized("Choose Volume"));
    auto *layout = new QVBoxLayout(m_uuidPanel);
    auto *explanation = new QLabel(localized("Clients reach the share only while it lies on the volume chosen here:"));
    explanation->setWordWrap(true);
    layout->addWidget(explanation);

    // Rows stand for indexes into the volume list, which does not change.
    const auto fileSystem = [this](const QVariant &object) -> const QRVActiveFileSystem & {
        // The column closures below keep copies of this lambda, so it outlives build(). The
        // reference it returns points into the member list, not to a temporary.
        return m_availableDiskFileSystems.at(object.toLongLong());
    };
    m_fileSystemsController = new QRVArrayController(
        [this] { return m_availableDiskFileSystems.size(); }, [](qsizetype index) { return QVariant(qlonglong(index)); },
        {{localized("Volume"),
             [fileSystem](const QVariant &object) {
                 const QRVActiveFileSystem &volume = fileSystem(object);
                 // An unnamed volume is listed by its mount source, so its row does not have an
                 // empty first cell.
                 return QVariant(volume.volumeName().isEmpty() ? volume.mountSourcePath() : volume.volumeName());
             }},
            {localized("Mounted At"), [fileSystem](const QVariant &object) { return QVariant(fileSystem(object).mountPointPath()); }},
            {localized("Format"), [fileSystem](const QVariant &object) { return QVariant(fileSystem(object).fileSystemTypeName()); }},
            {localized("UUID"), [fileSystem](const QVariant &object) { return QVariant(fileSystem(object).arbitrationUUIDString()); }}},
        this);
    m_table = new QTableView;
    m_table->setObjectName(QStringLiteral("fileSystemsTable"));
    m_table->setModel(m_fileSystemsController);
    // Has to follow setModel, which installs a fresh selection model of its own. Sharing the
    // controller's model lets a click in the table and a selection made in code reach the same
    // state.
    m_table->setSelectionModel(m_fileSystemsController->selectionModel());
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setAlternatingRowColors(true);
    m_table->setShowGrid(false);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->setColumnWidth(0, 150);
    m_table->setColumnWidth(1, 170);
    m_table->setColumnWidth(2, 60);
    layout->addWidget(m_table, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = new QPushButton(localized("Cancel"));
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setProperty("tag", CancelTag);
    auto *ok = new QPushButton(localized("OK"));
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setProperty("tag", OKTag);
    ok->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, [this] { closeModalPanel(CancelTag); });
    connect(ok, &QPushButton::clicked, this, [this] { closeModalPanel(OKTag); });
    // A double click goes through the OK button, so it ends the panel by the same path and with
    // the same tag.
    connect(m_table, &QTableView::doubleClicked, ok, &QPushButton::click);
    m_uuidPanel->resize(720, 300);
}

bool NFSDiskUUIDPanel::selectFileSystemWithUUID(const Uuid &uuid)
{
    // Stops a missing UUID from being compared with the volumes at all.
    if (!uuid.isValid())
        return false;
    const QString wanted = uuid.UUIDString();
    for (qsizetype index = 0; index < m_availableDiskFileSystems.size(); ++index) {
        const QRVActiveFileSystem &fileSystem = m_availableDiskFileSystems.at(index);
        if (fileSystem.hasArbitrationUUID() && fileSystem.arbitrationUUID().UUIDString() == wanted) {
            // The selection is set by position in the volume list, but scrolling needs a table
            // row, so the row is asked back from the controller instead of reusing index.
            m_fileSystemsController->setSelectedContentIndex(index);
            if (const std::optional<qsizetype> row = m_fileSystemsController->selectionIndex())
                m_table->scrollTo(m_fileSystemsController->index(int(*row), 0));
            return true;
        }
    }
    return false;
}

Uuid NFSDiskUUIDPanel::selectedUUID() const
{
    const QList<qsizetype> selected = m_fileSystemsController->selectedContentIndexes();
    if (selected.isEmpty())
        return Uuid();
    const qsizetype index = selected.first();
    // The bounds test keeps at() within the list; an index past its end gives an empty Uuid, as no
    // selection does.
    return index < m_availableDiskFileSystems.size() ? m_availableDiskFileSystems.at(index).arbitrationUUID() : Uuid();
}

int NFSDiskUUIDPanel::runModalForUUID(const Uuid &uuid)
{
    // The result is ignored on purpose of the flow: with no match the panel still opens, with its
    // selection unchanged, and the user can choose another volume.
    selectFileSystemWithUUID(uuid);
    m_uuidPanel->setWindowModality(Qt::ApplicationModal);
    // Returns the tag given to done(). Escape rejects a QDialog with result 0, which equals
    // CancelTag, so it counts as Cancel; changing the tag values would break that.
    return m_uuidPanel->exec();
}

void NFSDiskUUIDPanel::beginSheetForUUID(const Uuid &uuid, QWidget *window, std::function<void(int)> completionHandler)
{
    // Preselection comes before the sheet begins, so the sheet opens with the volume already
    // marked.
    selectFileSystemWithUUID(uuid);
    PanelSheet::begin(m_uuidPanel, window, this, std::move(completionHandler));
}

void NFSDiskUUIDPanel::closeModalPanel(int tag)
{
    // Callers must not assume that an OK tag implies a selection: OK stays enabled with no row
    // selected, and selectedUUID is then empty.
    m_uuidPanel->done(tag);
}
