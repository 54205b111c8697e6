/*
 * Returns one stored moment however much real time passes; setTime() replaces it and
 * advanceSeconds() shifts it relatively.
 */
#include "mockclock.h"

namespace testsupport {

MockClock::MockClock(const QDateTime& at) : m_now(at) {}

QDateTime MockClock::currentDateTime() const
{
    return m_now;
}

void MockClock::setTime(const QDateTime& at)
{
    m_now = at;
}

void MockClock::advanceSeconds(qint64 seconds)
{
    m_now = m_now.addSecs(seconds);
}

} // namespace testsupport
