#pragma once

#include "lanes/worker.h"
#include "server/connection.h"

#include <QDateTime>
#include <QString>

#include <mutex>

namespace lanes {

// What the lane knows of its copy of the station's master data.
struct MasterState
{
    bool connected = false;
    qint64 version = 0;   // the station's master data version the lane's copy holds
    QDateTime lastPull;   // last pull the lane's file committed
    qint64 pulled = 0;    // rows written into the lane's file in this run
    qint64 sent = 0;      // the lane's own changes the server took in this run
    qint64 conflicts = 0; // changes made on an older version, held on the server
    qint64 keptLocal = 0; // cards of another lane not written over this lane's own of that number
    qint64 refused = 0;   // changes the server refused (a lane's own setting, an administrator's account)
    qint64 rounds = 0;
    QString lastError; // why the last round failed (never holds the password)
};

// Keeps the lane's copy of the master data in step with the station server, from a thread of its
// own with its own connections to the lane's file and to the server: each round sends the master
// rows changed here (each on the version it was changed on), then writes the rows changed on the
// server since the copy's version into the lane's file, in one transaction with the new version.
// When the server is away the round fails quietly and the lane works on with its copy.
class MasterPull
{
public:
    struct Options
    {
        int intervalMs = 5000; // how often the server is asked
        int retryMs = 5000;    // how soon after a failure it asks again
        int batchSize = 500;   // changes sent at once
    };

    MasterPull(const QString& laneDatabase, int lane, const server::ConnectionSettings& settings);
    MasterPull(const QString& laneDatabase, int lane, const server::ConnectionSettings& settings,
               Options options);
    ~MasterPull();
    MasterPull(const MasterPull&) = delete;
    MasterPull& operator=(const MasterPull&) = delete;

    void start();
    void stop();
    // Runs a round now instead of at the next interval.
    void wake();
    // One round now, on the calling thread: the lane's changes sent, the server's taken. False,
    // quietly, when the server does not answer within `connectTimeoutSeconds` or the round fails;
    // the lane then works on with its copy.
    bool once(int connectTimeoutSeconds);
    MasterState state() const;

private:
    void run();
    void round(server::Connection& conn);

    QString m_path;
    int m_lane;
    server::ConnectionSettings m_settings;
    Options m_options;
    mutable std::mutex m_mutex;
    MasterState m_state;
    Worker m_worker; // last: stopped before the rest goes
};

} // namespace lanes
