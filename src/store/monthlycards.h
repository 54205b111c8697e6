#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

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

private:
    std::optional<MonthlyCard> first(const QString& sql, const QString& value);

    jet::Query& m_query;
};

} // namespace store
