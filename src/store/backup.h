#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

namespace jet {
class Query;
}

namespace store {

// Copies of the working database: the dated copy in BakData and the restore from the standing copy.
//
// A dated copy is written under a part name beside the day's copy ("yyyy-MM-dd.mdb.XXXXXX.part"),
// checked with the engine's quick check and only then renamed over the day's copy: a failed or
// damaged copy leaves that one as it was. Only one dated copy is made at a time: a new one stops
// a background copy still running, whose part files go, and so does the end of the program.
class Backup
{
public:
    enum class Outcome {
        Made,    // today's dated copy is the new one
        NotMade, // no BakData folder, no or no readable database, a failed copy: nothing changed
        Damaged  // the copy failed the check: the working database is damaged; nothing changed
    };

    // Program directory + "BakData/" + today's short date + ".mdb".
    static QString datedTarget();
    // Takes a consistent copy of the working database (open or not) as today's dated copy, replacing
    // the day's previous copy only once the new one is complete and sound. A bare file name is taken
    // relative to the current directory. Shows nothing; a damaged database is also reported through
    // BackupReports.
    // `why`, when given, says in words what stood in the way when no copy was made.
    static Outcome makeDated(const QString& workingDatabasePath, QString* why = nullptr);
    // The same copy made in the background, a few megabytes at a time through the shared connection,
    // so that the shift registration at login does not wait for a large file to be copied.
    // False when it could not start. A started copy that finds the database damaged reports it
    // through BackupReports; other outcomes are not reported.
    static bool startDated(const QString& workingDatabasePath);
    // Stops a background copy still running and removes its part files (at the end of the program).
    static void stopBackground();
    // Removes the part files that a dated copy of a program ended by force left in BakData. Called
    // at the start of the program, which then runs alone (its single-instance guard), and before
    // every dated copy.
    static void removeLeftovers();

    // Program directory + "备份.mdb" and + "ProjData.mdb".
    static QString standingCopyPath();
    static QString defaultDatabasePath();
    // Puts the standing copy in place of the default database. The replaced file (and its journal,
    // which must never be applied to the new file) is kept first, in BakData or, without BakData, in
    // the program directory, as "ProjData-replaced-yyyyMMdd-hhmmss.mdb". False when nothing was
    // replaced: no standing copy, the copy failed, the old file could not be kept or is locked.
    static bool restoreStandingCopy();
};

// What the backups find while no window waits for them: the main window listens and tells the user.
class BackupReports : public QObject
{
    Q_OBJECT
public:
    static BackupReports& instance();

signals:
    // A dated copy of `databasePath` failed the engine's check: the working database is damaged.
    // The day's earlier copy was kept.
    void workingDatabaseDamaged(const QString& databasePath);

private:
    BackupReports() = default;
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
