#pragma once

#include <QString>
#include <QVariant>

namespace jet {

class Query;

// One statement on a query object for the length of a scope. The query objects are shared (one
// routine closes and reuses what another left), so a statement starts from a closed, empty query:
// the constructor closes it, clears its text and parameters and puts the statement in. At the end of
// the scope the query is closed and cleared again, whether the statement ran, failed or a reading
// threw. Rows are read through the query that open() returns while the statement lives.
class Statement
{
public:
    Statement(Query& query, const QString& sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Binds a value by name (with or without the leading ':').
    Statement& bind(const QString& name, const QVariant& value);
    // Runs a statement that returns rows; the query stands on the first row.
    Query& open();
    // Runs a statement that returns no rows; the number of rows changed.
    int execute();
    Query& query() const;
    // The rows stay open on the query after the scope, with the statement's text and parameters, for a
    // list that reads them later (a grid, a lookup box). The next statement on the query closes them.
    void keepOpen();

private:
    Query& m_query;
    bool m_keepOpen = false;
};

} // namespace jet
