#pragma once

#include "core/clock.h"

namespace testsupport {

// A clock that stands still at the time it is given, and moves only when told.
class MockClock : public core::Clock
{
public:
    explicit MockClock(const QDateTime& at);
    QDateTime currentDateTime() const override;
    void setTime(const QDateTime& at);
    void advanceSeconds(qint64 seconds);

private:
    QDateTime m_now;
};

} // namespace testsupport
