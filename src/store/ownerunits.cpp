/*
 * Reads 单位表 in full and makes a row writer from that result's fields and kinds, so list must run
 * before rowWriter.
 */
#include "store/ownerunits.h"

#include "jet/query.h"
#include "jet/statement.h"

namespace store {

OwnerUnits::OwnerUnits(jet::Query& query) : m_query(query) {}

TableRows OwnerUnits::list()
{
    jet::Statement s(m_query, QStringLiteral("select * from 单位表"));
    return TableRows::readAll(s.open());
}

KeylessRows OwnerUnits::rowWriter(const TableRows& list)
{
    return KeylessRows(m_query, QStringLiteral("单位表"), list.fields, list.kinds);
}

} // namespace store
