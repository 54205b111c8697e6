#pragma once

#include <QDateTime>
#include <QList>

namespace devices {

// The seam through which the machine's clock is set (the stand-in for SetLocalTime).
class ClockSetter
{
public:
    virtual ~ClockSetter();
    // Sets the clock to the given moment (any time spec; a local time is taken as local). True on success.
    virtual bool setLocalTime(const QDateTime& at) = 0;

    // The setter the program sets the clock through: the system's, unless a test installed its own.
    static ClockSetter& current();
    // Installs a setter (not owned); nullptr restores the system's.
    static void setCurrent(ClockSetter* setter);
};

// The real one: clock_settime(CLOCK_REALTIME). Without the right to set the clock (CAP_SYS_TIME) it
// fails silently and returns false. Tests never use it: no test sets the machine's clock.
class SystemClockSetter : public ClockSetter
{
public:
    bool setLocalTime(const QDateTime& at) override;
};

} // namespace devices
