/*
 * Keeps one process-wide clock setter and falls back to the system's, which calls clock_settime,
 * when none is installed.
 */
#include "devices/clocksetter.h"

#include <ctime>

namespace devices {

namespace {
ClockSetter*& installed()
{
    static ClockSetter* setter = nullptr;
    return setter;
}
} // namespace

ClockSetter::~ClockSetter() = default;

ClockSetter& ClockSetter::current()
{
    static SystemClockSetter system;
    return installed() ? *installed() : system;
}

void ClockSetter::setCurrent(ClockSetter* setter)
{
    installed() = setter;
}

bool SystemClockSetter::setLocalTime(const QDateTime& at)
{
    if (!at.isValid())
        return false;
    const qint64 ms = at.toMSecsSinceEpoch();
    // Times before 1970 are refused: their remainder could be negative, which tv_nsec does not
    // allow.
    if (ms < 0)
        return false;
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ms / 1000);
    // 1700000000250 ms becomes 1700000000 s and 250000000 ns.
    ts.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
    return ::clock_settime(CLOCK_REALTIME, &ts) == 0; // EPERM without the right: silently false
}

} // namespace devices
