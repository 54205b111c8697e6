#pragma once

#include <QByteArray>
#include <QString>

namespace server {

class Connection;

// What the server did with one batch of a lane's outbox.
struct BatchResult
{
    int received = 0;    // changes in the batch
    int fresh = 0;       // changes the server had not seen
    int duplicates = 0;  // changes sent before with the same content: nothing done
    int conflicts = 0;   // held for the administrator in this batch
    int quarantined = 0; // refused, with their reason, in the quarantine
    qint64 lastSeq = 0;  // highest outbox number the server holds for the lane
};

// Sends one batch of a lane's changes and applies it in one server transaction. `changes` is a JSON
// array of {"s": outbox number, "t": table, "i": lane-local id, "o": "I"|"U"|"D", "r": the row}.
// Returns once the server has committed; throws server::Error when it did not (nothing of the
// batch is then applied).
// `pendingAfter`, when not negative, is what the lane's outbox still holds after this batch: it is
// recorded with the batch, for the station's overview.
BatchResult applyBatch(Connection& conn, int lane, const QByteArray& changes, qint64 pendingAfter = -1);

// Records that the lane's outbox holds `pending` changes (an idle lane's heartbeat). Throws
// server::Error.
void reportPending(Connection& conn, int lane, qint64 pending);

} // namespace server
