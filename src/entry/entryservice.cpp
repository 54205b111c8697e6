#include "entry/entryservice.h"

#include "store/session.h"

namespace entry {

EntryService::EntryService(store::Session& session) : m_session(session) {}

QString EntryService::formatSerial(qint64 id)
{
    return QStringLiteral("%1").arg(id, 6, 10, QLatin1Char('0'));
}

QString EntryService::nextSerial()
{
    m_session.ADOQuery1.close();
    jet::Query& q = m_session.TempADO;
    q.close();
    q.clear();
    q.setSql(QStringLiteral("select max(ID) as 编号 from 数据表"));
    q.open();
    const qint64 highest = q.eof() ? 0 : q.field(QStringLiteral("编号")).asInteger();
    q.close();
    return formatSerial(highest + 1);
}

std::optional<History> EntryService::latestPassage(const QString& text, bool byCard)
{
    jet::Query& q = m_session.TempADO;
    q.close();
    q.clear();
    q.setSql(byCard ? QStringLiteral("select top 1 * from 数据表 where ID卡号=:str1 order by ID DESC")
                    : QStringLiteral("select top 1 * from 数据表 where 车牌号=:str1 order by ID DESC"));
    q.bind(QStringLiteral("str1"), text);
    q.open();
    std::optional<History> found;
    if (!q.eof()) {
        found = History{q.field(QStringLiteral("车辆类型")).asString(),
                        q.field(QStringLiteral("ID卡号")).asString(),
                        q.field(QStringLiteral("车牌号")).asString()};
    }
    q.close();
    return found;
}

std::optional<MonthlyCard> EntryService::firstCard(const QString& sql, const QString& value)
{
    jet::Query& q = m_session.TempADO;
    q.close();
    q.clear();
    q.setSql(sql);
    q.bind(QStringLiteral("str1"), value);
    q.open();
    std::optional<MonthlyCard> found;
    if (!q.eof()) {
        const jet::Field expiry = q.field(QStringLiteral("到期时间"));
        found = MonthlyCard{q.field(QStringLiteral("车辆类型")).asString(), expiry.asDateTime(),
                            expiry.asString()};
    }
    q.close();
    return found;
}

std::optional<MonthlyCard> EntryService::cardByNumber(const QString& cardNumber)
{
    return firstCard(QStringLiteral("select * from 月卡表 where 卡号=:str1"), cardNumber);
}

std::optional<MonthlyCard> EntryService::cardByPlate(const QString& plate)
{
    return firstCard(QStringLiteral("select * from 月卡表 where 车牌号=:str1"), plate);
}

std::optional<MonthlyCard> EntryService::validCard(const QString& cardNumber)
{
    // date() is today at midnight: a card expiring today is valid for the whole day.
    return firstCard(QStringLiteral("select * from 月卡表 where 卡号=:str1 and 到期时间>=date()"),
                     cardNumber);
}

bool EntryService::isExpired(const MonthlyCard& card, const QDateTime& now)
{
    return !card.expiry.isValid() || now > card.expiry;
}

QString EntryService::insertStatement()
{
    return QStringLiteral(
        "insert into 数据表(ID卡号,车牌号,车辆类型,车型费用,超重额度,超重费用,总收费额,备注,进入时间,图标,"
        "操作员) values(:str1,:str2,:str3,:str4,:str5,:str55,:str6,:str7,:str8,:str9,:str10)");
}

void EntryService::insertPassage(const Passage& p)
{
    jet::Query& q = m_session.TempADO;
    q.close();
    q.clear();
    q.setSql(insertStatement());
    q.bind(QStringLiteral("str1"), p.cardNumber);
    q.bind(QStringLiteral("str2"), p.plate);
    q.bind(QStringLiteral("str3"), p.type);
    q.bind(QStringLiteral("str4"), p.typeFee);
    q.bind(QStringLiteral("str5"), p.tonnage);
    q.bind(QStringLiteral("str55"), p.fee);
    q.bind(QStringLiteral("str6"), p.total);
    q.bind(QStringLiteral("str7"), p.remark);
    q.bind(QStringLiteral("str8"), p.entryTime);
    q.bind(QStringLiteral("str9"), p.icon);
    q.bind(QStringLiteral("str10"), p.operatorName);
    q.execute();
    q.close();
}

} // namespace entry
