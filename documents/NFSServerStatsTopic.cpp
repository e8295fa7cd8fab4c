/*
 * Shows NFS server statistics in three tables: counters, shares and client users. loadLayout()
 * builds the controllers and connects the switches, then canFinishInitialization() makes the
 * counter rows, subscribes to the shared NFSKernelStatistics object and asks it for a first
 * refresh. That order matters, because the refresh ends in lowPriorityUpdate(), which uses the
 * widgets and controllers. Afterwards one notification leads to update() for the counters and the
 * other to lowPriorityUpdate() for shares and users.
 */
#include "documents/NFSServerStatsTopic.h"

#include "documents/QRVArrayController.h"
#include "model/NFSKernelStatistics.h"
#include "platform/StringTable.h"

#include "ui_NFSServerStatsTopic.h"


namespace {

QString localized(const char *english)
{
    return StringTable::localizedString(english);
}

// A column showing one value of a statistics dictionary.
QRVArrayController::Column entryColumn(const char *title, const QString &key, bool isNumber = false)
{
    // The key is captured by value because the column outlives this call. A dictionary without the
    // key yields an invalid QVariant.
    return {localized(title), [key](const QVariant &object) { return object.toMap().value(key); }, {}, false, {},
        isNumber ? Qt::AlignRight | Qt::AlignVCenter : Qt::Alignment()};
}

const QVariantList &noStatistics()
{
    // Static because exportStatistics() returns a reference, which has to stay valid after the
    // call.
    static const QVariantList none;
    return none;
}

} // namespace

NFSServerStatsTopic::NFSServerStatsTopic() = default;

NFSServerStatsTopic::~NFSServerStatsTopic()
{
    // Both observers capture this, so they must be gone before the topic is. A token of 0 means
    // that initialization ended before subscribing.
    for (const NotificationCenter::Token token : {m_updateObservation, m_lowPriorityObservation}) {
        if (token)
            NotificationCenter::defaultCenter().removeObserver(token);
    }
}

bool NFSServerStatsTopic::loadLayout()
{
    auto view = std::make_unique<QWidget>();
    m_ui = std::make_unique<Ui::NFSServerStatsTopic>();
    m_ui->setupUi(view.get());

    // The counter list gets its rows later, in canFinishInitialization().
    m_countersController = NFSStatisticsCounters::makeController(m_serverStatistics, this);
    NFSStatisticsCounters::setUpTable(m_ui->countersTable, m_countersController);

    // The statistics object rebuilds its share list in place, without notices; the table reads it
    // again on every minute's notification.
    m_exportsController = new QRVArrayController([this] { return exportStatistics().size(); },
        [this](qsizetype index) { return exportStatistics().at(index); },
        {entryColumn("Share", QStringLiteral("ExportPath")), entryColumn("Operations", QStringLiteral("Operations"), true),
            entryColumn("Bytes Read", QStringLiteral("ReadBytes"), true),
            entryColumn("Bytes Written", QStringLiteral("WrittenBytes"), true)},
        this);
    NFSStatisticsCounters::setUpTable(m_ui->exportsTable, m_exportsController);

    m_usersController = new QRVArrayController(
        {entryColumn("Share", QStringLiteral("ExportPath")), entryColumn("Client", QStringLiteral("Address")),
            entryColumn("User", QStringLiteral("UserName")), entryColumn("Operations", QStringLiteral("Operations"), true),
            entryColumn("Bytes Read", QStringLiteral("ReadBytes"), true),
            entryColumn("Bytes Written", QStringLiteral("WrittenBytes"), true),
            entryColumn("Idle Time", QStringLiteral("IdleTime"))},
        this);
    // Unlike the shares, the users are shown from a list of the topic's own, since
    // userRowFromStatistics() alters their rows for display.
    m_usersController->setContent(m_userStatistics);
    NFSStatisticsCounters::setUpTable(m_ui->usersTable, m_usersController);

    // A switch may be toggled before the statistics object is set; lowPriorityUpdate() then makes
    // an empty user list.
    for (QCheckBox *box : {m_ui->numericAddressSwitch, m_ui->numericUserSwitch})
        QObject::connect(box, &QCheckBox::toggled, this, [this] { changeUserPresentation(); });

    setInitialFirstResponder(m_ui->statisticsTabs);
    setControlView(std::move(view));
    return true;
}

bool NFSServerStatsTopic::canFinishInitialization()
{
    // Failing here leaves both tokens at 0, so the destructor has nothing to remove.
    if (!NFSStatisticsCounters::makeRowsFromResource(m_serverStatistics, NameListResource,
            QStringLiteral("%1: could not load localized server statistics counter names.").arg(className())))
        return false;
    // Must be set before the observers are added, because update() dereferences it unchecked.
    m_statisticsCenter = NFSKernelStatistics::sharedNFSKernelStatistics();
    NotificationCenter &center = NotificationCenter::defaultCenter();
    // Both observers have to be in place before the refresh below, or this topic would miss its
    // first notifications.
    m_updateObservation = center.addObserver(NFSKernelStatistics::updateNotificationName(), nullptr, this,
                                             [this](const Notification &) { update(); });
    m_lowPriorityObservation = center.addObserver(NFSKernelStatistics::lowPriorityUpdateNotificationName(), nullptr, this,
                                                  [this](const Notification &) { lowPriorityUpdate(); });
    // Posts both notifications now, which fills this topic and every other statistics topic.
    m_statisticsCenter->update();
    m_statisticsCenter->lowPriorityUpdate();
    return true;
}

QString NFSServerStatsTopic::localizedName() const
{
    return localized("Statistics");
}

// Gives an empty list until the statistics object is set, so the share table can ask for its size
// at any time.
const QVariantList &NFSServerStatsTopic::exportStatistics() const
{
    return m_statisticsCenter ? m_statisticsCenter->exportStatistics() : noStatistics();
}

QCheckBox *NFSServerStatsTopic::numericAddressSwitch() const
{
    return m_ui->numericAddressSwitch;
}

QCheckBox *NFSServerStatsTopic::numericUserSwitch() const
{
    return m_ui->numericUserSwitch;
}

// Requires m_statisticsCenter. It changes the existing counter rows and makes none.
void NFSServerStatsTopic::update()
{
    NFSStatisticsCounters::updateRows(m_serverStatistics, NFSStatisticsCounters::serverRowSources(), *m_statisticsCenter);
}

void NFSServerStatsTopic::lowPriorityUpdate()
{
    // Observers of this key have to be told by hand, as the topic does not own the list that
    // changed.
    didChangeValueForKey(QStringLiteral("exportStatistics"));
    m_exportsController->reload();
    const bool numericAddress = m_ui->numericAddressSwitch->isChecked();
    const bool numericUser = m_ui->numericUserSwitch->isChecked();
    QList<QVariantMap> rows;
    const QVariantList &users = m_statisticsCenter ? m_statisticsCenter->userStatistics() : noStatistics();
    rows.reserve(users.size());
    for (const QVariant &user : users)
        rows.append(userRowFromStatistics(user.toMap(), numericAddress, numericUser));
    // The rows are gathered first and handed over in one call, so the bound table does not follow
    // each append.
    m_userStatistics.setList(rows);
}

// Works on the statistics already held and requests no new ones. The share table is reloaded along
// the way.
void NFSServerStatsTopic::changeUserPresentation()
{
    lowPriorityUpdate();
}

// For UserID 501 and UserName "guest" the row shows "guest"; with numericUser set, or with an
// empty UserName, it shows "501". Address follows the same pattern with HostName.
QVariantMap NFSServerStatsTopic::userRowFromStatistics(const QVariantMap &statistics, bool numericAddress, bool numericUser)
{
    // The copy carries the remaining entries, such as ExportPath and IdleTime, to their columns
    // unchanged.
    QVariantMap row = statistics;
    const QString hostName = statistics.value(QStringLiteral("HostName")).toString();
    row.insert(QStringLiteral("Address"),
               !numericAddress && !hostName.isEmpty() ? hostName : statistics.value(QStringLiteral("Address")).toString());
    const QString userName = statistics.value(QStringLiteral("UserName")).toString();
    row.insert(QStringLiteral("UserName"),
               !numericUser && !userName.isEmpty() ? userName : statistics.value(QStringLiteral("UserID")).toString());
    return row;
}
