#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QSemaphore>
#include <QThread>

#include <atomic>

namespace testsupport {

// A small SNTP server on 127.0.0.1 and a free port, in a thread of its own, answering a chosen
// time, or misbehaving in one of the ways a real server can.
class SntpServer : public QThread
{
public:
    enum Behaviour {
        Good,
        WrongOriginate,
        Silent,
        KissOfDeath,
        ClientMode,
        ZeroTransmit,
        Unsynchronized,
        BadThenGood
    };

    SntpServer(Behaviour behaviour, const QDateTime& answer);
    ~SntpServer() override;
    quint16 port() const;
    int requests() const;

    // The reply a server gives to `request` when its clock shows `at`.
    static QByteArray reply(const QByteArray& request, const QDateTime& at, int liVnMode = 0x24,
                            int stratum = 1);

protected:
    void run() override;

private:
    Behaviour m_behaviour;
    QDateTime m_answer;
    QSemaphore m_ready;
    std::atomic<quint16> m_port{0};
    std::atomic<int> m_requests{0};
};

} // namespace testsupport
