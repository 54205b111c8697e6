/*
 * Answers keepsTheClock() from one stored flag, which a test may flip between two calls.
 */
#include "fixedtimeservice.h"

namespace devices {

FixedTimeService::FixedTimeService(bool keeps) : m_keeps(keeps) {}

bool FixedTimeService::keepsTheClock() const
{
    return m_keeps;
}

void FixedTimeService::setKeepsTheClock(bool keeps)
{
    m_keeps = keeps;
}

} // namespace devices
