/*
 * Looks up, issues, renews, lists and deletes monthly cards and their payment records. All
 * statements run on the one query object handed to the constructor, which must outlive this
 * object. Lookups copy what they need into a result, while the open methods leave their rows in
 * that shared query for the caller to read. Issuing and paying touch both tables, so each does its
 * writes inside a transaction and commits last.
 */
#include "store/monthlycards.h"

#include "core/localformat.h"
#include "jet/query.h"
#include "jet/statement.h"
#include "jet/transaction.h"

namespace store {

namespace {

// Shared by issue and pay through insertPayment, whose binds follow this column order; a changed
// column needs both places changed.
const QString kInsertPayment =
    QStringLiteral("insert into 缴费记录表(卡号,车牌号,车辆类型,车主名,月费,操作员,缴费时间,到期时间) "
                   "values(:str1,:str2,:str3,:str4,:str5,:str6,:str7,:str8)");

// The result becomes part of the SQL text, where a parameter cannot stand for a column. CardNumber
// leaves the switch and takes the final return.
QString columnName(MonthlyCards::SearchColumn column)
{
    switch (column) {
    case MonthlyCards::SearchColumn::Plate:
        return QStringLiteral("车牌号");
    case MonthlyCards::SearchColumn::Owner:
        return QStringLiteral("车主名");
    case MonthlyCards::SearchColumn::CardNumber:
        break;
    }
    return QStringLiteral("卡号");
}

} // namespace

MonthlyCards::MonthlyCards(jet::Query& query) : m_query(query) {}

// The statement passed in must use :str1 and return the card table's columns read below. Only the
// first row counts; without an order clause, the engine decides which one that is if several cards
// match.
std::optional<MonthlyCard> MonthlyCards::first(const QString& sql, const QString& value)
{
    jet::Statement s(m_query, sql);
    s.bind(QStringLiteral("str1"), value);
    jet::Query& rows = s.open();
    if (rows.eof())
        return std::nullopt;
    // The expiry is handed on twice, as a date-time and as the text of the field.
    const jet::Field expiry = rows.field(QStringLiteral("到期时间"));
    return MonthlyCard{rows.field(QStringLiteral("车辆类型")).asString(), expiry.asDateTime(),
                       expiry.asString(), rows.field(QStringLiteral("车牌号")).asString()};
}

std::optional<MonthlyCard> MonthlyCards::byNumber(const QString& cardNumber)
{
    return first(QStringLiteral("select * from 月卡表 where 卡号=:str1"), cardNumber);
}

std::optional<MonthlyCard> MonthlyCards::byPlate(const QString& plate)
{
    return first(QStringLiteral("select * from 月卡表 where 车牌号=:str1"), plate);
}

// An expired card and an unknown one both come back empty, as does a card with no expiry, since a
// comparison with Null does not hold. byNumber finds the card regardless of its expiry.
std::optional<MonthlyCard> MonthlyCards::validByNumber(const QString& cardNumber)
{
    // date() is today at midnight: a card expiring today is valid for the whole day.
    return first(QStringLiteral("select * from 月卡表 where 卡号=:str1 and 到期时间>=date()"), cardNumber);
}

// The lower bound is inclusive. A sum without grouping yields one row even when no payment
// matches, so there is no eof test; the sum in that row is then Null and goes through asFloat.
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

// Only the text is built here. Its :str1 and :str2 must keep matching the names in
// shiftPaymentsValues, as the two are used together.
QString MonthlyCards::shiftPaymentsStatement()
{
    return QStringLiteral("select * from 缴费记录表 where 操作员=:str1 and 缴费时间>=:str2");
}

QList<std::pair<QString, QVariant>> MonthlyCards::shiftPaymentsValues(const QString& operatorName,
                                                                      const QDateTime& since)
{
    return {{QStringLiteral("str1"), operatorName}, {QStringLiteral("str2"), since}};
}

std::optional<CardHolder> MonthlyCards::holder(const QString& cardNumber)
{
    jet::Statement s(m_query, QStringLiteral("select * from 月卡表 where 卡号=:str1"));
    s.bind(QStringLiteral("str1"), cardNumber);
    jet::Query& rows = s.open();
    if (rows.eof())
        return std::nullopt;
    return CardHolder{
        rows.field(QStringLiteral("车牌号")).asString(), rows.field(QStringLiteral("车辆类型")).asString(),
        rows.field(QStringLiteral("车主名")).asString(), rows.field(QStringLiteral("月费")).asString()};
}

// Opens no transaction of its own: issue and pay each hold one around this call and commit after
// it.
void MonthlyCards::insertPayment(const CardPayment& p)
{
    jet::Statement s(m_query, kInsertPayment);
    s.bind(QStringLiteral("str1"), p.cardNumber);
    s.bind(QStringLiteral("str2"), p.plate);
    s.bind(QStringLiteral("str3"), p.type);
    s.bind(QStringLiteral("str4"), p.owner);
    s.bind(QStringLiteral("str5"), p.fee);
    s.bind(QStringLiteral("str6"), p.operatorName);
    s.bind(QStringLiteral("str7"), core::fmt::dateTimeFull(p.paidAt));
    s.bind(QStringLiteral("str8"), p.expiry);
    s.execute();
}

// The card and its payment record are bound from separate arguments and are not compared, so the
// caller must give both the same card number.
void MonthlyCards::issue(const NewCard& card, const CardPayment& first, const QDateTime& registered)
{
    // A card without its first payment record would be a card nobody paid for: both or neither.
    jet::Transaction transaction(m_query.connectionString());
    {
        // The inner block ends this statement before insertPayment starts another on the same
        // query.
        jet::Statement s(m_query, QStringLiteral("insert into 月卡表(卡号,车牌号,车辆类型,车主名,电话,月费,"
                                                 "注册时间,缴费时间,到期时间) values(:str1,:str2,:str3,:str4,"
                                                 ":str5,:str6,:str7,:str8,:str9)"));
        const QString now = core::fmt::dateTimeFull(registered);
        s.bind(QStringLiteral("str1"), card.cardNumber);
        s.bind(QStringLiteral("str2"), card.plate);
        s.bind(QStringLiteral("str3"), card.type);
        s.bind(QStringLiteral("str4"), card.owner);
        s.bind(QStringLiteral("str5"), card.phone);
        s.bind(QStringLiteral("str6"), card.fee);
        s.bind(QStringLiteral("str7"), now);
        s.bind(QStringLiteral("str8"), now);
        // The expiry comes from the payment, so the card and its first record agree on it.
        s.bind(QStringLiteral("str9"), first.expiry);
        s.execute();
    }
    insertPayment(first);
    transaction.commit();
}

// Returns false when no card has this number, and then no payment is recorded either.
bool MonthlyCards::pay(const CardPayment& payment)
{
    // The card's new expiry and the record of what was paid for it belong together: a record the
    // engine refuses (a fee that is no number) leaves the card as it was.
    jet::Transaction transaction(m_query.connectionString());
    int changed = 0;
    {
        // The card's payment time is the engine's clock, while the record gets payment.paidAt, so
        // the two can differ slightly.
        jet::Statement s(m_query,
                         QStringLiteral("UPDATE 月卡表 SET 缴费时间=now(),到期时间=:str1 where 卡号=:str2"));
        s.bind(QStringLiteral("str1"), payment.expiry);
        s.bind(QStringLiteral("str2"), payment.cardNumber);
        changed = s.execute();
    }
    // The number of updated rows tells whether the card exists, which saves a separate lookup.
    if (changed == 0)
        return false; // the transaction ends unused
    insertPayment(payment);
    transaction.commit();
    return true;
}

// A value must be given exactly when the statement contains :str1.
void MonthlyCards::openList(const QString& sql, const std::optional<QString>& value)
{
    jet::Statement s(m_query, sql);
    if (value)
        s.bind(QStringLiteral("str1"), *value);
    s.open();
    // The rows are read through the shared query after this method has returned, so they must
    // outlast the local statement.
    s.keepOpen();
}

void MonthlyCards::openCards()
{
    openList(QStringLiteral("select * from 月卡表"));
}

// Matches the whole text exactly; part of a plate or name finds nothing.
void MonthlyCards::openCards(SearchColumn column, const QString& text)
{
    // The column name is one of three fixed names, never the user's text.
    openList(QStringLiteral("select * from 月卡表 where ") + columnName(column) + QStringLiteral("=:str1"),
             text);
}

// Newest first relies on 编号 growing with each new record, not on the payment time.
void MonthlyCards::openPaymentsNewestFirst()
{
    openList(QStringLiteral("select * from 缴费记录表 ORDER BY 编号 DESC"));
}

void MonthlyCards::openPayments()
{
    openList(QStringLiteral("select * from 缴费记录表"));
}

void MonthlyCards::openPayments(const QString& cardNumber)
{
    openList(QStringLiteral("select * from 缴费记录表 where 卡号=:str1"), cardNumber);
}

// Takes the row's 编号, not the card number, and returns how many rows went, 0 when there was none.
// The card's payment records stay.
int MonthlyCards::deleteCard(qint64 number)
{
    jet::Statement s(m_query, QStringLiteral("delete from 月卡表 where 编号=:str1"));
    s.bind(QStringLiteral("str1"), number);
    return s.execute();
}

int MonthlyCards::deletePayment(qint64 number)
{
    jet::Statement s(m_query, QStringLiteral("delete from 缴费记录表 where 编号=:str1"));
    s.bind(QStringLiteral("str1"), number);
    return s.execute();
}

void MonthlyCards::deleteAllCards()
{
    // Rows go first, then the counter restarts at 1 in steps of 1; restarting it with cards still
    // present could hand out numbers already in use. Payment records and their numbering are
    // untouched.
    jet::Statement(m_query, QStringLiteral("delete * from 月卡表 ")).execute();
    jet::Statement(m_query, QStringLiteral("ALTER  TABLE 月卡表 ALTER COLUMN 编号 COUNTER (1,1) ")).execute();
}

} // namespace store
