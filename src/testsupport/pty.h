#pragma once

#include <QByteArray>
#include <QString>

namespace testsupport {

// A pseudo-terminal pair standing in for a serial device: the program opens the slave's path as it
// would a serial port, the test reads back at the master what arrived, byte for byte.
class Pty
{
public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool ok() const;
    QString slave() const;
    // What arrives within `ms` milliseconds, until `expected` bytes are there (events are processed
    // meanwhile, so that timers of the program run).
    QByteArray read(qsizetype expected, int ms = 2000);
    // What is left to read, after a short wait.
    QByteArray rest();

private:
    int m_master = -1;
    QString m_slave;
};

} // namespace testsupport
