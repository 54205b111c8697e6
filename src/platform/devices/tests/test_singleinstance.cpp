/*
 * Exercises the guard within one process and across processes by starting this same binary again
 * as the other copy. main() sends the child switches to childMain() before QtTest sees them, and a
 * child answers with one line on stdout that startChild() waits for, which keeps parent and child
 * in step without sleeps. A child that got the guard keeps it until stopChild() closes its stdin.
 * Tests that take a lock use a fresh name from uniqueName(), so their lock files do not meet.
 */
#include "devices/singleinstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <unistd.h>

// Child modes of this very binary, run as the "other copy":
//   --hold NAME   take the guard, print "acquired" or "refused", then hold it until stdin closes
//   --crash NAME  take the guard, print "acquired", then die by SIGKILL (no destructor runs)
//   --exit        end at once (gives a pid that is surely dead afterwards)
static int childMain(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray mode = argv[1];
    if (mode == "--exit")
        return 0;
    // A code of its own, since 0 and 1 report acquired and refused.
    if (argc < 3)
        return 3;
    devices::SingleInstance guard(QString::fromUtf8(argv[2]));
    const bool ok = guard.tryAcquire();
    std::printf("%s\n", ok ? "acquired" : "refused");
    // stdout is a pipe here and so fully buffered: without the flush the parent would wait in
    // vain, and a child killed below would lose the line.
    std::fflush(stdout);
    if (mode == "--crash" && ok)
        ::kill(::getpid(), SIGKILL);
    if (ok) {
        char buf[64];
        // fgets() blocks until the parent closes the pipe, and the guard stays held meanwhile. A
        // refused child skips this and exits with 1 at once.
        while (std::fgets(buf, sizeof buf, stdin)) {
        }
    }
    return ok ? 0 : 1;
}

class TestSingleInstance : public QObject
{
    Q_OBJECT

    QString uniqueName()
    {
        // The pid separates test runs going on at the same time, the counter the names within one
        // run: process 4711 gets 4711-1, then 4711-2.
        return QStringLiteral("Qvcar-test-%1-%2").arg(QCoreApplication::applicationPid()).arg(++m_counter);
    }

    // Starts a child in `cwd` and returns once it has said whether it got the guard.
    QByteArray startChild(QProcess& p, const QString& mode, const QString& name, const QString& cwd)
    {
        p.setWorkingDirectory(cwd);
        // Only stderr is passed through, so a child's warnings show in the test output while
        // stdout stays readable for its answer.
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(QCoreApplication::applicationFilePath(), {mode, name});
        if (!p.waitForStarted(10000))
            return "not started";
        // Data may arrive in pieces, so this waits for a whole line. The ten seconds apply to each
        // wait, and a child that ends without answering makes the wait fail.
        while (!p.canReadLine()) {
            if (!p.waitForReadyRead(10000))
                return "no answer";
        }
        return p.readLine().trimmed();
    }

    void stopChild(QProcess& p)
    {
        // End of file ends the child's fgets() loop; childMain() then returns and the guard's
        // destructor releases the lock, so after this the name is free.
        p.closeWriteChannel();
        QVERIFY(p.waitForFinished(10000));
    }

    int m_counter = 0;
    QTemporaryDir m_dirA, m_dirB;

private slots:
    void lockFileLivesInTempFolderWhateverTheCurrentDirectory()
    {
        const QString before = devices::SingleInstance::lockFilePathFor("Qvcar");
        const QString cwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(m_dirA.path()));
        const QString after = devices::SingleInstance::lockFilePathFor("Qvcar");
        // Restored before the comparisons, because a failing QCOMPARE returns at once and would
        // leave the later tests in the other directory.
        QVERIFY(QDir::setCurrent(cwd));
        QCOMPARE(after, before);
        QCOMPARE(QFileInfo(before).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
        QVERIFY(QFileInfo(before).fileName().contains("Qvcar"));
        QVERIFY(QFileInfo(before).fileName().contains(QString::number(::getuid())));
        QCOMPARE(QFileInfo(devices::SingleInstance::lockFilePathFor("a/b:c")).fileName(),
                 QStringLiteral("wharftoll-a_b_c-%1.lock").arg(::getuid()));
    }

    void secondGuardInSameProcessIsRefused()
    {
        const QString name = uniqueName();
        auto first = std::make_unique<devices::SingleInstance>(name);
        QVERIFY(first->tryAcquire());
        QVERIFY(first->isHeld());
        QVERIFY(first->tryAcquire()); // asking again keeps it
        QVERIFY(QFile::exists(first->lockFilePath()));

        // The lock belongs to the guard object and not to the process, so a second guard on the
        // same path is refused although the recorded pid is our own.
        devices::SingleInstance second(name);
        QVERIFY(!second.tryAcquire());
        QVERIFY(!second.isHeld());

        first.reset(); // released in the destructor
        // Releasing removes the file as well, so the second guard creates a new one instead of
        // taking over an old one.
        QVERIFY(!QFile::exists(second.lockFilePath()));
        QVERIFY(second.tryAcquire());
    }

    void otherNamesDoNotInterfere()
    {
        devices::SingleInstance a(uniqueName()), b(uniqueName());
        QVERIFY(a.tryAcquire());
        QVERIFY(b.tryAcquire());
    }

    void anotherProcessHoldingItRefusesUs()
    {
        const QString name = uniqueName();
        QProcess child;
        QCOMPARE(startChild(child, "--hold", name, m_dirA.path()), QByteArray("acquired"));

        devices::SingleInstance guard(name);
        QVERIFY(!guard.tryAcquire()); // started from another directory than the child's
        // A refusal drops the QLockFile and the next try builds another, so repeated refusals must
        // not spoil the success expected once the child has ended.
        QVERIFY(!guard.tryAcquire());

        stopChild(child);
        QCOMPARE(child.exitCode(), 0);
        QVERIFY(guard.tryAcquire());
    }

    void weHoldingItRefusesAnotherProcessFromAnyDirectory()
    {
        const QString name = uniqueName();
        devices::SingleInstance guard(name);
        QVERIFY(guard.tryAcquire());

        for (const QString& cwd : {m_dirA.path(), m_dirB.path(), QDir::rootPath()}) {
            QProcess child;
            QCOMPARE(startChild(child, "--hold", name, cwd), QByteArray("refused"));
            // A refused child does not wait for stdin, so it ends by itself and needs no
            // stopChild().
            QVERIFY(child.waitForFinished(10000));
            QCOMPARE(child.exitCode(), 1);
        }

        guard.release();
        QProcess child;
        QCOMPARE(startChild(child, "--hold", name, m_dirB.path()), QByteArray("acquired"));
        stopChild(child);
    }

    void lockOfCrashedProcessIsTakenOver()
    {
        const QString name = uniqueName();
        QProcess child;
        QCOMPARE(startChild(child, "--crash", name, m_dirA.path()), QByteArray("acquired"));
        QVERIFY(child.waitForFinished(10000));
        // CrashExit shows that the signal ended the child, so its destructor cannot have released
        // the lock.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        devices::SingleInstance guard(name);
        QVERIFY2(QFile::exists(guard.lockFilePath()), "the crash leaves its lock file behind");
        QVERIFY(guard.tryAcquire());

        // And it is ours now: another copy is refused.
        QProcess other;
        QCOMPARE(startChild(other, "--hold", name, m_dirB.path()), QByteArray("refused"));
        QVERIFY(other.waitForFinished(10000));
    }

    void staleLockFileOfDeadPidIsTakenOver()
    {
        QProcess dead;
        dead.start(QCoreApplication::applicationFilePath(), {"--exit"});
        QVERIFY(dead.waitForStarted(10000));
        const qint64 pid = dead.processId();
        QVERIFY(dead.waitForFinished(10000));
        // waitForFinished() has reaped the child; until then a dead process would still have its
        // /proc entry.
        QVERIFY(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)));

        const QString name = uniqueName();
        const QString path = devices::SingleInstance::lockFilePathFor(name);
        {
            // Written by hand in the layout QLockFile reads: pid, application name, host name,
            // machine id and boot id, one per line. Host and boot are the current ones, so it is
            // the dead pid that makes the lock stale. The inner block closes the file, and so
            // flushes it, before the guard looks at it.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(QByteArray::number(pid) + '\n' +
                    QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8() + '\n' +
                    QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n' +
                    QSysInfo::bootUniqueId() + '\n');
        }
        devices::SingleInstance guard(name);
        QVERIFY(guard.tryAcquire());
        qint64 holder = 0;
        QLockFile probe(path);
        QVERIFY(probe.getLockInfo(&holder, nullptr, nullptr));
        // The file now records our pid, so the lock was really rewritten for us.
        QCOMPARE(holder, QCoreApplication::applicationPid());
        guard.release();
        QVERIFY(!QFile::exists(path));
    }

    void lockFileNamingALiveProcessIsRespected()
    {
        // The same file content as above, but the pid is alive: not stale, even without its flock.
        QProcess alive;
        // This child holds a lock of another name. It serves only as a running process of this
        // binary, so that both the pid and the application name written below fit it.
        QCOMPARE(startChild(alive, "--hold", uniqueName(), m_dirA.path()), QByteArray("acquired"));
        const QString name = uniqueName();
        const QString path = devices::SingleInstance::lockFilePathFor(name);
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(QByteArray::number(alive.processId()) + '\n' +
                    QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8() + '\n' +
                    QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n' +
                    QSysInfo::bootUniqueId() + '\n');
        }
        devices::SingleInstance guard(name);
        QVERIFY(!guard.tryAcquire());
        stopChild(alive);
        QVERIFY(guard.tryAcquire()); // its holder is gone now
    }

    void unreadableOldLockFileIsTakenOver()
    {
        const QString name = uniqueName();
        const QString path = devices::SingleInstance::lockFilePathFor(name);
        {
            QFile f(path);
            QVERIFY(
                f.open(QIODevice::WriteOnly | QIODevice::Truncate)); // empty: a crash before it was filled
            f.close();
            // Reopened because setFileTime() works on an open file. The date goes back 60 s, well
            // past the 5000 ms after which tryAcquire() removes a file whose lock data cannot be
            // read.
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(
                f.setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime));
        }
        devices::SingleInstance guard(name);
        QVERIFY(guard.tryAcquire());
    }

    void freshUnreadableLockFileIsRespected()
    {
        // Just created by a starting copy that has not yet written its pid: not taken.
        const QString name = uniqueName();
        const QString path = devices::SingleInstance::lockFilePathFor(name);
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.close();
        devices::SingleInstance guard(name);
        // The lock data is unreadable here too, but the file is far younger than 5000 ms, so
        // tryAcquire() leaves it in place.
        QVERIFY(!guard.tryAcquire());
        QVERIFY(QFile::remove(path));
        QVERIFY(guard.tryAcquire());
    }
};

int main(int argc, char** argv)
{
    // This has to come before qExec(), which would reject the switches as unknown options, and
    // before the application object below, since childMain() creates its own and a process may
    // have only one.
    if (argc >= 2 && (qstrcmp(argv[1], "--hold") == 0 || qstrcmp(argv[1], "--crash") == 0 ||
                      qstrcmp(argv[1], "--exit") == 0))
        return childMain(argc, argv);
    QCoreApplication app(argc, argv);
    TestSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_singleinstance.moc"
