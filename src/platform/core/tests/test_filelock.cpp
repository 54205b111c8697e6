#include "core/filelock.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

// A lock is held by one at a time and dies with its holder: neither a killed holder nor the file it
// left (empty, or written by another kind of lock) ever keeps the next one out.
class TestFileLock : public QObject
{
    Q_OBJECT
private slots:
    void oneHolderAtATime()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(".lock");
        core::FileLock first(path), second(path);
        QVERIFY(first.tryLock());
        QVERIFY(first.tryLock());
        QVERIFY(!second.tryLock());
        QVERIFY(!second.isLocked());
        first.unlock();
        QVERIFY(!QFile::exists(path));
        QVERIFY(second.tryLock());
        QVERIFY(!first.tryLock());
    }

    void aFileLeftBehindIsNoLock_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::newRow("empty, its holder killed before writing") << QByteArray();
        QTest::newRow("a process id, long gone") << QByteArray("999999\nwharftoll-import\nhost\n");
        QTest::newRow("this very process's id") << QByteArray::number(qint64(::getpid())) + "\n";
    }
    void aFileLeftBehindIsNoLock()
    {
        QFETCH(QByteArray, contents);
        QTemporaryDir dir;
        const QString path = dir.filePath(".lock");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(contents);
        f.close();
        core::FileLock lock(path);
        QVERIFY(lock.tryLock());
    }

    // A holder killed while it holds the lock: free as soon as it has ended, no waiting for any age.
    void freeTheMomentItsHolderIsKilled()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(".lock");
        int ready[2];
        QVERIFY(::pipe(ready) == 0);
        const pid_t holder = ::fork();
        QVERIFY(holder >= 0);
        if (holder == 0) {
            core::FileLock lock(path);
            const char c = lock.tryLock() ? 'y' : 'n';
            if (::write(ready[1], &c, 1) != 1)
                ::_exit(1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char c = 0;
        QCOMPARE(::read(ready[0], &c, 1), ssize_t(1));
        ::close(ready[0]);
        QCOMPARE(c, 'y');
        core::FileLock lock(path);
        QVERIFY(!lock.tryLock());
        // Taken as soon as the killed holder has ended, whoever reaps it and when.
        ::kill(holder, SIGKILL);
        QVERIFY(lock.tryLock(10000));
        QCOMPARE(::waitpid(holder, nullptr, 0), holder);
    }
};

QTEST_GUILESS_MAIN(TestFileLock)
#include "test_filelock.moc"
