#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace devices {

class ClockSetter;
class TimeService;

// Network time of day, the stand-in for NetRemoteTOD: an SNTP client
// (RFC 4330) that asks the named computer for its time.
class TimeOfDayClient
{
public:
    static constexpr quint16 DefaultPort = 123;
    static constexpr int DefaultTimeoutMs = 1500;

    // Asks `host` (a name or an address) for its time. Synchronous: resolving the name and waiting for the
    // answer together take at most `timeoutMs`; meanwhile a local event loop runs that skips user input.
    // Replies that fail the checks of sntp::parseReply, or come from another address or port, are ignored.
    // Returns the server's time, corrected by half the round trip, as local time; nullopt when no valid
    // reply came in time.
    std::optional<QDateTime> query(const QString& host, quint16 port = DefaultPort,
                                   int timeoutMs = DefaultTimeoutMs) const;

    // The port the login asks its time server on: DefaultPort, unless a test points it at a server
    // of its own.
    static quint16 serverPort();
    static void setServerPort(quint16 port);
};

// Asks `host` for its time and, when it answers, sets the clock through `setter`. Does nothing on failure.
// Returns true when the clock was set.
bool syncClockFrom(const QString& host, ClockSetter& setter, quint16 port = TimeOfDayClient::DefaultPort,
                   int timeoutMs = TimeOfDayClient::DefaultTimeoutMs);

// The login's step with the time server, and what it came to.
struct ClockCheck
{
    enum class Result {
        NoAnswer,     // the server gave no valid answer in time: nothing changed
        Set,          // the clock was set to the server's time
        NotSet,       // the server answered, but the clock could not be set (no right to)
        LeftToService // the machine's time service keeps the clock: only the offset was measured
    };
    static constexpr qint64 WarnBeyondMs = 60 * 1000;

    Result result = Result::NoAnswer;
    qint64 offsetMs = 0; // the server's time minus this machine's (core::Clock), when it answered

    // The machine's time service keeps the clock, and it is more than a minute off the server's.
    bool offsetTooLarge() const;
};

// Asks `host` for its time. Where `service` keeps the machine's clock, leaves the clock to it and only
// measures the offset; otherwise sets the clock through `setter`, as the login always did. Says in the
// diagnostics log when the clock could not be set, and when it is more than a minute off.
ClockCheck keepClock(const QString& host, const TimeService& service, ClockSetter& setter,
                     quint16 port = TimeOfDayClient::DefaultPort,
                     int timeoutMs = TimeOfDayClient::DefaultTimeoutMs);

// The SNTP packet, exposed for tests.
namespace sntp {

constexpr int PacketSize = 48;
// Seconds from 1900-01-01 (NTP epoch) to 1970-01-01 (Unix epoch).
constexpr qint64 NtpToUnixSeconds = 2208988800LL;

// 64-bit NTP timestamp (seconds since 1900 in the high 32 bits, fraction in the low 32) of a moment given
// in milliseconds since the Unix epoch. Era rule of RFC 4330: years 2036 to 2104 wrap to small seconds.
quint64 toNtp(qint64 unixMs);
// The reverse: seconds with the high bit clear are taken as era 1 (from 2036-02-07 on). 0 stays invalid.
std::optional<qint64> fromNtp(quint64 ntp);

// A client request (LI 0, version 4, mode 3) whose transmit timestamp is `transmit`.
QByteArray makeRequest(quint64 transmit);

struct Reply
{
    quint64 receive = 0;  // T2, server's receive time (may be 0)
    quint64 transmit = 0; // T3, server's transmit time
    int stratum = 0;
};

// Checks a reply against the request's transmit timestamp: at least 48 bytes, mode 4 (server), leap
// indicator not 3 (clock not synchronized), stratum 1 to 15 (0 is a kiss-o'-death), originate timestamp
// equal to `originate`, transmit timestamp not zero. nullopt when any check fails.
std::optional<Reply> parseReply(const QByteArray& datagram, quint64 originate);

} // namespace sntp

} // namespace devices
