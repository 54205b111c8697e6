#pragma once

#include "store/jetfile.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

namespace store {

// The old file lacks tables that every station file holds: a catalogue damaged so that whole tables
// vanished, or (rarely) a file that really lacks them, which an administrator may import on purpose
// (ImportOptions::allowMissingTables).
class MissingTablesError : public ImportError
{
public:
    MissingTablesError(const QString& message, const QStringList& tables);
    QStringList tables() const;

private:
    QStringList m_tables;
};

struct ImportOptions
{
    // Imports a file that lacks some of the station's tables: they stay empty, and the summary says so.
    bool allowMissingTables = false;
};

// One table of the station's schema in an import.
struct ImportedTable
{
    QString name;
    bool found = false;      // the old file holds the table
    qint64 rowsDeclared = 0; // rows the old file's table definition records
    qint64 rowsRead = 0;
    qint64 rowsWritten = 0;
    int rowsAdded = 0; // rows the upgrade added afterwards (named settings)
};

struct ImportSummary
{
    QString source;
    QString target;
    QString reportFile; // beside the new database; empty when there was nothing to report
    QString keptSource; // replace(): the dated name the old file now has
    int jetVersion = -1;
    QList<ImportedTable> tables;
    QStringList unknownColumns; // "表.字段（类型）" of the old file that the schema does not know
    QStringList missingColumns; // "表.字段" of the schema that the old file lacks; empty in the new file
    QStringList otherTables;    // tables of the old file that belong to no station schema
    QStringList missingTables;  // station tables the old file lacks, left empty (ImportOptions)
    qint64 reportedValues = 0;  // values the schema cannot hold, listed in the report file
    qint64 unknownValues = 0;   // values of unknown columns, listed in the report file
    int hashedPasswords = 0;
    double totalCharged = 0; // sum of 数据表.总收费额
    qint64 maxPassageId = 0; // max(数据表.ID)

    const ImportedTable* table(const QString& name) const;
    // The closing text: rows read and written per table, then what was changed or reported.
    QStringList lines() const;
};

// Brings an older station's Access (Jet 3 or Jet 4) database into a new station database: every table
// of the schema with every row, autonumbers kept, texts, numbers and date-times in the engine's stored
// forms, clear-text passwords stored as hashes, then the upgrade. Values the schema cannot hold are
// imported as empty and listed with table, key, column and value in a report file beside the new
// database. The new file is written under a temporary name and takes its name only once it has been
// verified: row counts, the sum of 总收费额, the highest autonumbers and the engine's integrity check.
// The old file is only read. Errors are ImportError with a message for the user; nothing is left under
// the new name then.
class AccessImport
{
public:
    // Called when a table starts (finished false) and when its rows are in (finished true).
    using Progress = std::function<void(const ImportedTable& table, bool finished)>;

    // A file that the engine refuses because it is an Access database, which can be imported instead.
    static bool isAccessFile(const QString& path);
    // Imports `oldPath` into a new database at `newPath`, which must not exist. A file protected with a
    // database password is read only when that is `databasePassword`, the station's own.
    // A table of the station missing from the old file fails the import with MissingTablesError
    // unless the options allow it; table definitions or rows that the file's catalogue does not reach
    // fail it as damage.
    static ImportSummary run(const QString& oldPath, const QString& newPath, const QString& databasePassword,
                             const Progress& progress = {}, const ImportOptions& options = {});
    // Imports the Access file at `path` into a new database that then takes its place; the old file is
    // kept beside it as "<name>-access-yyyyMMdd-hhmmss.<ext>", renamed only once the import is verified.
    static ImportSummary replace(const QString& path, const QString& databasePassword,
                                 const Progress& progress = {}, const ImportOptions& options = {});
    // "<folder>/<name>-导入报告.csv" beside a new database.
    static QString reportPath(const QString& databasePath);

    // The steps of run() and replace(), for an import whose reading runs in another process
    // (ImportProcess): the import into `target`'s part files, verified; the verified parts taking
    // `target`'s names; for replace(), the staging name beside the old file and the swap.
    static ImportSummary importToPart(const QString& oldPath, const QString& target,
                                      const QString& databasePassword, const Progress& progress,
                                      const ImportOptions& options);
    static void putInPlace(const ImportSummary& summary);
    static QString stagingPath(const QString& path);
    static ImportSummary takePlaceOf(const QString& path, ImportSummary staged);
    // Removes what an import into `target` may have left under temporary names.
    static void discardPart(const QString& target);
    // The name a file is written under until verified: "<name>.import.part" (its journal beside it).
    static QString partPath(const QString& path);
    // Removes the part files that an import ended by force left in a folder; the number removed.
    // The caller makes sure no import is running into that folder (ImportProcess holds its lock).
    static int removeLeftovers(const QString& folder);
};

} // namespace store
