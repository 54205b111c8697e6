/*
 * Opens a real transaction when the connection has none and a savepoint when one is already
 * running, so that nested uses each undo only their own writes. The constructor makes that choice
 * and the savepoint's name records it: commit() and the destructor branch on whether the name is
 * empty. The open flag tells the destructor whether anything is left to undo.
 */
#include "jet/transaction.h"

#include "jet/database.h"
#include "jet/error.h"

#include <QSqlError>
#include <QSqlQuery>
#include <atomic>
#include <sqlite3.h>

namespace jet {

Transaction::Transaction(const QString& connectionString)
    : Transaction(Database::forConnectionString(connectionString))
{
}

namespace {

// Runs one statement of savepoint handling; false when the engine refuses it.
bool run(Database& db, const QString& sql, QString* error = nullptr)
{
    QSqlQuery q(db.db());
    if (q.exec(sql))
        return true;
    if (error)
        *error = db.describe(q.lastError().text());
    return false;
}

} // namespace

Transaction::Transaction(std::shared_ptr<Database> db) : m_db(std::move(db))
{
    // SQLite leaves autocommit mode while a transaction is open, so 0 here means nested.
    if (sqlite3_get_autocommit(m_db->handle()) == 0) {
        // A transaction is already open on this connection: this one is a part of it.
        static std::atomic<quint64> next{0};
        // The counter is shared by all connections and gives every part its own name, so ROLLBACK
        // TO and RELEASE cannot hit another part's savepoint.
        m_savepoint = QStringLiteral("wharftoll_part_%1").arg(++next);
        QString error;
        if (!run(*m_db, QStringLiteral("SAVEPOINT ") + m_savepoint, &error))
            throw Error(error);
        m_open = true;
        return;
    }
    if (!m_db->db().transaction())
        throw Error(m_db->describe(m_db->db().lastError().text()));
    m_open = true;
}

Transaction::~Transaction()
{
    if (!m_open)
        return;
    if (!m_savepoint.isEmpty()) {
        // ROLLBACK TO undoes the writes but leaves the savepoint in place; RELEASE then removes
        // it.
        run(*m_db, QStringLiteral("ROLLBACK TO ") + m_savepoint);
        run(*m_db, QStringLiteral("RELEASE ") + m_savepoint);
        return;
    }
    m_db->db().rollback();
}

void Transaction::commit()
{
    if (!m_open)
        return;
    if (!m_savepoint.isEmpty()) {
        QString error;
        if (!run(*m_db, QStringLiteral("RELEASE ") + m_savepoint, &error))
            throw Error(error); // the destructor takes the part back
        m_open = false;
        return;
    }
    if (!m_db->db().commit()) {
        // The text is read before the rollback, which could replace the connection's last error.
        const QString text = m_db->describe(m_db->db().lastError().text());
        m_db->db().rollback();
        // Cleared before the throw, so the destructor does not roll back a second time.
        m_open = false;
        throw Error(text);
    }
    m_open = false;
}

} // namespace jet
