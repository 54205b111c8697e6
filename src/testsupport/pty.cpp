/*
 * Opens the master side of a pseudo-terminal and collects what the program writes to the slave.
 * Reading alternates short polls with the Qt event loop, so the program under test can run in the
 * same thread.
 */
#include "pty.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

namespace testsupport {

// If a step fails, m_slave stays empty, which is what ok() reports.
Pty::Pty()
{
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master >= 0 && ::grantpt(m_master) == 0 && ::unlockpt(m_master) == 0)
        m_slave = QString::fromLocal8Bit(::ptsname(m_master));
}

Pty::~Pty()
{
    if (m_master >= 0)
        ::close(m_master);
}

bool Pty::ok() const
{
    return !m_slave.isEmpty();
}

QString Pty::slave() const
{
    return m_slave;
}

// May return more than expected, since one read takes up to 4096 bytes, or fewer once the time is
// up.
QByteArray Pty::read(qsizetype expected, int ms)
{
    QByteArray out;
    QElapsedTimer t;
    t.start();
    while (out.size() < expected && t.elapsed() < ms) {
        pollfd p{m_master, POLLIN, 0};
        if (::poll(&p, 1, 20) > 0 && (p.revents & POLLIN)) {
            char buf[4096];
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n > 0)
                out.append(buf, n);
        }
        QCoreApplication::processEvents();
    }
    return out;
}

QByteArray Pty::rest()
{
    // The count is set high so that the 200 ms normally end the wait.
    return read(1 << 20, 200);
}

} // namespace testsupport
