/*
 * Builds and runs the statements on 结算表: adding a settlement, listing a range of days, changing a
 * total and emptying the table. openDays() takes its SQL from daysStatement(), and both must agree
 * on whether :str1 is there. Clerk names, charges and totals are bound; range dates and row
 * numbers are formatted into the SQL.
 */
#include "store/settlements.h"

#include "core/localformat.h"
#include "jet/query.h"
#include "jet/statement.h"

namespace store {

Settlements::Settlements(jet::Query& query) : m_query(query) {}

void Settlements::insert(const QDateTime& now, const QString& clerk, const QString& shiftStart,
                         const QString& charges, const QString& total)
{
    jet::Statement s(m_query, QStringLiteral("insert into 结算表(时间,结算员,起时,止时,收费次数,总额) "
                                             "values(:str1,:str2,:str3,:str4,:str5,:str6)"));
    s.bind(QStringLiteral("str1"), now);
    s.bind(QStringLiteral("str2"), clerk);
    s.bind(QStringLiteral("str3"), shiftStart);
    s.bind(QStringLiteral("str4"), now);
    s.bind(QStringLiteral("str5"), charges);
    s.bind(QStringLiteral("str6"), total);
    s.execute();
}

// With finalThrough 40, number 40 reads 已完整 and 41 reads 未完整; with -1 every row reads 未完整, since
// the numbering starts at 1.
QString Settlements::daysStatement(const QDate& from, const QDate& to, bool byClerk,
                                   std::optional<qint64> finalThrough)
{
    // The number is the server's, converted here: nothing typed is pasted.
    const QString columns =
        finalThrough ? QStringLiteral("*, iif(编号 <= %1, '已完整', '未完整') as 全站状态").arg(*finalThrough)
                     : QStringLiteral("*");
    // The dates carry no time, so 1 May to 3 May takes a row of 2 May 23:59 but not one of 3 May
    // 08:00; taking in all of 3 May needs 4 May as the end.
    const QString range = QStringLiteral("  时间 >= #") + core::fmt::shortDate(from) +
                          QStringLiteral("# and 时间 <= #") + core::fmt::shortDate(to) +
                          QStringLiteral("# order by 编号 DESC");
    return byClerk ? QStringLiteral("select %1 from 结算表 where 结算员=:str1 and ").arg(columns) + range
                   : QStringLiteral("select %1 from 结算表 where ").arg(columns) + range;
}

void Settlements::openDays(const QDate& from, const QDate& to, const std::optional<QString>& clerk,
                           std::optional<qint64> finalThrough)
{
    jet::Statement s(m_query, daysStatement(from, to, clerk.has_value(), finalThrough));
    if (clerk)
        s.bind(QStringLiteral("str1"), *clerk);
    s.open();
    s.keepOpen();
}

void Settlements::setTotal(qint64 number, int total)
{
    // The number comes from the row the grid shows, converted here: nothing typed is pasted.
    jet::Statement s(m_query,
                     QStringLiteral("UPDATE 结算表 SET 总额=:str1 where 编号=") + QString::number(number));
    s.bind(QStringLiteral("str1"), total);
    s.execute();
}

void Settlements::deleteAll()
{
    // The rows go first: a counter restarted at 1 over remaining rows would hand out their numbers
    // again.
    jet::Statement(m_query, QStringLiteral("delete * from 结算表 ")).execute();
    jet::Statement(m_query, QStringLiteral("ALTER  TABLE 结算表 ALTER COLUMN 编号 COUNTER (1,1) ")).execute();
}

} // namespace store
