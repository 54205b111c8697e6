#include "store/passages.h"

#include "core/localformat.h"

#include "jet/query.h"
#include "jet/statement.h"

namespace store {

Passages::Passages(jet::Query& query) : m_query(query) {}

qint64 Passages::highestId()
{
    jet::Statement s(m_query, QStringLiteral("select max(ID) as 编号 from 数据表"));
    jet::Query& rows = s.open();
    return rows.eof() ? 0 : rows.field(QStringLiteral("编号")).asInteger();
}

std::optional<PassageHistory> Passages::latest(const QString& sql, const QString& value)
{
    jet::Statement s(m_query, sql);
    s.bind(QStringLiteral("str1"), value);
    jet::Query& rows = s.open();
    if (rows.eof())
        return std::nullopt;
    return PassageHistory{rows.field(QStringLiteral("车辆类型")).asString(),
                          rows.field(QStringLiteral("ID卡号")).asString(),
                          rows.field(QStringLiteral("车牌号")).asString()};
}

std::optional<PassageHistory> Passages::latestByCard(const QString& cardNumber)
{
    return latest(QStringLiteral("select top 1 * from 数据表 where ID卡号=:str1 order by ID DESC"),
                  cardNumber);
}

std::optional<PassageHistory> Passages::latestByPlate(const QString& plate)
{
    return latest(QStringLiteral("select top 1 * from 数据表 where 车牌号=:str1 order by ID DESC"), plate);
}

void Passages::insert(const Passage& p)
{
    const QString sql = QStringLiteral(
        "insert into 数据表(ID卡号,车牌号,车辆类型,车型费用,超重额度,超重费用,总收费额,备注,进入时间,图标,"
        "操作员) values(:str1,:str2,:str3,:str4,:str5,:str55,:str6,:str7,:str8,:str9,:str10)");
    jet::Statement s(m_query, sql);
    s.bind(QStringLiteral("str1"), p.cardNumber);
    s.bind(QStringLiteral("str2"), p.plate);
    s.bind(QStringLiteral("str3"), p.type);
    s.bind(QStringLiteral("str4"), p.typeFee);
    s.bind(QStringLiteral("str5"), p.tonnage);
    s.bind(QStringLiteral("str55"), p.fee);
    s.bind(QStringLiteral("str6"), p.total);
    s.bind(QStringLiteral("str7"), p.remark);
    s.bind(QStringLiteral("str8"), p.entryTime);
    s.bind(QStringLiteral("str9"), p.icon);
    s.bind(QStringLiteral("str10"), p.operatorName);
    s.execute();
}

int Passages::rowCount(const QString& sql)
{
    jet::Statement s(m_query, sql);
    return s.open().recordCount();
}

std::optional<Passage> Passages::byId(qint64 id)
{
    jet::Statement s(m_query, QStringLiteral("select * from 数据表 where ID=:str1"));
    s.bind(QStringLiteral("str1"), id);
    jet::Query& rows = s.open();
    if (rows.eof())
        return std::nullopt;
    auto text = [&rows](const char* column) { return rows.field(QString::fromUtf8(column)).asString(); };
    Passage p;
    p.cardNumber = text("ID卡号");
    p.plate = text("车牌号");
    p.type = text("车辆类型");
    p.typeFee = text("车型费用");
    p.tonnage = text("超重额度");
    p.fee = text("超重费用");
    p.total = text("总收费额");
    p.remark = text("备注");
    p.entryTime = text("进入时间");
    p.icon = text("图标");
    p.operatorName = text("操作员");
    return p;
}

int Passages::correct(qint64 id, const QString& tonnage, const QString& fee, const QString& total,
                      const QString& remark)
{
    // The ID is pasted as the number it is, never as typed text.
    jet::Statement s(
        m_query, QStringLiteral("UPDATE 数据表 SET  超重额度=:str1,超重费用=:str2,总收费额=:str3,备注=:str4 "
                                "where ID=") +
                     QString::number(id));
    s.bind(QStringLiteral("str1"), tonnage);
    s.bind(QStringLiteral("str2"), fee);
    s.bind(QStringLiteral("str3"), total);
    s.bind(QStringLiteral("str4"), remark);
    return s.execute();
}

int Passages::enteredThisMonth(const QDateTime& now)
{
    return rowCount(QStringLiteral("select * from 数据表 where 进入时间 > #") +
                    now.toString(QStringLiteral("yyyy-MM")) + QStringLiteral("-1") + QStringLiteral("#"));
}

int Passages::enteredToday(const QDateTime& now)
{
    return rowCount(QStringLiteral("select * from 数据表 where 进入时间 >= #") +
                    now.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral("#"));
}

void Passages::deleteAll()
{
    jet::Statement(m_query, QStringLiteral("delete * from 数据表 ")).execute();
    jet::Statement(m_query, QStringLiteral("ALTER  TABLE 数据表 ALTER COLUMN ID COUNTER (1,1) ")).execute();
}

QString Passages::dateRangeStatement(const QDate& from, const QDate& to)
{
    return QStringLiteral(
               "select ID as 流水号,ID卡号,车牌号,车辆类型,车型费用,超重额度,超重费用,总收费额,进入时间 "
               "from 数据表 where 进入时间>=# ") +
           core::fmt::shortDate(from) + QStringLiteral("# and 进入时间<=#") + core::fmt::shortDate(to) +
           QStringLiteral("# ");
}

} // namespace store
