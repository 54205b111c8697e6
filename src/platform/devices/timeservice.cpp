/*
 * Finds out whether a time service keeps the machine's clock, and holds the one object the program
 * asks about it. The system's check trusts a positive report from timedatectl and otherwise
 * searches the process names under /proc. An installed replacement is used until nullptr is set.
 */
#include "devices/timeservice.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace devices {

namespace {
TimeService*& installed()
{
    static TimeService* service = nullptr;
    return service;
}
} // namespace

TimeService::~TimeService() = default;

TimeService& TimeService::current()
{
    static SystemTimeService system;
    return installed() ? *installed() : system;
}

void TimeService::setCurrent(TimeService* service)
{
    // Only the pointer is kept, so the object must outlive its use here.
    installed() = service;
}

bool SystemTimeService::timedatectlSaysKept(const QByteArray& output)
{
    for (const QByteArray& raw : output.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line == "NTP=yes" || line == "NTPSynchronized=yes")
            return true;
    }
    return false;
}

bool SystemTimeService::isTimeDaemon(const QString& processName)
{
    static const QStringList daemons{QStringLiteral("chronyd"), QStringLiteral("ntpd"),
                                     QStringLiteral("systemd-timesyn"), // comm is cut at 15 characters
                                     QStringLiteral("openntpd"), QStringLiteral("ntpsec")};
    // The name must match in full; trimming removes the newline that ends a comm file.
    return daemons.contains(processName.trimmed());
}

bool SystemTimeService::keepsTheClock() const
{
    const QString timedatectl = QStandardPaths::findExecutable(QStringLiteral("timedatectl"));
    if (!timedatectl.isEmpty()) {
        QProcess p;
        p.start(timedatectl, {QStringLiteral("show")});
        // A timeout, a failed run or a negative report all lead on to the process search.
        if (p.waitForFinished(2000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 &&
            timedatectlSaysKept(p.readAllStandardOutput()))
            return true;
        // Still running after the timeout: it is killed and waited for before p is destroyed.
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(1000);
        }
    }
    // Without systemd (a container, another init): a time daemon running keeps the clock.
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        if (pid.isEmpty() || !pid.front().isDigit())
            continue;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        // A process may have ended since the listing; its file then fails to open and is skipped.
        if (comm.open(QIODevice::ReadOnly) && isTimeDaemon(QString::fromLocal8Bit(comm.readAll())))
            return true;
    }
    return false;
}

} // namespace devices
