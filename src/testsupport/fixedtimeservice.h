#pragma once

#include "devices/timeservice.h"

namespace devices {

// A time service that answers as told: the login's clock step in tests, which never ask the machine.
class FixedTimeService : public TimeService
{
public:
    explicit FixedTimeService(bool keeps = false);
    bool keepsTheClock() const override;
    void setKeepsTheClock(bool keeps);

private:
    bool m_keeps;
};

} // namespace devices
