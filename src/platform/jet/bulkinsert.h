#pragma once

#include "jet/database.h"
#include "jet/transaction.h"

#include <QString>
#include <QStringList>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace jet {

// Many rows into one table through one prepared statement, for filling a new database from another
// source. Values are given in the column's stored form: whole numbers, numbers, text, and date-times as
// text "YYYY-MM-DD HH:MM:SS". Run it inside a Transaction. The schema's checks of those forms cost more
// than the rest of an insert, so they are held back while the rows go in and finish() checks every row
// of the table in one pass instead; without finish() the rows count as unchecked and the transaction
// must not be committed. The triggers that keep the table's search indexes and kept totals in step are
// set aside as well, and so are the indexes of a table that is empty at the start; finish() makes and
// fills them once from all rows.
class BulkInsert
{
public:
    BulkInsert(std::shared_ptr<Database> db, const QString& table, const QStringList& columns);
    // Puts the schema's checks back in force.
    ~BulkInsert();
    BulkInsert(const BulkInsert&) = delete;
    BulkInsert& operator=(const BulkInsert&) = delete;

    // Columns are numbered from 0 in the order given; a column not bound for a row is NULL.
    void bindNull(int column);
    void bindInteger(int column, qint64 value);
    void bindNumber(int column, double value);
    void bindText(int column, const QString& value);
    // Text already in UTF-8; the bytes must stay as they are until insert().
    void bindUtf8(int column, const char* utf8, qsizetype size);
    // Inserts the row bound so far and clears the values. Throws jet::Error naming the file.
    void insert();

    // Several rows in one statement, which costs less per row: after toRow(r) the bind… calls set the
    // values of row r (0 to kRowsPerStatement - 1), and insertRows() inserts all kRowsPerStatement rows,
    // as many as insert() calls would, and clears the values. A statement that fails leaves none of its
    // rows in the table (the transaction goes on unless inTransaction() says otherwise); inserting them
    // one by one then finds the row at fault. After insertRows() the bind… calls are insert()'s again.
    static constexpr int kRowsPerStatement = 16;
    void toRow(int row);
    void insertRows();
    bool inTransaction();
    // Checks that every value of the table has its column's form (number, whole number, date-time) and
    // puts the schema's checks back in force. Throws jet::Error when a row is out of form.
    void finish();

private:
    std::shared_ptr<Database> m_db;
    sqlite3_stmt* m_stmt = nullptr;
    sqlite3_stmt* m_rows = nullptr;   // kRowsPerStatement rows, made on first use
    sqlite3_stmt* m_target = nullptr; // where the bind… calls go
    int m_offset = 0;                 // the first parameter of the row they set, less one
    int m_columns = 0;
    QString m_insertSql; // "INSERT INTO t (c…) VALUES ", followed by the rows' parameters
    QString m_table;
    bool m_checksHeld = false;
    QStringList m_heldTriggers;
    QStringList m_heldIndexes; // the statements that make them again, with their planner figures
    void restoreIndexes();
};

// The connection's own handle, for the bulk path only.
sqlite3* nativeHandle(Database& db);

} // namespace jet
