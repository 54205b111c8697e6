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

QList<QDateTime> RecordingClockSetter::calls() const
{
    return m_calls;
}

bool RecordingClockSetter::wasCalled() const
{
    return !m_calls.isEmpty();
}

QDateTime RecordingClockSetter::last() const
{
    return m_calls.isEmpty() ? QDateTime() : m_calls.last();
}

void RecordingClockSetter::clear()
{
    m_calls.clear();
}

bool RecordingClockSetter::result() const
{
    return m_result;
}

void RecordingClockSetter::setResult(bool ok)
{
    m_result = ok;
}

} // namespace devices
