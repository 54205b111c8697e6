/*
 * Answers time requests over UDP on the local host from a thread of its own, correctly or with one
 * chosen defect. The constructor starts the thread and waits until the socket is bound; run() then
 * counts each datagram and builds its answer from reply(), altering it as the behaviour asks. The
 * destructor ends the loop and waits for the thread.
 */
#include "sntpserver.h"

#include "devices/timeofday.h"

#include <QNetworkDatagram>
#include <QUdpSocket>
#include <QtEndian>

namespace testsupport {

SntpServer::SntpServer(Behaviour behaviour, const QDateTime& answer)
    : m_behaviour(behaviour), m_answer(answer)
{
    start();
    // Blocks until run() has stored the port, so port() is valid as soon as the object exists.
    m_ready.acquire();
}

SntpServer::~SntpServer()
{
    requestInterruption();
    wait();
}

quint16 SntpServer::port() const
{
    return m_port;
}

int SntpServer::requests() const
{
    return m_requests;
}

// Builds the 48-byte packet with the same time as reference, receive and transmit. The request
// must hold at least 48 bytes, because its transmit time at offset 40 is copied to the originate
// field at 24, by which a client matches answer to question.
QByteArray SntpServer::reply(const QByteArray& request, const QDateTime& at, int liVnMode, int stratum)
{
    QByteArray r(48, '\0');
    r[0] = char(liVnMode);
    r[1] = char(stratum);
    r[2] = 6;         // poll
    r[3] = char(-20); // precision
    r.replace(12, 4, "GPS ");
    const quint64 t = devices::sntp::toNtp(at.toMSecsSinceEpoch());
    qToBigEndian(t, r.data() + 16);                                                 // reference
    qToBigEndian(qFromBigEndian<quint64>(request.constData() + 40), r.data() + 24); // originate
    qToBigEndian(t, r.data() + 32);                                                 // receive
    qToBigEndian(t, r.data() + 40);                                                 // transmit
    return r;
}

void SntpServer::run()
{
    // Created here so that the socket belongs to the thread that uses it.
    QUdpSocket socket;
    socket.bind(QHostAddress::LocalHost, 0);
    m_port = socket.localPort();
    m_ready.release();
    while (!isInterruptionRequested()) {
        // The short wait bounds how long the destructor has to wait for an interruption to be
        // noticed.
        if (!socket.waitForReadyRead(20))
            continue;
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram d = socket.receiveDatagram();
            ++m_requests;
            QByteArray out;
            switch (m_behaviour) {
            case Silent:
                // Goes on to the next datagram without sending; the request has been counted
                // already.
                continue;
            case Good:
                out = reply(d.data(), m_answer);
                break;
            case WrongOriginate:
                out = reply(d.data(), m_answer);
                // Offset 31 is the last byte of the originate field, so the answer no longer
                // matches the request.
                out[31] = char(out[31] ^ 0x5A);
                break;
            case KissOfDeath:
                // Stratum 0 marks a kiss-o'-death packet; 0x24 is version 4, mode 4 (server).
                out = reply(d.data(), m_answer, 0x24, 0);
                break;
            case ClientMode:
                out = reply(d.data(), m_answer, 0x23);
                // The low three bits are 3, a client's mode instead of a server's 4.
                break;
            case ZeroTransmit:
                out = reply(d.data(), m_answer);
                out.replace(40, 8, QByteArray(8, '\0'));
                break;
            case Unsynchronized:
                // The top two bits are both set, the leap indicator for an unsynchronised clock.
                out = reply(d.data(), m_answer, 0xE4);
                break;
            // One request gets two answers: first one ten years off with a wrong originate time,
            // then the correct one. A client has to discard the first and keep listening.
            case BadThenGood: {
                QByteArray bad = reply(d.data(), m_answer.addYears(-10));
                bad[31] = char(bad[31] ^ 1);
                socket.writeDatagram(bad, d.senderAddress(), d.senderPort());
                out = reply(d.data(), m_answer);
                break;
            }
            }
            socket.writeDatagram(out, d.senderAddress(), d.senderPort());
        }
    }
}

} // namespace testsupport
