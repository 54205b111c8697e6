/*
 * Points the program's global hooks at test doubles for the length of one test and takes them down
 * afterwards. The constructor clears old dialog records and installs the hooks, and the destructor
 * first reports dialog faults and then removes them. Several hooks hold pointers to members or a
 * lambda with `this`, so the object must outlive whatever uses them.
 */
#include "environment.h"

#include "core/clock.h"
#include "devices/serialport.h"
#include "devices/shellopen.h"
#include "devices/timeofday.h"
#include "fakecamera.h"
#include "report/renderer.h"
#include "ui/dialogs.h"

#include <QtTest>

namespace testsupport {

QDateTime Environment::defaultNow()
{
    return QDateTime(QDate(2024, 5, 3), QTime(14, 7, 9));
}

Environment::Environment(const QDateTime& now)
    : m_clock(now), m_drivers{{QStringLiteral("Fake camera"), QStringLiteral(" 1.0")}}
{
    core::Clock::setInstance(&m_clock);
    ui::Dialogs::setTestMode(true);
    // Drops what an earlier test left behind, so that verify() judges this test alone.
    ui::Dialogs::reset();
    devices::ShellOpen::setTestMode(true);
    devices::ShellOpen::clearRequests();
    devices::setFixedDevicesBlocked(true);
    // The lambda reads m_drivers at each call, which is why a changed driver list reaches later
    // cameras and not those already made.
    capture::Camera::setFactory([this](QWidget* panel) {
        auto camera = std::make_unique<capture::FakeCamera>(panel);
        camera->setDrivers(m_drivers);
        // Taken before ownership moves to the caller. As a QPointer it turns null when that camera
        // is destroyed.
        m_camera = camera.get();
        return std::unique_ptr<capture::Camera>(std::move(camera));
    });
    report::Renderer::setPrintDialogHook([this](QPrinter&) {
        ++m_printDialogs;
        return true;
    });
    report::Renderer::setPrintRedirect(QString());
    devices::ClockSetter::setCurrent(&m_clockSetter);
    devices::TimeService::setCurrent(&m_timeService);
    devices::TimeOfDayClient::setServerPort(devices::TimeOfDayClient::DefaultPort);
}

Environment::~Environment()
{
    // Must come before the reset below, which would wipe the faults unseen.
    verify();
    devices::TimeOfDayClient::setServerPort(devices::TimeOfDayClient::DefaultPort);
    devices::TimeService::setCurrent(nullptr);
    devices::ClockSetter::setCurrent(nullptr);
    report::Renderer::setPrintRedirect(QString());
    report::Renderer::setPrintDialogHook({});
    capture::Camera::setFactory({});
    devices::ShellOpen::clearRequests();
    devices::ShellOpen::setTestMode(false);
    devices::setFixedDevicesBlocked(false);
    ui::Dialogs::reset();
    ui::Dialogs::setTestMode(false);
    // The members are destroyed after this body ends, so the global pointer to m_clock has to be
    // gone by now.
    core::Clock::setInstance(nullptr);
}

MockClock& Environment::clock()
{
    return m_clock;
}

devices::RecordingClockSetter& Environment::clockSetter()
{
    return m_clockSetter;
}

devices::FixedTimeService& Environment::timeService()
{
    return m_timeService;
}

void Environment::setTimeServerPort(quint16 port)
{
    devices::TimeOfDayClient::setServerPort(port);
}

void Environment::setCameraDrivers(const QList<capture::CameraDriver>& drivers)
{
    m_drivers = drivers;
}

capture::FakeCamera* Environment::camera() const
{
    return m_camera;
}

int Environment::printDialogs() const
{
    return m_printDialogs;
}

void Environment::verify()
{
    const QStringList faults = ui::Dialogs::faults();
    // The faults are copied first. Resetting here also means that the destructor's call, after a
    // test has called verify() itself, does not report the same faults twice.
    ui::Dialogs::reset();
    if (faults.isEmpty())
        return;
    const QByteArray message = "Dialog answers: " + faults.join(QStringLiteral("; ")).toUtf8();
    // A failure can only be booked to a running test function; elsewhere the process is ended so
    // that the fault is not lost.
    if (!QTest::currentTestFunction())
        qFatal("%s (outside a test function)", message.constData());
    // A test that has already failed has said what went wrong; its left-over answers add nothing.
    if (!QTest::currentTestFailed())
        QTest::qFail(message.constData(), __FILE__, __LINE__);
}

} // namespace testsupport
