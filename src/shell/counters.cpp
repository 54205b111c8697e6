/*
 * Runs the month's count and then today's on one query, translating only the first one's failure
 * into CountersUnreadable.
 */
#include "shell/counters.h"

#include "jet/error.h"
#include "store/passages.h"

namespace shell {

Counters Counters::count(jet::Query& q, const QDateTime& now)
{
    store::Passages passages(q);
    Counters c;
    try {
        c.month = passages.enteredThisMonth(now);
    } catch (const jet::Error& e) {
        throw CountersUnreadable(e.message());
    }
    c.today = passages.enteredToday(now);
    return c;
}

} // namespace shell
