/*
 * Checks core::DurableFile::putInPlace on real files in a temporary directory. A table-driven test
 * varies whether the target exists and whether it must be kept, then compares the result, errno,
 * the target's bytes and the files left behind. A second test covers a source file that does not
 * exist.
 */
#include "core/durablefile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>

namespace {
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // A failed check here returns from this helper only; the test is marked failed, but its caller
    // runs on.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // The marker keeps a file that cannot be opened apart from an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
}
} // namespace

// A finished file takes its name in one step: the old file or the new one, never a mix, and an existing
// file that must be kept is never touched.
class TestDurableFile : public QObject
{
    Q_OBJECT
private slots:
    void putInPlace_data()
    {
        QTest::addColumn<bool>("targetExists");
        QTest::addColumn<bool>("keep");
        QTest::addColumn<bool>("done");
        QTest::addColumn<int>("error");
        QTest::newRow("new name") << false << true << true << 0;
        QTest::newRow("replaces") << true << false << true << 0;
        QTest::newRow("keeps an existing file") << true << true << false << EEXIST;
    }
    void putInPlace()
    {
        QFETCH(bool, targetExists);
        QFETCH(bool, keep);
        QFETCH(bool, done);
        QFETCH(int, error);
        QTemporaryDir dir;
        const QString part = dir.filePath("list.csv.part");
        const QString target = dir.filePath("list.csv");
        writeFile(part, "new");
        if (targetExists)
            writeFile(target, "old");
        // Cleared so that a value left by the file writes above cannot pass for the call's own
        // error.
        errno = 0;
        const bool ok = core::DurableFile::putInPlace(
            part, target, keep ? core::DurableFile::Existing::Keep : core::DurableFile::Existing::Replace);
        // Saved at once, because the checks and file reads below may change errno.
        const int e = errno;
        QCOMPARE(ok, done);
        if (!done)
            QCOMPARE(e, error);
        QCOMPARE(readFile(target), QByteArray(done ? "new" : "old"));
        QCOMPARE(QFile::exists(part), !done);
        // A refusal leaves both list.csv.part and list.csv, so 2; success leaves the target alone,
        // so 1, with no helper file left over.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), done ? 1 : 2);
    }

    void missingFileFails()
    {
        QTemporaryDir dir;
        QVERIFY(!core::DurableFile::putInPlace(dir.filePath("gone.part"), dir.filePath("gone")));
        QCOMPARE(errno, ENOENT);
        QVERIFY(!QFile::exists(dir.filePath("gone")));
    }
};

QTEST_GUILESS_MAIN(TestDurableFile)
#include "test_durablefile.moc"
