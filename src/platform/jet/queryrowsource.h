#pragma once

#include "core/rowsource.h"

namespace jet {

class Query;

// Rows of an open query for the grid: the count and the sums come from the engine, rows are read
// as the grid shows them. Date-times and numbers are given as the query's fields show them.
class QueryRowSource : public core::RowSource
{
public:
    explicit QueryRowSource(Query& query);
    int rowCount() override;
    QVector<QVariantMap> fetch(int offset, int count) override;
    QVariant sum(const QString& field) override;

private:
    jet::Query& m_query;
};

} // namespace jet
