#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

namespace jet {
class Query;
}

namespace store {

// The statements of the operation log (日志表), run on the query object it is given.
class OperationLog
{
public:
    explicit OperationLog(jet::Query& query);

    // One entry: who, what was done, and when (bound as "YYYY-MM-DD HH:MM:SS").
    void add(const QString& operatorName, const QString& text, const QDateTime& time);
    // Opens the entries from midnight of `from` to midnight of `to`, newest first, and leaves them
    // open for the viewer's grid. The last day's literal is midnight at its start: entries of that
    // day itself are not listed.
    void openDays(const QDate& from, const QDate& to);
    // Deletes every entry and restarts the numbering at 1.
    void deleteAll();

private:
    jet::Query& m_query;
};

} // namespace store
