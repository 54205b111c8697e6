#include "devices/clocksetter.h"

#include <ctime>

namespace devices {

ClockSetter::~ClockSetter() = default;

bool SystemClockSetter::setLocalTime(const QDateTime& at)
{
    if (!at.isValid())
        return false;
    const qint64 ms = at.toMSecsSinceEpoch();
    if (ms < 0)
        return false;
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ms / 1000);
    ts.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
    return ::clock_settime(CLOCK_REALTIME, &ts) == 0; // EPERM without the right: silently false
}

bool RecordingClockSetter::setLocalTime(const QDateTime& at)
{
    m_calls.append(at);
    return m_result;
}

} // namespace devices
