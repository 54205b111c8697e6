#pragma once

#include "store/tablerows.h"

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
    // "select * from 类别表" read in full: the price list of the settings dialog, with the day, hour
    // and base prices the grid does not show.
    TableRows priceList();
    // Writes single rows of a list read by priceList().
    KeylessRows rowWriter(const TableRows& list);

private:
    jet::Query& m_query;
};

} // namespace store
