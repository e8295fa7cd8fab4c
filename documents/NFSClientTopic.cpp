/*
 * Connects the client settings page to the current configuration object: a table edits the
 * automounter variables, and two text fields mirror the default option lists. loadLayout() builds
 * the widgets once, while followConfiguration() attaches them to a configuration and runs again
 * whenever that object is replaced. The option lists are not edited in their fields; a list
 * travels into the shared request, through the sheet and back when the sheet closes. Both lists
 * use the same code, told apart by a key that is resolved against the configuration of the moment.
 */
#include "documents/NFSClientTopic.h"

#include "documents/NFSAutoMountsTopic.h"
#include "documents/QRVArrayController.h"
#include "documents/QRVFormatterItemDelegate.h"
#include "documents/QRVValueTransformer.h"
#include "model/NFSAutoMountRequest.h"
#include "platform/StringTable.h"

#include "ui_NFSClientTopic.h"

#include <QHeaderView>

namespace {

using Variable = NFSSystemConfiguration::AutomounterVariable;

Variable variableOf(const QVariant &object)
{
    return object.value<Variable>();
}

} // namespace

NFSClientTopic::NFSClientTopic() = default;

NFSClientTopic::~NFSClientTopic()
{
    // The observers' callback writes to fields of m_ui, so both observations end here, before the
    // destruction of the members begins.
    m_mountOptionsObservation.reset();
    m_automountOptionsObservation.reset();
}

bool NFSClientTopic::loadLayout()
{
    auto view = std::make_unique<QWidget>();
    m_ui = std::make_unique<Ui::NFSClientTopic>();
    m_ui->setupUi(view.get());
    bindControls(view.get());

    // A cell's edit replaces the variable it shows, so the list tells its observers of it.
    const auto storeInto = [this](bool name) {
        return [this, name](const QVariant &object, const QVariant &value) {
            ObservableList<Variable> &variables = configuration()->mutableAutomounterVariables();
            // The cell hands over a copy of the variable, so its row is found by value: the first
            // equal entry is the one replaced, and an edit of a variable no longer in the list
            // does nothing.
            const Variable old = variableOf(object);
            const qsizetype index = variables.list().indexOf(old);
            if (index < 0)
                return;
            Variable changed = old;
            (name ? changed.name : changed.value) = value.toString();
            // Confirming a cell without changing its text replaces nothing, so the list reports no
            // change for it.
            if (changed != old)
                variables.replace(index, changed);
        };
    };
    // Both columns share storeInto(): true writes the name, false the value, and the other half of
    // the variable is kept.
    m_variablesController = new QRVArrayController(
        {{StringTable::localizedString("Name"), [](const QVariant &object) { return QVariant(variableOf(object).name); },
             storeInto(true)},
            {StringTable::localizedString("Value"), [](const QVariant &object) { return QVariant(variableOf(object).value); },
                storeInto(false)}},
        this);
    m_ui->automountVariablesTable->setModel(m_variablesController);
    m_ui->automountVariablesTable->setSelectionModel(m_variablesController->selectionModel());
    m_ui->automountVariablesTable->horizontalHeader()->setStretchLastSection(true);
    m_ui->automountVariablesTable->verticalHeader()->hide();
    m_ui->automountVariablesTable->verticalHeader()->setDefaultSectionSize(m_ui->automountVariablesTable->fontMetrics().height() + 8);
    m_ui->automountVariablesTable->horizontalHeader()->resizeSection(0, 200);
    // Names and values become NAME=value lines of the automounter's file: no blanks in them.
    m_ui->automountVariablesTable->setItemDelegate(new QRVFormatterItemDelegate(textFormatter(), m_ui->automountVariablesTable));

    QObject::connect(m_ui->addVariableButton, &QPushButton::clicked, this, [this] { addNewAutomounterVariable(); });
    QObject::connect(m_ui->removeVariableButton, &QPushButton::clicked, this, [this] { removeSelectedAutomounterVariables(); });
    QObject::connect(m_ui->resetAllMountOptionsButton, &QPushButton::clicked, this, [this] { resetAllMountOptions(); });
    QObject::connect(m_ui->resetAllAutoMountOptionsButton, &QPushButton::clicked, this, [this] { resetAllAutoMountOptions(); });
    QObject::connect(m_ui->resetButton, &QPushButton::clicked, this, [this] { resetToDefaults(); });
    QObject::connect(m_ui->openMountOptionsSheetButton, &QPushButton::clicked, this, [this] { openMountOptionsSheet(); });
    QObject::connect(m_ui->openAutoMountOptionsSheetButton, &QPushButton::clicked, this, [this] { openAutoMountOptionsSheet(); });

    // The hidden automounts topic's sheet edits this request, its only entry, which stays selected.
    m_mountObjectStandIn = std::make_shared<NFSAutoMountRequest>();
    m_mountObjectStandIn->setMountSpecifier(QStringLiteral("default:/"));
    m_mountsGUIManager = NFSAutoMountsTopic::mountsGUIManager(m_mountObjectStandIn);
    // Without a manager there is no sheet to open, so both buttons are disabled;
    // openMountOptionsSheetForKey() makes the same test for calls that do not come from a button.
    m_ui->openMountOptionsSheetButton->setEnabled(bool(m_mountsGUIManager));
    m_ui->openAutoMountOptionsSheetButton->setEnabled(bool(m_mountsGUIManager));

    // The mobile-client and NFSv4 domain settings exist from 10.13 on.
    m_ui->clientForm->setRowVisible(m_ui->clientOptimizationModePopUp, isRunningHighSierra());
    m_ui->clientForm->setRowVisible(m_ui->nfs4DefaultDomainField, isRunningHighSierra());

    // Comes after the controller and the fields exist, because it uses both without testing them.
    followConfiguration();
    setInitialFirstResponder(m_ui->settingsTabs);
    setControlView(std::move(view));
    return true;
}

void NFSClientTopic::configurationWasReplaced()
{
    // Before the layout is loaded there is nothing to attach; loadLayout() then picks up whichever
    // configuration is current.
    if (m_ui)
        followConfiguration();
}

void NFSClientTopic::followConfiguration()
{
    NFSSystemConfiguration *settings = configuration();
    // The controller works on the configuration's own list, not on a copy kept by the topic, so it
    // needs the new list after every replacement.
    m_variablesController->setContent(settings->mutableAutomounterVariables());
    const auto show = [this](const Change &) { showOptionLists(); };
    // Assigning the new observations replaces those held for the previous configuration. The
    // direct call at the end fills the fields at once instead of waiting for a first change.
    m_mountOptionsObservation = settings->observe(DefaultMountOptionsKey, show);
    m_automountOptionsObservation = settings->observe(DefaultAutomountOptionsKey, show);
    showOptionLists();
}

// A change of either list refreshes both fields. The transformer is looked up on the first call
// and then kept for later ones.
void NFSClientTopic::showOptionLists()
{
    // The fields show the lists as the layouts show every list: through the enumeration transformer.
    static const auto enumeration
        = QRVValueTransformer::valueTransformerForName(QStringLiteral("QRVArrayToEnumerationStringTransformer"));
    NFSSystemConfiguration *settings = configuration();
    m_ui->defaultMountOptionsField->setText(enumeration->transformedValue(settings->defaultMountOptions()).toString());
    m_ui->defaultAutomountOptionsField->setText(
        enumeration->transformedValue(settings->defaultAutomountOptions()).toString());
}

QTableView *NFSClientTopic::automountVariablesTable() const
{
    return m_ui->automountVariablesTable;
}

// Gives the list inside the current configuration, or null for an unknown key. The pointer belongs
// to that configuration and should not be kept across a replacement.
ObservableList<QString> *NFSClientTopic::optionListForKey(const QString &key) const
{
    if (key == DefaultMountOptionsKey)
        return &configuration()->mutableDefaultMountOptions();
    if (key == DefaultAutomountOptionsKey)
        return &configuration()->mutableDefaultAutomountOptions();
    return nullptr;
}

void NFSClientTopic::openMountOptionsSheetForKey(const QString &key)
{
    Q_ASSERT_X(!key.isEmpty(), "NFSClientTopic", "no key specified");
    ObservableList<QString> *options = optionListForKey(key);
    if (!options || !m_mountsGUIManager)
        return;
    // The client's and the automounter's list share one request, so options left from the list
    // opened before are cleared first.
    m_mountObjectStandIn->resetAllOptions();
    m_mountObjectStandIn->setOptionsFromList(options->list());
    m_mountsGUIManager->redirectSheetsToWindow(windowForSheets());
    // Whichever way the sheet closes, the list becomes what the request holds then.
    m_mountsGUIManager->openAdvancedOptions([this, key] {
        // The list is looked up again by its key rather than captured, since the configuration may
        // have been replaced while the sheet was open.
        if (ObservableList<QString> *list = optionListForKey(key))
            list->setList(m_mountObjectStandIn->optionList());
    });
}

void NFSClientTopic::resetAllMountOptionsForKey(const QString &key)
{
    Q_ASSERT_X(!key.isEmpty(), "NFSClientTopic", "no key specified");
    // An unknown key clears nothing. The assertion above tests only for an empty key, and only in
    // builds with assertions enabled.
    if (ObservableList<QString> *options = optionListForKey(key))
        options->clear();
}

void NFSClientTopic::addNewAutomounterVariable()
{
    configuration()->addAutomountEnvironmentVariableFromString(QStringLiteral("name=value"));
    // The new variable is expected at the end of the list: with three variables before the call,
    // index 3 is selected.
    m_variablesController->setSelectedContentIndex(configuration()->automounterVariables().size() - 1);
}

void NFSClientTopic::removeSelectedAutomounterVariables()
{
    // The controller's indexes count positions in its content, which followConfiguration() set to
    // this same list, so they can be used for the removal directly.
    configuration()->mutableAutomounterVariables().removeAt(m_variablesController->selectedContentIndexes());
}
