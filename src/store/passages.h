#pragma once

#include <QDateTime>
#include <QString>
#include <QVector>
#include <optional>

namespace jet {
class Query;
}

namespace store {

// A passage as the entry page stores it: every value is the text of its field, and the engine
// converts it to the column's kind.
struct Passage
{
    QString cardNumber; // ID卡号
    QString plate;      // 车牌号
    QString type;       // 车辆类型
    QString typeFee;    // 车型费用
    QString tonnage;    // 超重额度
    QString fee;        // 超重费用
    QString total;      // 总收费额
    QString remark;     // 备注
    QString entryTime;  // 进入时间
    QString icon;       // 图标
    QString operatorName;
};

// The latest earlier passage of a card or a plate.
struct PassageHistory
{
    QString type;
    QString cardNumber;
    QString plate;
};

// One group of the chart page's statistics: the vehicle type or the period, and its count or sum.
struct StatisticsGroup
{
    QString label;
    double value = 0;
};

// The three parts of a grouped statistics statement that the data list hands to the date-range
// query: a select clause ending in "where ", the date column and a group clause.
struct GroupedStatement
{
    QString select;
    QString dateColumn;
    QString groupBy;
};

// A statement of the data list in the station's Jet SQL: `pattern`, when not empty, is bound as :str1.
struct ListStatement
{
    QString sql;
    QString pattern;
    // Every passage, without a criterion.
    bool wholeTable = false;
};

// The statements of 数据表, run on the query object it is given.
class Passages
{
public:
    explicit Passages(jet::Query& query);

    // max(ID); 0 for an empty table.
    qint64 highestId();
    // The passage with the highest ID whose card number / plate equals the text.
    std::optional<PassageHistory> latestByCard(const QString& cardNumber);
    std::optional<PassageHistory> latestByPlate(const QString& plate);
    // A value the engine cannot take throws jet::Error and stores nothing.
    void insert(const Passage& p);
    // The passage with this ID, each value as text the way the lists show it (numbers in their shortest
    // form, date-times as "yyyy-MM-dd hh:mm:ss", the date alone at midnight); nullopt when there is none.
    std::optional<Passage> byId(qint64 id);
    // The record view's correction of a passage: tonnage, overweight fee, total and remark, bound as
    // text. The number of rows changed (0 when the passage is gone); a value the engine cannot take
    // throws jet::Error and changes nothing.
    int correct(qint64 id, const QString& tonnage, const QString& fee, const QString& total,
                const QString& remark);

    // Passages entered after midnight at the start of the month's first day / at or after midnight
    // today, counted on the rows of the open result.
    int enteredThisMonth(const QDateTime& now);
    int enteredToday(const QDateTime& now);

    // The day, hour and base price and the icon of every passage of a vehicle type, each value bound
    // as text; the amounts already stored are left as they are.
    void setTypePrices(const QString& type, const QString& dayPrice, const QString& hourPrice,
                       const QString& basePrice, const QString& icon);

    // Deletes every passage and restarts the numbering at 1.
    void deleteAll();

    // The date-range query of the result window: the passages entered from midnight at the start
    // of `from` up to midnight at the start of `to`, in the order the database returns them.
    static QString dateRangeStatement(const QDate& from, const QDate& to);
    // The same over every lane's passages on the station server, each row with its lane.
    static QString stationDateRangeStatement(const QDate& from, const QDate& to);

    // The clerk's passages entered at or after `since` (the shift start, bound as its text): the sum
    // of 总收费额 (0 when none) and their number.
    double feeSumSince(const QString& operatorName, const QString& since);
    int countSince(const QString& operatorName, const QString& since);
    // The passages of every clerk entered since a shift's start, for the result window.
    static QString shiftListStatement(const QDateTime& shiftStart);

    // The chart page's statistics, by the index of its kind box: 0 and 1 the passages per vehicle
    // type (a passage records no leaving: both count every passage), 2 the takings per day of the
    // five days ending today, 3 per month of this month and the two before, 4 per year of this year
    // and the two before, 5 and 6 the vehicle types of this month and of this year. The dated kinds
    // end with today.
    static constexpr int StatisticsKinds = 7;
    // The first day counted; nothing for the kinds over all passages.
    static std::optional<QDate> statisticsStart(int kind, const QDate& today);
    static QString statisticsStatement(int kind, const QDate& today);
    // 车辆类型 or 时间: the column that labels the groups.
    static QString statisticsLabelColumn(int kind);
    // Runs the statistics; the groups in the order the database returns them.
    QVector<StatisticsGroup> statistics(int kind, const QDate& today);
    // The data list: the passages of one criterion of its criterion box, left open on the query for
    // the grid. 流水号 reads `searchText` as a whole number; 已离开车辆 and 期间的数据 take the
    // dates `from` and `to` (midnight at the start of each); the column criteria find the trimmed
    // `searchText` anywhere in the column named like the criterion. Throws core::Error when the
    // text of 流水号 is no whole number or the criterion is none of the list's, after closing the
    // query; jet::Error when the database refuses the statement.
    void openList(const QString& criterion, const QString& searchText, const QDate& from, const QDate& to);
    // The statement openList() runs. Throws core::Error as it does.
    static ListStatement listStatement(const QString& criterion, const QString& searchText, const QDate& from,
                                       const QDate& to);
    // The same criteria over the passages of every lane as the station server holds them (each row
    // with its lane), without an order: the station-wide list orders them itself. 流水号 also takes
    // a lane's serial "2-000123".
    static ListStatement stationListStatement(const QString& criterion, const QString& searchText,
                                              const QDate& from, const QDate& to);

    // Corrections of one passage from the data list.
    void deletePassage(qint64 id);
    void setTotalAmount(qint64 id, int amount);  // 总额
    void setExemptAmount(qint64 id, int amount); // 免收金额
    void setOwnerPhone(qint64 id, const QString& phone);

    // The grouped statements of the data list's "收费统计表" (收费员, 收费车数, 金额 by clerk) and
    // "月份统计表" (车辆类型, 收费车数, 金额 by vehicle type), over the passages' entry time and total.
    static GroupedStatement chargeStatistics();
    static GroupedStatement typeStatistics();
    // One of them over the passages entered from midnight at the start of `from` up to midnight at
    // the start of `to`.
    static QString groupedStatement(const GroupedStatement& g, const QDate& from, const QDate& to);

private:
    std::optional<PassageHistory> latest(const QString& sql, const QString& value);
    // Rows of 数据表 that meet a condition (constant text of this class), counted by the engine.
    int rowCount(const QString& condition);

    jet::Query& m_query;
};

} // namespace store
