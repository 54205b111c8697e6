/*
 * Reads the vehicle type table through one borrowed query object in three ways: left open for the
 * caller, as a list of names, or as a full copy whose fields and kinds then shape a row writer.
 */
#include "store/vehicletypes.h"

#include "jet/query.h"
#include "jet/statement.h"

namespace store {

VehicleTypes::VehicleTypes(jet::Query& query) : m_query(query) {}

jet::Query& VehicleTypes::openList()
{
    jet::Statement s(m_query, QStringLiteral("select *  from 类别表"));
    s.open();
    // Lets the result outlast `s`, which goes out of scope before the caller reads a row.
    s.keepOpen();
    return m_query;
}

QStringList VehicleTypes::names()
{
    jet::Statement s(m_query, QStringLiteral("select * from 类别表"));
    QStringList out;
    for (jet::Query& rows = s.open(); !rows.eof(); rows.next())
        out << rows.field(QStringLiteral("类别")).asString();
    return out;
}

TableRows VehicleTypes::priceList()
{
    jet::Statement s(m_query, QStringLiteral("select * from 类别表"));
    return TableRows::readAll(s.open());
}

KeylessRows VehicleTypes::rowWriter(const TableRows& list)
{
    return KeylessRows(m_query, QStringLiteral("类别表"), list.fields, list.kinds);
}

} // namespace store
