#include "core/clock.h"
#include "core/diagnosticslog.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <thread>
#include <vector>

namespace {
class FixedClock : public core::Clock
{
public:
    QDateTime currentDateTime() const override { return QDateTime(QDate(2024, 5, 3), QTime(14, 7, 9, 250)); }
};

QString readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The handler under the log while threads write to it: counts the messages it is handed (Qt Test's own
// handler is not made for messages from several threads at once).
std::atomic<int> g_forwarded{0};
void countingHandler(QtMsgType, const QMessageLogContext&, const QString&)
{
    ++g_forwarded;
}

// Logs `lines` messages from each of `threads` threads at once, numbered by thread and line.
void logFromThreads(int threads, int lines)
{
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        running.emplace_back([t, lines] {
            for (int i = 0; i < lines; ++i)
                qInfo("thread %d line %03d of a fair length, to fill the file quickly", t, i);
        });
    }
    for (std::thread& t : running)
        t.join();
}
} // namespace

class TestDiagnosticsLog : public QObject
{
    Q_OBJECT

private slots:
    void init() { core::Clock::setInstance(&m_clock); }
    void cleanup()
    {
        core::DiagnosticsLog::uninstall();
        core::Clock::setInstance(nullptr);
    }

    // A line carries the time, the level and the place; debug output stays out of the file, and the
    // messages still reach the previous handler.
    void linesCarryTimeLevelAndPlace()
    {
        QTemporaryDir dir;
        QVERIFY(core::DiagnosticsLog::install(dir.filePath("logs"), "wharftoll"));
        QCOMPARE(core::DiagnosticsLog::filePath(), dir.filePath("logs/wharftoll.log"));
        QTest::ignoreMessage(QtWarningMsg, "the port /dev/usb/lp0 cannot be opened");
        const int line = __LINE__ + 1;
        qWarning("the port %s cannot be opened", "/dev/usb/lp0");
        qDebug("not for the log");
        QTest::ignoreMessage(QtCriticalMsg, "two\nlines");
        qCritical("two\nlines");
        QTest::ignoreMessage(QtInfoMsg, "backup made");
        qInfo("backup made");
        const QStringList lines = readAll(dir.filePath("logs/wharftoll.log")).split('\n');
        QCOMPARE(lines.value(0),
                 QStringLiteral("2024-05-03 14:07:09.250 warning platform/core/tests/"
                                "test_diagnosticslog.cpp:%1: the port /dev/usb/lp0 cannot be opened")
                     .arg(line));
        QVERIFY(lines.value(1).startsWith("2024-05-03 14:07:09.250 error platform/core/tests/"));
        QVERIFY(lines.value(1).endsWith(": two"));
        QCOMPARE(lines.value(2), QStringLiteral("    lines"));
        QVERIFY(lines.value(3).contains(" info ") && lines.value(3).endsWith(": backup made"));
        QCOMPARE(lines.size(), 5); // and the last line's end
        QVERIFY(!readAll(dir.filePath("logs/wharftoll.log")).contains("not for the log"));
        QCOMPARE(QFile::permissions(dir.filePath("logs/wharftoll.log")) &
                     (QFile::ReadOther | QFile::ReadGroup),
                 QFile::Permissions());
    }

    // At the cap the file moves to .1, the older ones up a number, and only `keep` files stay; the
    // newest lines are in the current file, and no file grows past the cap.
    void rotatesAtTheCapKeepingAFewFiles()
    {
        QTemporaryDir dir;
        const qint64 cap = 2048;
        QVERIFY(core::DiagnosticsLog::install(dir.path(), "wharftoll", cap, 3));
        for (int i = 0; i < 200; ++i) {
            QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^line"));
            qInfo("line %03d of a fair length, to fill the file quickly", i);
        }
        const QStringList files = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
        QCOMPARE(files, QStringList({"wharftoll.1.log", "wharftoll.2.log", "wharftoll.log"}));
        // Oldest first: .2, .1, the current file; each one's lines follow the previous one's.
        int previous = -1;
        for (const char* f : {"wharftoll.2.log", "wharftoll.1.log", "wharftoll.log"}) {
            QVERIFY2(QFileInfo(dir.filePath(f)).size() <= cap, qPrintable(f));
            const QString text = readAll(dir.filePath(f));
            const QRegularExpression number("line (\\d{3})");
            auto it = number.globalMatch(text);
            QVERIFY(it.hasNext());
            const int first = it.next().captured(1).toInt();
            if (previous < 0)
                QVERIFY(first > 0); // the oldest lines went with the oldest file
            else
                QCOMPARE(first, previous + 1);
            while (it.hasNext())
                previous = it.next().captured(1).toInt();
        }
        QCOMPARE(previous, 199);
    }

    // Several threads log at once while the files rotate: every line reaches the files whole and once,
    // each thread's lines in their order, no file grows past the cap, and every message reaches the
    // handler under the log.
    void threadsLogAtOnceWhileItRotates()
    {
        QTemporaryDir dir;
        const qint64 cap = 4096;
        const int threads = 4;
        const int lines = 250;
        g_forwarded = 0;
        const QtMessageHandler test = qInstallMessageHandler(countingHandler);
        QVERIFY(core::DiagnosticsLog::install(dir.path(), "wharftoll", cap, 100));
        logFromThreads(threads, lines);
        core::DiagnosticsLog::uninstall();
        qInstallMessageHandler(test);
        QCOMPARE(g_forwarded.load(), threads * lines);

        // Oldest first: the highest number, down to the current file.
        const int count = int(QDir(dir.path()).entryList(QDir::Files).size());
        QVERIFY(count > 10);
        QStringList files;
        for (int n = count - 1; n > 0; --n)
            files.append(QStringLiteral("wharftoll.%1.log").arg(n));
        files.append(QStringLiteral("wharftoll.log"));
        const QRegularExpression whole("^2024-05-03 14:07:09\\.250 info "
                                       "platform/core/tests/test_diagnosticslog\\.cpp:\\d+: thread (\\d) "
                                       "line (\\d{3}) of a fair length, to fill the file quickly$");
        std::vector<int> next(threads, 0);
        for (const QString& f : files) {
            QVERIFY2(QFileInfo(dir.filePath(f)).size() <= cap, qPrintable(f));
            QStringList text = readAll(dir.filePath(f)).split('\n');
            QCOMPARE(text.takeLast(), QString()); // the last line's end
            for (const QString& line : text) {
                const QRegularExpressionMatch m = whole.match(line);
                QVERIFY2(m.hasMatch(), qPrintable(f + ": " + line));
                const int t = m.captured(1).toInt();
                QCOMPARE(m.captured(2).toInt(), next[t]);
                ++next[t];
            }
        }
        QCOMPARE(next, std::vector<int>(threads, lines));
    }

    // The log is taken down and put up again while threads log: each message still reaches the
    // handler under the log exactly once, whether it went through the log or straight to it.
    void threadsLogWhileItIsInstalledAgain()
    {
        QTemporaryDir dir;
        g_forwarded = 0;
        const QtMessageHandler test = qInstallMessageHandler(countingHandler);
        QVERIFY(core::DiagnosticsLog::install(dir.path(), "wharftoll", 4096, 3));
        std::atomic<bool> done{false};
        std::thread reinstalling([&] {
            while (!done) {
                core::DiagnosticsLog::uninstall();
                core::DiagnosticsLog::install(dir.path(), "wharftoll", 4096, 3);
            }
        });
        logFromThreads(4, 250);
        done = true;
        reinstalling.join();
        core::DiagnosticsLog::uninstall();
        qInstallMessageHandler(test);
        QCOMPARE(g_forwarded.load(), 4 * 250);
    }

    void cannotWriteLeavesTheLogOff()
    {
        QTemporaryDir dir;
        QFile blocker(dir.filePath("logs"));
        QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
        blocker.close();
        QVERIFY(!core::DiagnosticsLog::install(dir.filePath("logs"), "wharftoll"));
        QCOMPARE(core::DiagnosticsLog::filePath(), QString());
    }

    void secretsAreMasked_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("logged");
        QTest::newRow("connection string")
            << "cannot open Provider=Microsoft.Jet.OLEDB.4.0;Jet OLEDB:Database Password=tindrawopx;Data "
               "Source=/srv/ProjData.mdb"
            << "cannot open Provider=Microsoft.Jet.OLEDB.4.0;Jet OLEDB:Database Password=***;Data "
               "Source=/srv/ProjData.mdb";
        QTest::newRow("pwd") << "PWD=s3cret; user=a"
                             << "PWD=***; user=a";
        QTest::newRow("key with colon") << "ticket key: 0123abcd, serial 7"
                                        << "ticket key: ***, serial 7";
        QTest::newRow("quoted") << "password=\"two words\" end"
                                << "password=*** end";
        QTest::newRow("chinese") << "密码：947 不对"
                                 << "密码：*** 不对";
        QTest::newRow("secret") << "signing secret = abc"
                                << "signing secret = ***";
        QTest::newRow("nothing secret") << "plate 粤A12345 total 10"
                                        << "plate 粤A12345 total 10";
    }
    void secretsAreMasked()
    {
        QFETCH(QString, message);
        QFETCH(QString, logged);
        QCOMPARE(core::DiagnosticsLog::redact(message), logged);
        // And so in the file.
        QTemporaryDir dir;
        QVERIFY(core::DiagnosticsLog::install(dir.path(), "wharftoll"));
        QTest::ignoreMessage(QtWarningMsg, qPrintable(logged));
        qWarning("%ls", qUtf16Printable(message));
        QVERIFY(readAll(dir.filePath("wharftoll.log")).endsWith(": " + logged + "\n"));
    }

private:
    FixedClock m_clock;
};

QTEST_GUILESS_MAIN(TestDiagnosticsLog)
#include "test_diagnosticslog.moc"
