/*
 * Exercises an SNTP client from the bottom up: timestamp conversion, the request and reply
 * packets, whole queries against a test server on the local host, and last the decision whether to
 * set the clock or leave it to a time service. The network tests share one pattern: a server is
 * built with a behaviour and a time, its port is passed to the client call, and then the returned
 * value, the calls recorded by the setter and sometimes the server's request count are checked.
 * Server and setter are local to each test, so only the constant time is shared.
 */
#include "devices/clocksetter.h"
#include "devices/timeofday.h"
#include "devices/timeservice.h"
#include "fixedtimeservice.h"
#include "recordingclocksetter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QNetworkDatagram>
#include <QSemaphore>
#include <QThread>
#include <QUdpSocket>
#include <QtEndian>
#include <QtTest>

#include <atomic>

using devices::sntp::fromNtp;
using devices::sntp::toNtp;

#include "recordingclocksetter.h"
#include "sntpserver.h"

// QtTest runs each private slot as a test, except that a slot ending in _data only supplies the
// rows for the test of the same name. The two names must therefore stay in step.
class TestTimeOfDay : public QObject
{
    Q_OBJECT

    const QDateTime chosen = QDateTime(QDate(2025, 3, 14), QTime(9, 26, 53, 589), Qt::UTC);

private slots:
    void ntpTimestamps()
    {
        // 2025-03-14T09:26:53.500Z
        const qint64 ms = chosen.toMSecsSinceEpoch() - 89;
        const quint64 ntp = toNtp(ms);
        // The upper 32 bits are whole seconds counted from 1900, which is 2208988800 s before the
        // Unix epoch. Here 1741944413 + 2208988800 = 3950933213, which still fits in 32 bits.
        QCOMPARE(quint32(ntp >> 32), quint32(ms / 1000 + 2208988800LL));
        // The lower 32 bits are a binary fraction of a second, so 500 ms is half of 2^32, exactly
        // 0x80000000.
        QCOMPARE(quint32(ntp), quint32(0x80000000u));
        QCOMPARE(*fromNtp(ntp), ms);
        // 589 ms has no exact binary fraction, so this passes only if the conversion rounds in a
        // way that gives back the same millisecond.
        QCOMPARE(*fromNtp(toNtp(chosen.toMSecsSinceEpoch())), chosen.toMSecsSinceEpoch());
        QCOMPARE(toNtp(0) >> 32, quint64(2208988800ULL));
        // Era 1 (after 2036-02-07): seconds wrap and come back.
        const qint64 later = QDateTime(QDate(2040, 1, 2), QTime(3, 4, 5), Qt::UTC).toMSecsSinceEpoch();
        // 2209086245 + 2208988800 = 4418075045 exceeds 2^32 and wraps to 123107749, which leaves
        // the top bit clear. Present-day values have it set, so that bit can tell the two eras
        // apart on the way back.
        QVERIFY((toNtp(later) >> 63) == 0);
        QCOMPARE(*fromNtp(toNtp(later)), later);
        // An all-zero timestamp means "no time" in NTP, so it must give an empty result and not a
        // date.
        QVERIFY(!fromNtp(0));
    }

    void requestPacket()
    {
        const QByteArray r = devices::sntp::makeRequest(0x0102030405060708ULL);
        QCOMPARE(r.size(), 48);
        QCOMPARE(uchar(r[0]), uchar(0x23)); // LI 0, VN 4, mode 3
        // The client's own timestamp goes in the transmit field, bytes 40 to 47, in big-endian
        // order. The server returns it as the originate value, which ties a reply to its request.
        QCOMPARE(r.mid(40).toHex(), QByteArray("0102030405060708"));
        QCOMPARE(r.mid(1, 39), QByteArray(39, '\0'));
    }

    void replyChecks()
    {
        const quint64 originate = toNtp(QDateTime::currentMSecsSinceEpoch());
        const QByteArray request = devices::sntp::makeRequest(originate);
        const QByteArray good = testsupport::SntpServer::reply(request, chosen);
        // The unchanged reply has to pass first. Each rejected variant below differs from it in
        // one respect, so its refusal can be put down to that change.
        auto parsed = devices::sntp::parseReply(good, originate);
        QVERIFY(parsed);
        QCOMPARE(*fromNtp(parsed->transmit), chosen.toMSecsSinceEpoch());
        QCOMPARE(parsed->stratum, 1);

        // One unit here is 2^-32 s, so the originate value has to match bit for bit, not just
        // closely.
        QVERIFY(!devices::sntp::parseReply(good, originate + 1));      // wrong originate
        QVERIFY(!devices::sntp::parseReply(good.left(47), originate)); // short
        QVERIFY(!devices::sntp::parseReply(testsupport::SntpServer::reply(request, chosen, 0x23),
                                           originate)); // mode 3
        QVERIFY(!devices::sntp::parseReply(testsupport::SntpServer::reply(request, chosen, 0x25),
                                           originate)); // broadcast
        QVERIFY(!devices::sntp::parseReply(testsupport::SntpServer::reply(request, chosen, 0x24, 0),
                                           originate)); // KoD
        // Stratum 16 stands for an unsynchronised server. Together with the stratum 0 case above,
        // this checks both ends of the usable range.
        QVERIFY(
            !devices::sntp::parseReply(testsupport::SntpServer::reply(request, chosen, 0x24, 16), originate));
        // 0xE4 is binary 11 100 100: leap indicator 3, version 4, mode 4. Only the leap bits
        // differ from the accepted 0x24.
        QVERIFY(!devices::sntp::parseReply(testsupport::SntpServer::reply(request, chosen, 0xE4),
                                           originate)); // LI 3
        QByteArray zero = good;
        zero.replace(40, 8, QByteArray(8, '\0'));
        QVERIFY(!devices::sntp::parseReply(zero, originate));
        // 0x1C is binary 00 011 100, so version 3 with server mode is accepted although the
        // request says version 4.
        QVERIFY(devices::sntp::parseReply(testsupport::SntpServer::reply(request, chosen, 0x1C),
                                          originate));                             // v3 server
        // 48 bytes is a minimum and not an exact size: 47 are refused above, while 68 pass here.
        QVERIFY(devices::sntp::parseReply(good + QByteArray(20, 'x'), originate)); // with extension/MAC
    }

    void goodServerSetsItsTime()
    {
        testsupport::SntpServer server(testsupport::SntpServer::Good, chosen);
        devices::RecordingClockSetter setter;
        QVERIFY(devices::syncClockFrom("127.0.0.1", setter, server.port()));
        QCOMPARE(setter.calls().size(), 1);
        const QDateTime set = setter.last();
        QCOMPARE(set.timeSpec(), Qt::LocalTime);
        const qint64 diff = chosen.msecsTo(set);
        // The time set may be later than the server's by the time the exchange takes, but never
        // earlier.
        QVERIFY2(diff >= 0 && diff < 500, qPrintable(QString::number(diff)));
        // Local time: the test runs with TZ=Asia/Shanghai (UTC+8, no daylight saving).
        if (qgetenv("TZ") == "Asia/Shanghai") {
            QCOMPARE(set.date(), QDate(2025, 3, 14));
            QCOMPARE(set.time().hour(), 17);
            // The minute is stable because 53.589 s plus less than 500 ms stays below 60 s.
            QCOMPARE(set.time().minute(), 26);
        }
    }

    void queryReturnsLocalTime()
    {
        testsupport::SntpServer server(testsupport::SntpServer::Good, chosen);
        const auto t = devices::TimeOfDayClient().query("127.0.0.1", server.port());
        QVERIFY(t);
        QCOMPARE(t->timeSpec(), Qt::LocalTime);
        QVERIFY(qAbs(t->toUTC().msecsTo(chosen)) < 500);
        QCOMPARE(server.requests(), 1);
    }

    void hostNameIsResolved()
    {
        testsupport::SntpServer server(testsupport::SntpServer::Good, chosen);
        // The blanks around the name must not stop the lookup.
        const auto t = devices::TimeOfDayClient().query(" localhost ", server.port());
        QVERIFY(t);
        QVERIFY(qAbs(t->msecsTo(chosen)) < 500);
    }

    void silentServerSetsNothingWithinTheTimeout()
    {
        testsupport::SntpServer server(testsupport::SntpServer::Silent, chosen);
        devices::RecordingClockSetter setter;
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!devices::syncClockFrom("127.0.0.1", setter, server.port(), 400));
        const qint64 took = timer.elapsed();
        QVERIFY(!setter.wasCalled());
        // The lower bound sits 50 ms under the 400 ms timeout to leave room for timer granularity.
        // An early failure, such as a refused send, would return sooner and be caught here.
        QVERIFY2(took >= 350, qPrintable(QString::number(took))); // it waited for the answer
        QVERIFY(server.requests() >= 1);
    }

    void badRepliesAreIgnored_data()
    {
        QTest::addColumn<int>("behaviour");
        QTest::newRow("wrong originate") << int(testsupport::SntpServer::WrongOriginate);
        QTest::newRow("kiss of death") << int(testsupport::SntpServer::KissOfDeath);
        QTest::newRow("client mode") << int(testsupport::SntpServer::ClientMode);
        QTest::newRow("zero transmit") << int(testsupport::SntpServer::ZeroTransmit);
        QTest::newRow("unsynchronized") << int(testsupport::SntpServer::Unsynchronized);
    }
    void badRepliesAreIgnored()
    {
        QFETCH(int, behaviour);
        testsupport::SntpServer server(testsupport::SntpServer::Behaviour(behaviour), chosen);
        devices::RecordingClockSetter setter;
        QVERIFY(!devices::syncClockFrom("127.0.0.1", setter, server.port(), 300));
        QVERIFY(!setter.wasCalled());
        // A rejected reply must not provoke a second request within the 300 ms.
        QCOMPARE(server.requests(), 1);
    }

    void goodReplyAfterBadOneIsTaken()
    {
        testsupport::SntpServer server(testsupport::SntpServer::BadThenGood, chosen);
        devices::RecordingClockSetter setter;
        // A bad datagram is skipped and does not end the wait, so the good one that follows still
        // sets the clock, and only once.
        QVERIFY(devices::syncClockFrom("127.0.0.1", setter, server.port()));
        QCOMPARE(setter.calls().size(), 1);
        QVERIFY(qAbs(setter.last().msecsTo(chosen)) < 500);
    }

    void nothingThereSetsNothing()
    {
        // A port that nobody listens on: closed again right after finding it free.
        quint16 port = 0;
        {
            QUdpSocket s;
            // Port 0 lets the system pick a free port. The socket goes out of scope before the
            // query, which releases that port again.
            QVERIFY(s.bind(QHostAddress::LocalHost, 0));
            port = s.localPort();
        }
        devices::RecordingClockSetter setter;
        QVERIFY(!devices::syncClockFrom("127.0.0.1", setter, port, 300));
        QVERIFY(!setter.wasCalled());
        QVERIFY(!devices::syncClockFrom("", setter, port, 300));
        QVERIFY(!setter.wasCalled());
    }

    void setterFailureIsReported()
    {
        testsupport::SntpServer server(testsupport::SntpServer::Good, chosen);
        devices::RecordingClockSetter setter;
        setter.setResult(false); // as the real one without the right to set the clock
        QVERIFY(!devices::syncClockFrom("127.0.0.1", setter, server.port()));
        // The setter was reached, so the false result comes from its refusal and not from a
        // missing answer.
        QCOMPARE(setter.calls().size(), 1);
    }

    // Where the machine keeps its clock by a time service, the clock is only compared; otherwise it
    // is set as before. Only an offset beyond a minute counts as too large.
    void keepClock_data()
    {
        using R = devices::ClockCheck::Result;
        QTest::addColumn<bool>("service");
        QTest::addColumn<int>("behaviour");
        QTest::addColumn<qint64>("serverAheadMs");
        QTest::addColumn<bool>("setterWorks");
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("tooLarge");
        QTest::addColumn<int>("logged"); // -1: nothing; else the level of the log line
        QTest::newRow("service, far off") << true << int(testsupport::SntpServer::Good) << qint64(3600000)
                                          << true << int(R::LeftToService) << true << int(QtWarningMsg);
        // The sign must not matter: -120000 ms is two minutes behind and counts as too large just
        // like an hour ahead.
        QTest::newRow("service, behind") << true << int(testsupport::SntpServer::Good) << qint64(-120000)
                                         << true << int(R::LeftToService) << true << int(QtWarningMsg);
        QTest::newRow("service, within a minute")
            << true << int(testsupport::SntpServer::Good) << qint64(20000) << true << int(R::LeftToService)
            << false << int(-1);
        // The offset is an hour here as well, yet it is not reported as too large, because no
        // service is in charge of the clock.
        QTest::newRow("no service: set") << false << int(testsupport::SntpServer::Good) << qint64(3600000)
                                         << true << int(R::Set) << false << int(QtInfoMsg);
        QTest::newRow("no service, no right")
            << false << int(testsupport::SntpServer::Good) << qint64(3600000) << false << int(R::NotSet)
            << false << int(QtWarningMsg);
        QTest::newRow("no answer") << false << int(testsupport::SntpServer::Silent) << qint64(0) << true
                                   << int(R::NoAnswer) << false << int(QtWarningMsg);
        QTest::newRow("service, no answer") << true << int(testsupport::SntpServer::Silent) << qint64(0)
                                            << true << int(R::NoAnswer) << false << int(QtWarningMsg);
    }
    void keepClock()
    {
        QFETCH(bool, service);
        QFETCH(int, behaviour);
        QFETCH(qint64, serverAheadMs);
        QFETCH(bool, setterWorks);
        QFETCH(int, result);
        QFETCH(bool, tooLarge);
        QFETCH(int, logged);
        // The server's time is built from the current time, so the offset the client should
        // measure is known in advance.
        testsupport::SntpServer server(testsupport::SntpServer::Behaviour(behaviour),
                                       QDateTime::currentDateTimeUtc().addMSecs(serverAheadMs));
        devices::FixedTimeService timeService(service);
        devices::RecordingClockSetter setter;
        setter.setResult(setterWorks);
        // The expectation has to be in place before the call. An ignored message that never
        // arrives fails the test, so this also proves that the line is logged, at the given level.
        // In the silent row any warning fails the test.
        if (logged >= 0)
            QTest::ignoreMessage(QtMsgType(logged), QRegularExpression("time server 127.0.0.1"));
        else
            QTest::failOnWarning(QRegularExpression(".*"));
        const devices::ClockCheck check =
            devices::keepClock("127.0.0.1", timeService, setter, server.port(), 400);
        QCOMPARE(int(check.result), result);
        QCOMPARE(check.offsetTooLarge(), tooLarge);
        // The setter is called only when there is an answer and no service, and that includes the
        // row where setting then fails.
        QCOMPARE(setter.wasCalled(), !service && behaviour == int(testsupport::SntpServer::Good));
        // Without an answer there is no offset to compare. The 2000 ms allow for the delay between
        // building the server and asking it.
        if (behaviour == int(testsupport::SntpServer::Good))
            QVERIFY2(qAbs(check.offsetMs - serverAheadMs) < 2000,
                     qPrintable(QString::number(check.offsetMs)));
    }

    void timeServiceOfTheMachine_data()
    {
        QTest::addColumn<QByteArray>("timedatectl");
        QTest::addColumn<bool>("kept");
        // Either NTP=yes or NTPSynchronized=yes is enough. This row has only the first, the next
        // row only the second.
        QTest::newRow("timesyncd on")
            << QByteArray("Timezone=Asia/Shanghai\nNTP=yes\nNTPSynchronized=no\n") << true;
        QTest::newRow("synchronised") << QByteArray("NTP=no\nNTPSynchronized=yes\nTimeUSec=x\n") << true;
        QTest::newRow("none") << QByteArray("Timezone=UTC\nCanNTP=yes\nNTP=no\nNTPSynchronized=no\n")
                              << false;
        // "CanNTP=yes" contains the text "NTP=yes", so the key must be matched whole and not by
        // searching for a substring.
        QTest::newRow("CanNTP only") << QByteArray("CanNTP=yes\n") << false;
        QTest::newRow("empty") << QByteArray() << false;
    }
    void timeServiceOfTheMachine()
    {
        QFETCH(QByteArray, timedatectl);
        QFETCH(bool, kept);
        QCOMPARE(devices::SystemTimeService::timedatectlSaysKept(timedatectl), kept);
    }

    void timeDaemons()
    {
        // Linux cuts process names to 15 characters, hence "systemd-timesyn", and the name read
        // from /proc ends in a newline, which must be tolerated.
        for (const char* name : {"chronyd", "ntpd", "systemd-timesyn\n", "openntpd"})
            QVERIFY2(devices::SystemTimeService::isTimeDaemon(name), name);
        // "chrony" and "systemd" are the beginnings of accepted names, so a prefix match would
        // wrongly let them through.
        for (const char* name : {"chrony", "bash", "systemd", ""})
            QVERIFY2(!devices::SystemTimeService::isTimeDaemon(name), name);
    }
};

// This main creates a QCoreApplication without a GUI, so the tests run without a display while
// sockets still have the application object they need.
QTEST_GUILESS_MAIN(TestTimeOfDay)
#include "test_timeofday.moc"
