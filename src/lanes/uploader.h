#pragma once

#include "lanes/worker.h"
#include "server/connection.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <mutex>

namespace lanes {

// What the lane knows of its sending, for the status line and the settlement slip.
struct SyncState
{
    bool connected = false;
    qint64 pending = 0;     // changes waiting in the outbox
    QDateTime lastUpload;   // last batch the server committed
    QDateTime offlineSince; // invalid while connected
    QString lastError;      // why the last attempt failed (never holds the password)
    qint64 sent = 0;        // changes the server committed in this run
    qint64 duplicates = 0;  // of them, already held by the server
    qint64 conflicts = 0;   // held for the administrator
    qint64 quarantined = 0; // refused by the server
    qint64 batches = 0;
    // What the server holds for the administrator, station-wide, still open, and the highest of
    // this lane's settlements that is final station-wide; -1 while not known (not yet asked, or a
    // server whose schema is older).
    qint64 openConflicts = -1;
    qint64 openQuarantined = -1;
    qint64 finalSettlement = -1;
};

// Sends the lane's outbox to the station server from a thread of its own, with a connection of its
// own to the lane's file and one to the server: batches of the oldest changes, each applied in one
// server transaction, marked sent only once the server has committed. When the server is away it
// retries every `retryMs`; nothing it does waits on the lane's other work or holds it up beyond the
// moment it reads a batch (once a round while the outbox is drained) or removes sent changes: the
// next batch is read while the server applies the last, a batch is marked sent beside the file
// (see jet::Outbox::markSent), and the changes marked leave the file in one transaction now and
// then (trimRows, quietMs).
class Uploader
{
public:
    struct Options
    {
        int batchSize = 5000;
        // How long a drained outbox gathers changes before it is looked at again: each look is a
        // read of the lane's file and each batch a commit on the server, both beside the lane's
        // own commits (on one machine, on the same disk).
        int idleMs = 2000;
        int retryMs = 500;    // how soon after a failure it tries again
        int checkMs = 5000;   // how often an idle connection is checked (and the server's summary read)
        int trimRows = 10000; // changes marked sent that are removed from the lane's file at once
        int quietMs = 2000;   // or fewer, once the lane's file has not changed for this long
    };

    Uploader(const QString& laneDatabase, int lane, const server::ConnectionSettings& settings);
    Uploader(const QString& laneDatabase, int lane, const server::ConnectionSettings& settings,
             Options options);
    ~Uploader();
    Uploader(const Uploader&) = delete;
    Uploader& operator=(const Uploader&) = delete;

    void start();
    // Ends the thread; a batch in flight is finished or abandoned (then sent again next time).
    void stop();
    // Looks at the outbox now instead of at the next round.
    void wake();
    SyncState state() const;

private:
    void run();

    QString m_path;
    int m_lane;
    server::ConnectionSettings m_settings;
    Options m_options;
    mutable std::mutex m_mutex;
    SyncState m_state;
    Worker m_worker; // last: stopped before the rest goes
};

} // namespace lanes
