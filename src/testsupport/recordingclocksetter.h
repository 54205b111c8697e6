#pragma once

#include "devices/clocksetter.h"

#include <QDateTime>
#include <QList>

namespace devices {

// Records every time it is asked to set and answers with result().
class RecordingClockSetter : public ClockSetter
{
public:
    bool setLocalTime(const QDateTime& at) override;

    QList<QDateTime> calls() const;
    bool wasCalled() const;
    QDateTime last() const;
    void clear();

    bool result() const;
    void setResult(bool ok);

private:
    QList<QDateTime> m_calls;
    bool m_result = true;
};

} // namespace devices
