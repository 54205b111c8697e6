/*
 * Stores each requested time in order and leaves the machine's clock alone.
 */
#include "recordingclocksetter.h"

namespace devices {

// The request is recorded even when the answer is set to false.
bool RecordingClockSetter::setLocalTime(const QDateTime& at)
{
    m_calls.append(at);
    return m_result;
}

QList<QDateTime> RecordingClockSetter::calls() const
{
    return m_calls;
}

bool RecordingClockSetter::wasCalled() const
{
    return !m_calls.isEmpty();
}

// Without calls this is an invalid QDateTime.
QDateTime RecordingClockSetter::last() const
{
    return m_calls.isEmpty() ? QDateTime() : m_calls.last();
}

// Forgets the calls but keeps the configured result.
void RecordingClockSetter::clear()
{
    m_calls.clear();
}

bool RecordingClockSetter::result() const
{
    return m_result;
}

void RecordingClockSetter::setResult(bool ok)
{
    m_result = ok;
}

} // namespace devices
