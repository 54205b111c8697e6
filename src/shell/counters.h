#pragma once

#include "core/error.h"
#include <QDateTime>

namespace jet {
class Query;
}

namespace shell {

// The first counter query failed: the database cannot be read.
class CountersUnreadable : public core::Error
{
public:
    using core::Error::Error;
};

// The main window's vehicle counters.
struct Counters
{
    int month = 0; // entered after midnight at the start of the month's first day
    int today = 0; // entered at or after midnight today

    // Throws CountersUnreadable when the first query fails; a failure of the second is a jet::Error.
    static Counters count(jet::Query& q, const QDateTime& now);
};

} // namespace shell
