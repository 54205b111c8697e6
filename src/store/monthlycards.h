#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>
#include <optional>
#include <utility>

namespace jet {
class Query;
}

namespace store {

// A monthly card as the lookups of the entry page find it.
struct MonthlyCard
{
    QString type;       // 车辆类型
    QDateTime expiry;   // 到期时间; invalid when empty
    QString expiryText; // 到期时间 as text in the system's date-time form
    QString plate;      // 车牌号
};

// The columns of a card that a payment shows: what the card window's payment page fills in.
struct CardHolder
{
    QString plate; // 车牌号
    QString type;  // 车辆类型
    QString owner; // 车主名
    QString fee;   // 月费, as text
};

// A new card as typed on the card window: every value is the text of its field, and the engine
// converts it to the column's kind.
struct NewCard
{
    QString cardNumber; // 卡号
    QString plate;      // 车牌号
    QString type;       // 车辆类型
    QString owner;      // 车主名
    QString phone;      // 电话
    QString fee;        // 月费
};

// One row of 缴费记录表: the card's number, plate, type and owner as the page shows them, the fee
// typed, who took it, when, and the expiry date the payment gave the card.
struct CardPayment
{
    QString cardNumber;
    QString plate;
    QString type;
    QString owner;
    QString fee;
    QString operatorName;
    QDateTime paidAt; // 缴费时间
    QDate expiry;     // 到期时间, the date alone
};

// The statements of the monthly cards (月卡表) and their payments (缴费记录表), run on the query
// object it is given.
class MonthlyCards
{
public:
    // The columns the card list can be searched by.
    enum class SearchColumn { CardNumber, Plate, Owner };

    explicit MonthlyCards(jet::Query& query);

    // The first card with this card number / this plate.
    std::optional<MonthlyCard> byNumber(const QString& cardNumber);
    std::optional<MonthlyCard> byPlate(const QString& plate);
    // The first card with this number that is valid today: expiry on or after today's date.
    std::optional<MonthlyCard> validByNumber(const QString& cardNumber);
    // The first card with this number, with the columns a payment shows.
    std::optional<CardHolder> holder(const QString& cardNumber);

    // Issues a card and writes its first payment record, in one transaction: when either insert fails
    // (the engine throws jet::Error), neither row is written. `registered` is the card's 注册时间 and
    // 缴费时间; the card's 到期时间 is the payment's.
    void issue(const NewCard& card, const CardPayment& first, const QDateTime& registered);
    // Takes a payment: the card's 缴费时间 becomes the engine's now() and its 到期时间 the payment's
    // expiry, and the payment record is written, in one transaction. False, with nothing written, when
    // no card has the payment's card number. A value the engine cannot take throws jet::Error and
    // writes nothing.
    bool pay(const CardPayment& payment);

    // The card list, left open on the query for a grid: every card, or the cards whose column equals
    // the text exactly (bound, untrimmed). No order.
    void openCards();
    void openCards(SearchColumn column, const QString& text);
    // The payment list, left open on the query: every record newest first (the list as the window
    // opens it), every record in the table's order, or the records of one card number (no order).
    void openPaymentsNewestFirst();
    void openPayments();
    void openPayments(const QString& cardNumber);

    // Deletes one card / one payment record by its 编号; the number of rows deleted.
    int deleteCard(qint64 number);
    int deletePayment(qint64 number);

    // Deletes every card and restarts their numbering at 1; the payments stay.
    void deleteAllCards();

    // The clerk's card payments taken at or after `since` (the shift start, bound as its text):
    // the sum of 月费 (0 when none) and their number.
    double paymentSumSince(const QString& operatorName, const QString& since);
    int paymentCountSince(const QString& operatorName, const QString& since);
    // The same payments, every column, for the result window: the statement and the values it binds
    // by name (the name as text, the shift start as a date-time).
    static QString shiftPaymentsStatement();
    static QList<std::pair<QString, QVariant>> shiftPaymentsValues(const QString& operatorName,
                                                                   const QDateTime& since);

private:
    std::optional<MonthlyCard> first(const QString& sql, const QString& value);
    void insertPayment(const CardPayment& p);
    void openList(const QString& sql, const std::optional<QString>& value = std::nullopt);

    jet::Query& m_query;
};

} // namespace store
