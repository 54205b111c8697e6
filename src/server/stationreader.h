#pragma once

#include <QDate>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace server {

class Connection;

// The criteria of the station-wide passage list, as the data list has them. Empty texts mean no
// criterion; every value is bound, never pasted into a statement.
struct PassageCriteria
{
    QString plate;       // part of 车牌号
    QString card;        // part of ID卡号
    QString vehicleType; // 车辆类型, exactly
    QDate from;          // 进入时间 from this day on
    QDate to;            // 进入时间 up to the end of this day
};

// Where a page of the list starts: after the row (进入时间, lane, ID), newest first. Empty: the top.
struct PassageCursor
{
    QString time;
    int lane = 0;
    qint64 id = 0;
    bool isTop() const { return time.isEmpty(); }
};

// The station-wide statements the web view shows, in the server's own dialect: read on the station
// server, never on a lane's file. Each method is one or two statements; the
// results are JSON for the pages. Throws server::Error.
class StationReader
{
public:
    explicit StationReader(Connection& conn);

    // 今日概况: per lane open or closed, the clerk on duty and since when, today's passages and takings,
    // the lane's last upload; and the station's totals.
    QJsonObject overview(const QDate& today);
    // 车辆明细: one page of passages newest first, after `cursor`; at most `limit` rows.
    QJsonArray passages(const PassageCriteria& criteria, const PassageCursor& cursor, int limit);
    // The count and the sum of 总收费额 of the passages the criteria select.
    QJsonObject passageTotals(const PassageCriteria& criteria);
    // A number that changes whenever any lane's rows reach the server: the pages poll it.
    qint64 changeMark();
    // 结算记录 between two days (by 时间), newest first, each with its state station-wide (已完整 or
    // 未完整).
    QJsonArray settlements(const QDate& from, const QDate& to);
    // The passages of the shift behind one settlement: the clerk's passages on that lane between the
    // settlement's 起时 and 止时.
    QJsonArray settlementPassages(int lane, qint64 settlement);
    // 统计: takings per day (the last `count` days up to `today`), month or year, as label and value.
    enum class Period { Day, Month, Year };
    QJsonArray takings(Period period, const QDate& today, int count);
    // Passages per vehicle type between two days.
    QJsonArray vehicleTypes(const QDate& from, const QDate& to);

private:
    Connection& m_conn;
};

} // namespace server
