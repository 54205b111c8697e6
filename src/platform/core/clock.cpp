/*
 * now() and today() ask whichever clock g_clock points to, the system clock at first; an installed
 * clock must outlive its use.
 */
#include "core/clock.h"

namespace core {

namespace {
Clock g_systemClock;
Clock* g_clock = &g_systemClock;
} // namespace

Clock::~Clock() = default;

QDateTime Clock::currentDateTime() const
{
    return QDateTime::currentDateTime();
}

QDateTime Clock::now()
{
    return g_clock->currentDateTime();
}

QDate Clock::today()
{
    return now().date();
}

void Clock::setInstance(Clock* clock)
{
    g_clock = clock ? clock : &g_systemClock;
}

} // namespace core
