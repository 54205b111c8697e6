/*
 * Runs the store layer against real files in temporary folders: the shared list query, the
 * laying-out of a station, password checks, Path.INI, the configuration file and the settings
 * snapshot. A test that needs a station creates its own TestStation, alters it by SQL or raw
 * bytes, and then asks the store classes for what they see. PathIni and Config take no folder
 * argument yet have to find that station's files, so the station must exist before they are called
 * and outlive the calls.
 */
#include "core/error.h"
#include "jet/query.h"
#include "store/config.h"
#include "store/newstation.h"
#include "store/passwords.h"
#include "store/pathini.h"
#include "store/programdir.h"
#include "store/settings.h"
#include "store/sharedlistquery.h"
#include "teststation.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Opening with WriteOnly truncates, so a second call replaces the whole file. The QFile closes at
// the end of the function, which flushes the bytes before the caller has the store code read them.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Expected file contents are compared as GBK bytes, not as decoded text. GBK is not among the
// converter's built-in encodings, so this relies on the codec support of the Qt build.
QByteArray gbk(const QString& s)
{
    QStringEncoder e("GBK");
    return e(s);
}
} // namespace

// Qt Test runs the private slots one by one. A slot ending in _data fills the table for the slot
// of the same name, which then runs once per row, with a station built anew where it creates one.
class TestStore : public QObject
{
    Q_OBJECT
private slots:
    // A user of the shared query is told to empty itself when another user takes the query or the
    // query is closed, but not when it runs its own query again.
    void sharedListQueryEmptiesItsLastUser()
    {
        jet::Query adoQuery1;
        store::SharedListQuery shared(adoQuery1);
        QStringList emptied;
        // Only the addresses of these two serve, as the identities of the users; their values play
        // no part.
        int list = 0, duty = 0;
        shared.takeOver(&list, [&] { emptied << "list"; });
        // The callback of the second call replaces the first without running either, which is why
        // "list again" and not "list" is expected below.
        shared.takeOver(&list, [&] { emptied << "list again"; }); // the same page running anew
        QVERIFY(emptied.isEmpty());
        // The address is compared to prove that the caller gets the one shared query itself and
        // not a copy.
        QCOMPARE(&shared.takeOver(&duty, [&] { emptied << "duty"; }), &adoQuery1);
        QCOMPARE(emptied, QStringList{"list again"});
        QVERIFY(shared.heldBy(&duty) && !shared.heldBy(&list));
        shared.close(); // the entry page's serial step
        QCOMPARE(emptied, (QStringList{"list again", "duty"}));
        QVERIFY(!shared.heldBy(&duty));
        // With no holder left, a second close has nobody to empty, so the count stays at 2.
        shared.close();
        QCOMPARE(emptied.size(), 2);
    }

    // The chart follows the lists: every list query empties it, a close does not.
    void sharedListQueryEmptiesItsFollowers()
    {
        jet::Query adoQuery1;
        store::SharedListQuery shared(adoQuery1);
        int chart = 0, list = 0;
        int emptied = 0;
        // A follower stays registered beside the changing users. Unlike a user's own callback it
        // also runs when the same user repeats its query, so two runs give 2.
        shared.follow(&chart, [&] { ++emptied; });
        shared.takeOver(&list, [] {});
        shared.takeOver(&list, [] {}); // each run of the same list
        QCOMPARE(emptied, 2);
        shared.close();
        QCOMPARE(emptied, 2);
    }

    void newStationLayout()
    {
        testsupport::TestStation station;
        for (const char* name : {"Path.INI", "ProjData.mdb", "BakData", "images"})
            QVERIFY2(QFileInfo::exists(station.file(name)), name);
        QFile ini(station.file("Path.INI"));
        QVERIFY(ini.open(QIODevice::ReadOnly));
        // The bytes must match exactly: GBK text, CRLF after both lines, and the bare file name
        // instead of a full path.
        QCOMPARE(ini.readAll(), gbk("[数据库路径]\r\nProjData.mdb\r\n"));
        QCOMPARE(station.count("登陆表"), 1);
        // The station was created without a password, so the stored one is empty; a null QString
        // compares equal to an empty one.
        QCOMPARE(station.scalar("select 密码 from 登陆表"), QString());
        // Rows 1 to 10 by ID, row 12 the image source, row 23 the station name.
        QCOMPARE(station.scalar("select count(*) from 设置表 where ID between 1 and 10"), QString("10"));
        // The offset skips eleven rows in ID order, so this checks the twelfth position and would
        // notice a row added or lost before it.
        QCOMPARE(station.scalar("select 名称 || '=' || 值 from 设置表 order by ID limit 1 offset 11"),
                 QString("扫描1/摄像2=2"));
        QVERIFY(!station.scalar("select 值 from 设置表 where ID=23").isEmpty());
        QVERIFY(station.count("类别表") >= 3);
        QCOMPARE(station.count("单位表"), 2);
    }

    void newStationNeverOverwrites()
    {
        testsupport::TestStation station;
        // This row is the marker: it would be gone if either call below put a new database in
        // place of the old one.
        station.exec("insert into 日志表(操作员,操作,时间) values(:str1,:str2,:str3)",
                     {"a", "b", "2024-05-01 10:00:00"});
        // Creating a database over an existing one is an error, while laying out an existing
        // folder passes without an exception and keeps the contents.
        QVERIFY_THROWS_EXCEPTION(core::Error, store::NewStation::createDatabase(station.databasePath()));
        store::NewStation::layout(station.dir());
        QCOMPARE(station.count("日志表"), 1);
    }

    // The first start of an installed station makes its folder whole, with the templates, once; a
    // folder that exists is left as it is, and a failed lay-out leaves no folder and no part behind.
    void installedStationFolderIsMadeOnce()
    {
        QTemporaryDir parent;
        QTemporaryDir templates;
        QFile t(templates.filePath("登记小票.fr3"));
        QVERIFY(t.open(QIODevice::WriteOnly) && t.write("<template/>") > 0);
        t.close();
        const QString dir = parent.filePath("data/wharftoll");
        // An existing but empty folder counts as not laid out, so the call below must return true
        // and fill it.
        QVERIFY(QDir().mkpath(dir)); // empty: laid out all the same
        QVERIFY(store::NewStation::layoutOnce(dir, QString(), templates.path()));
        for (const char* name : {"Path.INI", "ProjData.mdb", "BakData", "images", "登记小票.fr3"})
            QVERIFY2(QFileInfo::exists(dir + "/" + name), name);
        // The result is masked to three permission bits, and all three must be clear on the new
        // folder.
        QCOMPARE(QFile::permissions(dir) & (QFile::ReadOther | QFile::ReadGroup | QFile::WriteOther),
                 QFile::Permissions());
        // Hidden entries are listed too, so a working folder left beside the finished one would
        // show up even under a dotted name.
        QCOMPARE(
            QDir(parent.filePath("data")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList({"wharftoll"}));
        // Taking the database away makes the folder incomplete but not empty. The second call must
        // then return false and repair nothing.
        QVERIFY(QFile::remove(dir + "/ProjData.mdb"));
        QVERIFY(!store::NewStation::layoutOnce(dir, QString(), templates.path()));
        QVERIFY(
            !QFileInfo::exists(dir + "/ProjData.mdb")); // a missing database is not made behind one's back

        const QString blocked = parent.filePath("blocked/wharftoll");
        QFile blocker(parent.filePath("blocked"));
        QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where the parent folder should be
        blocker.close();
        // No folder can be created beneath a plain file, so the lay-out has to fail and report it
        // by an exception.
        QVERIFY_THROWS_EXCEPTION(core::Error,
                                 store::NewStation::layoutOnce(blocked, QString(), templates.path()));
        QVERIFY(!QFileInfo::exists(blocked));
    }

    void adminPasswordIsHashed()
    {
        testsupport::TestStation station("s3cret");
        const QString stored = station.scalar("select 密码 from 登陆表");
        // The prefix marks an Argon2id hash string. Such a hash carries a random salt, so the test
        // asks matches() instead of comparing with an expected string.
        QVERIFY(stored.startsWith("$argon2id$"));
        QVERIFY(store::Passwords::matches(stored, "s3cret"));
        QVERIFY(!store::Passwords::matches(stored, "S3cret"));
    }

    // Each row gives a stored value, a typed one and the verdict. An empty stored password is a
    // valid state that admits only empty input.
    void passwords_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("match");
        QTest::newRow("empty matches empty") << ""
                                             << "" << true;
        QTest::newRow("empty refuses text") << ""
                                            << "x" << false;
        // Both kinds of quote are included, so the text has to pass through comparison and hashing
        // unchanged.
        QTest::newRow("clear text of an older file") << "o'neil\"pw"
                                                     << "o'neil\"pw" << true;
        QTest::newRow("clear text is exact") << "admin888"
                                             << "Admin888" << false;
        QTest::newRow("clear text refuses empty") << "admin888"
                                                  << "" << false;
    }
    void passwords()
    {
        QFETCH(QString, stored);
        QFETCH(QString, typed);
        QFETCH(bool, match);
        QCOMPARE(store::Passwords::matches(stored, typed), match);
        // Non-empty stored values are tested a second time as hashes and must give the same
        // verdict: "admin888" refuses "Admin888" in either form. The hash must also not be taken
        // for clear text, since that decides how it is compared.
        if (!stored.isEmpty()) {
            const QString h = store::Passwords::hash(stored);
            QVERIFY(!store::Passwords::isClearText(h));
            QCOMPARE(store::Passwords::matches(h, typed), match);
        }
    }

    // The database path is the second line, whatever the first one says. The table separates a
    // missing second line from a blank one.
    void pathIniLines_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("line");
        QTest::newRow("standard") << gbk("[数据库路径]\r\nProjData.mdb\r\n") << true << "ProjData.mdb";
        QTest::newRow("further lines ignored")
            << gbk("x\r\nD:\\站\\a.mdb\r\nmore\r\n") << true << "D:\\站\\a.mdb";
        QTest::newRow("no final line end") << gbk("[数据库路径]\r\n/tmp/a.mdb") << true << "/tmp/a.mdb";
        // The line end after the header does not start a second line, so there is no value here.
        QTest::newRow("one line") << gbk("[数据库路径]\r\n") << false << "";
        QTest::newRow("empty") << QByteArray() << false << "";
        // A second line that exists but is blank gives a value holding an empty string, not an
        // absent value.
        QTest::newRow("blank second line kept") << gbk("[数据库路径]\r\n\r\n") << true << "";
    }
    void pathIniLines()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, ok);
        QFETCH(QString, line);
        testsupport::TestStation station;
        writeBytes(station.file("Path.INI"), bytes);
        const auto got = store::PathIni::readDatabaseLine();
        // A mismatch ends the test here, so the result is dereferenced below only when it holds a
        // value.
        QCOMPARE(got.has_value(), ok);
        if (ok)
            QCOMPARE(*got, line);
    }

    void pathIniMissing()
    {
        testsupport::TestStation station;
        QFile::remove(station.file("Path.INI"));
        // A missing file is reported as an absent value, the same answer as for a file with too
        // few lines.
        QVERIFY(!store::PathIni::readDatabaseLine());
    }

    void pathIniWriteRoundTrip()
    {
        testsupport::TestStation station;
        store::PathIni::write("/数据/账套2.mdb");
        QFile f(station.file("Path.INI"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), gbk("[数据库路径]\r\n/数据/账套2.mdb\r\n"));
        QCOMPARE(*store::PathIni::readDatabaseLine(), QString("/数据/账套2.mdb"));
        // GBK has no code for the emoji, so the path cannot be written. The next line checks that
        // the refused write left the earlier path in place.
        QVERIFY_THROWS_EXCEPTION(core::Error, store::PathIni::write("/tmp/😀.mdb"));
        QCOMPARE(*store::PathIni::readDatabaseLine(), QString("/数据/账套2.mdb"));
    }

    // The standard file name in its exact spelling belongs to the station's folder. Another
    // relative name, even one differing only in case, is taken from the current directory, and an
    // absolute path stays as it is.
    void resolve()
    {
        testsupport::TestStation station;
        const QString old = QDir::currentPath();
        // The current directory is moved away from the station's folder so that the two bases give
        // different results.
        QDir::setCurrent(QDir::tempPath());
        QCOMPARE(store::PathIni::resolve("ProjData.mdb"), station.file("ProjData.mdb"));
        QCOMPARE(store::PathIni::resolve("projdata.mdb"),
                 QDir(QDir::tempPath()).absoluteFilePath("projdata.mdb"));
        QCOMPARE(store::PathIni::resolve("/x/y.mdb"), QString("/x/y.mdb"));
        // The current directory belongs to the whole process, so later tests would inherit the
        // change.
        QDir::setCurrent(old);
    }

    void configDefaultsAndFile()
    {
        testsupport::TestStation station;
        QCOMPARE(store::Config::databasePassword(), QString("tindrawopx"));
        QCOMPARE(store::Config::resetPassword(), QString("947"));
        // No reload is called between writing and reading, so each getter has to pick up the
        // file's present contents.
        writeBytes(store::Config::filePath(), "[security]\nDatabasePassword=other\nResetPassword=123\n");
        QCOMPARE(store::Config::databasePassword(), QString("other"));
        QCOMPARE(store::Config::resetPassword(), QString("123"));
        // The lane on the tickets: "1", the station's own name, or the number its sync is set up with.
        QCOMPARE(store::Config::lane(), QString("1"));
        // This replaces the whole file, so the [security] section is gone as well. The lane comes
        // back in capitals, the form that ticket codes accept.
        writeBytes(store::Config::filePath(), "[station]\nLane=a7\n");
        QCOMPARE(store::Config::lane(), QString("A7"));
        // When both sections name a lane, the one under [server] wins: 2, not A7.
        writeBytes(store::Config::filePath(), "[station]\nLane=a7\n[server]\nLane=2\n");
        QCOMPARE(store::Config::lane(), QString("2"));
    }

    // The two switches use different words for on: "1" for AutoPrint and "是" for AdminOnlyCards.
    // The second row swaps the words, and both must then read as off.
    void snapshotValues_data()
    {
        QTest::addColumn<QString>("autoPrint");
        QTest::addColumn<QString>("adminOnly");
        QTest::addColumn<bool>("autoPrintOn");
        QTest::addColumn<bool>("adminOnlyOn");
        QTest::newRow("on") << "1"
                            << "是" << true << true;
        QTest::newRow("yes word is not 1") << "是"
                                           << "1" << false << false;
        // Switch values are compared exactly, so a blank before or after the word turns the switch
        // off.
        QTest::newRow("blanks do not count") << " 1"
                                             << "是 " << false << false;
        QTest::newRow("off") << "0"
                             << "否" << false << false;
    }
    void snapshotValues()
    {
        QFETCH(QString, autoPrint);
        QFETCH(QString, adminOnly);
        QFETCH(bool, autoPrintOn);
        QFETCH(bool, adminOnlyOn);
        testsupport::TestStation station;
        station.exec("UPDATE 设置表 SET 值=:str1 where ID=6 ", {autoPrint});
        station.exec("UPDATE 设置表 SET 值=:str1 where 名称='管理员才能使用月卡管理' ", {adminOnly});
        // Text settings keep their outer blanks, as the comparison with " 标题 " below shows.
        station.exec("UPDATE 设置表 SET 值=:str1 where ID=1 ", {" 标题 "});
        station.exec("UPDATE 设置表 SET 值=:str1 where ID=4 ", {"2"});
        station.exec("UPDATE 设置表 SET 值=:str1 where 名称='默认车牌号' ", {" 粤 "});
        station.exec("UPDATE 设置表 SET 值=:str1 where 名称='扫描1/摄像2'", {"1"});
        jet::Query q(station.connectionString());
        store::Settings s;
        // The snapshot is loaded after all the updates. Fields whose rows were not updated, such
        // as PrinterPort and ConfirmPrompt, show the values of a newly laid-out station.
        s.load(q);
        QCOMPARE(s.AutoPrint, autoPrintOn);
        QCOMPARE(s.AdminOnlyCards, adminOnlyOn);
        QCOMPARE(s.TicketHeader1, QString(" 标题 "));
        QCOMPARE(s.PrintMode, QString("2"));
        QCOMPARE(s.PrinterPort, QString("LPT1"));
        QCOMPARE(s.DefaultPlate, QString(" 粤 "));
        QCOMPARE(s.ImageSource, QString("1"));
        QCOMPARE(s.PricePassword, QString("947"));
        QVERIFY(!s.ConfirmPrompt);
    }

    void snapshotWithoutNamedRows()
    {
        testsupport::TestStation station;
        // Removes the rows after the station name, among them those that are looked up by name.
        // Loading must then go through and give empty texts and switches that are off.
        station.exec("delete * from 设置表 where ID > 23");
        jet::Query q(station.connectionString());
        store::Settings s;
        s.load(q);
        QVERIFY(s.PricePassword.isEmpty() && s.DefaultPlate.isEmpty() && !s.AdminOnlyCards &&
                !s.ConfirmPrompt);
        // Row 23 was kept by the deletion, so the station name can still be read.
        QVERIFY(!store::Settings::loadStationName(q).isEmpty());
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its generated moc code has to be included
// below, after the class.
QTEST_MAIN(TestStore)
#include "test_store.moc"
