#pragma once

#include "jet/translator.h"

#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QSqlQuery;
struct sqlite3;

namespace jet {

// Column kinds the engine converts bound text to.
enum class Kind { Text, Number, Whole, DateTime, AutoNumber, Unknown };

class Database;

// Totals of a whole table kept by triggers beside it, so that its row count and the sums of some
// columns are read from one row instead of every row, and a position in key order is found without
// walking the rows before it. "<table>_合计" holds one row: 行数, and for each summed column C the
// number of its values (C_个数), the sum of those that are whole cents, in cents (C_分), and how many
// are not (C_零头): a sum is only given where it is exact. "<table>_空号" holds the keys missing
// between the table's lowest and highest key (a deletion leaves one).
struct KeptTotals
{
    QString table;
    QString name;  // "<table>_合计"
    QString holes; // "<table>_空号"
    QString key;   // the table's autonumber column
    QStringList summed;
};

// A prepared statement taken from a connection for one run. It goes back to the connection for reuse
// when it goes out of scope or is reset, whether the run succeeded or threw.
class PreparedStatement
{
public:
    PreparedStatement() = default;
    // Reuses an idle statement of the same text or prepares one. Throws jet::Error.
    PreparedStatement(std::shared_ptr<Database> db, const QString& sql);
    ~PreparedStatement();
    PreparedStatement(PreparedStatement&& other) noexcept;
    PreparedStatement& operator=(PreparedStatement&& other) noexcept;
    PreparedStatement(const PreparedStatement&) = delete;
    PreparedStatement& operator=(const PreparedStatement&) = delete;

    explicit operator bool() const;
    QSqlQuery& operator*() const;
    QSqlQuery* operator->() const;
    // Hands the statement back now.
    void reset();
    // Drops the statement without handing it back: after a schema change it no longer fits the tables.
    void discard();

private:
    std::shared_ptr<Database> m_db;
    QString m_sql;
    std::unique_ptr<QSqlQuery> m_query;
};

struct Column
{
    QString name;
    Kind kind = Kind::Unknown;
};

// What the engine's quick check of a database file found.
enum class Soundness {
    Sound,    // the pages and their records are well formed
    Damaged,  // the file is damaged
    Unchecked // the file could not be read, or the check was interrupted
};

// One open database file. Query objects with the same data source share it.
class Database
{
public:
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // The shared connection for a connection string; opens the file on first use.
    // Throws jet::Error naming the file when it is missing, no database of ours, damaged or locked.
    static std::shared_ptr<Database> forConnectionString(const QString& connectionString);
    static std::shared_ptr<Database> forPath(const QString& path);
    // Forgets the shared connection to a file; it closes once no query uses it any more.
    static void release(const QString& path);
    static void releaseAll();
    // Checks that a file is a database this engine opens, without changing it. Throws jet::Error.
    static void checkFile(const QString& path);
    // A consistent copy of a database file, open or not, through a short-lived read-only connection of
    // its own, so that statements still open on the shared connection neither block it nor see it.
    // False when the source cannot be read or the target cannot be written; `error` then says why.
    static bool copyConsistent(const QString& source, const QString& target, QString* error = nullptr);
    // SQLite's quick check of a database file, on a read-only connection of its own. `stop`, when
    // given, is asked again and again while the check runs; true ends it, Unchecked (so that a check
    // running in another thread can be stopped at the end of the program).
    static Soundness quickCheck(const QString& path, const std::function<bool()>& stop = {});
    // Runs a script of several statements in the engine's own dialect (schema files).
    static void runScript(const QString& path, const QString& script);

    QSqlDatabase& db();
    QString path() const;
    // Kind of a column; Unknown when the table or the column does not exist.
    Kind kind(const QString& table, const QString& column);
    // The tables of the file in the order they were made (the search indexes aside), and a table's
    // columns in their order.
    QStringList tableNames();
    QList<Column> columnList(const QString& table);
    // The engine's own check of the whole file: "ok", or what it found wrong. Without the schema's
    // checks it looks at the file's structure, records and indexes only, in a fraction of the time.
    QString integrityCheck(bool withSchemaChecks = true);
    // For a new file that is written in full before anything reads it and is discarded when that
    // fails (an import's part file): its journal in memory (a rollback still undoes, a crash leaves
    // a file to throw away), no syncs (whoever gives the file its name syncs it first:
    // core::DurableFile::putInPlace), the file locked for this connection alone, a larger page cache
    // and mapped reads. Until the connection closes.
    void writeAsNewFile();
    void schemaChanged();
    // The trigram indexes of the file that the translator may choose: full-text tables with the
    // trigram tokenizer over a table's columns whose triggers for insert, update and delete are all
    // in place (an index that misses changes would miss rows).
    const QList<TrigramIndex>& trigramIndexes();
    // Adds a trigram index `name` over text columns of a table, with the triggers that keep it in
    // step with the table, and fills it from the rows already there; objects already present are
    // kept, so running it again changes nothing. False when nothing was added (all present, or the
    // table does not exist). Throws jet::Error when a column is missing or the file cannot be written.
    bool addTrigramIndex(const QString& name, const QString& table, const QStringList& columns);
    // Deletes every row of a table that trigram indexes serve and empties the indexes with them, all
    // at once or not at all: the index triggers are set aside meanwhile, so that the engine clears the table
    // at once instead of row by row. The number of rows deleted; -1 when the table has triggers of
    // other kinds (the caller then deletes as usual). Throws jet::Error.
    int deleteAllRows(const QString& table);
    // Sets aside the triggers that keep the trigram indexes and the kept totals of a table in step, for
    // rows written in bulk, and returns what puts them back; refillTrigramIndexes() fills the indexes
    // and the totals anew from all rows and puts the triggers back. Both run inside the caller's transaction.
    // Throws jet::Error.
    QStringList holdTrigramTriggers(const QString& table);
    void refillTrigramIndexes(const QString& table, const QStringList& held);
    // The statements that make such an index, in the form the schema of a new station holds them.
    static QStringList trigramIndexStatements(const QString& name, const QString& table,
                                              const QStringList& columns, const QString& key);
    // The kept totals of the file whose triggers for insert, update and delete are all in place.
    const QList<KeptTotals>& keptTotals();
    const KeptTotals* keptTotalsOf(const QString& table);
    // Rows of the whole table from its kept totals; none when the table has none.
    std::optional<qint64> keptRowCount(const QString& table);
    // sum(column) over the whole table from its kept totals (NULL over no values); none when the
    // column is not kept or a value in it is no whole number of cents, so the kept sum is not exact.
    std::optional<QVariant> keptSum(const QString& table, const QString& column);
    // The key of the row at `position` (0 first) of the whole table in the order of its keys,
    // found from the kept totals and the missing keys: none when the table has no kept totals, the
    // position lies outside, or the kept figures do not add up to the table (the caller then counts).
    std::optional<qint64> keyAtPosition(const QString& table, qint64 position, bool descending);
    // Adds kept totals of the summed columns to a table, with their triggers, and fills them from the
    // rows there; objects already present are kept. False when nothing was added. Throws jet::Error.
    bool addKeptTotals(const QString& table, const QStringList& summed);
    // The statements that make them, in the form the schema of a new station holds them.
    static QStringList keptTotalsStatements(const QString& table, const QStringList& summed,
                                            const QString& key);
    // The statements that fill them anew from the table's rows.
    static QStringList keptTotalsRefill(const QString& table, const QStringList& summed, const QString& key);
    // The engine's own handle of the connection, for reading long results without per-value overhead.
    sqlite3* handle();
    // Turns a driver error into a message that names the file.
    QString describe(const QString& driverText) const;

private:
    friend class PreparedStatement;

    explicit Database(const QString& path);
    // A prepared statement for the text, reused from earlier runs when one is idle. Throws jet::Error.
    std::unique_ptr<QSqlQuery> takePrepared(const QString& sql);
    // Keeps a statement for reuse once its rows are done with.
    void giveBack(const QString& sql, std::unique_ptr<QSqlQuery> query);
    const QHash<QString, Kind>& columns(const QString& table);
    // Runs statements of the engine's own dialect as one unit: all of them or none. Returns the
    // rows changed by the statement at `countOf`. Throws jet::Error.
    int runTogether(const QStringList& statements, int countOf = -1);

    QString m_path;
    QString m_identity; // device and inode of the file opened: a file replaced behind us is opened anew
    QString m_connectionName;
    QSqlDatabase m_db;
    QHash<QString, QHash<QString, Kind>> m_kinds;
    std::optional<QList<TrigramIndex>> m_trigramIndexes;
    qint64 m_trigramSchemaVersion = -1;
    std::optional<QList<KeptTotals>> m_keptTotals;
    qint64 m_keptSchemaVersion = -1;
    qint64 schemaVersion();
    // The statements that fill the kept totals of a table anew, also while their triggers are set aside.
    QStringList keptRefillOf(const QString& table);
    std::multimap<QString, std::unique_ptr<QSqlQuery>> m_idle;
};

QString canonicalKey(const QString& name);

} // namespace jet
