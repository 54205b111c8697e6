#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace jet {
class Query;
}

namespace store {

// Copies of the working database: the dated copy in BakData and the restore from the standing copy.
class Backup
{
public:
    // Program directory + "BakData/" + today's short date + ".mdb".
    static QString datedTarget();
    // Takes a consistent copy of the working database (open or not) as today's dated copy, replacing
    // the day's previous copy only once the new one is complete. A bare file name is taken relative to
    // the current directory. Reports nothing: a missing BakData folder, a missing or unreadable
    // database leave no copy and the previous copy as it was. True when the copy was made.
    static bool makeDated(const QString& workingDatabasePath);
    // The same copy made in the background, a few megabytes at a time through the shared connection,
    // so that the shift registration at login does not wait for a large file to be copied.
    // False when it could not start; the outcome of a started copy is not reported.
    static bool startDated(const QString& workingDatabasePath);

    // Program directory + "备份.mdb" and + "ProjData.mdb".
    static QString standingCopyPath();
    static QString defaultDatabasePath();
    // Puts the standing copy in place of the default database. The replaced file (and its journal,
    // which must never be applied to the new file) is kept first, in BakData or, without BakData, in
    // the program directory, as "ProjData-replaced-yyyyMMdd-hhmmss.mdb". False when nothing was
    // replaced: no standing copy, the copy failed, the old file could not be kept or is locked.
    static bool restoreStandingCopy();
};

// GetFileLastAccessTime: kind 1 creation, 2 last access, 3 last write, in local time in two-second
// steps. 1899-12-30 00:00:00 when the file does not exist (or for an unknown kind).
QDateTime fileLastAccessTime(const QString& path, int kind);
// 1899-12-30 00:00:00, the zero date-time.
QDateTime zeroDateTime();

// "清空历史数据": empties the passage, card, settlement, shift and log tables and restarts their numbering.
class HistoryClearing
{
public:
    // Makes the dated backup (a failed backup does not stop it), then empties and renumbers the
    // passages, cards, settlements, shifts and log, in that order, through the shared query. A failing
    // statement throws jet::Error: the statements before it stay done, the rest do not run. Asking
    // first and telling the user afterwards are the caller's.
    static void run(jet::Query& tempAdo, const QString& workingDatabasePath);
};

} // namespace store
