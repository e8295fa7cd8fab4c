/*
 * Builds a list of counter rows from a named resource and refreshes it whenever the kernel
 * statistics post their update notification. The table's controller is made from the same list, so
 * update() has no separate step for the view. The notification closure calls back into this
 * object, which ties the registration to the topic's lifetime.
 */
#include "documents/NFSClientStatsTopic.h"

#include "documents/QRVArrayController.h"
#include "model/NFSKernelStatistics.h"
#include "platform/StringTable.h"

#include "ui_NFSClientStatsTopic.h"


NFSClientStatsTopic::NFSClientStatsTopic() = default;

NFSClientStatsTopic::~NFSClientStatsTopic()
{
    // Token 0 means that no observer was registered, as when the counter names failed to load.
    if (m_updateObservation)
        NotificationCenter::defaultCenter().removeObserver(m_updateObservation);
}

bool NFSClientStatsTopic::loadLayout()
{
    auto view = std::make_unique<QWidget>();
    m_ui = std::make_unique<Ui::NFSClientStatsTopic>();
    m_ui->setupUi(view.get());
    m_countersController = NFSStatisticsCounters::makeController(m_clientStatistics, this);
    NFSStatisticsCounters::setUpTable(m_ui->countersTable, m_countersController);
    setInitialFirstResponder(m_ui->countersTable);
    setControlView(std::move(view));
    return true;
}

bool NFSClientStatsTopic::canFinishInitialization()
{
    if (!NFSStatisticsCounters::makeRowsFromResource(m_clientStatistics, NameListResource,
            QStringLiteral("%1: could not load localized client statistics counter names.").arg(className())))
        return false;
    m_statisticsCenter = NFSKernelStatistics::sharedNFSKernelStatistics();
    // Registered after the statistics pointer is set, since update() dereferences it without a
    // test.
    m_updateObservation = NotificationCenter::defaultCenter().addObserver(
        NFSKernelStatistics::updateNotificationName(), nullptr, this, [this](const Notification &) { update(); });
    return true;
}

QString NFSClientStatsTopic::localizedName() const
{
    return StringTable::localizedString("Statistics");
}

void NFSClientStatsTopic::update()
{
    NFSStatisticsCounters::updateRows(m_clientStatistics, NFSStatisticsCounters::clientRowSources(), *m_statisticsCenter);
}
