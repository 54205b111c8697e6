#pragma once

#include <QStringList>

namespace jet {
class Query;
}

namespace store {

// The statements of the vehicle types and prices (类别表), run on the query object it is given.
class VehicleTypes
{
public:
    explicit VehicleTypes(jet::Query& query);

    // Opens the type list and leaves it open on the query, standing on its first row: the entry
    // page's type lookup reads it and keeps it until the main window closes.
    jet::Query& openList();
    // Every 类别 of the table, in table order.
    QStringList names();

private:
    jet::Query& m_query;
};

} // namespace store
