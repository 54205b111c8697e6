/*
 * Adds, lists and clears the rows of 日志表 on a query object owned by the caller, which must outlive
 * this one. add and deleteAll finish their statements before returning, while openDays leaves its
 * rows open on that object.
 */
#include "store/operationlog.h"

#include "core/localformat.h"
#include "jet/query.h"
#include "jet/statement.h"

namespace store {

OperationLog::OperationLog(jet::Query& query) : m_query(query) {}

void OperationLog::add(const QString& operatorName, const QString& text, const QDateTime& time)
{
    jet::Statement s(m_query,
                     QStringLiteral("insert into 日志表(操作员,操作,时间) values(:str0,:str1,:str2)"));
    s.bind(QStringLiteral("str0"), operatorName);
    s.bind(QStringLiteral("str1"), text);
    s.bind(QStringLiteral("str2"), core::fmt::dateTimeFull(time));
    s.execute();
}

void OperationLog::openDays(const QDate& from, const QDate& to)
{
    jet::Statement s(m_query, QStringLiteral("select * from 日志表 where 时间 >= #") +
                                  core::fmt::shortDate(from) + QStringLiteral("# and 时间 <= #") +
                                  core::fmt::shortDate(to) + QStringLiteral("# order by ID DESC"));
    s.open();
    // `s` ends with this method; keepOpen leaves the rows to the caller.
    s.keepOpen();
}

void OperationLog::deleteAll()
{
    // The rows go first: restarting the counter beside remaining rows could hand out numbers
    // already in use.
    jet::Statement(m_query, QStringLiteral("delete * from 日志表 ")).execute();
    jet::Statement(m_query, QStringLiteral("ALTER  TABLE 日志表 ALTER COLUMN ID COUNTER (1,1) ")).execute();
}

} // namespace store
