#pragma once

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
};

// The statements of the monthly cards (月卡表) and their payments (缴费记录表), run on the query
// object it is given.
class MonthlyCards
{
public:
    explicit MonthlyCards(jet::Query& query);

    // The first card with this card number / this plate.
    std::optional<MonthlyCard> byNumber(const QString& cardNumber);
    std::optional<MonthlyCard> byPlate(const QString& plate);
    // The first card with this number that is valid today: expiry on or after today's date.
    std::optional<MonthlyCard> validByNumber(const QString& cardNumber);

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

    jet::Query& m_query;
};

} // namespace store
