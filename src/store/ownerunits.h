#pragma once

#include "store/tablerows.h"

namespace jet {
class Query;
}

namespace store {

// The statements of the vehicle-owner units (单位表), run on the query object it is given.
class OwnerUnits
{
public:
    explicit OwnerUnits(jet::Query& query);

    // "select * from 单位表" read in full, for the units list of the settings dialog.
    TableRows list();
    // Writes single rows of a list read by list().
    KeylessRows rowWriter(const TableRows& list);

private:
    jet::Query& m_query;
};

} // namespace store
