#pragma once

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
    // Deletes every shift and restarts the numbering at 1.
    void deleteAll();

private:
    jet::Query& m_query;
};

} // namespace store
