#pragma once

#include "lanes/lanesettings.h"
#include "lanes/masterpull.h"
#include "lanes/uploader.h"

#include <QDateTime>
#include <QString>
#include <memory>

namespace lanes {

// A lane's sync with the station server for the run of the program: the outbox and the copy of the
// master data made in the lane's file (triggers, once), the uploader and the master data's puller
// started, the state in words for the status line and the
// settlement slip. A single-lane station makes none.
class LaneSync
{
public:
    LaneSync(const QString& laneDatabase, const LaneSettings& settings);
    ~LaneSync();

    // The lane's sync when the start-up settings name a server; nothing for a single lane.
    // Throws core::Error when the settings are wrong or the outbox cannot be made.
    static std::unique_ptr<LaneSync> startIfConfigured(const QString& laneDatabase);
    // At the login of a lane of several, before an account is checked: the station's accounts and
    // the rest of its master data taken from the server, if it answers within a moment (a lane's
    // administrators are the server's, so a new lane has none with a password until then). False
    // on a single lane or when the server is away; the login then goes on with the lane's copy.
    static bool refreshMasterData(const QString& laneDatabase, int connectTimeoutSeconds = 2);

    int lane() const;
    const LaneSettings& settings() const;
    SyncState state() const;
    MasterState masterState() const;
    void wake();
    // "服务器：已连接　待发送 0 条　上次上传 14:07:09" and the like.
    static QString statusText(const SyncState& s, const QDateTime& now);
    // The line a settlement slip carries while changes are still waiting; empty when none are.
    static QString slipNote(const SyncState& s);
    // A settlement of this lane as the station sees it: "已完整" once the server holds every change
    // of the lane up to it with nothing held back, "未完整" until then (and while that is not known).
    static QString settlementState(const SyncState& s, qint64 settlement);
    // The serial as lists and tickets show it on a lane of several: "2-000123".
    static QString laneSerial(int lane, qint64 serial);

private:
    LaneSettings m_settings;
    Uploader m_uploader;
    MasterPull m_pull;
};

} // namespace lanes
