/*
 * Lets the user tick the topics of a file to import, pick the configuration that receives them,
 * and choose between replacing and merging. It only collects these choices and imports nothing
 * itself. A caller sets the descriptions and targets, begins the sheet, and reads the choices back
 * once it has closed with a button's tag. The topic table's model keeps no rows of its own: it
 * reads the sheet's list, and ticks go back through setSelected, so a click and a call from code
 * take the same path.
 */
#include "documents/NFSImportSheet.h"

#include "documents/PanelSheet.h"
#include "platform/StringTable.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QVBoxLayout>

// The topic table: one check box per row, titled with the row's topic name.
class NFSImportSheet::DescriptionModel : public QAbstractTableModel
{
public:
    // The sheet is the model's parent as well as its source of rows, so the model needs no
    // ownership of the list it shows.
    explicit DescriptionModel(NFSImportSheet *sheet)
        : QAbstractTableModel(sheet)
        , m_sheet(sheet)
    {
    }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_sheet->m_importDescriptions.size());
    }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : 1; }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount())
            return {};
        const ImportDescription &row = m_sheet->m_importDescriptions.at(index.row());
        if (role == Qt::DisplayRole)
            return row.topicName;
        // The tick is drawn from the description itself, so there is no second copy of the state
        // to keep in step.
        if (role == Qt::CheckStateRole)
            return row.selected ? Qt::Checked : Qt::Unchecked;
        return {};
    }

    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        if (!index.isValid() || role != Qt::CheckStateRole)
            return false;
        // setSelected stores the tick and has the model announce it, so no dataChanged is sent
        // here. Any value other than Checked clears the tick.
        m_sheet->setSelected(index.row(), value.toInt() == Qt::Checked);
        return true;
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        // Without this flag the view would draw the box but not react to clicks on it.
        return QAbstractTableModel::flags(index) | Qt::ItemIsUserCheckable;
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole)
            return StringTable::localizedString("Topics to import");
        return {};
    }

    void reset()
    {
        beginResetModel();
        endResetModel();
    }

    // Names only the check state as changed, since a tick never alters the topic's name.
    void rowChanged(int row) { emit dataChanged(index(row, 0), index(row, 0), {Qt::CheckStateRole}); }

private:
    NFSImportSheet *m_sheet;
};

// Builds the dialog once, without a parent window. Its widgets belong to the dialog, while the
// model and the button group belong to this object.
NFSImportSheet::NFSImportSheet(QObject *parent)
    : QObject(parent)
    , m_importSheet(new QDialog)
{
    m_importSheet->setObjectName(QStringLiteral("importSheet"));
    m_importSheet->setWindowTitle(StringTable::localizedString("Import"));
    auto *layout = new QVBoxLayout(m_importSheet.data());
    auto *message = new QLabel(StringTable::localizedString(
                                   "Choose the parts of the file to import and the configuration that receives them. "
                                   "Imported entries become changes of that configuration, to be applied there."),
                               m_importSheet.data());
    message->setWordWrap(true);
    layout->addWidget(message);

    m_model = new DescriptionModel(this);
    m_topicTable = new QTableView(m_importSheet.data());
    m_topicTable->setObjectName(QStringLiteral("importTopicTable"));
    m_topicTable->setModel(m_model);
    // Ticks are the only choice made in this table; a highlighted row would look like a second
    // one.
    m_topicTable->setSelectionMode(QAbstractItemView::NoSelection);
    m_topicTable->verticalHeader()->hide();
    m_topicTable->horizontalHeader()->setStretchLastSection(true);
    m_topicTable->setShowGrid(false);
    m_topicTable->setAlternatingRowColors(true);
    layout->addWidget(m_topicTable);

    auto *form = new QFormLayout;
    m_importTargetPopUp = new QComboBox(m_importSheet.data());
    m_importTargetPopUp->setObjectName(QStringLiteral("importTargetPopUp"));
    m_importTargetPopUp->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    form->addRow(StringTable::localizedString("Import into:"), m_importTargetPopUp);
    auto *modes = new QVBoxLayout;
    m_importModeButtons = new QButtonGroup(this);
    auto *replace = new QRadioButton(StringTable::localizedString("Replace the existing entries"), m_importSheet.data());
    replace->setObjectName(QStringLiteral("replaceModeButton"));
    auto *merge = new QRadioButton(StringTable::localizedString("Merge with the existing entries"), m_importSheet.data());
    merge->setObjectName(QStringLiteral("mergeModeButton"));
    // The tags serve as button ids: isMergeModeSelectedForImport compares the checked id, and
    // setMergeModeSelectedForImport finds the button by it.
    m_importModeButtons->addButton(replace, ReplaceModeTag);
    m_importModeButtons->addButton(merge, MergeModeTag);
    // One mode is checked from the start, and the group is exclusive, so a click can move the
    // choice but not remove it.
    replace->setChecked(true);
    modes->addWidget(replace);
    modes->addWidget(merge);
    form->addRow(StringTable::localizedString("Existing entries:"), modes);
    layout->addLayout(form);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_cancelButton = new QPushButton(StringTable::localizedString("Cancel"), m_importSheet.data());
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    // Push buttons in a dialog become the default when they get the focus; switching that off
    // leaves Return to the Import button.
    m_cancelButton->setAutoDefault(false);
    m_importButton = new QPushButton(StringTable::localizedString("Import"), m_importSheet.data());
    m_importButton->setObjectName(QStringLiteral("importButton"));
    m_importButton->setDefault(true);
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_importButton);
    layout->addLayout(buttons);
    m_importSheet->resize(460, 360);

    connect(m_cancelButton, &QPushButton::clicked, this, [this] { closeImportSheet(CancelTag); });
    connect(m_importButton, &QPushButton::clicked, this, [this] { closeImportSheet(ImportTag); });
    // No targets are set yet, so the Import button starts out disabled.
    updateImportButton();
}

NFSImportSheet::~NFSImportSheet()
{
    // The sheet is a child of the window it was last shown on; a window closed before took it.
    delete m_importSheet.data();
}

// Takes over the ticks along with the names, so the caller decides what is selected when the sheet
// opens.
void NFSImportSheet::setImportDescriptions(const QList<ImportDescription> &descriptions)
{
    m_importDescriptions = descriptions;
    m_model->reset();
}

// Rows outside the list are ignored. The list is changed before the model announces the row,
// because views respond by reading it again.
void NFSImportSheet::setSelected(qsizetype row, bool selected)
{
    if (row < 0 || row >= m_importDescriptions.size())
        return;
    m_importDescriptions[row].selected = selected;
    m_model->rowChanged(int(row));
}

// Fills the pop-up in the order of the list, so that an index in one is the index in the other;
// selectedImportTarget depends on this. A target with a node name reads like "server1: Shares",
// one without shows the host alone. The previous choice is dropped in favour of the first target.
void NFSImportSheet::setImportTargets(const QList<ImportTarget> &targets)
{
    m_importTargets = targets;
    m_importTargetPopUp->clear();
    for (const ImportTarget &target : targets) {
        m_importTargetPopUp->addItem(target.nodeName.isEmpty()
                                         ? target.hostSpecifier
                                         : StringTable::localizedString("%1: %2").arg(target.hostSpecifier, target.nodeName));
    }
    m_importTargetPopUp->setCurrentIndex(targets.isEmpty() ? -1 : 0);
    updateImportButton();
}

// With no targets the pop-up's index is -1 and the result is empty, so callers have to check it
// before use.
std::optional<NFSImportSheet::ImportTarget> NFSImportSheet::selectedImportTarget() const
{
    const int index = m_importTargetPopUp->currentIndex();
    if (index < 0 || index >= m_importTargets.size())
        return std::nullopt;
    return m_importTargets.at(index);
}

// An index outside the list leaves the current choice as it is.
void NFSImportSheet::selectImportTarget(qsizetype index)
{
    if (index >= 0 && index < m_importTargets.size())
        m_importTargetPopUp->setCurrentIndex(int(index));
}

bool NFSImportSheet::isMergeModeSelectedForImport() const
{
    return m_importModeButtons->checkedId() == MergeModeTag;
}

void NFSImportSheet::setMergeModeSelectedForImport(bool merge)
{
    // Checking one button is enough, as the exclusive group unchecks the other.
    m_importModeButtons->button(merge ? MergeModeTag : ReplaceModeTag)->setChecked(true);
}

void NFSImportSheet::beginSheetModalForWindow(QWidget *window, std::function<void(int)> completion)
{
    PanelSheet::begin(m_importSheet.data(), window, this, std::move(completion));
    // The target is what the user most often changes; the table keeps no current row of its own.
    m_importTargetPopUp->setFocus();
}

void NFSImportSheet::closeImportSheet(int tag)
{
    // A sheet that is not showing is left alone, so a second close after the first has no effect.
    if (m_importSheet->isVisible())
        m_importSheet->done(tag);
}

// Has to run after each change of m_importTargets, as in setImportTargets. The ticks play no part:
// the button stays enabled with no topic selected.
void NFSImportSheet::updateImportButton()
{
    // Without a target there is nowhere to import to.
    m_importButton->setEnabled(!m_importTargets.isEmpty());
}
