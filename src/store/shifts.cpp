/*
 * Keeps the clerks' shifts in 上班表, where a NULL 下班时间 marks a shift as open. start() adds such a
 * row, openShiftStart() finds it and closeOpen() fills in the end; openDays() lists a range of
 * days for the grid.
 */
#include "store/shifts.h"

#include "core/localformat.h"
#include "jet/query.h"
#include "jet/statement.h"

namespace store {

Shifts::Shifts(jet::Query& query) : m_query(query) {}

std::optional<QString> Shifts::openShiftStart(const QString& operatorName)
{
    jet::Statement s(m_query, QStringLiteral("select * from 上班表 where 操作员=:str1 and 下班时间 is NULL"));
    s.bind(QStringLiteral("str1"), operatorName);
    jet::Query& rows = s.open();
    if (rows.isEmpty())
        return std::nullopt;
    return rows.field(QStringLiteral("上班时间")).asString();
}

// Adds a row whether or not the clerk has an open shift; openShiftStart() can tell the caller
// beforehand.
void Shifts::start(const QString& operatorName, const QDateTime& start)
{
    jet::Statement s(m_query, QStringLiteral("insert into 上班表(上班时间,操作员) values(:str1,:str2)"));
    s.bind(QStringLiteral("str1"), start);
    s.bind(QStringLiteral("str2"), operatorName);
    s.execute();
}

int Shifts::closeOpen(const QString& operatorName, const QDateTime& end)
{
    jet::Statement s(
        m_query, QStringLiteral("UPDATE 上班表 SET 下班时间=:str1 where 操作员=:str2 and 下班时间 is NULL"));
    s.bind(QStringLiteral("str1"), core::fmt::dateTimeFull(end));
    s.bind(QStringLiteral("str2"), operatorName);
    // Gives 0 when the clerk had no open shift; a second call straight after the first also gives
    // 0, as the first filled 下班时间.
    return s.execute();
}

QString Shifts::daysStatement(const QDate& from, const QDate& to)
{
    return QStringLiteral("select * from 上班表 where 上班时间 >= #") + core::fmt::shortDate(from) +
           QStringLiteral("# and 上班时间 <= #") + core::fmt::shortDate(to) +
           QStringLiteral("# order by 编号 DESC");
}

void Shifts::openDays(const QDate& from, const QDate& to)
{
    jet::Statement s(m_query, daysStatement(from, to));
    s.open();
    // Leaves the result open past the end of s, since the grid reads it after this returns.
    s.keepOpen();
}

void Shifts::deleteAll()
{
    jet::Statement(m_query, QStringLiteral("delete * from 上班表 ")).execute();
    jet::Statement(m_query, QStringLiteral("ALTER  TABLE 上班表 ALTER COLUMN 编号 COUNTER (1,1) ")).execute();
}

} // namespace store
