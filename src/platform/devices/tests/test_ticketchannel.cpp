/*
 * Checks the ticket writer by letting it print into ordinary files and comparing the bytes, with
 * /dev/full as a device that opens but takes no data. The tests go from port names through single
 * lines, encoding and failures to whole tickets written in one call. Errors come in two ways:
 * open() returns false and leaves a text in errorString(), while encoding or writing a line throws
 * PortError. The last two tests cover ShellOpen, first with its real calls on missing targets,
 * then in its recording mode.
 */
#include "devices/shellopen.h"
#include "devices/ticketchannel.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

namespace {
QByteArray readAll(const QString& path)
{
    // A file that cannot be opened gives a marker instead of an empty array, so it cannot pass for
    // the empty ticket that one test expects.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}
} // namespace

// The tests share one temporary directory, which is removed with this object. They use different
// file names in it, so a leftover of one does not reach another.
class TestTicketChannel : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void devicePaths_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("path");
        // The old names count from 1 and the device files from 0, hence LPT1 is lp0, COM2 is ttyS1
        // and LPT9 is lp8.
        QTest::newRow("LPT1") << "LPT1"
                              << "/dev/lp0";
        QTest::newRow("LPT2") << "LPT2"
                              << "/dev/lp1";
        QTest::newRow("COM1") << "COM1"
                              << "/dev/ttyS0";
        QTest::newRow("COM2") << "COM2"
                              << "/dev/ttyS1";
        QTest::newRow("lower case") << "lpt1"
                                    << "/dev/lp0";
        QTest::newRow("colon and blanks") << " COM2: "
                                          << "/dev/ttyS1";
        QTest::newRow("PRN") << "PRN"
                             << "/dev/lp0";
        QTest::newRow("LPT9") << "LPT9"
                              << "/dev/lp8";
        // A device name has a single digit from 1 to 9. LPT0 and LPT10 fall outside that and come
        // back unchanged, to be used as file names.
        QTest::newRow("LPT0 is a file") << "LPT0"
                                        << "LPT0";
        QTest::newRow("LPT10 is a file") << "LPT10"
                                         << "LPT10";
        QTest::newRow("path") << "/tmp/ticket.txt"
                              << "/tmp/ticket.txt";
        QTest::newRow("relative") << "ticket.txt"
                                  << "ticket.txt";
        QTest::newRow("Chinese path") << "/tmp/小票.txt"
                                      << "/tmp/小票.txt";
    }
    void devicePaths()
    {
        QFETCH(QString, port);
        QFETCH(QString, path);
        QCOMPARE(devices::devicePath(port), path);
        // This works as the expected value because the table's device rows are exactly those whose
        // path starts with /dev/.
        QCOMPARE(devices::isDeviceName(port), path.startsWith("/dev/"));
    }

    void linesGoOutInGbkWithCrLf()
    {
        const QString path = m_dir.filePath("ticket.txt");
        devices::TicketChannel channel;
        QVERIFY2(channel.open(path), qPrintable(channel.errorString()));
        QVERIFY(channel.isOpen());
        QCOMPARE(channel.path(), path);
        channel.writeLine("  ");
        channel.writeLine("流水号:000001");
        // An empty line still sends its CR LF, which is why the expected bytes end in 0d0a twice.
        // The line before it is six bytes for three Chinese characters, then one byte for each of
        // the seven ASCII characters.
        channel.writeLine("");
        channel.close();
        QVERIFY(!channel.isOpen());
        // 流 C1F7, 水 CBAE, 号 BAC5
        QCOMPARE(readAll(path), QByteArray::fromHex("20200d0a"
                                                    "c1f7cbaebac5"
                                                    "3a303030303031"
                                                    "0d0a"
                                                    "0d0a"));
    }

    void openingReplacesTheFile()
    {
        const QString path = m_dir.filePath("replace.txt");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // These 34 bytes are twice the 17 of the new line, so a file that was overwritten but
            // not truncated would show the old tail.
            f.write("an older and much longer content\r\n");
        }
        devices::TicketChannel channel;
        QVERIFY(channel.open(path));
        channel.writeLine("车牌号:粤B12345");
        channel.close();
        QCOMPARE(readAll(path), QByteArray::fromHex("b3b5c5c6bac53a"
                                                    "d4c1"
                                                    "423132333435"
                                                    "0d0a"));

        QVERIFY(channel.open(path)); // opened and closed without a line: empty
        channel.close();
        QCOMPARE(readAll(path), QByteArray());
    }

    void characterGbkCannotHoldIsRefusedAndNothingOfTheLineWritten()
    {
        const QString path = m_dir.filePath("emoji.txt");
        devices::TicketChannel channel;
        QVERIFY(channel.open(path));
        channel.writeLine("操作员:张三");
        try {
            // The characters before the emoji have GBK codes, yet they must stay out of the file
            // too: a line goes out whole or not at all.
            channel.writeLine("备注:好😀");
            QFAIL("no error");
        } catch (const devices::PortError& e) {
            const QString message = e.message();
            QVERIFY2(message.contains("😀"), qPrintable(message));
            QVERIFY2(message.contains("U+1F600"), qPrintable(message));
            QVERIFY2(message.contains("GBK"), qPrintable(message));
            QCOMPARE(QString::fromUtf8(e.what()), message);
        }
        // A refused line leaves the channel open and usable, so this one follows the first
        // directly in the file.
        channel.writeLine("=");
        channel.close();
        QCOMPARE(readAll(path), QStringEncoder("GBK").encode(QString("操作员:张三")) + "\r\n=\r\n");
    }

    void encodingChecks()
    {
        // This character takes two UTF-16 units (a surrogate pair), the one below a single unit;
        // both have to be caught.
        QVERIFY_THROWS_EXCEPTION(devices::PortError, devices::TicketChannel::encodeLine("𠀀")); // CJK ext. B
        QVERIFY_THROWS_EXCEPTION(devices::PortError, devices::TicketChannel::encodeLine("\u1E3F"));
        // The euro sign: CP936 gives it the single byte 0x80, which is no GB character; refused too.
        QVERIFY_THROWS_EXCEPTION(devices::PortError, devices::TicketChannel::encodeLine("5€"));
        // Two bytes each: a1a4, a1aa and a8a6. The closing 0d0a shows that encodeLine() adds the
        // line end itself.
        QCOMPARE(devices::TicketChannel::encodeLine("·—é"), QByteArray::fromHex("a1a4a1aaa8a60d0a"));
        QCOMPARE(devices::TicketChannel::encodeLine("========================="),
                 QByteArray(25, '=') + "\r\n");
        try {
            devices::TicketChannel::encodeLine("ab\u1E3F");
            QFAIL("no error");
        } catch (const devices::PortError& e) {
            // Only the offending character stands between the quotes, without the "ab" before it,
            // followed by its code point in hex.
            QVERIFY2(e.message().contains("“\u1E3F”(U+1E3F)"), qPrintable(e.message()));
        }
    }

    void controlCharactersAreRefused_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("code");
        QTest::newRow("ESC @, which resets a printer") << QString("粤A") + QChar(0x1b) + "@1"
                                                       << "U+001B";
        // The control is added as a QChar because a hex escape inside the literal would run on
        // into the digits 001.
        QTest::newRow("GS") << QString("88") + QChar(0x1d) + "001"
                            << "U+001D";
        // A NUL inside the literal would end the string there; added as a QChar it stays in the
        // text with the "1" after it.
        QTest::newRow("NUL") << QString("粤A") + QChar(0) + "1"
                             << "U+0000";
        QTest::newRow("CR") << QString("粤A\r1") << "U+000D";
        QTest::newRow("LF") << QString("粤A\n1") << "U+000A";
        QTest::newRow("TAB") << QString("粤A\t1") << "U+0009";
        // DEL lies above the printable ASCII range, so a check for codes below 0x20 alone would
        // let it through.
        QTest::newRow("DEL") << QString("粤A") + QChar(0x7f) << "U+007F";
    }
    // The port receives no control byte but each line's CR LF: a printer would take the others as
    // commands. The line is refused, as a character GBK cannot hold is, and nothing of it written.
    void controlCharactersAreRefused()
    {
        QFETCH(QString, text);
        QFETCH(QString, code);
        const QString path = m_dir.filePath("control.txt");
        devices::TicketChannel channel;
        QVERIFY(channel.open(path));
        try {
            channel.writeLine(text);
            QFAIL("no error");
        } catch (const devices::PortError& e) {
            QVERIFY2(e.message().contains(code), qPrintable(e.message()));
            // The message may name the refused character by its code but must not contain it, or
            // any other control, in raw form.
            for (const QChar c : e.message())
                QVERIFY(c.category() != QChar::Other_Control);
        }
        channel.writeLine("=");
        channel.close();
        // The rows share one file name; opening replaces the content, so each row finds only its
        // own "=" line.
        QCOMPARE(readAll(path), QByteArray("=\r\n"));
    }

    void fileInMissingFolderFailsToOpen()
    {
        devices::TicketChannel channel;
        const QString path = m_dir.filePath("no/such/folder/ticket.txt");
        // open() creates a missing file but not missing folders, and the message has to name the
        // path.
        QVERIFY(!channel.open(path));
        QVERIFY(!channel.isOpen());
        QVERIFY(!channel.errorString().isEmpty());
        QVERIFY2(channel.errorString().contains(path), qPrintable(channel.errorString()));
        QVERIFY(!QFile::exists(path));
        // Writing to a channel that is not open throws, so a caller that ignored the result of
        // open() still learns of it at the first line.
        QVERIFY_THROWS_EXCEPTION(devices::PortError, channel.writeLine("x"));
        QVERIFY(!channel.open(""));
        QVERIFY(!channel.errorString().isEmpty());
        QVERIFY(!channel.open(m_dir.path())); // a folder
    }

    void missingDeviceFailsAndCreatesNothing()
    {
        // Only when this machine has no ninth parallel port, which is the rule.
        if (QFile::exists("/dev/lp8"))
            QSKIP("/dev/lp8 exists here");
        devices::TicketChannel channel;
        QVERIFY(!channel.open("LPT9"));
        // The message uses the name from the setting and not only the device path it maps to. The
        // check after it makes sure that a missing device is not created as a plain file.
        QVERIFY(channel.errorString().contains("LPT9"));
        QVERIFY(!QFile::exists("/dev/lp8"));
    }

    void writeFailureThrowsWithTheSystemMessage()
    {
        if (!QFile::exists("/dev/full"))
            QSKIP("no /dev/full");
        devices::TicketChannel channel;
        // On Linux /dev/full opens normally and fails every write with "no space left", so opening
        // has to succeed and the failure can only come from the write.
        QVERIFY2(channel.open("/dev/full"), qPrintable(channel.errorString()));
        try {
            // The error must come from this very call, so a line may not simply wait in a buffer
            // until close().
            channel.writeLine("  ");
            QFAIL("no error");
        } catch (const devices::PortError& e) {
            QVERIFY2(e.message().contains("/dev/full"), qPrintable(e.message()));
            QCOMPARE(channel.errorString(), e.message());
        }
        channel.close();
    }

    // A whole ticket: the opening and the first line are the port check; a line GBK cannot hold
    // stops it before the port is touched.
    void wholeTicket_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QStringList>("lines");
        // An int instead of the enum, so that -1 can mark the row in which writeTicket() throws
        // and gives no outcome.
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QByteArray>("written"); // what the file holds afterwards; "-" no file
        const QStringList lines{"  ", "收费结算清单"};
        const QByteArray bytes = QByteArray("  \r\n") + QStringEncoder("GBK").encode(lines[1]) + "\r\n";
        using T = devices::TicketChannel::Ticket;
        QTest::newRow("written") << "ticket.txt" << lines << int(T::Written) << bytes;
        QTest::newRow("port cannot be opened")
            << "no/folder/ticket.txt" << lines << int(T::NotOpened) << QByteArray("-");
        QTest::newRow("first line fails") << "/dev/full" << lines << int(T::FirstLineFailed) << QByteArray();
        // The first line could be encoded, and still no file may appear: all lines are encoded
        // before the port is opened.
        QTest::newRow("a line GBK cannot hold")
            << "ticket.txt" << QStringList{"  ", "车🚗"} << -1 << QByteArray("-");
    }
    void wholeTicket()
    {
        QFETCH(QString, port);
        QFETCH(QStringList, lines);
        QFETCH(int, outcome);
        QFETCH(QByteArray, written);
        const bool device = port.startsWith("/dev/");
        if (device && !QFile::exists(port))
            QSKIP("no such device here");
        const QString path = device ? port : m_dir.filePath(port);
        // Two rows use ticket.txt. Without the removal the last one would find the file of the
        // first and not the "-" it expects.
        if (!device)
            QFile::remove(path);
        devices::TicketChannel channel;
        if (outcome < 0) {
            QVERIFY_THROWS_EXCEPTION(devices::PortError, channel.writeTicket(path, lines));
        } else {
            QCOMPARE(int(channel.writeTicket(path, lines)), outcome);
            // writeTicket() closes the channel itself, whether the ticket was written or failed.
            QVERIFY(!channel.isOpen());
        }
        // Reading /dev/full yields zero bytes without end, so readAll() must not be reached for
        // it.
        if (device)
            return;
        QCOMPARE(QFile::exists(path) ? readAll(path) : QByteArray("-"), written);
    }

    void shellStartOfMissingProgramFails()
    {
        // Test mode is off here, so these are the real code paths; both targets are missing and
        // nothing is opened or started.
        QVERIFY(!devices::ShellOpen::startProgram(m_dir.filePath("no-such-program"), m_dir.path()));
        QVERIFY(!devices::ShellOpen::openFile(m_dir.filePath("no-such-file.jpg")));
    }

    void shellTestModeRecordsAndStartsNothing()
    {
        devices::ShellOpen::setTestMode(true);
        const QString photo = m_dir.filePath("photo.jpg");
        // Creates an empty file, because openFile() in test mode answers true only for a path that
        // exists. The program asked for below is not created and gives false.
        QFile(photo).open(QIODevice::WriteOnly);
        QVERIFY(devices::ShellOpen::openFile(photo));
        QVERIFY(!devices::ShellOpen::startProgram(m_dir.filePath("dbrestore"), m_dir.path()));
        // A copy, which stays valid when switching test mode off empties the list.
        const auto requests = devices::ShellOpen::requests();
        // The failed start counts too, since a request is recorded before its target is checked.
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].kind, devices::ShellOpen::Request::OpenFile);
        QCOMPARE(requests[0].path, photo);
        QCOMPARE(requests[1].kind, devices::ShellOpen::Request::StartProgram);
        QCOMPARE(requests[1].workingDir, m_dir.path());
        devices::ShellOpen::setTestMode(false);
        QVERIFY(devices::ShellOpen::requests().isEmpty());
    }
};

// Runs the tests under a plain QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestTicketChannel)
#include "test_ticketchannel.moc"
