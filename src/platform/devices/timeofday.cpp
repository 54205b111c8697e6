/*
 * Fetches the time from a server with a single SNTP exchange over UDP and, where wanted, hands it
 * to a ClockSetter. One deadline covers the whole query: the name is resolved, a request stamped
 * from the local clock goes out, and datagrams are sifted until one echoes that stamp. The
 * timestamp conversions and packet checks do no input or output, so they work on their own. Two
 * entry points build on the query; one of them also measures the offset and leaves the clock alone
 * where a time service keeps it.
 */
#include "devices/timeofday.h"

#include "core/clock.h"
#include "devices/clocksetter.h"
#include "devices/timeservice.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QTimer>
#include <QUdpSocket>
#include <QtEndian>

namespace devices {

namespace sntp {

quint64 toNtp(qint64 unixMs)
{
    const qint64 ms = unixMs + NtpToUnixSeconds * 1000;
    // Integer division truncates towards zero, so moments before 1900 are shifted to round down,
    // which keeps rem within 0 to 999: ms = -1 gives secs = -1 and rem = 999.
    const qint64 secs = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    const qint64 rem = ms - secs * 1000;
    // Adding 500 before the division rounds to the nearest fraction; rem = 500 gives 0x80000000,
    // exactly half a second.
    const quint64 frac = ((static_cast<quint64>(rem) << 32) + 500) / 1000; // rem < 1000: fits in 32 bits
    return (static_cast<quint64>(secs) & 0xFFFFFFFFull) << 32 | (frac & 0xFFFFFFFFull);
}

std::optional<qint64> fromNtp(quint64 ntp)
{
    // Zero means "no timestamp" in NTP, although its bits would otherwise read as the first
    // instant of era 1.
    if (ntp == 0)
        return std::nullopt;
    qint64 secs = static_cast<qint64>(ntp >> 32);
    if ((secs & 0x80000000LL) == 0)
        secs += 0x100000000LL; // era 1: 2036-02-07T06:28:16Z and later
    const quint64 frac = ntp & 0xFFFFFFFFull;
    // The product stays below 2^42, so it cannot overflow. A fraction of 0xFFFFFFFF rounds to
    // 1000, which the addition below carries into the next second.
    const qint64 ms = static_cast<qint64>((frac * 1000 + 0x80000000ull) >> 32); // nearest, may be 1000
    return (secs - NtpToUnixSeconds) * 1000 + ms;
}

QByteArray makeRequest(quint64 transmit)
{
    // The fields not set below stay zero.
    QByteArray packet(PacketSize, '\0');
    packet[0] = char((0 << 6) | (4 << 3) | 3); // LI 0, version 4, mode 3 (client)
    // Stored big-endian in the last eight bytes. A server copies this value into the originate
    // field of its reply, where parseReply() looks for it.
    qToBigEndian(transmit, packet.data() + 40);
    return packet;
}

std::optional<Reply> parseReply(const QByteArray& datagram, quint64 originate)
{
    // Must come first: the reads below reach up to byte 47. Longer datagrams pass, and their extra
    // bytes are ignored.
    if (datagram.size() < PacketSize)
        return std::nullopt;
    // Unsigned bytes keep the shift for the leap indicator within 0 to 3; a first byte of 0x24
    // gives leap 0 and mode 4.
    const auto* p = reinterpret_cast<const uchar*>(datagram.constData());
    const int leap = p[0] >> 6;
    const int mode = p[0] & 0x7;
    const int stratum = p[1];
    if (mode != 4 || leap == 3 || stratum == 0 || stratum > 15)
        return std::nullopt;
    if (qFromBigEndian<quint64>(p + 24) != originate)
        return std::nullopt;
    Reply reply;
    reply.stratum = stratum;
    reply.receive = qFromBigEndian<quint64>(p + 32);
    reply.transmit = qFromBigEndian<quint64>(p + 40);
    if (reply.transmit == 0)
        return std::nullopt;
    return reply;
}

} // namespace sntp

namespace {

// Runs a local event loop, without user input, until `done` says so or the deadline passes.
template <typename Done> void waitUntil(const QDeadlineTimer& deadline, QEventLoop& loop, Done done)
{
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // The condition is tested before the loop is entered, because a quit() that came earlier has
    // no effect on a later exec(). It is tested again after each wake-up, whatever ended the loop.
    while (!done() && !deadline.hasExpired()) {
        timer.start(int(qMax<qint64>(1, deadline.remainingTime())));
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
}

std::optional<QHostAddress> resolve(const QString& host, const QDeadlineTimer& deadline)
{
    // A literal address needs no lookup and no event loop.
    QHostAddress literal;
    if (literal.setAddress(host))
        return literal;

    QEventLoop loop;
    std::optional<QHostInfo> result;
    const int id = QHostInfo::lookupHost(host, &loop, [&](const QHostInfo& info) {
        result = info;
        loop.quit();
    });
    waitUntil(deadline, loop, [&] { return result.has_value(); });
    if (!result) {
        // The callback refers to locals of this function, so a lookup still under way is cancelled
        // before they go out of scope.
        QHostInfo::abortHostLookup(id);
        return std::nullopt;
    }
    if (result->error() != QHostInfo::NoError || result->addresses().isEmpty())
        return std::nullopt;
    for (const QHostAddress& a : result->addresses()) // prefer IPv4, as NetBIOS names would resolve
        if (a.protocol() == QAbstractSocket::IPv4Protocol)
            return a;
    return result->addresses().first();
}

} // namespace

std::optional<QDateTime> TimeOfDayClient::query(const QString& hostName, quint16 port, int timeoutMs) const
{
    const QString host = hostName.trimmed();
    if (host.isEmpty() || port == 0)
        return std::nullopt;
    // Started before the name lookup, so that a slow lookup shortens the wait for the reply. A
    // negative timeout counts as 0.
    const QDeadlineTimer deadline(qMax(0, timeoutMs));

    const std::optional<QHostAddress> address = resolve(host, deadline);
    if (!address || deadline.hasExpired())
        return std::nullopt;

    QUdpSocket socket;
    const bool v6 = address->protocol() == QAbstractSocket::IPv6Protocol;
    // The socket takes the address family of the server, and port 0 lets the system choose a free
    // local port.
    if (!socket.bind(v6 ? QHostAddress::AnyIPv6 : QHostAddress::AnyIPv4, 0))
        return std::nullopt;

    // The transmit timestamp doubles as a nonce: the low 16 bits of the fraction (15 µs) are random.
    const quint64 originate = (sntp::toNtp(QDateTime::currentMSecsSinceEpoch()) & ~quint64(0xFFFF)) |
                              (QRandomGenerator::global()->generate() & 0xFFFF);
    QElapsedTimer roundTrip;
    roundTrip.start();
    if (socket.writeDatagram(sntp::makeRequest(originate), *address, port) != sntp::PacketSize)
        return std::nullopt;

    std::optional<QDateTime> answer;
    QEventLoop loop;
    // Drains the queue until one datagram is accepted. A rejected one is dropped without ending
    // the wait, so a stray packet cannot use up the query.
    auto readPending = [&] {
        while (!answer && socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = socket.receiveDatagram();
            if (!datagram.isValid())
                continue;
            // An IPv4 sender may be reported in its IPv6-mapped form, which this comparison treats
            // as the same address.
            if (!datagram.senderAddress().isEqual(*address, QHostAddress::ConvertV4MappedToIPv4) ||
                datagram.senderPort() != port)
                continue;
            const std::optional<sntp::Reply> reply = sntp::parseReply(datagram.data(), originate);
            if (!reply)
                continue;
            const std::optional<qint64> t3 = sntp::fromNtp(reply->transmit);
            if (!t3)
                continue;
            // Offset the server's transmit time by half of the network part of the round trip.
            qint64 delay = roundTrip.elapsed();
            // Time the server spent between receiving and sending is not network delay. With 30 ms
            // elapsed and T3 - T2 = 10 ms, 20 ms remain and 10 ms are added to T3. Without a
            // usable T2 the whole round trip counts.
            const std::optional<qint64> t2 = sntp::fromNtp(reply->receive);
            if (t2 && *t3 >= *t2)
                delay -= *t3 - *t2;
            const qint64 ms = *t3 + qMax<qint64>(0, delay) / 2;
            answer = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toLocalTime();
        }
        if (answer)
            loop.quit();
    };
    QObject::connect(&socket, &QUdpSocket::readyRead, &loop, readPending);
    // Takes a reply that is already queued; waitUntil() then sees the answer and never enters the
    // loop.
    readPending();
    waitUntil(deadline, loop, [&] { return answer.has_value(); });
    return answer;
}

namespace {
quint16 g_serverPort = TimeOfDayClient::DefaultPort;
} // namespace

quint16 TimeOfDayClient::serverPort()
{
    return g_serverPort;
}

void TimeOfDayClient::setServerPort(quint16 port)
{
    g_serverPort = port;
}

// The limit itself is still accepted: 60000 ms either way is not too large, 60001 ms is.
bool ClockCheck::offsetTooLarge() const
{
    return result == Result::LeftToService && qAbs(offsetMs) > WarnBeyondMs;
}

ClockCheck keepClock(const QString& host, const TimeService& service, ClockSetter& setter, quint16 port,
                     int timeoutMs)
{
    ClockCheck check;
    // Asked before the query, since the check may take seconds and a time fetched earlier would be
    // stale when it is set.
    const bool kept = service.keepsTheClock();
    const std::optional<QDateTime> now = TimeOfDayClient().query(host, port, timeoutMs);
    if (!now) {
        qWarning("time server %ls gave no answer: the clock %s", qUtf16Printable(host),
                 kept ? "was not checked" : "was not set");
        return check;
    }
    // Measured before the clock is changed; afterwards the difference would be lost. It is
    // positive when the server is ahead.
    check.offsetMs = core::Clock::now().msecsTo(*now);
    if (kept) {
        // Must be stored before offsetTooLarge() is called, which reads it.
        check.result = ClockCheck::Result::LeftToService;
        if (check.offsetTooLarge())
            qWarning("the clock is %lld s off time server %ls; the machine's time service keeps it",
                     static_cast<long long>(check.offsetMs / 1000), qUtf16Printable(host));
        return check;
    }
    if (setter.setLocalTime(*now)) {
        check.result = ClockCheck::Result::Set;
        qInfo("clock set from time server %ls (it was %lld ms off)", qUtf16Printable(host),
              static_cast<long long>(check.offsetMs));
    } else {
        check.result = ClockCheck::Result::NotSet;
        qWarning("the clock could not be set from time server %ls (no right to set the system clock); "
                 "it is %lld s off",
                 qUtf16Printable(host), static_cast<long long>(check.offsetMs / 1000));
    }
    return check;
}

// Unlike keepClock(), sets the clock without asking for a time service. False covers both a
// missing answer and a setter that failed.
bool syncClockFrom(const QString& host, ClockSetter& setter, quint16 port, int timeoutMs)
{
    const std::optional<QDateTime> now = TimeOfDayClient().query(host, port, timeoutMs);
    if (!now)
        return false;
    return setter.setLocalTime(*now);
}

} // namespace devices
