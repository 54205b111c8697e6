/*
 * Runs a lane's exchange with the station server through two workers, an uploader and a
 * master-data pull, both built from the same lane database and settings. The running object comes
 * from startIfConfigured, or there is none for a single lane; refreshMasterData does one pull
 * without such an object. The static text functions work only on the SyncState passed in, so they
 * need no running sync.
 */
#include "lanes/lanesync.h"

#include "jet/database.h"
#include "jet/outbox.h"
#include "server/stationrowsource.h"

namespace lanes {

LaneSync::LaneSync(const QString& laneDatabase, const LaneSettings& settings)
    : m_settings(settings), m_uploader(laneDatabase, settings.lane, settings.connection),
      m_pull(laneDatabase, settings.lane, settings.connection)
{
    // The outbox is installed before either worker starts, so both find it in the lane database
    // from their first step.
    jet::Outbox::install(*jet::Database::forPath(laneDatabase));
    m_uploader.start();
    m_pull.start();
}

LaneSync::~LaneSync() = default;

std::unique_ptr<LaneSync> LaneSync::startIfConfigured(const QString& laneDatabase)
{
    // Errors in the settings pass through to the caller; null means only that no lane is
    // configured.
    const std::optional<LaneSettings> s = LaneSettings::load();
    if (!s)
        return nullptr;
    return std::make_unique<LaneSync>(laneDatabase, *s);
}

bool LaneSync::refreshMasterData(const QString& laneDatabase, int connectTimeoutSeconds)
{
    try {
        // Loaded inside the try, so that wrong settings give false here, where startIfConfigured
        // would throw.
        const std::optional<LaneSettings> s = LaneSettings::load();
        if (!s)
            return false;
        jet::Outbox::install(*jet::Database::forPath(laneDatabase));
        MasterPull pull(laneDatabase, s->lane, s->connection);
        return pull.once(connectTimeoutSeconds);
    } catch (const core::Error& e) {
        // Settings the main window will name, or a lane file it will upgrade: the login goes on.
        qInfo("master data: not taken at the login (%s)", qPrintable(e.message()));
        return false;
    }
}

int LaneSync::lane() const
{
    return m_settings.lane;
}

const LaneSettings& LaneSync::settings() const
{
    return m_settings;
}

SyncState LaneSync::state() const
{
    return m_uploader.state();
}

MasterState LaneSync::masterState() const
{
    return m_pull.state();
}

void LaneSync::wake()
{
    m_uploader.wake();
    m_pull.wake();
}

QString LaneSync::statusText(const SyncState& s, const QDateTime& now)
{
    QString text = s.connected ? QStringLiteral("服务器：已连接") : QStringLiteral("服务器：未连接");
    if (!s.connected && s.offlineSince.isValid()) {
        // Whole minutes, rounded down: 59 seconds give 0 and read as under a minute, 125 minutes
        // read as 2 hours 5 minutes. A clock set back gives a value below 1 and the first text
        // too.
        const qint64 minutes = s.offlineSince.secsTo(now) / 60;
        text += minutes < 1 ? QStringLiteral("（离线不到 1 分钟）")
                : minutes < 60
                    ? QStringLiteral("（已离线 %1 分钟）").arg(minutes)
                    : QStringLiteral("（已离线 %1 小时 %2 分钟）").arg(minutes / 60).arg(minutes % 60);
    }
    text += QStringLiteral("　待发送 %1 条").arg(s.pending);
    text += s.lastUpload.isValid()
                ? QStringLiteral("　上次上传 %1")
                      .arg(s.lastUpload.toString(s.lastUpload.date() == now.date()
                                                     ? QStringLiteral("hh:mm:ss")
                                                     : QStringLiteral("yyyy-MM-dd hh:mm:ss")))
                : QStringLiteral("　尚未上传");
    // What waits for an administrator, station-wide, as the server last said; before it has said
    // (or when its schema is older), what this lane's own uploads met in this run.
    const bool known = s.openConflicts >= 0 && s.openQuarantined >= 0;
    // Both figures come from the same source: with openConflicts 3 and openQuarantined -1, neither
    // station count is used and both fall back to this run's own.
    const qint64 conflicts = known ? s.openConflicts : s.conflicts;
    const qint64 quarantined = known ? s.openQuarantined : s.quarantined;
    if (conflicts > 0 || quarantined > 0)
        text += QStringLiteral("　待处理：冲突 %1　拒收 %2").arg(conflicts).arg(quarantined);
    return text;
}

QString LaneSync::slipNote(const SyncState& s)
{
    // An empty note means nothing is waiting to be uploaded.
    if (s.pending == 0)
        return QString();
    return QStringLiteral("尚有 %1 条记录未上传站点服务器，全部上传后本结算在全站生效。").arg(s.pending);
}

QString LaneSync::settlementState(const SyncState& s, qint64 settlement)
{
    // finalSettlement acts as a high-water mark: at 12, settlements 11 and 12 are complete and 13
    // is not.
    return s.finalSettlement >= settlement ? QStringLiteral("已完整") : QStringLiteral("未完整");
}

QString LaneSync::laneSerial(int lane, qint64 serial)
{
    return server::laneSerial(lane, serial);
}

} // namespace lanes
