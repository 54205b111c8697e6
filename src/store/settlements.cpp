#include "store/settlements.h"

#include "jet/query.h"
#include "jet/statement.h"

namespace store {

Settlements::Settlements(jet::Query& query) : m_query(query) {}

void Settlements::deleteAll()
{
    jet::Statement(m_query, QStringLiteral("delete * from 结算表 ")).execute();
    jet::Statement(m_query, QStringLiteral("ALTER  TABLE 结算表 ALTER COLUMN 编号 COUNTER (1,1) ")).execute();
}

} // namespace store
