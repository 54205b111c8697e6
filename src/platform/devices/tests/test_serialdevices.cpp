#include "devices/displayport.h"
#include "devices/serialport.h"
#include "devices/ticketchannel.h"
#include "pty.h"

#include <QSerialPort>
#include <QSignalSpy>
#include <QStringEncoder>
#include <QtTest>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

QByteArray gbk(const QString& text)
{
    return QStringEncoder("GBK").encode(text);
}

using testsupport::Pty;

QByteArray lines(const QByteArray& one, const QByteArray& two)
{
    return QByteArray("\x0c\x1f$\x01\x01") + one.leftJustified(20, ' ') + QByteArray("\x1f$\x01\x02") +
           two.leftJustified(20, ' ');
}

} // namespace

class TestSerialDevices : public QObject
{
    Q_OBJECT

private slots:
    void serialSettings_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("normal");
        QTest::newRow("default") << "9600,8,N,1" << true << "9600,8,N,1";
        QTest::newRow("blanks and case") << " 19200, 7 ,e, 2 " << true << "19200,7,E,2";
        QTest::newRow("115200 odd") << "115200,8,O,1" << true << "115200,8,O,1";
        QTest::newRow("empty") << "" << false << "9600,8,N,1";
        QTest::newRow("odd speed") << "12345,8,N,1" << false << "9600,8,N,1";
        QTest::newRow("nine bits") << "9600,9,N,1" << false << "9600,8,N,1";
        QTest::newRow("mark parity") << "9600,8,M,1" << false << "9600,8,N,1";
        QTest::newRow("three stop bits") << "9600,8,N,3" << false << "9600,8,N,1";
        QTest::newRow("missing part") << "9600,8,N" << false << "9600,8,N,1";
    }
    void serialSettings()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(QString, normal);
        QCOMPARE(devices::SerialSettings::isValidText(text), valid);
        QCOMPARE(devices::SerialSettings::fromText(text).toText(), normal);
    }

    void fittingALine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("plate") << "粤B12345" << gbk("粤B12345").leftJustified(20, ' ');
        QTest::newRow("exactly twenty") << "轮渡码头收费站欢迎您光临" << gbk("轮渡码头收费站欢迎您");
        QTest::newRow("a wide character is not cut")
            << "A轮渡码头收费站欢迎您光临" << gbk("A轮渡码头收费站欢迎") + ' ';
        QTest::newRow("no GBK form") << "车😀1" << gbk("车?1").leftJustified(20, ' ');
        QTest::newRow("controls left out")
            << QString("A\x1b@B\r\n") << QByteArray("A@B").leftJustified(20, ' ');
        QTest::newRow("empty") << "" << QByteArray(20, ' ');
    }
    void fittingALine()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QCOMPARE(devices::DisplayPort::fitLine(text), bytes);
    }

    // The display on a pseudo-terminal, read back byte for byte: initialised once when opened, then
    // each text cleared and written to its two lines.
    void displayShowsPassagesCardsAndTheStation()
    {
        Pty pty;
        QVERIFY(pty.ok());
        devices::DisplayPort display;
        QSignalSpy problems(&display, &devices::DisplayPort::problem);
        display.setPort(pty.slave(), devices::SerialSettings::fromText("19200,8,N,1"));
        display.setIdleText("轮渡码头收费站");
        display.setIdleDelay(100);

        display.showIdle();
        QByteArray expected = QByteArray("\x1b@") + lines(gbk("轮渡码头收费站"), "");
        QCOMPARE(pty.read(expected.size()), expected);

        display.showPassage("粤B12345", "15");
        expected = lines(gbk("粤B12345"), gbk("应收 15 元"));
        QCOMPARE(pty.read(expected.size()), expected);
        // After the idle delay the station's name comes back by itself.
        expected = lines(gbk("轮渡码头收费站"), "");
        QCOMPARE(pty.read(expected.size()), expected);

        display.showCard("浙C88888");
        expected = lines(gbk("浙C88888"), gbk("月卡车 欢迎"));
        QCOMPARE(pty.read(expected.size()), expected);
        QCOMPARE(pty.read(expected.size()), lines(gbk("轮渡码头收费站"), ""));
        QCOMPARE(pty.rest(), QByteArray());
        QCOMPARE(problems.count(), 0);
        QVERIFY(display.lastProblem().isEmpty());
    }

    // A missing display is reported once, however many passages follow, and nothing throws; a busy
    // one (another program holds the line) the same. Once it works again a new failure is reported.
    void missingOrBusyDisplayIsReportedOnce()
    {
        devices::DisplayPort display;
        QSignalSpy problems(&display, &devices::DisplayPort::problem);
        display.setPort("/dev/ttyUSB-no-such-device", {});
        QVERIFY(!display.showLines("a", "b"));
        display.showPassage("粤B1", "10");
        display.showCard("粤B2");
        QCOMPARE(problems.count(), 1);
        QVERIFY2(problems[0][0].toString().contains("顾客显示屏"), qPrintable(problems[0][0].toString()));
        QVERIFY(problems[0][0].toString().contains("/dev/ttyUSB-no-such-device"));

        Pty pty;
        QVERIFY(pty.ok());
        QSerialPort holder(pty.slave());
        QVERIFY2(holder.open(QIODevice::ReadWrite), qPrintable(holder.errorString()));
        display.setPort(pty.slave(), {});
        QVERIFY(!display.showLines("a", "b"));
        QVERIFY(!display.showLines("a", "b"));
        QCOMPARE(problems.count(), 2);
        QVERIFY2(problems[1][0].toString().contains("使用"), qPrintable(problems[1][0].toString()));

        holder.close();
        QVERIFY(display.showLines("a", "b"));
        QVERIFY(display.lastProblem().isEmpty());
        QCOMPARE(problems.count(), 2);
    }

    // The old names of the machine's own ports are never opened under test.
    void fixedDevicesBlockedUnderTest()
    {
        devices::setFixedDevicesBlocked(true);
        devices::DisplayPort display;
        QSignalSpy problems(&display, &devices::DisplayPort::problem);
        display.setPort("COM1", {});
        QVERIFY(!display.showLines("a", "b"));
        QCOMPARE(problems.count(), 1);
        devices::setFixedDevicesBlocked(false);

        devices::DisplayPort none;
        QSignalSpy quiet(&none, &devices::DisplayPort::problem);
        none.setPort("  ", {});
        QVERIFY(!none.showLines("a", "b"));
        QCOMPARE(quiet.count(), 0); // no display set: nothing to report
    }

    // A serial ticket printer: the line gets the speed and framing of the setting, and the ticket
    // with its printer command goes out byte for byte.
    void ticketOnASerialLine()
    {
        Pty pty;
        QVERIFY(pty.ok());
        QVERIFY(devices::isSerialLine(pty.slave()));
        devices::TicketChannel channel;
        channel.setSerialSettings(devices::SerialSettings::fromText("38400,8,N,2"));
        const QByteArray raw("\x1d(k\x03\x00\x31\x51\x30", 8);
        const auto outcome = channel.writeTicket(pty.slave(), {"  ", "车牌号:粤A1", "="}, 1, raw);
        QVERIFY2(outcome == devices::TicketChannel::Ticket::Written, qPrintable(channel.errorString()));
        const QByteArray expected = QByteArray("  \r\n") + gbk("车牌号:粤A1") + "\r\n" + raw + "=\r\n";
        QCOMPARE(pty.read(expected.size()), expected);

        // The settings stay on the line after it is closed: read them from the slave.
        const int fd = ::open(QFile::encodeName(pty.slave()).constData(), O_RDWR | O_NOCTTY);
        QVERIFY(fd >= 0);
        termios tio{};
        QCOMPARE(::tcgetattr(fd, &tio), 0);
        ::close(fd);
        QCOMPARE(::cfgetospeed(&tio), speed_t(B38400));
        QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
        QVERIFY(!(tio.c_cflag & PARENB));

        // A pseudo-terminal keeps its framing as a line that cannot do 7,E,1 would: refused, in Chinese.
        channel.setSerialSettings(devices::SerialSettings::fromText("9600,7,E,1"));
        QVERIFY(!channel.open(pty.slave()));
        QVERIFY2(channel.errorString().contains("不接受串口参数9600,7,E,1"),
                 qPrintable(channel.errorString()));
    }

    void busySerialPrinterFailsToOpen()
    {
        Pty pty;
        QVERIFY(pty.ok());
        QSerialPort holder(pty.slave());
        QVERIFY(holder.open(QIODevice::ReadWrite));
        devices::TicketChannel channel;
        QCOMPARE(int(channel.writeTicket(pty.slave(), {"  "})),
                 int(devices::TicketChannel::Ticket::NotOpened));
        QVERIFY2(channel.errorString().contains("使用"), qPrintable(channel.errorString()));
    }

    // Every port offered exists, and the old names stand for devices that exist.
    void offeredPortsExist()
    {
        for (const devices::PortChoice& p : devices::availablePorts()) {
            QVERIFY2(QFile::exists(devices::devicePath(p.path)), qPrintable(p.path));
            QVERIFY(!p.description.isEmpty());
        }
        QVERIFY(!devices::isSerialLine("/dev/null"));
        QVERIFY(!devices::isSerialLine("/no/such/device"));
    }
};

QTEST_GUILESS_MAIN(TestSerialDevices)
#include "test_serialdevices.moc"
