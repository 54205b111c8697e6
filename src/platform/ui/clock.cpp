/*
 * Answers requests for the date and time through one replaceable global clock, which starts as the
 * system clock. An installed clock is held by plain pointer, so it must outlive its use or be
 * replaced first.
 */
#include "ui/clock.h"

namespace ui {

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

} // namespace ui
