#pragma once

#include "capture/camera.h"
#include "devices/clocksetter.h"
#include "fixedtimeservice.h"
#include "mockclock.h"
#include "recordingclocksetter.h"

#include <QDateTime>
#include <QList>
#include <QPointer>

namespace capture {
class FakeCamera;
}

namespace testsupport {

// Puts every seam of the program in test mode for as long as it lives, and restores it when it ends:
// - the clock: a MockClock standing at `now` (clock());
// - message boxes, questions, input boxes and file dialogs: recorded, answered from the queues of
//   ui::Dialogs; a question with no answer queued, or an answer left unused, fails the test;
// - shell open: nothing is opened or started, requests are recorded;
// - the customer display: the machine's own ports behind the old names ("COM1") count as missing;
// - the camera: every camera the program makes is a FakeCamera with the drivers of setCameraDrivers;
// - the ticket renderer: no printer dialog appears (it is counted and answered "print"), and
//   printing goes to the printers until a test redirects it;
// - setting the machine's clock: recorded by clockSetter(), never done;
// - the machine's time service: none keeps the clock, until a test says so (timeService());
// - the time server's port: the standard one until a test points it at its own server.
// Create it in init() and destroy it in cleanup(), so that each test function is checked on its own.
class Environment
{
public:
    static QDateTime defaultNow(); // 2024-05-03 14:07:09

    explicit Environment(const QDateTime& now = defaultNow());
    ~Environment();
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    MockClock& clock();
    devices::RecordingClockSetter& clockSetter();
    devices::FixedTimeService& timeService();
    void setTimeServerPort(quint16 port);

    // The drivers of the cameras made from now on (one "Fake camera" unless set).
    void setCameraDrivers(const QList<capture::CameraDriver>& drivers);
    // The camera made last, or null.
    capture::FakeCamera* camera() const;

    // How many printer dialogs the renderer would have shown.
    int printDialogs() const;

    // Fails the running test when a question found no answer or answers are left over, then forgets
    // the dialogs' record. The destructor calls it too.
    void verify();

private:
    MockClock m_clock;
    devices::RecordingClockSetter m_clockSetter;
    devices::FixedTimeService m_timeService;
    QList<capture::CameraDriver> m_drivers;
    QPointer<capture::FakeCamera> m_camera;
    int m_printDialogs = 0;
};

} // namespace testsupport
