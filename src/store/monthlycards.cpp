#include "store/monthlycards.h"

#include "jet/query.h"
#include "jet/statement.h"

namespace store {

MonthlyCards::MonthlyCards(jet::Query& query) : m_query(query) {}

std::optional<MonthlyCard> MonthlyCards::first(const QString& sql, const QString& value)
{
    jet::Statement s(m_query, sql);
    s.bind(QStringLiteral("str1"), value);
    jet::Query& rows = s.open();
    if (rows.eof())
        return std::nullopt;
    const jet::Field expiry = rows.field(QStringLiteral("到期时间"));
    return MonthlyCard{rows.field(QStringLiteral("车辆类型")).asString(), expiry.asDateTime(),
                       expiry.asString()};
}

std::optional<MonthlyCard> MonthlyCards::byNumber(const QString& cardNumber)
{
    return first(QStringLiteral("select * from 月卡表 where 卡号=:str1"), cardNumber);
}

std::optional<MonthlyCard> MonthlyCards::byPlate(const QString& plate)
{
    return first(QStringLiteral("select * from 月卡表 where 车牌号=:str1"), plate);
}

std::optional<MonthlyCard> MonthlyCards::validByNumber(const QString& cardNumber)
{
    // date() is today at midnight: a card expiring today is valid for the whole day.
    return first(QStringLiteral("select * from 月卡表 where 卡号=:str1 and 到期时间>=date()"), cardNumber);
}

double MonthlyCards::paymentSumSince(const QString& operatorName, const QString& since)
{
    jet::Statement s(m_query, QStringLiteral("select sum(月费) as 新月费 from 缴费记录表 "
                                             "where 操作员=:str1 and 缴费时间>=:mytime"));
    s.bind(QStringLiteral("str1"), operatorName);
    s.bind(QStringLiteral("mytime"), since);
    return s.open().field(QStringLiteral("新月费")).asFloat();
}

int MonthlyCards::paymentCountSince(const QString& operatorName, const QString& since)
{
    jet::Statement s(m_query, QStringLiteral("select count(*) as 笔数 from 缴费记录表 "
                                             "where 操作员=:str1 and 缴费时间>=:mytime"));
    s.bind(QStringLiteral("str1"), operatorName);
    s.bind(QStringLiteral("mytime"), since);
    return s.open().field(QStringLiteral("笔数")).asInteger();
}

QString MonthlyCards::shiftPaymentsStatement()
{
    return QStringLiteral("select * from 缴费记录表 where 操作员=:str1 and 缴费时间>=:str2");
}

QList<std::pair<QString, QVariant>> MonthlyCards::shiftPaymentsValues(const QString& operatorName,
                                                                      const QDateTime& since)
{
    return {{QStringLiteral("str1"), operatorName}, {QStringLiteral("str2"), since}};
}

void MonthlyCards::deleteAllCards()
{
    jet::Statement(m_query, QStringLiteral("delete * from 月卡表 ")).execute();
    jet::Statement(m_query, QStringLiteral("ALTER  TABLE 月卡表 ALTER COLUMN 编号 COUNTER (1,1) ")).execute();
}

} // namespace store
