#pragma once

namespace jet {
class Query;
}

namespace store {

// The statements of the settlements (结算表), run on the query object it is given.
class Settlements
{
public:
    explicit Settlements(jet::Query& query);

    // Deletes every settlement and restarts the numbering at 1.
    void deleteAll();

private:
    jet::Query& m_query;
};

} // namespace store
