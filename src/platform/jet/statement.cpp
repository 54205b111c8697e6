#include "jet/statement.h"

#include "jet/query.h"

namespace jet {

Statement::Statement(Query& query, const QString& sql) : m_query(query)
{
    m_query.close();
    m_query.clear();
    m_query.setSql(sql);
}

Statement::~Statement()
{
    if (m_keepOpen)
        return;
    m_query.close();
    m_query.clear();
}

Statement& Statement::bind(const QString& name, const QVariant& value)
{
    m_query.bind(name, value);
    return *this;
}

Query& Statement::open()
{
    m_query.open();
    return m_query;
}

int Statement::execute()
{
    return m_query.execute();
}

Query& Statement::query() const
{
    return m_query;
}

void Statement::keepOpen()
{
    m_keepOpen = true;
}

} // namespace jet
