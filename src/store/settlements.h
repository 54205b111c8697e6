#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <optional>

namespace jet {
class Query;
}

namespace store {

// The statements of the settlements (结算表), run on the query object it is given.
class Settlements
{
public:
    explicit Settlements(jet::Query& query);

    // One settlement row: 时间 and 止时 `now` (date-times), 结算员, 起时 the shift start as read from
    // 上班表, and the page's texts of 收费次数 and 总额, which the engine converts to the columns' kinds.
    void insert(const QDateTime& now, const QString& clerk, const QString& shiftStart, const QString& charges,
                const QString& total);
    // Opens the settlements stamped from midnight of `from` up to midnight of `to`, highest 编号
    // first, of every clerk or of the one named (bound), and leaves them open for the grid. On a lane
    // of several, `finalThrough` (the highest 编号 final station-wide; -1 none known) adds the column
    // 全站状态: "已完整" up to it, "未完整" above.
    void openDays(const QDate& from, const QDate& to, const std::optional<QString>& clerk,
                  std::optional<qint64> finalThrough = std::nullopt);
    // The statement openDays() runs; with `byClerk` the clerk is bound as :str1.
    static QString daysStatement(const QDate& from, const QDate& to, bool byClerk,
                                 std::optional<qint64> finalThrough = std::nullopt);
    // Sets 总额 of the settlement numbered `number`.
    void setTotal(qint64 number, int total);
    // Deletes every settlement and restarts the numbering at 1.
    void deleteAll();

private:
    jet::Query& m_query;
};

} // namespace store
