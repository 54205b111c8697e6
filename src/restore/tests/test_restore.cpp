/*
 * Exercises the restore work and its window on real SQLite files in temporary station folders.
 * Each test builds a Station, whose working database carries user version 1, makes copies stamped
 * with other versions, runs a restore through the form or through DatabaseRestore, and then tells
 * by the version numbers which file ended up where. Messages, the clock and the waiting pauses are
 * replaced by test hooks with program-wide state, so init() sets the prompts and the pause afresh
 * before each test. The last test runs the built program itself as a separate process.
 */
#include "core/clock.h"
#include "jet/database.h"
#include "mockclock.h"
#include "restore/databaserestore.h"
#include "restore/prompts.h"
#include "restore/releasewait.h"
#include "restore/tform1.h"
#include "teststation.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLockFile>
#include <QProcess>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtEndian>
#include <QtTest>
#include <csignal>
#include <sys/resource.h>

using restore::DatabaseRestore;
using restore::Prompts;
using restore::ReleaseWait;
using restore::TForm1;

namespace {

// Stands in the file box until a file is chosen and is also the title of the file dialog. A
// restore started while the box still holds it does nothing and shows no message.
const QString kNoFile = QStringLiteral("请选择一个数据库文件");
// The time of the restores, which names the files they keep.
const QDateTime kNow(QDate(2024, 5, 3), QTime(14, 7, 9));
// Follows from kNow: 2024-05-03 14:07:09 gives "20240503-140709". Change the two together.
const QString kKeptName = QStringLiteral("ProjData-replaced-20240503-140709.mdb");
// %1 the kept file.
const QString kKeptText = QStringLiteral("默认数据库已经备份为[%1文件]，点确定后开始恢复操作。");
// %1 is the full path of the kept file. When there was no working database to keep, the shorter
// kDone is expected instead.
const QString kDoneKept =
    QStringLiteral("操作完成！\n原来的数据库保存为[%1文件]，恢复这个文件即可撤销本次恢复。");
const QString kLocked = QStringLiteral("默认数据库文件被锁定,操作失败！");
const QString kDone = QStringLiteral("操作完成！");
const QString kFailed = QStringLiteral("操作失败！");
const QString kKeepFailed = QStringLiteral("默认数据库备份失败,操作失败！");
const QString kNotDatabase = QStringLiteral("所选文件不是本系统的数据库文件,操作失败！");
const QString kWorkingFile = QStringLiteral("所选文件就是默认数据库文件,操作失败！");
const QString kDamaged = QStringLiteral("所选文件已损坏（数据库检查未通过）,不能用来恢复,操作失败！");
const QString kWaiting = QStringLiteral("正在等待主程序关闭数据库文件,请稍候……");

// Runs statements on a database file through a connection of the test's own.
void execIn(const QString& path, const QStringList& statements)
{
    {
        // The inner block ends the lives of the query and the handle before removeDatabase()
        // below; Qt warns and breaks queries still open when a connection is removed while in use.
        // The connection has a name of its own so that it does not replace the default one.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("test-exec"));
        db.setDatabaseName(path);
        // A failing QVERIFY returns from this helper only: the failure is recorded, but the
        // calling test goes on to its next line.
        QVERIFY(db.open());
        QSqlQuery q(db);
        for (const QString& s : statements)
            QVERIFY2(q.exec(s), qPrintable(q.lastError().text()));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("test-exec"));
}

// The copies of a database are told apart by the user version in the file's header; -1 when there is
// no such file, -2 when it is no SQLite file.
int versionOf(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // 64 bytes reach just past the user version, which SQLite keeps big-endian in bytes 60 to 63
    // of the header: 00 00 00 02 there reads as 2. The signature is compared over 16 bytes because
    // its closing zero byte belongs to it. A shorter file counts as no SQLite file.
    const QByteArray head = f.read(64);
    if (!head.startsWith(QByteArray("SQLite format 3\0", 16)) || head.size() < 64)
        return -2;
    return qFromBigEndian<qint32>(head.constData() + 60);
}

// Creates the file or empties an existing one first; the folder must already be there.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Files that a copy in progress or an unfinished one would leave behind.
QStringList partialFiles(const QString& dir)
{
    // "ProjData.mdb.restore.part" is caught by the dot after "mdb", while "ProjData.mdb" and
    // "ProjData.mdb-journal" are not. In BakData a kept name counts as unfinished unless it ends
    // in ".mdb" or ".mdb-journal", so "ProjData-replaced-20240503-140709.mdb.restore.part" is
    // listed.
    QStringList out;
    for (const QString& name : QDir(dir).entryList(QDir::Files | QDir::Hidden))
        if (name.startsWith(QStringLiteral("ProjData.mdb.")) ||
            (name.startsWith(QStringLiteral("ProjData-replaced-")) &&
             !name.endsWith(QStringLiteral(".mdb")) && !name.endsWith(QStringLiteral(".mdb-journal"))))
            out << name;
    return out;
}

// The copies of the working database that restores kept, oldest first.
QStringList keptFiles(const QString& backupFolder)
{
    // Sorting by name is sorting by time because the time in the name has a fixed width, from year
    // down to second. The pattern must match the whole name, so part files and journals are left
    // out.
    return QDir(backupFolder).entryList({QStringLiteral("ProjData-replaced-*.mdb")}, QDir::Files, QDir::Name);
}

// A station file whose pages all read but whose plate index has lost a passage: the engine's full
// check finds it, a look at its tables does not.
void damageIndex(const QString& path)
{
    // Gives the index an entry with a plate that can be found again as bytes in the file.
    execIn(path, {QStringLiteral("insert into 数据表(车牌号, 总收费额) values('浙Z99999', 10)")});
    qint64 page = 0, pageSize = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("test-page"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        // dbstat is SQLite's virtual table of the pages each table and index occupies; the engine
        // in use must be built with it. Leaf pages hold the index entries, and the first one
        // returned is searched for the plate.
        QVERIFY(q.exec(
            QStringLiteral("select pageno from dbstat where name='数据表_车牌号' and pagetype='leaf'")));
        QVERIFY(q.next());
        page = q.value(0).toLongLong();
        QVERIFY(q.exec(QStringLiteral("pragma page_size")) && q.next());
        pageSize = q.value(0).toLongLong();
    }
    // The connection is closed before the file is changed behind the engine's back.
    QSqlDatabase::removeDatabase(QStringLiteral("test-page"));
    QFile f(path);
    // SQLite numbers pages from 1, so page 5 with pages of 4096 bytes starts at byte 4 * 4096 =
    // 16384. ReadWrite keeps the content of the file, where WriteOnly alone would empty it.
    QVERIFY(f.open(QIODevice::ReadWrite) && f.seek((page - 1) * pageSize));
    QByteArray bytes = f.read(pageSize);
    const QByteArray plate = QStringLiteral("浙Z99999").toUtf8();
    const qsizetype at = bytes.indexOf(plate);
    QVERIFY(at >= 0);
    // Turns the last byte of the plate from 9 into 8. The length stays the same, so the page still
    // reads correctly, but the index now says 浙Z99998 where the table row says 浙Z99999, and only a
    // comparison of the two shows it.
    bytes[at + plate.size() - 1] = '8';
    QVERIFY(f.seek((page - 1) * pageSize));
    QCOMPARE(f.write(bytes), bytes.size());
}

// A station folder whose working database carries version 1.
struct Station
{
    // Members are built in this order and destroyed in reverse: the folder has to exist before
    // files takes its path, and it outlives files, whose destructor may still have a staged copy
    // to remove.
    testsupport::TestStation station;
    DatabaseRestore files{station.dir()};
    testsupport::MockClock clock{kNow};

    Station()
    {
        // Restores take the time in their kept names from this clock, which makes those names
        // predictable and lets a test move the time forward.
        core::Clock::setInstance(&clock);
        jet::Database::releaseAll();
        execIn(working(), {QStringLiteral("PRAGMA user_version = 1")});
    }
    // Runs before the members are destroyed, so the global clock pointer does not outlast the
    // clock it points to.
    ~Station() { core::Clock::setInstance(nullptr); }
    QString working() const { return files.workingPath(); }
    QString file(const QString& name) const { return station.file(name); }
    // A copy of the working database carrying another version.
    QString copy(const QString& name, int version)
    {
        // The name may include subfolders, which are made as needed. An older file of that name is
        // removed first because QFile::copy() does not overwrite. The content is that of the
        // working database at the time of the call; only the version differs.
        const QString path = file(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile::remove(path);
        // QVERIFY returns without a value and so cannot be used in a function that returns a path;
        // a failed copy ends the test program instead.
        if (!QFile::copy(working(), path))
            qFatal("cannot copy the station database");
        execIn(path, {QStringLiteral("PRAGMA user_version = %1").arg(version)});
        return path;
    }
};

QLineEdit* fileBox(TForm1& w)
{
    return w.findChild<QLineEdit*>(QStringLiteral("FlatEdit3"));
}

// Chooses a file the way the user does (typing it into the file box) and presses "开始恢复操作".
void restoreFrom(TForm1& w, const QString& typed)
{
    // Calls the click handler directly, and the restore has run to its end when it returns,
    // including any wait, since the pauses are hooks that return at once. The callers check the
    // files right afterwards.
    fileBox(w)->setText(typed);
    w.FlatButton5Click();
}

// A reader in the middle of a transaction, as the station program is while it copies the database.
class SqliteHolder
{
public:
    // One holder at a time: the connection name is fixed.
    explicit SqliteHolder(const QString& path)
    {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("test-holder"));
        m_db.setDatabaseName(path);
        if (!m_db.open())
            qFatal("holder cannot open");
        QSqlQuery q(m_db);
        // A plain BEGIN takes no lock yet; the first read does. The shared lock then lasts until
        // the transaction ends, even though the query object is gone when the constructor returns,
        // and it keeps another connection from getting the exclusive lock that workingInUse()
        // tries for.
        if (!q.exec(QStringLiteral("BEGIN")) || !q.exec(QStringLiteral("select count(*) from 数据表")) ||
            !q.next())
            qFatal("holder cannot read");
    }
    ~SqliteHolder() { release(); }
    void release()
    {
        // Makes a second call harmless: a test may release the holder early, and the destructor
        // calls this again. The handle is invalid once it has been reset below.
        if (!m_db.isValid())
            return;
        QSqlQuery(m_db).exec(QStringLiteral("ROLLBACK"));
        m_db.close();
        // The member is itself a handle to the connection, so it must let go before
        // removeDatabase().
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("test-holder"));
    }

private:
    QSqlDatabase m_db;
};

} // namespace

// Qt Test runs the private slots: initTestCase() once, init() before each test function and again
// before each data row, and a slot ending in _data to supply the rows of the test it is named
// after. The folder m_locks lives as long as this object, so the lock file named in initTestCase()
// has a place in all tests.
class TestRestore : public QObject
{
    Q_OBJECT

    QTemporaryDir m_locks;

private slots:
    void initTestCase()
    {
        // The station program's guard, in a folder of the test's own so that a station program running
        // on this machine plays no part.
        DatabaseRestore::setInstanceLockFile(m_locks.filePath(QStringLiteral("Qvcar.lock")));
    }

    // Clears what an earlier row left behind: queued names, recorded texts and hooks.
    // waitForRelease() installs hooks that refer to its local variables, so they must be gone
    // before the next test shows a message or waits. Three attempts without real pauses replace
    // the 40 pauses of 500 ms, which would take 20 seconds for each row where the lock is held to
    // the end.
    void init()
    {
        Prompts::setTestMode(true);
        ReleaseWait::setPause([](int) {}, 3);
    }

    void window()
    {
        Station s;
        TForm1 w;
        QCOMPARE(w.objectName(), QStringLiteral("Form1"));
        QCOMPARE(w.windowTitle(), QStringLiteral("dbrestore库文件"));
        // Equal minimum and maximum sizes mean that the user cannot resize the window.
        QCOMPARE(w.minimumSize(), w.maximumSize());
        QCOMPARE(w.findChild<QLabel*>(QStringLiteral("Panel2"))->text(),
                 QStringLiteral(" 使用中的数据库将会变为选择的数据库。"));
        auto* caption = w.findChild<QLabel*>(QStringLiteral("Label1"));
        QCOMPARE(caption->text(), QStringLiteral("文件名："));
        QCOMPARE(caption->buddy(), fileBox(w));
        QCOMPARE(fileBox(w)->text(), kNoFile);
        QVERIFY(w.findChild<QToolButton*>(QStringLiteral("FlatSpeedButton1"))->text().isEmpty());
        QCOMPARE(w.findChild<QPushButton*>(QStringLiteral("FlatButton5"))->text(),
                 QStringLiteral("开始恢复操作"));
    }

    void browse()
    {
        Station s;
        TForm1 w;
        const QString dated = s.copy(QStringLiteral("BakData/2024-05-03.mdb"), 2);
        Prompts::setNextFileName(dated);
        w.FlatSpeedButton1Click();
        QCOMPARE(fileBox(w)->text(), dated);
        // For a file dialog the recorded text is "<folder>|<filter>", so the check below also
        // shows that the dialog opens in BakData.
        const Prompts::Shown shown = Prompts::shown().first();
        QCOMPARE(shown.title, kNoFile);
        QCOMPARE(shown.text,
                 s.file(QStringLiteral("BakData/")) + QStringLiteral("|数据库文件 (*.mdb *.fdm)"));

        Prompts::setNextFileName(QString()); // cancelled
        w.FlatSpeedButton1Click();
        // Cancelling keeps the earlier choice rather than emptying the box.
        QCOMPARE(fileBox(w)->text(), dated);
    }

    // "setup" picks the branch of restore() that prepares the files and starts the restore; a name
    // without a branch there fails the test. The other columns are what must hold afterwards,
    // whichever branch ran.
    void restore_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<int>("working");     // version of ProjData.mdb afterwards
        QTest::addColumn<QList<int>>("kept"); // versions of the files the restores kept, oldest first
        QTest::addColumn<bool>("closed");

        // "kept" and "done" stand for the messages naming the file the restore kept.
        const QStringList done{"kept", "done"};
        QTest::newRow("no file chosen") << "none" << QStringList() << 1 << QList<int>() << false;
        QTest::newRow("dated copy from the browse dialog") << "browse" << done << 2 << QList<int>{1} << true;
        QTest::newRow("typed relative path, old name")
            << "relative fdm" << done << 2 << QList<int>{1} << true;
        // The messages are those of the second restore only, since restore() checks and clears the
        // first one's. The first keeps version 1 and puts 2 in its place; the second keeps that 2
        // and puts 3 there.
        QTest::newRow("two restores in a row: both kept") << "twice" << done << 3 << QList<int>{1, 2} << true;
        QTest::newRow("no working database")
            << "no working" << QStringList{kDone} << 2 << QList<int>() << true;
        QTest::newRow("missing BakData") << "no BakData" << done << 2 << QList<int>{1} << true;
        QTest::newRow("BakData cannot be made")
            << "BakData is a file" << QStringList{kKeepFailed} << 1 << QList<int>() << false;
        // The chosen file, version 3, stays in BakData under its older name and the replaced
        // version 1 joins it, hence 3 before 1.
        QTest::newRow("kept copy chosen: the two swap")
            << "kept copy" << done << 3 << QList<int>{3, 1} << true;
        QTest::newRow("journal left beside the working database")
            << "journal" << done << 2 << QList<int>{1} << true;
        QTest::newRow("working file chosen")
            << "working" << QStringList{kWorkingFile} << 1 << QList<int>() << false;
        QTest::newRow("text file") << "text" << QStringList{kNotDatabase} << 1 << QList<int>() << false;
        QTest::newRow("old Access file") << "jet" << QStringList{kNotDatabase} << 1 << QList<int>() << false;
        // Having one table with a station name is not enough to count as a station database. The
        // row "lost table" is the counterpart: a station file lacking a single table is reported
        // as damaged, not as foreign.
        QTest::newRow("SQLite file of another program")
            << "foreign" << QStringList{kNotDatabase} << 1 << QList<int>() << false;
        QTest::newRow("disk refuses the copy")
            << "size limit" << QStringList{"failed: too large"} << 1 << QList<int>() << false;
        // Starts with the SQLite signature, so it is reported as damaged and not, like the text
        // file, as no database of this system.
        QTest::newRow("not a database inside")
            << "garbage" << QStringList{kDamaged} << 1 << QList<int>() << false;
        QTest::newRow("station file failing the full check")
            << "damaged index" << QStringList{kDamaged} << 1 << QList<int>() << false;
        QTest::newRow("station file that lost a table")
            << "lost table" << QStringList{kDamaged} << 1 << QList<int>() << false;
        QTest::newRow("missing file") << "missing" << QStringList{kFailed} << 1 << QList<int>() << false;
        QTest::newRow("folder") << "folder" << QStringList{kFailed} << 1 << QList<int>() << false;
    }

    void restore()
    {
        QFETCH(QString, setup);
        QFETCH(QStringList, messages);
        QFETCH(int, working);
        QFETCH(QList<int>, kept);
        QFETCH(bool, closed);

        Station s;
        // The row with the relative path changes the current directory of the whole process; it is
        // put back before the checks.
        const QString previousDir = QDir::currentPath();
        // Held by pointer because a successful restore closes the window: the row "twice" needs a
        // new one for its second restore. It is shown so that its visibility at the end tells
        // whether the restore closed it.
        auto window = std::make_unique<TForm1>();
        window->show();
        const QString v2 = s.copy(QStringLiteral("BakData/2024-05-03.mdb"), 2);

        if (setup == "none") {
            window->FlatButton5Click();
        } else if (setup == "browse") {
            Prompts::setNextFileName(v2);
            window->FlatSpeedButton1Click();
            window->FlatButton5Click();
        } else if (setup == "relative fdm") {
            s.copy(QStringLiteral("older/ProjData.fdm"), 2);
            QDir::setCurrent(s.station.dir());
            restoreFrom(*window, QStringLiteral("older/ProjData.fdm"));
        } else if (setup == "twice") {
            restoreFrom(*window, v2);
            QCOMPARE(Prompts::shownTexts(), (QStringList{kKeptText.arg(s.files.backupFolder() + kKeptName),
                                                         kDoneKept.arg(s.files.backupFolder() + kKeptName)}));
            Prompts::clear();
            // The second restore falls at 14:08:09, so its kept file gets a name of its own ending
            // in 140809.
            s.clock.advanceSeconds(60);
            window = std::make_unique<TForm1>();
            window->show();
            restoreFrom(*window, s.copy(QStringLiteral("BakData/2024-05-04.mdb"), 3));
        } else if (setup == "no working") {
            QVERIFY(QFile::remove(s.working()));
            restoreFrom(*window, v2);
        } else if (setup == "no BakData" || setup == "BakData is a file") {
            // The source lies outside BakData because that folder, with v2 in it, is removed on
            // the next line.
            const QString outside = s.copy(QStringLiteral("外部/备份.mdb"), 2);
            QVERIFY(QDir(s.file(QStringLiteral("BakData"))).removeRecursively());
            if (setup == "BakData is a file")
                writeFile(s.file(QStringLiteral("BakData")), "x");
            restoreFrom(*window, outside);
        } else if (setup == "kept copy") {
            // A file an earlier restore kept: restoring it undoes that restore, and keeps this one's.
            restoreFrom(*window, s.copy(QStringLiteral("BakData/ProjData-replaced-20240503-130000.mdb"), 3));
        } else if (setup == "journal") {
            // A journal the engine does not roll back (and so leaves in place) must not stay beside the new
            // file.
            writeFile(s.working() + QStringLiteral("-journal"), QByteArray(512, '\0'));
            restoreFrom(*window, v2);
        } else if (setup == "working") {
            // The detour through BakData and ".." makes the path differ in spelling from
            // workingPath(), so a plain comparison of the two texts would miss that they are the
            // same file.
            restoreFrom(*window, s.station.dir() + QStringLiteral("BakData/../ProjData.mdb"));
        } else if (setup == "text") {
            writeFile(s.file(QStringLiteral("BakData/notes.mdb")), "不是数据库\r\n");
            restoreFrom(*window, s.file(QStringLiteral("BakData/notes.mdb")));
        } else if (setup == "jet") {
            const QString jet = s.file(QStringLiteral("BakData/older.mdb"));
            QVERIFY(QFile::copy(QStringLiteral(WHARFTOLL_FIXTURES "/empty-jet4.mdb"), jet));
            restoreFrom(*window, jet);
        } else if (setup == "foreign") {
            const QString other = s.file(QStringLiteral("BakData/other.mdb"));
            execIn(other, {QStringLiteral("create table 数据表(x)")});
            restoreFrom(*window, other);
        } else if (setup == "damaged index" || setup == "lost table") {
            const QString damaged = s.copy(QStringLiteral("BakData/damaged.mdb"), 2);
            if (setup == "damaged index")
                damageIndex(damaged);
            else
                execIn(damaged, {QStringLiteral("drop table 单位表")});
            restoreFrom(*window, damaged);
        } else if (setup == "size limit") {
            // Files of this process cannot grow past 16 KB: the copy of the chosen file fails.
            rlimit old{};
            QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
            // By default the signal SIGXFSZ ends a process that writes past the limit. Ignored, it
            // lets the write fail with an error, which is what the restore has to report.
            auto* handler = std::signal(SIGXFSZ, SIG_IGN);
            rlimit small = old;
            // Only the soft limit is lowered, to 16384 bytes; the hard limit stays, so the old
            // value can be set again. v2 was written before this and must be larger than the limit
            // for the row to mean anything.
            small.rlim_cur = 16 * 1024;
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
            restoreFrom(*window, v2);
            // Lifted right after the restore, before the test writes anything else.
            setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, handler);
        } else if (setup == "garbage") {
            const QString damaged = s.file(QStringLiteral("BakData/damaged.mdb"));
            writeFile(damaged, QByteArray("SQLite format 3\0", 16) + QByteArray(8192, '\x5a'));
            restoreFrom(*window, damaged);
        } else if (setup == "missing") {
            restoreFrom(*window, s.file(QStringLiteral("BakData/2024-01-01.mdb")));
        } else if (setup == "folder") {
            restoreFrom(*window, s.file(QStringLiteral("BakData")));
        } else {
            QFAIL("unknown setup");
        }
        QDir::setCurrent(previousDir);

        const QStringList keptNames = keptFiles(s.files.backupFolder());
        // Also guards the loop further down, which uses the positions in "kept" to index
        // keptNames.
        QCOMPARE(keptNames.size(), kept.size());
        for (QString& m : messages) {
            const QString last = keptNames.isEmpty() ? QString() : s.files.backupFolder() + keptNames.last();
            // The message names the working database, although it is the part file beside it that
            // could not be written.
            if (m == "failed: too large")
                m = kFailed +
                    QStringLiteral("\n无法写入文件“%1”：文件超出了磁盘或系统允许的大小。").arg(s.working());
            if (m == "kept")
                m = kKeptText.arg(last);
            else if (m == "done")
                m = kDoneKept.arg(last);
        }
        if (setup == "twice")
            QCOMPARE(keptNames, QStringList({kKeptName, "ProjData-replaced-20240503-140809.mdb"}));
        else if (setup == "kept copy")
            QCOMPARE(keptNames, QStringList({"ProjData-replaced-20240503-130000.mdb", kKeptName}));
        else if (!kept.isEmpty())
            QCOMPARE(keptNames, QStringList({kKeptName}));
        QCOMPARE(Prompts::shownTexts(), messages);
        // Whatever happened, a station database is in use afterwards.
        QCOMPARE(versionOf(s.working()), working);
        // Built on another folder on purpose: s.files would answer WorkingFile for this path,
        // while an object with a different program directory gives the file the full check.
        QCOMPARE(DatabaseRestore(m_locks.path()).checkSource(s.working()), DatabaseRestore::Source::Usable);
        for (int i = 0; i < kept.size(); ++i)
            QCOMPARE(versionOf(s.files.backupFolder() + keptNames[i]), kept[i]);
        QCOMPARE(window->isVisible(), !closed);
        QVERIFY(!QFileInfo::exists(s.working() + QStringLiteral("-journal")));
        QCOMPARE(partialFiles(s.station.dir()), QStringList());
        QCOMPARE(partialFiles(s.files.backupFolder()), QStringList());
        // The journal went with the file it belongs to.
        QCOMPARE(QFileInfo::exists(s.files.backupFolder() + kKeptName + QStringLiteral("-journal")),
                 setup == "journal");
    }

    void waitForRelease_data()
    {
        QTest::addColumn<QString>("holder");     // "sqlite": a connection's lock; "program": the guard
        QTest::addColumn<bool>("duringMessage"); // taken while the kept message stands open
        QTest::addColumn<int>("releasedAt");     // the pause after which it lets go, 0 never
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<int>("working");
        QTest::addColumn<int>("kept");

        // Under "kept" stands the version of the kept file, where -1 means that none was made: a
        // lock held from the start ends the restore before anything is copied to BakData.
        QTest::newRow("database lock, let go")
            << "sqlite" << false << 2 << QStringList{"kept", "done"} << 2 << 1;
        QTest::newRow("database lock, held") << "sqlite" << false << 0 << QStringList{kLocked} << 1 << -1;
        QTest::newRow("station program, ends")
            << "program" << false << 1 << QStringList{"kept", "done"} << 2 << 1;
        QTest::newRow("station program, stays") << "program" << false << 0 << QStringList{kLocked} << 1 << -1;
        // The copy in BakData was made before the message appeared, so it remains with version 1
        // although the restore then gives up and the working database stays as it was.
        QTest::newRow("lock taken during the message, held")
            << "sqlite" << true << 0 << QStringList{"kept", kLocked} << 1 << 1;
    }

    void waitForRelease()
    {
        QFETCH(QString, holder);
        QFETCH(bool, duringMessage);
        QFETCH(int, releasedAt);
        QFETCH(QStringList, messages);
        QFETCH(int, working);
        QFETCH(int, kept);

        Station s;
        const QString v2 = s.copy(QStringLiteral("BakData/2024-05-03.mdb"), 2);
        TForm1 w;
        w.show();

        std::unique_ptr<SqliteHolder> sqlite;
        std::unique_ptr<QLockFile> program;
        // Locks the database the way the row asks: through a reading connection on the file, or
        // through the guard file that a running station program holds.
        auto take = [&] {
            if (holder == "sqlite") {
                sqlite = std::make_unique<SqliteHolder>(s.working());
            } else {
                program = std::make_unique<QLockFile>(DatabaseRestore::instanceLockFile());
                QVERIFY(program->tryLock(0));
            }
        };
        if (duringMessage)
            Prompts::setOnInformation([&](const QString& text) {
                // The first ten characters, 默认数据库已经备份为, stop just before the bracket with the file
                // name. The other messages differ within them, so the lock is taken once, at the
                // kept message.
                if (text.startsWith(kKeptText.left(10)))
                    take();
            });
        else
            take();

        QStringList seen;
        ReleaseWait::setPause(
            [&](int attempt) {
                seen << w.findChild<QLabel*>(QStringLiteral("Label2"))->text();
                // The event loop runs during a real pause, so an enabled button would let the user
                // start a second restore inside the first.
                QVERIFY(!w.findChild<QPushButton*>(QStringLiteral("FlatButton5"))->isEnabled());
                // Attempts count from 1, so a releasedAt of 0 never matches and the lock is held
                // throughout.
                if (attempt == releasedAt) {
                    sqlite.reset();
                    program.reset();
                }
            },
            3);
        restoreFrom(w, v2);

        for (QString& m : messages) {
            if (m == "kept")
                m = kKeptText.arg(s.files.backupFolder() + kKeptName);
            else if (m == "done")
                m = kDoneKept.arg(s.files.backupFolder() + kKeptName);
        }
        QCOMPARE(Prompts::shownTexts(), messages);
        // Each wait pauses before it asks, so a lock let go in pause 2 gives two entries, and one
        // never let go gives all three. The row that takes the lock during the message also gives
        // three, which shows that there was no pause before the message.
        QCOMPARE(seen, QStringList(releasedAt ? releasedAt : 3, kWaiting));
        QVERIFY(w.findChild<QLabel*>(QStringLiteral("Label2"))->text().isEmpty());
        QCOMPARE(versionOf(s.working()), working);
        QCOMPARE(versionOf(s.files.backupFolder() + kKeptName), kept);
        QCOMPARE(partialFiles(s.station.dir()), QStringList());
    }

    // The file work refuses to replace a working database of which no complete copy was kept.
    void replacesOnlyAfterKeeping()
    {
        Station s;
        const QString v2 = s.copy(QStringLiteral("BakData/2024-05-03.mdb"), 2);
        QVERIFY(s.files.stage(v2));
        // keepWorking() was left out, so commit() refuses and also discards the staged copy, as
        // the check for part files confirms.
        QVERIFY(!s.files.commit());
        QCOMPARE(versionOf(s.working()), 1);
        QCOMPARE(partialFiles(s.station.dir()), QStringList());
    }

    // A restore writes its part files under a lock that dies with it: while it is at work, the start
    // of another copy of the program keeps its files and a second restore there is refused; once it is
    // done (or killed) the folder is free.
    void partFilesOfARestoreAtWorkAreItsOwn()
    {
        Station s;
        const QString v2 = s.copy(QStringLiteral("BakData/2024-05-03.mdb"), 2);
        QVERIFY(s.files.stage(v2));
        DatabaseRestore other(s.station.dir());
        other.removeLeftovers();
        QCOMPARE(partialFiles(s.station.dir()), QStringList({"ProjData.mdb.restore.part"}));
        QVERIFY(!other.stage(v2));
        // Keeping needs the same lock as staging, so it is refused too, and the message checked
        // next is the one this call left.
        QVERIFY(!other.keepWorking());
        QCOMPARE(other.lastError(), QStringLiteral("另一个恢复操作正在进行，请等它结束后再试。"));
        QCOMPARE(partialFiles(s.station.dir()), QStringList({"ProjData.mdb.restore.part"}));
        QVERIFY(s.files.keepWorking());
        QVERIFY(s.files.commit());
        QCOMPARE(versionOf(s.working()), 2);
        // The commit above freed the lock. This copy is never committed; other is destroyed before
        // the Station, so its part file is removed while the folder still exists.
        QVERIFY(other.stage(v2));
    }

    // The station program starts the restore program from its own folder, with no arguments and
    // whatever the current directory; it shows its window and finds the database of that folder. What
    // a restore ended by force left half-written goes at that start, whatever lock file it left.
    void startsFromTheStationFolder()
    {
        Station s;
        const QStringList leftovers{s.file("ProjData.mdb.restore.part"),
                                    s.file("BakData/ProjData-replaced-20240503-140709.mdb.restore.part")};
        // notes.part does not end in ".restore.part", so it must survive the clean-up that removes
        // the two leftovers.
        for (const QString& f : leftovers + QStringList{s.file("BakData/notes.part")})
            writeFile(f, "x");
        // The lock file of a restore killed as it took the lock: empty, and no lock.
        writeFile(s.file(".dbrestore.lock"), QByteArray());
        const QString program = s.file(QStringLiteral("dbrestore"));
        // With WHARFTOLL_HOME removed from its environment below, the program falls back to the
        // folder it runs from, so it has to be run from inside the station folder.
        QVERIFY(QFile::copy(QStringLiteral(DBRESTORE_PROGRAM), program));
        QFile::setPermissions(program, QFile::permissions(QStringLiteral(DBRESTORE_PROGRAM)));
        QTemporaryDir elsewhere;

        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("WHARFTOLL_HOME"));
        env.insert(QStringLiteral("DBRESTORE_REPORT_AND_QUIT"), QStringLiteral("1"));
        // Lets the program run without a display; main() also accepts a set QT_QPA_PLATFORM in
        // place of one.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        // An unrelated current directory shows that the database is not looked up relative to it.
        p.setWorkingDirectory(elsewhere.path());
        p.start(program, QStringList());
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        // The report is three lines: window title, visibility and database path. The newline after
        // the last one yields an empty fourth entry, which mid(0, 3) leaves out.
        const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'));
        QCOMPARE(lines.mid(0, 3),
                 (QStringList{QStringLiteral("dbrestore库文件"), QStringLiteral("shown"),
                              QDir(s.station.dir()).canonicalPath() + QStringLiteral("/ProjData.mdb")}));
        for (const QString& f : leftovers)
            QVERIFY2(!QFileInfo::exists(f), qPrintable(f));
        QVERIFY(QFileInfo::exists(s.file("BakData/notes.part")));
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestRestore)
#include "test_restore.moc"
