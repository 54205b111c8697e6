/*
 * Runs backup, history clearing and schema upgrade against real database files, with the date
 * fixed by a mock clock so that the names of dated copies are known. Each test builds its own
 * station, brings its database into a certain state, calls the code under test and then counts
 * rows in the working file and in the copy under BakData. Background copies advance only while the
 * event loop turns, so those tests drive it themselves and wait for the number of running copies
 * to fall to zero. The failure cases matter as much as the good ones: they pin down what must
 * still be on disk afterwards.
 */
#include "core/clock.h"
#include "damage.h"
#include "jet/backgroundcopy.h"
#include "jet/connection.h"
#include "jet/database.h"
#include "jet/error.h"
#include "jet/query.h"
#include "mockclock.h"
#include "store/backup.h"
#include "store/config.h"
#include "store/upgrade.h"
#include "teststation.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

namespace {

// The date part gives the file name in kDated, so the two must be changed together.
const QDateTime kNow(QDate(2024, 5, 3), QTime(10, 0, 0));
const QString kDated = QStringLiteral("BakData/2024-05-03.mdb");
constexpr auto kMade = store::Backup::Outcome::Made;
constexpr auto kNotMade = store::Backup::Outcome::NotMade;
// A wildcard has to match the whole name, so "*.part" does not find "x.part-journal"; the journal
// needs its own pattern.
const QStringList kPartFiles = {QStringLiteral("*.part"), QStringLiteral("*.part-journal")};

// A file that cannot be opened gives an empty array, just as an empty file does; the result alone
// does not tell the two apart.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// An empty result means the file could not be opened. An empty file still gives a 32-byte hash, so
// the two cases stay distinct.
QByteArray digest(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

QStringList filesIn(const QString& dir)
{
    // Sorted by name, so that a test can compare with a fixed list. A part file left in the folder
    // would appear here too, unless it is hidden.
    return QDir(dir).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

// Replaces whatever the file held; its folder must exist already. QVERIFY returns only from this
// helper: on failure the test is marked failed, but the caller runs on. The bytes are flushed when
// f goes out of scope.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QStringList partFilesIn(const QString& dir)
{
    // Asks for hidden files as well, which filesIn leaves out.
    return QDir(dir).entryList(kPartFiles, QDir::Files | QDir::Hidden);
}

// Some megabytes in one passage, so that a background copy needs several turns of the event loop.
void addLargePassage(testsupport::TestStation& s)
{
    // 6,000,000 random bytes become 12,000,000 hex characters in a single row, so the file grows
    // by megabytes while the passage count rises by only one.
    jet::Database::runScript(s.databasePath(),
                             "insert into 数据表(车牌号,备注) values('大', hex(randomblob(6000000)));");
}

// The tables the clearing empties, with their autonumber and a text column to insert by.
struct Cleared
{
    const char* table;
    const char* id;
    const char* text;
};
// 缴费记录表 is filled along with these but is left out of the list, because the clearing has to keep
// it.
const Cleared kCleared[] = {{"数据表", "ID", "车牌号"},
                            {"月卡表", "编号", "卡号"},
                            {"结算表", "编号", "结算员"},
                            {"上班表", "编号", "操作员"},
                            {"日志表", "ID", "操作"}};

// Two rows per table bring the numbering to 2. After a clearing, a new row numbered 1 then proves
// that the numbering restarted; had it gone on, the row would get 3.
void fillClearedTables(testsupport::TestStation& s)
{
    for (const Cleared& c : kCleared) {
        for (int i = 0; i < 2; ++i)
            s.exec(QStringLiteral("insert into %1(%2) values(:str1)").arg(c.table, c.text), {"x"});
    }
    s.exec("insert into 缴费记录表(卡号,月费,缴费时间) values(:str1,:str2,:str3)",
           {"C1", "100", "2024-05-01 08:00:00"});
}

} // namespace

// Qt Test finds the private slots by itself and runs init and cleanup around each test, and around
// each row of a test that has a matching _data slot.
class TestMaintenance : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        core::Clock::setInstance(&m_clock);
        // One test object serves all tests, and one of them moves the clock on by a day, so the
        // time is set back before each.
        m_clock.setTime(kNow);
    }
    // Runs after a failed test too, so the global pointer to m_clock does not stay set between
    // tests.
    void cleanup() { core::Clock::setInstance(nullptr); }

    void datedBackupReplacesTheDaysCopy()
    {
        testsupport::TestStation station;
        station.addPassages(3);
        const QString target = station.file(kDated);
        // datedTarget takes no argument, so the folder and the date come from shared state: the
        // station must exist and the clock must be set before the call.
        QCOMPARE(store::Backup::datedTarget(), target);

        QCOMPARE(store::Backup::makeDated(station.databasePath()), kMade);
        jet::Database::checkFile(target);
        QCOMPARE(testsupport::TestStation::countIn(target, "数据表"), 3);
        QCOMPARE(testsupport::TestStation::countIn(target, "设置表"), station.count("设置表"));

        // Same day, same name: the second copy must take the place of the first, so the count goes
        // from 3 to 5 while the folder still holds one file.
        station.addPassages(2);
        QCOMPARE(store::Backup::makeDated(station.databasePath()), kMade);
        QCOMPARE(testsupport::TestStation::countIn(target, "数据表"), 5);
        QCOMPARE(filesIn(station.file("BakData")), QStringList{"2024-05-03.mdb"});

        // The name follows the mock clock. A new day gets a new file, and yesterday's copy is
        // kept.
        m_clock.setTime(kNow.addDays(1));
        QCOMPARE(store::Backup::makeDated(station.databasePath()), kMade);
        QCOMPARE(filesIn(station.file("BakData")), (QStringList{"2024-05-03.mdb", "2024-05-04.mdb"}));
    }

    // Each row makes the backup fail for a different reason. Only the first takes away the target
    // folder; the others leave the earlier copy in place to be compared.
    void failedBackupKeepsPreviousCopy_data()
    {
        QTest::addColumn<QString>("working");
        QTest::addColumn<bool>("removeBakData");
        QTest::newRow("no BakData folder") << "ProjData.mdb" << true;
        QTest::newRow("missing database") << "gone.mdb" << false;
        QTest::newRow("not a database") << "notes.mdb" << false;
        QTest::newRow("no path") << "" << false;
    }
    void failedBackupKeepsPreviousCopy()
    {
        QFETCH(QString, working);
        QFETCH(bool, removeBakData);
        testsupport::TestStation station;
        station.addPassages(3);
        QCOMPARE(store::Backup::makeDated(station.databasePath()), kMade);
        // The working file now has 5 passages and the copy 3, so a failed backup that touched the
        // copy all the same would show in the count.
        station.addPassages(2);
        writeFile(station.file("notes.mdb"), "plain text, no database");
        if (removeBakData)
            QVERIFY(QDir(station.file("BakData")).removeRecursively());

        // The empty path is passed on as it is; joined to the station's folder it would no longer
        // be empty.
        QCOMPARE(store::Backup::makeDated(working.isEmpty() ? working : station.file(working)), kNotMade);
        if (removeBakData) {
            // A missing folder is a failure; the backup does not create it.
            QVERIFY(!QFileInfo::exists(station.file("BakData")));
        } else {
            QCOMPARE(filesIn(station.file("BakData")), QStringList{"2024-05-03.mdb"});
            QCOMPARE(testsupport::TestStation::countIn(station.file(kDated), "数据表"), 3);
        }
    }

    // The program keeps query objects open on the working file; a bare name is taken from the
    // current directory.
    void backupWhileACursorIsOpen()
    {
        testsupport::TestStation station;
        station.addPassages(600);
        // The current directory belongs to the whole process, so it is kept here to be put back.
        const QString oldCwd = QDir::currentPath();
        QVERIFY(QDir::setCurrent(station.dir()));
        jet::Query reader(station.connectionString());
        reader.setUnidirectional(true);
        reader.setSql("select ID from 数据表 order by ID");
        reader.open();
        // open() stands on the first row, so ten steps pass rows 1 to 10 and leave the cursor on
        // row 11, in the middle of the table, while the copy is made.
        int read = 0;
        for (; read < 10; ++read)
            reader.next();

        const store::Backup::Outcome made = store::Backup::makeDated("ProjData.mdb");
        // Put back before the first check on the result: a failing QCOMPARE returns at once and
        // would leave later tests in this station's folder.
        QDir::setCurrent(oldCwd);
        QCOMPARE(made, kMade);
        QCOMPARE(testsupport::TestStation::countIn(station.file(kDated), "数据表"), 600);
        // Counts the remaining 590 rows, 11 to 600. A total of 600 shows that the backup neither
        // closed nor moved the open cursor.
        for (; !reader.eof(); reader.next())
            ++read;
        QCOMPARE(read, 600);
    }

    // The copy at login goes on between events; a passage stored meanwhile through the shared
    // connection is in the finished copy, and no partial file stays behind.
    void backgroundBackupTakesWritesMadeMeanwhile()
    {
        testsupport::TestStation station;
        station.addPassages(10);
        addLargePassage(station);
        QVERIFY(store::Backup::startDated(station.databasePath()));
        QCOMPARE(jet::BackgroundCopy::running(), 1);
        // One turn lets the copy begin; the large passage keeps it from finishing, so the insert
        // that follows falls in the middle of it.
        QCoreApplication::processEvents();
        station.exec("insert into 数据表(车牌号) values(:str1)", {"粤A99999"});
        // Waiting this way turns the event loop, without which the copy would not advance.
        QTRY_COMPARE_WITH_TIMEOUT(jet::BackgroundCopy::running(), 0, 20000);
        // 10 passages, the large one and the one stored meanwhile make 12.
        QCOMPARE(testsupport::TestStation::countIn(station.file(kDated), "数据表"), 12);
        QCOMPARE(partFilesIn(station.file("BakData")), QStringList());
    }

    // A clearing while the login's copy still runs: its own backup, taken before the deletes,
    // stays the day's copy; the login's copy, which the deletes reach, is dropped.
    void clearingSupersedesTheBackgroundCopy()
    {
        testsupport::TestStation station;
        station.addPassages(5);
        addLargePassage(station);
        QVERIFY(store::Backup::startDated(station.databasePath()));
        QCoreApplication::processEvents();
        // If the copy had finished already, the clearing would not overlap with it and the test
        // would prove nothing.
        QCOMPARE(jet::BackgroundCopy::running(), 1);

        jet::Query tempAdo(station.connectionString());
        store::HistoryClearing::run(tempAdo, station.databasePath());
        QCOMPARE(station.count("数据表"), 0);
        // 5 passages and the large one: the clearing's own backup was complete before the first
        // delete.
        QCOMPARE(testsupport::TestStation::countIn(station.file(kDated), "数据表"), 6);

        QTRY_COMPARE_WITH_TIMEOUT(jet::BackgroundCopy::running(), 0, 20000);
        // The same count again, now that the login's copy has ended. Had that copy been put in
        // place, it would have replaced the file with one taken across the deletes.
        QCOMPARE(testsupport::TestStation::countIn(station.file(kDated), "数据表"), 6);
        QCOMPARE(filesIn(station.file("BakData")), QStringList{"2024-05-03.mdb"});
    }

    // The end of the program stops the copy: its part file and journal go, the day's copy stays.
    // Part files that a program killed during a copy left go at the next backup.
    void noPartFilesLeftBehind()
    {
        testsupport::TestStation station;
        station.addPassages(3);
        // This copy holds 3 passages. The large one comes after it, so a count of 3 or 4 later
        // tells which copy is on disk.
        QCOMPARE(store::Backup::makeDated(station.databasePath()), kMade);
        addLargePassage(station);
        QVERIFY(store::Backup::startDated(station.databasePath()));
        QCoreApplication::processEvents();
        QCOMPARE(partFilesIn(station.file("BakData")).size(), 2); // the part file and its journal

        store::Backup::stopBackground();
        // Checked without turning the event loop: stopBackground must have ended the copy by the
        // time it returns.
        QCOMPARE(jet::BackgroundCopy::running(), 0);
        QCOMPARE(partFilesIn(station.file("BakData")), QStringList());
        QCOMPARE(testsupport::TestStation::countIn(station.file(kDated), "数据表"), 3);

        // The leftovers bear the previous day's date, so the removal must not be limited to names
        // of the current day.
        writeFile(station.file("BakData/2024-05-02.mdb.Ab12Cd.part"), QByteArray(4096, 'x'));
        writeFile(station.file("BakData/2024-05-02.mdb.Ab12Cd.part-journal"), QByteArray(512, 'x'));
        // Ends in .part but has no dated database name in front, so the removal must pass it by.
        writeFile(station.file("BakData/notes.part"), "not ours");
        QCOMPARE(store::Backup::makeDated(station.databasePath()), kMade);
        QCOMPARE(filesIn(station.file("BakData")), (QStringList{"2024-05-03.mdb", "notes.part"}));
        QCOMPARE(testsupport::TestStation::countIn(station.file(kDated), "数据表"), 4);
    }

    // A working database with a damaged page is copied page by page without any error. The check
    // of the finished copy refuses it: the day's good copy stays and the damage is reported.
    void damagedDatabaseKeepsTheGoodCopy_data()
    {
        // The same damage goes through both ways of copying: the direct call, which returns an
        // outcome, and the one driven by the event loop.
        QTest::addColumn<bool>("background");
        QTest::newRow("menu or clearing") << false;
        QTest::newRow("login") << true;
    }
    void damagedDatabaseKeepsTheGoodCopy()
    {
        QFETCH(bool, background);
        testsupport::TestStation station;
        station.addPassages(3000);
        QCOMPARE(store::Backup::makeDated(station.databasePath()), kMade);
        // Taken before the damage, so that the copy can later be compared byte for byte and not
        // just by its row count.
        const QByteArray good = readFile(station.file(kDated));
        QVERIFY(testsupport::damageLeafPage(station, "数据表"));
        // The damage does not show in ordinary use: this query still finds all 3000 passages. The
        // report expected below must therefore come from the backup's check.
        QCOMPARE(station.scalar("select count(*) from 数据表 where 进入时间>=:str1", {"2024-05-03 00:00:00"}),
                 QString("3000"));

        // The spy must be connected before the backup starts, since it records only signals sent
        // after that.
        QSignalSpy damaged(&store::BackupReports::instance(), &store::BackupReports::workingDatabaseDamaged);
        if (background) {
            // The start succeeds even with a damaged page. The outcome is known only once the copy
            // has ended, and the signal is what carries it.
            QVERIFY(store::Backup::startDated(station.databasePath()));
            QTRY_COMPARE_WITH_TIMEOUT(jet::BackgroundCopy::running(), 0, 20000);
        } else {
            QCOMPARE(store::Backup::makeDated(station.databasePath()), store::Backup::Outcome::Damaged);
        }
        QCOMPARE(damaged.size(), 1);
        QCOMPARE(damaged.first().first().toString(), station.databasePath());
        QCOMPARE(readFile(station.file(kDated)), good);
        QCOMPARE(filesIn(station.file("BakData")), QStringList{"2024-05-03.mdb"});
    }

    // The second argument picks the time: 1 creation, 2 last access, 3 last modification. Results
    // have the two-second steps of DOS file times.
    void fileTime()
    {
        testsupport::TestStation station;
        // For a missing file all three kinds give 1899-12-30 00:00, the zero of OLE Automation
        // dates, and not an invalid QDateTime.
        for (int kind = 1; kind <= 3; ++kind)
            QCOMPARE(store::fileLastAccessTime(station.file("备份.mdb"), kind),
                     QDateTime(QDate(1899, 12, 30), QTime(0, 0)));

        const QString path = station.file("备份.mdb");
        writeFile(path, "x");
        {
            // setFileTime needs an open file; the enclosing block closes it again before the times
            // are read.
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QVERIFY(f.setFileTime(QDateTime(QDate(2024, 5, 3), QTime(10, 11, 13, 789)),
                                  QFileDevice::FileModificationTime));
            QVERIFY(f.setFileTime(QDateTime(QDate(2024, 5, 4), QTime(8, 9, 10, 500)),
                                  QFileDevice::FileAccessTime));
        }
        // Rounded down, not to the nearest: 10:11:13.789 loses its milliseconds and the odd second
        // and becomes 10:11:12.
        QCOMPARE(store::fileLastAccessTime(path, 3), QDateTime(QDate(2024, 5, 3), QTime(10, 11, 12)));
        // The second is even already, so only the half second is dropped.
        QCOMPARE(store::fileLastAccessTime(path, 2), QDateTime(QDate(2024, 5, 4), QTime(8, 9, 10)));
        // The test does not set the creation time, so it checks only the form: a year after 2000
        // rules out the 1899 value for missing files, and the seconds must be even.
        const QDateTime created = store::fileLastAccessTime(path, 1);
        QVERIFY(created.isValid());
        QVERIFY(created.date().year() > 2000);
        QCOMPARE(created.time().second() % 2, 0);
        QCOMPARE(created.time().msec(), 0);
    }

    void clearingEmptiesAndRestartsNumbering()
    {
        testsupport::TestStation station;
        fillClearedTables(station);
        const int settings = station.count("设置表");
        jet::Query tempAdo(station.connectionString());
        store::HistoryClearing::run(tempAdo, station.databasePath());

        // The copy still has both passages, so it was made before the tables were emptied.
        QCOMPARE(testsupport::TestStation::countIn(station.file(kDated), "数据表"), 2);
        // Payments, logins and settings are outside the clearing and keep their rows.
        QCOMPARE(station.count("缴费记录表"), 1);
        QCOMPARE(station.count("登陆表"), 1);
        QCOMPARE(station.count("设置表"), settings);
        for (const Cleared& c : kCleared) {
            QCOMPARE(station.count(c.table), 0);
            station.exec(QStringLiteral("insert into %1(%2) values(:str1)").arg(c.table, c.text), {"new"});
            QCOMPARE(station.scalar(QStringLiteral("select max(%1) from %2").arg(c.id, c.table)),
                     QString("1"));
        }
    }

    void clearingStopsAtFailingStatement()
    {
        testsupport::TestStation station;
        fillClearedTables(station);
        // Makes the statement for this table fail, with one table cleared before it and three
        // still to come.
        station.exec("drop table 月卡表");
        jet::Query tempAdo(station.connectionString());
        QVERIFY_THROWS_EXCEPTION(jet::Error, store::HistoryClearing::run(tempAdo, station.databasePath()));
        // The passages went, with their numbering; what comes after the failing statement stays.
        QCOMPARE(station.count("数据表"), 0);
        // Number 1, not 3: the passages' numbering is restarted before the next table is touched,
        // not in a step at the end. The failure does not roll that work back either.
        station.exec("insert into 数据表(车牌号) values(:str1)", {"new"});
        QCOMPARE(station.scalar("select max(ID) from 数据表"), QString("1"));
        QCOMPARE(station.count("结算表"), 2);
        QCOMPARE(station.count("上班表"), 2);
        QCOMPARE(station.count("日志表"), 2);
    }

    void upgradeOlderDatabase()
    {
        testsupport::TestStation station;
        station.addPassages(3);
        // Matched by position with the list of defaults further down; a name added or moved here
        // needs the same change there.
        const QStringList upgraded = {"几小时算一天", "四舍五入",      "当天重复进入不计费",
                                      "使用混合价",   "过了零点算1天", "管理员才能使用月卡管理",
                                      "默认车牌号",   "时间段",        "进出弹出提示"};
        // Taken before the rows are deleted. A setting found later with a higher ID was therefore
        // inserted by the upgrade and is not a leftover.
        const int lastId = station.scalar("select max(ID) from 设置表").toInt();
        // An older file: without the columns, settings rows and search index that came later; its price
        // password changed.
        jet::Database::releaseAll();
        // The triggers are dropped before the search table. The names are joined with "','"
        // between the outer quotes, which gives 'a','b','c' for the IN list.
        jet::Database::runScript(
            station.databasePath(),
            "DROP TRIGGER 数据表_检索_插入; DROP TRIGGER 数据表_检索_删除; DROP TRIGGER 数据表_检索_更新;"
            "DROP TABLE 数据表_检索;"
            "ALTER TABLE 类别表 DROP COLUMN 日价; ALTER TABLE 类别表 DROP COLUMN 图标;"
            "ALTER TABLE 数据表 DROP COLUMN 基价; ALTER TABLE 数据表 DROP COLUMN 日价;"
            "ALTER TABLE 数据表 DROP COLUMN 车位信息; ALTER TABLE 数据表 DROP COLUMN 天数;"
            "ALTER TABLE 数据表 DROP COLUMN 图标;"
            "ALTER TABLE 月卡表 DROP COLUMN 到期时间; ALTER TABLE 缴费记录表 DROP COLUMN 到期时间;"
            "DELETE FROM 设置表 WHERE 名称 IN ('" +
                upgraded.join("','") +
                "');"
                "UPDATE 设置表 SET 值='123' WHERE 名称='价格修改密码';");
        // Confirms that the script really produced an old file; otherwise the upgrade could pass
        // without doing anything.
        auto db = jet::Database::forPath(station.databasePath());
        QCOMPARE(db->kind("数据表", "图标"), jet::Kind::Unknown);
        QVERIFY(db->trigramIndexes().isEmpty());
        db.reset();
        // Counted after the deletion, so the upgrade must raise it by exactly the number of names
        // in upgraded.
        const int oldSettings = station.count("设置表");

        jet::Query tempAdo(station.connectionString());
        store::Upgrade::run(tempAdo);
        QVERIFY(!tempAdo.active());

        struct Column
        {
            const char* table;
            const char* column;
            jet::Kind kind;
        };
        // 车位信息 in 单位表 was not dropped above; it is listed to check that the upgrade leaves an
        // existing column as it is.
        const Column columns[] = {{"类别表", "日价", jet::Kind::Whole},
                                  {"数据表", "基价", jet::Kind::Whole},
                                  {"数据表", "日价", jet::Kind::Whole},
                                  {"月卡表", "到期时间", jet::Kind::DateTime},
                                  {"缴费记录表", "到期时间", jet::Kind::DateTime},
                                  {"数据表", "车位信息", jet::Kind::Text},
                                  {"单位表", "车位信息", jet::Kind::Text},
                                  {"数据表", "天数", jet::Kind::Whole},
                                  {"数据表", "图标", jet::Kind::Text},
                                  {"类别表", "图标", jet::Kind::Text}};
        db = jet::Database::forPath(station.databasePath());
        // The column name is the failure message, since the line number would be the same for
        // every pass of the loop.
        for (const Column& c : columns)
            QVERIFY2(db->kind(c.table, c.column) == c.kind, c.column);
        // The search index is in place and holds the passages already there.
        QCOMPARE(db->trigramIndexes().size(), 1);
        db.reset();
        {
            jet::Query search(station.connectionString());
            search.setSql("select * from 数据表 where 车牌号 like :str1 order by ID DESC");
            // Three characters between the wildcards, the shortest text a trigram index can look
            // up. Only the second of the three passages may match.
            search.bind("str1", "%浙A2%");
            search.open();
            QCOMPARE(search.recordCount(), 1);
            QCOMPARE(search.field("ID").asInteger(), 2);
        }

        const QStringList defaults = {"24", "否", "否", "否", "否", "否", "", "0", "否"};
        for (int i = 0; i < upgraded.size(); ++i) {
            QCOMPARE(station.scalar("select count(*) from 设置表 where 名称=:str1 and 值=:str2 and ID>:str3",
                                    {upgraded[i], defaults[i], lastId}),
                     QString("1"));
        }
        // The upgrade adds missing settings but does not reset one that the user has changed.
        QCOMPARE(station.scalar("select 值 from 设置表 where 名称='价格修改密码'"), QString("123"));
        QCOMPARE(station.count("设置表"), oldSettings + upgraded.size());

        // The data survives; the new columns of old rows are empty and take values of their kind.
        QCOMPARE(station.scalar("select count(*) from 数据表 where 图标 is NULL and 总收费额=10"),
                 QString("3"));
        QCOMPARE(station.scalar("select 车位信息 from 单位表 where 车属单位='码头管理处'"), QString("A区"));
        QCOMPARE(station.scalar("select 价格 from 类别表 where 类别='货车(超长)'"), QString("60.5"));
        station.exec("update 数据表 set 图标=:str1, 天数=:str2 where ID=1", {"小客", "2"});
        QCOMPARE(station.scalar("select 天数 from 数据表 where 图标='小客'"), QString("2"));

        // A second run adds nothing.
        jet::Query all(station.connectionString());
        all.setSql("select * from 数据表");
        all.open();
        const QStringList fields = all.fieldNames();
        all.close();
        // Connections are released before each digest, so that the file is compared at rest, with
        // nothing still open on it.
        jet::Database::releaseAll();
        const QByteArray before = digest(station.databasePath());
        store::Upgrade::run(tempAdo);
        jet::Database::releaseAll();
        // Stricter than counting rows: the second run must leave every byte of the file as it was.
        QCOMPARE(digest(station.databasePath()), before);
        QCOMPARE(station.count("设置表"), oldSettings + upgraded.size());
        // Reads the columns afresh, to compare them in name and order with those before the second
        // run.
        all.open();
        QCOMPARE(all.fieldNames(), fields);
    }

    // Without the settings table the upgrade throws, and the dropped column is still absent
    // afterwards: a failure in the settings leaves no half-upgraded price table.
    void upgradeStopsAtFailingSetting()
    {
        testsupport::TestStation station;
        jet::Database::releaseAll();
        jet::Database::runScript(
            station.databasePath(),
            "ALTER TABLE 设置表 RENAME TO 旧设置表; ALTER TABLE 类别表 DROP COLUMN 日价;");
        jet::Query tempAdo(station.connectionString());
        QVERIFY_THROWS_EXCEPTION(jet::Error, store::Upgrade::run(tempAdo));
        QCOMPARE(jet::Database::forPath(station.databasePath())->kind("类别表", "日价"), jet::Kind::Unknown);
    }

private:
    // The clock is registered by address and stays owned by this object.
    testsupport::MockClock m_clock{kNow};
};

// Supplies the application object whose event loop the background copies need. The moc file is
// included below because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(TestMaintenance)
#include "test_maintenance.moc"
