#pragma once

#include <QDateTime>

namespace ui {

// The one source of the current date and time. Production code asks Clock::now();
// tests install a clock of their own with Clock::setInstance. The machine's clock is never set here.
class Clock
{
public:
    virtual ~Clock();
    virtual QDateTime currentDateTime() const;

    static QDateTime now();
    static QDate today();
    // Takes no ownership; nullptr restores the system clock.
    static void setInstance(Clock* clock);
};

// A clock that stands still at the time it is given, and moves only when told.
class MockClock : public Clock
{
public:
    explicit MockClock(const QDateTime& at);
    QDateTime currentDateTime() const override;
    void setTime(const QDateTime& at);
    void advanceSeconds(qint64 seconds);

private:
    QDateTime m_now;
};

} // namespace ui
