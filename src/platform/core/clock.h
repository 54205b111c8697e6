#pragma once

#include <QDateTime>

namespace core {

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

} // namespace core
