#pragma once

#include <QByteArray>
#include <QString>

namespace devices {

// Whether the machine keeps its own clock by a time service (systemd-timesyncd, chrony, ntpd). Where it
// does, the program leaves the clock to it and only checks the offset; a program installed for a clerk
// has no right to set the clock anyway.
class TimeService
{
public:
    virtual ~TimeService();
    virtual bool keepsTheClock() const = 0;

    // The one the program asks: the system's, unless a test installed its own.
    static TimeService& current();
    // Installs one (not owned); nullptr restores the system's.
    static void setCurrent(TimeService* service);
};

// The machine's: `timedatectl show` reporting NTP=yes or NTPSynchronized=yes, or else a time daemon
// running (chronyd, ntpd, systemd-timesyncd, openntpd), found by its process name.
class SystemTimeService : public TimeService
{
public:
    bool keepsTheClock() const override;

    // What `timedatectl show` printed says a time service keeps the clock.
    static bool timedatectlSaysKept(const QByteArray& output);
    // A process of this name (its /proc/<pid>/comm) is a time daemon.
    static bool isTimeDaemon(const QString& processName);
};

} // namespace devices
