#pragma once

#include "jet/error.h"

#include <QString>
#include <QStringList>

struct sqlite3;

namespace jet {

class Database;

// What the lane-side copies of the server's data (MasterCopy, Outbox) share: their own
// connection to the lane file and installing their triggers as one unit.

// Opens the lane file for reading and writing, durable on every commit; throws if it cannot.
sqlite3* openLaneFile(const QString& path);

// The error of the last call on `db`, after what was being done.
Error sqliteError(sqlite3* db, const QString& what);

// `text` as an SQL string literal, for the names the trigger statements are made of.
QString literal(const QString& text);

// Runs `statements` on `db` inside the savepoint `savepoint`: all of them take effect or none.
void runAsOne(Database& db, const QString& savepoint, const QStringList& statements);

} // namespace jet
