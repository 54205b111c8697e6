#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <optional>

namespace jet {
class Query;
}

namespace store {

// The statements of the shifts (上班表), run on the query object it is given.
class Shifts
{
public:
    explicit Shifts(jet::Query& query);

    // 上班时间 of the clerk's open shift (下班时间 empty) as text; nothing when none is open.
    std::optional<QString> openShiftStart(const QString& operatorName);
    // Starts a shift for the clerk at `start`, bound as a date-time.
    void start(const QString& operatorName, const QDateTime& start);
    // Ends every open shift of the clerk at `end`, bound as text "YYYY-MM-DD HH:MM:SS"; the number of
    // shifts ended.
    int closeOpen(const QString& operatorName, const QDateTime& end);
    // Opens the shifts begun from midnight of `from` up to midnight of `to`, highest 编号 first, and
    // leaves them open for the duty grid. Open shifts are among them.
    void openDays(const QDate& from, const QDate& to);
    // The statement openDays() runs.
    static QString daysStatement(const QDate& from, const QDate& to);
    // Deletes every shift and restarts the numbering at 1.
    void deleteAll();

private:
    jet::Query& m_query;
};

} // namespace store
