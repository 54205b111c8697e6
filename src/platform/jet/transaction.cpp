#include "jet/transaction.h"

#include "jet/database.h"
#include "jet/error.h"

#include <QSqlError>

namespace jet {

Transaction::Transaction(const QString& connectionString)
    : Transaction(Database::forConnectionString(connectionString))
{
}

Transaction::Transaction(std::shared_ptr<Database> db) : m_db(std::move(db))
{
    if (!m_db->db().transaction())
        throw Error(m_db->describe(m_db->db().lastError().text()));
    m_open = true;
}

Transaction::~Transaction()
{
    if (m_open)
        m_db->db().rollback();
}

void Transaction::commit()
{
    if (!m_open)
        return;
    if (!m_db->db().commit()) {
        const QString text = m_db->describe(m_db->db().lastError().text());
        m_db->db().rollback();
        m_open = false;
        throw Error(text);
    }
    m_open = false;
}

} // namespace jet
