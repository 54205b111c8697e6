/*
 * Builds and runs the SQL over 数据表, the table of passages. The instance methods wrap the one
 * shared jet::Query in a jet::Statement, bind values by parameter name and copy the results out as
 * plain values. The static methods touch no database: they return SQL text for a caller to run.
 * openList() and statistics() join the two halves, taking their text from listStatement() and
 * statisticsStatement(). Only openList() calls keepOpen(), because its rows are read after it
 * returns.
 */
#include "store/passages.h"

#include "core/error.h"
#include "core/localformat.h"

#include "jet/query.h"
#include "jet/statement.h"
#include "jet/translator.h"

#include <QRegularExpression>
#include <cmath>
#include <optional>

namespace store {

// Holds a reference, not a copy, so the query object must outlive this one.
Passages::Passages(jet::Query& query) : m_query(query) {}

qint64 Passages::highestId()
{
    // An aggregate without a group clause returns one row even over an empty table, with Null in
    // it, so eof() is not what tells an empty table here.
    jet::Statement s(m_query, QStringLiteral("select max(ID) as 编号 from 数据表"));
    jet::Query& rows = s.open();
    return rows.eof() ? 0 : rows.field(QStringLiteral("编号")).asInteger();
}

// Shared by the card and plate lookups. The SQL must carry one :str1 and return 车辆类型, ID卡号 and
// 车牌号, which "select *" does. No match gives nullopt, so a first visit differs from a passage with
// empty fields.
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
    // The descending order makes "top 1" the newest passage; without it the engine could return
    // any match.
    return latest(QStringLiteral("select top 1 * from 数据表 where ID卡号=:str1 order by ID DESC"),
                  cardNumber);
}

std::optional<PassageHistory> Passages::latestByPlate(const QString& plate)
{
    return latest(QStringLiteral("select top 1 * from 数据表 where 车牌号=:str1 order by ID DESC"), plate);
}

void Passages::insert(const Passage& p)
{
    // Column and parameter lists pair by position: :str5 is 超重额度, :str55 is 超重费用 and :str6 is
    // 总收费额. A new column must go into both lists at the same place. ID is left out because the
    // engine numbers the rows itself.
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

// The condition is pasted straight after "where", so it must not be empty.
int Passages::rowCount(const QString& condition)
{
    // The rows counted by the engine, not opened: the count alone reads only the index of the condition.
    jet::Statement s(m_query, QStringLiteral("select count(*) as 车辆数 from 数据表 where ") + condition);
    return s.open().field(QStringLiteral("车辆数")).asInteger();
}

std::optional<Passage> Passages::byId(qint64 id)
{
    jet::Statement s(m_query, QStringLiteral("select * from 数据表 where ID=:str1"));
    s.bind(QStringLiteral("str1"), id);
    jet::Query& rows = s.open();
    if (rows.eof())
        return std::nullopt;
    // Reads from the current row of the open result, so it is usable only while the statement
    // above lives. The column names are UTF-8 literals, hence fromUtf8().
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

// Stores the four texts independently: the total is not recomputed from the fee, so the caller
// must pass a total that already agrees with it.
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
    // On 15 March the condition ends in "-03-1#", the first of the month. The comparison is
    // strict, so a passage stamped exactly at that midnight is left out, while enteredToday()
    // includes its midnight. Neither has an upper limit.
    return rowCount(QStringLiteral("进入时间 > #") +
                    now.toString(QStringLiteral("yyyy-MM")) + QStringLiteral("-1") + QStringLiteral("#"));
}

int Passages::enteredToday(const QDateTime& now)
{
    return rowCount(QStringLiteral("进入时间 >= #") +
                    now.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral("#"));
}

void Passages::deleteAll()
{
    // The rows go first: restarting the counter at 1 while passages remained would hand out
    // numbers already in use.
    jet::Statement(m_query, QStringLiteral("delete * from 数据表 ")).execute();
    jet::Statement(m_query, QStringLiteral("ALTER  TABLE 数据表 ALTER COLUMN ID COUNTER (1,1) ")).execute();
}

// Uses the same condition as countSince(), so that sum and number describe the same passages;
// change both together.
double Passages::feeSumSince(const QString& operatorName, const QString& since)
{
    jet::Statement s(m_query, QStringLiteral("select sum(总收费额) as 新总额 from 数据表 "
                                             "where 操作员=:str1 and 进入时间>=:mytime"));
    s.bind(QStringLiteral("str1"), operatorName);
    s.bind(QStringLiteral("mytime"), since);
    return s.open().field(QStringLiteral("新总额")).asFloat();
}

int Passages::countSince(const QString& operatorName, const QString& since)
{
    jet::Statement s(m_query, QStringLiteral("select count(*) as 笔数 from 数据表 "
                                             "where 操作员=:str1 and 进入时间>=:mytime"));
    s.bind(QStringLiteral("str1"), operatorName);
    s.bind(QStringLiteral("mytime"), since);
    return s.open().field(QStringLiteral("笔数")).asInteger();
}

// Unlike feeSumSince() and countSince(), this has no clerk in its condition, so it can list more
// passages than countSince() reports for the same start.
QString Passages::shiftListStatement(const QDateTime& shiftStart)
{
    // The start comes from 上班表 and is written here in the literal's form: nothing typed is pasted.
    return QStringLiteral("select ID as 流水号,车牌号,车辆类型,超重费用,总收费额,操作员,进入时间 from 数据表 "
                          "where 进入时间>=#") +
           core::fmt::dateTimeFull(shiftStart) + QStringLiteral("#  ");
}

std::optional<QDate> Passages::statisticsStart(int kind, const QDate& today)
{
    // Each chart counts whole days, months or years up to today: as many of them as it draws.
    switch (kind) {
    case 2: // the five days ending today
        // Four days back, not five, because today is itself one of the five: on 15 March the chart
        // starts on 11 March.
        return today.addDays(-4);
    case 3: // this month and the two before it
    {
        // addMonths() handles the turn of the year and shortens the day where needed: 31 January
        // goes back to 30 November. Only its year and month are used, so the start is 1 November.
        const QDate back = today.addMonths(-2);
        return QDate(back.year(), back.month(), 1);
    }
    case 4: // this year and the two before it
        return QDate(today.year() - 2, 1, 1);
    case 5: // this month
        return QDate(today.year(), today.month(), 1);
    case 6: // this year
        return QDate(today.year(), 1, 1);
    // Kinds 0 and 1 land here along with unknown kinds: no start means no date limit.
    default:
        return std::nullopt;
    }
}

QString Passages::statisticsStatement(int kind, const QDate& today)
{
    const std::optional<QDate> start = statisticsStart(kind, today);
    // The year comes first so that a Jet date literal cannot be read with day and month swapped.
    auto day = [](const QDate& d) { return d.toString(QStringLiteral("yyyy-MM-dd")); };
    // From midnight at the start of the first day up to midnight at the end of today.
    const QString within = start ? QStringLiteral("where 进入时间>=#") + day(*start) +
                                       QStringLiteral("# and 进入时间<#") + day(today.addDays(1)) +
                                       QStringLiteral("# ")
                                 : QString();
    switch (kind) {
    case 0:
    case 1:
        return QStringLiteral("select count(ID) as 单位总值,车辆类型 from 数据表  group by 车辆类型");
    // On 15 March the limits are >= 11 March and < 16 March, so the whole of today counts. Jet
    // cannot group by a select alias, so the format() expression is repeated and must stay
    // identical in both places. A day without passages yields no group at all, which holds for the
    // months and years below too.
    case 2:
        return QStringLiteral(
                   "select sum(总收费额) as 单位总值,format(进入时间,'YYYY-MM-DD') as 时间 from 数据表 ") +
               within + QStringLiteral(" group by format(进入时间,'YYYY-MM-DD') ");
    case 3:
        return QStringLiteral(
                   "select sum(总收费额) as 单位总值,format(进入时间,'YYYY-MM') as 时间 from 数据表 ") +
               within + QStringLiteral(" group by format(进入时间,'YYYY-MM') ");
    case 4:
        return QStringLiteral(
                   "select sum(总收费额) as 单位总值,format(进入时间,'YYYY') as 时间 from 数据表 ") +
               within + QStringLiteral(" group by format(进入时间,'YYYY') ");
    // Month and year share one text; only the start date inside the condition differs.
    case 5:
    case 6:
        return QStringLiteral("select count(ID) as 单位总值,车辆类型 from 数据表 ") + within +
               QStringLiteral("group by 车辆类型 ");
    default:
        return QString();
    }
}

QString Passages::statisticsLabelColumn(int kind)
{
    // Must follow the aliases in statisticsStatement(): kinds 2 to 4 name their period 时间, and the
    // others group by 车辆类型.
    return kind >= 2 && kind <= 4 ? QStringLiteral("时间") : QStringLiteral("车辆类型");
}

QVector<StatisticsGroup> Passages::statistics(int kind, const QDate& today)
{
    const QString label = statisticsLabelColumn(kind);
    jet::Statement s(m_query, statisticsStatement(kind, today));
    jet::Query& rows = s.open();
    QVector<StatisticsGroup> groups;
    // Counts and sums both carry the alias 单位总值, so one loop serves every kind.
    for (rows.first(); !rows.eof(); rows.next())
        groups.append({rows.field(label).asString(), rows.field(QStringLiteral("单位总值")).asFloat()});
    return groups;
}

// The upper limit is midnight at the start of `to`: from the 1st to the 4th takes in all of the
// 3rd but nothing later than 00:00 on the 4th. To include a whole last day, pass the day after it.
QString Passages::dateRangeStatement(const QDate& from, const QDate& to)
{
    return QStringLiteral(
               "select ID as 流水号,ID卡号,车牌号,车辆类型,车型费用,超重额度,超重费用,总收费额,进入时间 "
               "from 数据表 where 进入时间>=# ") +
           core::fmt::shortDate(from) + QStringLiteral("# and 进入时间<=#") + core::fmt::shortDate(to) +
           QStringLiteral("# ");
}

QString Passages::stationDateRangeStatement(const QDate& from, const QDate& to)
{
    // Depends on the exact opening words of dateRangeStatement(). If they change there, replace()
    // finds nothing and the lane column silently disappears.
    return dateRangeStatement(from, to).replace(QStringLiteral("select ID as 流水号,"),
                                                QStringLiteral("select lane,ID as 流水号,"));
}

namespace {

// 数据表.基价 holds whole numbers while the type's 基价 is any number: a price such as 60.5 goes in
// rounded to the nearest whole number (a half to the even one), as the old engine stored a number
// in a whole-number column. A text that is no number is left for the engine to refuse.
QString wholeBasePrice(const QString& price)
{
    // A price without a fraction goes back as the caller's own text, not reformatted.
    const std::optional<double> v = core::fmt::toNumber(price.trimmed());
    if (!v || *v == std::floor(*v))
        return price;
    // 60.5 becomes "60" and 61.5 becomes "62". The cast to qint64 matters for the text:
    // QString::number() on a double would write 1234567 as "1.23457e+06".
    return QString::number(qint64(std::nearbyint(*v)));
}

} // namespace

void Passages::setTypePrices(const QString& type, const QString& dayPrice, const QString& hourPrice,
                             const QString& basePrice, const QString& icon)
{
    // Reaches all passages of the type, those already departed included. Only the base price is
    // rounded first; the day and hour prices are bound as given.
    jet::Statement s(
        m_query,
        QStringLiteral("update 数据表 set 日价=:str1,时价=:str2,基价=:str3,图标=:str4 where 车辆类型=:str5"));
    s.bind(QStringLiteral("str1"), dayPrice);
    s.bind(QStringLiteral("str2"), hourPrice);
    s.bind(QStringLiteral("str3"), wholeBasePrice(basePrice));
    s.bind(QStringLiteral("str4"), icon);
    s.bind(QStringLiteral("str5"), type);
    s.execute();
}

namespace {

// The column criteria: each names the column of 数据表 it searches.
const QStringList& columnCriteria()
{
    // An entry is both the criterion's name and the column name pasted into the SQL, so only real
    // columns of 数据表 may be added.
    static const QStringList columns{
        QStringLiteral("车牌号"),   QStringLiteral("ID卡号"),   QStringLiteral("车辆类型"),
        QStringLiteral("车主名字"), QStringLiteral("车主证件"), QStringLiteral("车主电话"),
        QStringLiteral("车位信息"), QStringLiteral("车属单位"), QStringLiteral("总额"),
        QStringLiteral("放行员"),   QStringLiteral("录入员")};
    return columns;
}

} // namespace

// Picks the statement by the criterion's exact text. Dates matter only to 已离开车辆 and 期间的数据, and
// only the column criteria fill `pattern`, which tells the caller whether there is a :str1 to
// bind.
ListStatement Passages::listStatement(const QString& criterion, const QString& searchText, const QDate& from,
                                      const QDate& to)
{
    const QString d1 = core::fmt::shortDate(from);
    const QString d2 = core::fmt::shortDate(to);
    ListStatement st;
    // wholeNumber() turns the typed text into a number or throws, so only digits and a sign can
    // reach the pasted SQL.
    if (criterion == QStringLiteral("流水号"))
        st.sql = QStringLiteral("select * from 数据表 where ID=") +
                 QString::number(core::fmt::wholeNumber(searchText));
    else if (criterion == QStringLiteral("所有数据"))
        st.sql = QStringLiteral("select * from 数据表 order by ID DESC");
    else if (criterion == QStringLiteral("已离开车辆"))
        st.sql = QStringLiteral("select * from 数据表 where 离开时间<>NULL and 离开时间 >= #") + d1 +
                 QStringLiteral("# and 离开时间 <= #") + d2 + QStringLiteral("#  order by ID DESC");
    else if (criterion == QStringLiteral("最近放行的车辆"))
        st.sql = QStringLiteral("select top 50 * from 数据表 order by 离开时间 DESC");
    else if (criterion == QStringLiteral("在场车辆"))
        st.sql = QStringLiteral("select * from 数据表 where 离开时间 is NULL");
    else if (criterion == QStringLiteral("期间的数据"))
        st.sql = QStringLiteral("select * from 数据表 where 进入时间 >= #") + d1 +
                 QStringLiteral("# and 进入时间 <= #") + d2 + QStringLiteral("# order by ID DESC");
    else if (columnCriteria().contains(criterion)) {
        // The column's name comes from the fixed list above, never from the user; the text is bound.
        st.sql = QStringLiteral("select * from 数据表 where ") + criterion +
                 QStringLiteral(" like :str1 order by ID DESC");
        // " A12 " becomes "%A12%". An empty search gives "%%", which matches any text but not a
        // Null, so rows without a value in that column stay out.
        st.pattern = QLatin1Char('%') + searchText.trimmed() + QLatin1Char('%');
    } else
        throw core::Error(QStringLiteral("没有这个查询条件：%1").arg(criterion));
    return st;
}

ListStatement Passages::stationListStatement(const QString& criterion, const QString& searchText,
                                             const QDate& from, const QDate& to)
{
    // "2-000123" gives lane 2 and ID 123, the leading zeros dropping out in the conversion. A
    // plain "123" does not match and goes on to listStatement(), which finds that ID in every
    // lane.
    static const QRegularExpression laneSerial(QStringLiteral("^\\s*(\\d{1,2})-(\\d+)\\s*$"));
    const QRegularExpressionMatch m = laneSerial.match(searchText);
    ListStatement st;
    if (criterion == QStringLiteral("流水号") && m.hasMatch()) {
        // "2-000123": the serial of one lane.
        st.sql = QStringLiteral("select * from 数据表 where lane=%1 and ID=%2")
                     .arg(m.captured(1).toInt())
                     .arg(m.captured(2).toLongLong());
    } else if (criterion == QStringLiteral("所有数据")) {
        st.sql = QStringLiteral("select * from 数据表");
        st.wholeTable = true;
    } else if (criterion == QStringLiteral("最近放行的车辆")) {
        // The 50 that left last station-wide; those still in the yard have no leaving time.
        st.sql =
            QStringLiteral("select top 50 * from 数据表 where 离开时间 is not null order by 离开时间 DESC");
    } else {
        // The remaining criteria reuse the lane's statement with its order removed; `pattern` is
        // kept and still has to be bound. The top 50 above is built separately because its order
        // decides which rows it picks.
        st = listStatement(criterion, searchText, from, to);
        st.sql = jet::withoutOrder(st.sql);
    }
    return st;
}

void Passages::openList(const QString& criterion, const QString& searchText, const QDate& from,
                        const QDate& to)
{
    // Closed before the statement is built, since listStatement() can throw: the previous list is
    // then gone instead of standing under the new criterion.
    m_query.close();
    const ListStatement st = listStatement(criterion, searchText, from, to);
    jet::Statement s(m_query, st.sql);
    if (!st.pattern.isEmpty())
        s.bind(QStringLiteral("str1"), st.pattern);
    s.open();
    // Keeps the rows on m_query once the local statement ends, for the grid to read.
    s.keepOpen();
}

void Passages::deletePassage(qint64 id)
{
    jet::Statement s(m_query, QStringLiteral("delete * from 数据表 where ID=:str1"));
    s.bind(QStringLiteral("str1"), id);
    s.execute();
}

// Writes 总额, a different column from the 总收费额 summed by the statistics, so those takings do not
// change.
void Passages::setTotalAmount(qint64 id, int amount)
{
    jet::Statement s(m_query, QStringLiteral("UPDATE 数据表 SET 总额=:str1 where ID=") + QString::number(id));
    s.bind(QStringLiteral("str1"), amount);
    s.execute();
}

// Records the exempted sum only; neither 总额 nor 总收费额 is reduced by it.
void Passages::setExemptAmount(qint64 id, int amount)
{
    jet::Statement s(m_query,
                     QStringLiteral("UPDATE 数据表 SET 免收金额=:str1 where ID=") + QString::number(id));
    s.bind(QStringLiteral("str1"), amount);
    s.execute();
}

void Passages::setOwnerPhone(qint64 id, const QString& phone)
{
    jet::Statement s(m_query,
                     QStringLiteral("UPDATE 数据表 SET 车主电话=:str1 where ID=") + QString::number(id));
    s.bind(QStringLiteral("str1"), phone);
    s.execute();
}

GroupedStatement Passages::chargeStatistics()
{
    // A passage records its clerk and its total at the entry; it records no leaving.
    return {QStringLiteral(
                "select 操作员 as 收费员,count(ID) as 收费车数,sum(总收费额) as 金额 from 数据表 where "),
            QStringLiteral("进入时间"), QStringLiteral(" group by 操作员 ")};
}

GroupedStatement Passages::typeStatistics()
{
    return {QStringLiteral("select 车辆类型,count(ID) as 收费车数,sum(总收费额) as 金额 from 数据表 where "),
            QStringLiteral("进入时间"), QStringLiteral(" group by 车辆类型 ")};
}

// Joins the parts as select, date limits, group clause. The select must end in "where " and the
// group clause begin with a space, or the words run together. The upper limit is again midnight at
// the start of `to`.
QString Passages::groupedStatement(const GroupedStatement& g, const QDate& from, const QDate& to)
{
    // The date column is one of the two above, never a user's text.
    return g.select + g.dateColumn + QStringLiteral(">=#") + core::fmt::shortDate(from) +
           QStringLiteral("# and ") + g.dateColumn + QStringLiteral("<=#") + core::fmt::shortDate(to) +
           QStringLiteral("#") + g.groupBy;
}

} // namespace store
