#pragma once

#include <QByteArray>
#include <QString>

namespace server {

class Connection;

// The station's master data as the server holds it (monthly cards, vehicle types and prices, owner
// units, accounts, the station-wide settings), each row with its version from one station-wide
// counter.
namespace masterdata {

// The rows changed after version `since`, and the deletions, read in one snapshot: the JSON
// {"v": the counter, "c": [{"t": table, "k": key, "v": version, "r": row or null, "o": the lane
// that issued a card, "oi": its 编号}, …]}. Throws server::Error.
QByteArray changesSince(Connection& conn, qint64 since);

// A lane's changes of master data ([{"t", "k", "b": the version they were made on, "r": the row
// or null}, …]) applied in one server transaction; returns the server's answer per change
// ([{"t", "k", "s": applied|same|conflict|refused, "v", "r"}, …]) once it has committed. Throws
// server::Error when it did not (nothing is then applied).
QByteArray push(Connection& conn, int lane, const QByteArray& changes);

// Adds the rows of one master table (a JSON array of rows in the lanes' column names) where the
// server holds no row of their key; cards are recorded as issued by `lane` (0: by no lane). The
// number added. Runs in the caller's transaction. Throws server::Error.
int seed(Connection& conn, const QString& table, const QByteArray& rows, int lane);

} // namespace masterdata
} // namespace server
