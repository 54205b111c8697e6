/*
 * Fills one table through prepared statements while checks, triggers and, for an empty table,
 * indexes are out of the way, then restores them and verifies the table with one query. The
 * constructor sets these aside and prepares the one-row statement. Binds go to the statement in
 * m_target, shifted by m_offset: toRow() points both at the sixteen-row statement, insertRows()
 * points them back. finish() belongs after the last row and before the commit; the destructor
 * restores without verifying. Checks are switched off for the whole connection, so other writes
 * through it go unchecked meanwhile.
 */
#include "jet/bulkinsert.h"

#include "jet/error.h"

#include <QSqlDriver>
#include <QVariant>
#include <functional>
#include <sqlite3.h>
#include <utility>

namespace jet {

namespace {

// Doubles quote marks inside the name, so a"b becomes "a""b". The replacement works on a copy
// because QString::replace changes its object.
QString quoted(const QString& identifier)
{
    return QLatin1Char('"') + QString(identifier).replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
           QLatin1Char('"');
}

// The form the schema's check asks of a column of this kind; empty when it asks none.
QString formOf(const Column& c)
{
    const QString col = quoted(c.name);
    // Each form names NULL explicitly, as typeof(NULL) is 'null' and would otherwise count as out
    // of form. The date-time pattern fixes 19 characters and where the digits stand, not their
    // ranges: month 13 fits it.
    switch (c.kind) {
    case Kind::Number:
        return QStringLiteral("(typeof(%1)='real' OR typeof(%1)='integer' OR %1 IS NULL)").arg(col);
    case Kind::Whole:
        return QStringLiteral("(typeof(%1)='integer' OR %1 IS NULL)").arg(col);
    case Kind::DateTime:
        return QStringLiteral(
                   "(%1 IS NULL OR (typeof(%1)='text' AND %1 GLOB "
                   "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]'))")
            .arg(col);
    default:
        return QString();
    }
}

void run(Database& db, const char* sql)
{
    char* err = nullptr;
    if (sqlite3_exec(nativeHandle(db), sql, nullptr, nullptr, &err) != SQLITE_OK) {
        // The text is copied before sqlite3_free() releases SQLite's buffer.
        const QString text = QString::fromUtf8(err ? err : "?");
        sqlite3_free(err);
        throw Error(db.describe(text));
    }
}

// Runs a statement and hands each row's text columns to `take`.
void eachRow(Database& db, const QString& sql, const std::function<void(sqlite3_stmt*)>& take)
{
    sqlite3_stmt* st = nullptr;
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(nativeHandle(db), text.constData(), -1, &st, nullptr) != SQLITE_OK) {
        const QString message = QString::fromUtf8(sqlite3_errmsg(nativeHandle(db)));
        sqlite3_finalize(st);
        throw Error(db.describe(message));
    }
    while (sqlite3_step(st) == SQLITE_ROW)
        take(st);
    sqlite3_finalize(st);
}

QString textOf(sqlite3_stmt* st, int column)
{
    // Copies the bytes, since SQLite's pointer holds only until the statement steps on or is
    // finalized.
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, column)));
}

} // namespace

sqlite3* nativeHandle(Database& db)
{
    const QVariant v = db.db().driver()->handle();
    sqlite3* handle = nullptr;
    // The variant holds the pointer itself, so constData() is a pointer to that pointer. The type
    // name is compared first because the cast checks nothing. Callers may use the result without a
    // null test, as a missing handle throws.
    if (v.isValid() && qstrcmp(v.typeName(), "sqlite3*") == 0)
        handle = *static_cast<sqlite3* const*>(v.constData());
    if (!handle)
        throw Error(db.describe(QStringLiteral("unable to open database")));
    return handle;
}

BulkInsert::BulkInsert(std::shared_ptr<Database> db, const QString& table, const QStringList& columns)
    : m_db(std::move(db)), m_table(table)
{
    // Row by row the triggers would cost far more than filling the indexes once at the end.
    m_heldTriggers = m_db->holdTrigramTriggers(table);
    // So would the table's indexes, into an empty table: they are made anew from all rows at the end,
    // with the planner's figures of them.
    bool empty = true;
    // LIMIT 1 tells whether there is a row without counting them.
    eachRow(*m_db, QStringLiteral("SELECT 1 FROM ") + quoted(table) + QStringLiteral(" LIMIT 1"),
            [&empty](sqlite3_stmt*) { empty = false; });
    if (empty) {
        QStringList drops;
        // Indexes that SQLite makes for UNIQUE and PRIMARY KEY constraints have no SQL text and
        // cannot be dropped, so they stay in place.
        eachRow(
            *m_db,
            QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type='index' AND sql IS NOT NULL AND "
                           "tbl_name=") +
                QLatin1Char('\'') + QString(table).replace(u'\'', QStringLiteral("''")) + QLatin1Char('\''),
            [&](sqlite3_stmt* st) {
                // Only collected here: SQLite refuses to drop an index while a query on the
                // connection is still reading. The drops run after the reads below have ended.
                drops << QStringLiteral("DROP INDEX ") + quoted(textOf(st, 0));
                m_heldIndexes << textOf(st, 1);
            });
        // sqlite_stat1 exists only once ANALYZE has run; selecting from it before that would fail
        // to prepare and throw.
        bool stats = false;
        eachRow(*m_db, QStringLiteral("SELECT 1 FROM sqlite_master WHERE name='sqlite_stat1'"),
                [&stats](sqlite3_stmt*) { stats = true; });
        if (stats && !drops.isEmpty()) {
            eachRow(*m_db,
                    QStringLiteral("SELECT idx, stat FROM sqlite_stat1 WHERE idx IS NOT NULL AND tbl=") +
                        QLatin1Char('\'') + QString(table).replace(u'\'', QStringLiteral("''")) +
                        QLatin1Char('\''),
                    [&](sqlite3_stmt* st) {
                        auto literal = [](QString t) {
                            return QLatin1Char('\'') + t.replace(u'\'', QStringLiteral("''")) +
                                   QLatin1Char('\'');
                        };
                        // DROP INDEX also deletes the index's row in sqlite_stat1, so the figures
                        // are saved beforehand. They follow the CREATE INDEX statements in the
                        // list and are replayed after them. The three-argument arg() fills all
                        // places at once, so a % in a value is not taken for a place.
                        m_heldIndexes
                            << QStringLiteral("INSERT INTO sqlite_stat1(tbl, idx, stat) VALUES (%1, %2, %3)")
                                   .arg(literal(table), literal(textOf(st, 0)), literal(textOf(st, 1)));
                    });
        }
        for (const QString& drop : std::as_const(drops))
            run(*m_db, drop.toUtf8().constData());
    }
    QStringList names;
    QStringList marks;
    for (const QString& c : columns) {
        names << quoted(c);
        marks << QStringLiteral("?");
    }
    m_columns = static_cast<int>(columns.size());
    // Kept without its parameters so that toRow() can append sixteen groups. For T with columns a
    // and b it is INSERT INTO "T" ("a","b") VALUES, to which the one-row statement adds (?,?).
    m_insertSql = QStringLiteral("INSERT INTO ") + quoted(table) + QStringLiteral(" (") +
                  names.join(QLatin1Char(',')) + QStringLiteral(") VALUES ");
    const QString sql = m_insertSql + QLatin1Char('(') + marks.join(QLatin1Char(',')) + QLatin1Char(')');
    const QByteArray utf8 = sql.toUtf8();
    sqlite3* handle = nativeHandle(*m_db);
    if (sqlite3_prepare_v3(handle, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_PREPARE_PERSISTENT,
                           &m_stmt, nullptr) != SQLITE_OK) {
        const QString text = QString::fromUtf8(sqlite3_errmsg(handle));
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
        throw Error(m_db->describe(text));
    }
    m_target = m_stmt;
    // Comes last because no destructor runs when a constructor throws: a failure further up leaves
    // the checks in force.
    run(*m_db, "PRAGMA ignore_check_constraints=ON");
    m_checksHeld = true;
}

BulkInsert::~BulkInsert()
{
    // After a completed finish() the flag is off and both lists are empty, so only the statements
    // are left to release.
    sqlite3_finalize(m_stmt);
    sqlite3_finalize(m_rows);
    if (m_checksHeld)
        sqlite3_exec(nativeHandle(*m_db), "PRAGMA ignore_check_constraints=OFF", nullptr, nullptr, nullptr);
    try {
        restoreIndexes();
    } catch (const Error&) {
    }
    if (!m_heldTriggers.isEmpty()) {
        // Without finish() the transaction is to be rolled back, which puts the triggers back too;
        // should it be committed all the same, the indexes still hold every row.
        try {
            m_db->refillTrigramIndexes(m_table, m_heldTriggers);
        } catch (const Error&) {
        }
    }
}

void BulkInsert::restoreIndexes()
{
    // The list is emptied before its statements run, so a failure inside finish() is not repeated
    // by the destructor.
    const QStringList held = std::exchange(m_heldIndexes, {});
    for (const QString& sql : held)
        run(*m_db, sql.toUtf8().constData());
}

void BulkInsert::finish()
{
    // Switching the checks on affects later writes only; rows already stored are covered by the
    // count below.
    run(*m_db, "PRAGMA ignore_check_constraints=OFF");
    m_checksHeld = false;
    restoreIndexes();
    if (!m_heldTriggers.isEmpty()) {
        m_db->refillTrigramIndexes(m_table, m_heldTriggers);
        // Cleared only after the refill has succeeded; if it throws, the destructor tries once
        // more.
        m_heldTriggers.clear();
    }
    QStringList forms;
    for (const Column& c : m_db->columnList(m_table)) {
        const QString f = formOf(c);
        if (!f.isEmpty())
            forms << f;
    }
    // With no forms the condition would be NOT (), which is not valid SQL.
    if (forms.isEmpty())
        return;
    // The forms are joined before the negation, so a row with three bad values counts once.
    const QByteArray sql =
        (QStringLiteral("SELECT count(*) FROM ") + quoted(m_table) + QStringLiteral(" WHERE NOT (") +
         forms.join(QStringLiteral(" AND ")) + QLatin1Char(')'))
            .toUtf8();
    sqlite3* handle = nativeHandle(*m_db);
    sqlite3_stmt* st = nullptr;
    // A count cannot be negative, so -1 still standing afterwards means the query itself failed.
    qint64 wrong = -1;
    if (sqlite3_prepare_v2(handle, sql.constData(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        wrong = sqlite3_column_int64(st, 0);
    const QString text = QString::fromUtf8(sqlite3_errmsg(handle));
    sqlite3_finalize(st);
    if (wrong < 0)
        throw Error(m_db->describe(text));
    if (wrong > 0)
        throw Error(
            m_db->describe(QStringLiteral("CHECK constraint failed: %1 rows of %2").arg(wrong).arg(m_table)));
}

void BulkInsert::bindNull(int column)
{
    // SQLite numbers parameters from 1. With three columns, row 2 has offset 6, so its column 1 is
    // parameter 8.
    sqlite3_bind_null(m_target, m_offset + column + 1);
}

void BulkInsert::bindInteger(int column, qint64 value)
{
    sqlite3_bind_int64(m_target, m_offset + column + 1, value);
}

void BulkInsert::bindNumber(int column, double value)
{
    sqlite3_bind_double(m_target, m_offset + column + 1, value);
}

void BulkInsert::bindText(int column, const QString& value)
{
    const QByteArray utf8 = value.toUtf8();
    // SQLITE_TRANSIENT makes SQLite take its own copy, as utf8 is gone when this returns.
    sqlite3_bind_text64(m_target, m_offset + column + 1, utf8.constData(),
                        static_cast<sqlite3_uint64>(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void BulkInsert::bindUtf8(int column, const char* utf8, qsizetype size)
{
    // SQLITE_STATIC takes no copy. After toRow() the bytes of all sixteen rows must therefore last
    // until insertRows().
    sqlite3_bind_text64(m_target, m_offset + column + 1, utf8, static_cast<sqlite3_uint64>(size),
                        SQLITE_STATIC, SQLITE_UTF8);
}

void BulkInsert::toRow(int row)
{
    if (!m_rows) {
        QStringList rows;
        const QString one = QLatin1Char('(') +
                            QStringList(m_columns, QStringLiteral("?")).join(QLatin1Char(',')) +
                            QLatin1Char(')');
        for (int r = 0; r < kRowsPerStatement; ++r)
            rows << one;
        const QByteArray utf8 = (m_insertSql + rows.join(QLatin1Char(','))).toUtf8();
        sqlite3* handle = nativeHandle(*m_db);
        // Sixteen times the column count must stay within SQLite's parameter limit, or this fails
        // and throws with m_target unchanged.
        if (sqlite3_prepare_v3(handle, utf8.constData(), static_cast<int>(utf8.size()),
                               SQLITE_PREPARE_PERSISTENT, &m_rows, nullptr) != SQLITE_OK) {
            const QString text = QString::fromUtf8(sqlite3_errmsg(handle));
            sqlite3_finalize(m_rows);
            m_rows = nullptr;
            throw Error(m_db->describe(text));
        }
    }
    m_target = m_rows;
    m_offset = row * m_columns;
}

void BulkInsert::insertRows()
{
    // Set back before the step, so that after a throw the binds already go to insert() for the
    // row-by-row retry.
    m_target = m_stmt;
    m_offset = 0;
    // All sixteen rows go in, unbound ones as NULLs, so a remainder belongs to insert(): 35 rows
    // make two calls here and three there.
    const int rc = sqlite3_step(m_rows);
    if (rc != SQLITE_DONE) {
        const QString text = QString::fromUtf8(sqlite3_errmsg(nativeHandle(*m_db)));
        sqlite3_reset(m_rows);
        sqlite3_clear_bindings(m_rows);
        throw Error(m_db->describe(QStringLiteral("%1 (%2)").arg(text, m_table)));
    }
    sqlite3_reset(m_rows);
    // A reset keeps the bound values; clearing them makes a column left unbound next time NULL.
    sqlite3_clear_bindings(m_rows);
}

bool BulkInsert::inTransaction()
{
    // Autocommit is off inside a transaction. Some errors, such as a full disk, can make SQLite
    // roll back the whole transaction, and this then returns false.
    return sqlite3_get_autocommit(nativeHandle(*m_db)) == 0;
}

void BulkInsert::insert()
{
    // Runs the one-row statement whatever m_target is, so values bound after toRow() are not part
    // of it.
    const int rc = sqlite3_step(m_stmt);
    if (rc != SQLITE_DONE) {
        // Read before the reset and clearing, while it still describes the failed step.
        const QString text = QString::fromUtf8(sqlite3_errmsg(nativeHandle(*m_db)));
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
        throw Error(m_db->describe(QStringLiteral("%1 (%2)").arg(text, m_table)));
    }
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

} // namespace jet
