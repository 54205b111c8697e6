#include "core/clock.h"
#include "jet/binding.h"
#include "jet/bulkinsert.h"
#include "jet/connection.h"
#include "jet/database.h"
#include "jet/error.h"
#include "jet/query.h"
#include "jet/statement.h"
#include "jet/transaction.h"
#include "jet/translator.h"
#include "mockclock.h"
#include "smalldisk.h"
#include "testdatabase.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>
#include <csignal>
#include <sys/resource.h>

namespace {
const QDateTime kNow(QDate(2024, 5, 3), QTime(14, 7, 9));

QByteArray digest(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

QString fixture(const QString& name)
{
    return QStringLiteral(WHARFTOLL_FIXTURES "/") + name;
}
} // namespace

class TestJet : public QObject
{
    Q_OBJECT
private slots:
    void connectionString()
    {
        const QString cs = jet::buildConnectionString("pw", "/a;b/ProjData.mdb");
        QCOMPARE(cs, QString("Provider=Microsoft.Jet.OLEDB.4.0;Persist Security Info=True;Jet OLEDB:Database "
                             "Password=pw;Data Source=/a;b/ProjData.mdb"));
        const auto info = jet::ConnectionInfo::parse(cs);
        QCOMPARE(info.password, QString("pw"));
        QCOMPARE(info.dataSource, QString("/a;b/ProjData.mdb"));
        QCOMPARE(info.provider, QString("Microsoft.Jet.OLEDB.4.0"));
    }

    void translate_data()
    {
        QTest::addColumn<QString>("jet");
        QTest::addColumn<QString>("sqlite");
        QTest::newRow("top") << "select top 1 * from 数据表 where 车牌号=:str1 order by ID DESC "
                             << "select * from 数据表 where 车牌号=:str1 order by ID DESC LIMIT 1";
        QTest::newRow("delete star") << "delete * from 数据表 "
                                     << "delete from 数据表 ";
        QTest::newRow("date literal") << "select * from 数据表 where 进入时间 > #2024-5-1#"
                                      << "select * from 数据表 where 进入时间 > '2024-05-01 00:00:00'";
        QTest::newRow("date-time literal") << "select * from t where a <= #2024-05-03 14:07:09#"
                                           << "select * from t where a <= '2024-05-03 14:07:09'";
        QTest::newRow("hash inside a string stays") << "select * from t where a='#1#'"
                                                    << "select * from t where a='#1#'";
        QTest::newRow("format day") << "select format(进入时间,'YYYY-MM-DD') as d from 数据表"
                                    << "select substr(进入时间,1,10) as d from 数据表";
        QTest::newRow("format month") << "select format(进入时间,'YYYY-MM') as d from 数据表"
                                      << "select substr(进入时间,1,7) as d from 数据表";
        QTest::newRow("format year") << "select format( 进入时间 , 'YYYY' ) as d from 数据表"
                                     << "select substr(进入时间,1,4) as d from 数据表";
        QTest::newRow("now") << "select * from t where a<now()"
                             << "select * from t where a<'2024-05-03 14:07:09'";
        QTest::newRow("date") << "select * from t where a>=date()"
                              << "select * from t where a>='2024-05-03 00:00:00'";
        QTest::newRow("not null") << "select * from 数据表 where 离开时间<>NULL and x=1"
                                  << "select * from 数据表 where 离开时间 IS NOT NULL and x=1";
        QTest::newRow("is null") << "select * from 上班表 where 下班时间 is NULL"
                                 << "select * from 上班表 where 下班时间 is NULL";
        QTest::newRow("counter") << "ALTER  TABLE 数据表 ALTER COLUMN ID COUNTER (1,1) "
                                 << "UPDATE sqlite_sequence SET seq=0 WHERE name='数据表'";
        QTest::newRow("add text column") << "ALTER TABLE 单位表 ADD COLUMN 车位信息 string"
                                         << "ALTER TABLE 单位表 ADD COLUMN 车位信息 TEXT COLLATE NOCASE";
    }
    void translate()
    {
        QFETCH(QString, jet);
        QFETCH(QString, sqlite);
        QCOMPARE(jet::translate(jet, kNow), sqlite);
    }

    void canonicalDateTime_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("canonical");
        QTest::newRow("short") << "2024-5-1"
                               << "2024-05-01 00:00:00";
        QTest::newRow("padded") << "2024-05-03"
                                << "2024-05-03 00:00:00";
        QTest::newRow("full") << "2024-05-03 14:07:09"
                              << "2024-05-03 14:07:09";
        QTest::newRow("no seconds") << "2024/5/3 9:07"
                                    << "2024-05-03 09:07:00";
        QTest::newRow("Qt iso") << "2024-05-02T09:30:00.000"
                                << "2024-05-02 09:30:00";
        QTest::newRow("bad day") << "2024-02-30"
                                 << "";
        QTest::newRow("text") << "明天"
                              << "";
    }
    void canonicalDateTime()
    {
        QFETCH(QString, text);
        QFETCH(QString, canonical);
        QCOMPARE(jet::canonicalDateTime(text), canonical);
    }

    // Each statement runs on a real station database holding three passages.
    void statementsOnRealDatabase_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("param");
        QTest::addColumn<QString>("expected"); // values of the first column, joined by ','
        QTest::newRow("top by plate") << "select top 1 ID from 数据表 where 车牌号=:str1 order by ID DESC"
                                      << "粤B1"
                                      << "3";
        QTest::newRow("plate compared without letter case") << "select ID from 数据表 where 车牌号=:str1"
                                                            << "ab'c"
                                                            << "2";
        QTest::newRow("after midnight of the 1st excludes midnight")
            << "select ID from 数据表 where 进入时间 > #2024-5-1#"
            << ""
            << "2,3";
        QTest::newRow("at or after midnight includes it")
            << "select ID from 数据表 where 进入时间 >= #2024-5-1# order by ID"
            << ""
            << "1,2,3";
        QTest::newRow("last day's literal is its midnight")
            << "select ID from 数据表 where 进入时间 <= #2024-05-03#"
            << ""
            << "1,2";
        QTest::newRow("a time of day inside a date literal is no parameter")
            << "select ID from 数据表 where 进入时间 >= #2024-05-01 00:00:01# and 进入时间<=#2024-05-03 "
               "10:00:00#"
            << ""
            << "2,3";
        QTest::newRow("bound date compares with stored") << "select ID from 数据表 where 进入时间 >= :str1"
                                                         << "2024-5-3"
                                                         << "3";
        QTest::newRow("group by month")
            << "select format(进入时间,'YYYY-MM') as m from 数据表 group by format(进入时间,'YYYY-MM')"
            << ""
            << "2024-05";
        QTest::newRow("group by day") << "select format(进入时间,'YYYY-MM-DD') as d, count(ID) as n from "
                                         "数据表 group by format(进入时间,'YYYY-MM-DD')"
                                      << ""
                                      << "2024-05-01,2024-05-03";
        QTest::newRow("like") << "select ID from 数据表 where 车牌号 like :str1"
                              << "%B1%"
                              << "1,3";
        QTest::newRow("not null") << "select ID from 数据表 where 离开时间<>NULL"
                                  << ""
                                  << "";
        QTest::newRow("is null") << "select count(ID) from 数据表 where 离开时间 is NULL"
                                 << ""
                                 << "3";
        QTest::newRow("max") << "select max(ID) as 编号 from 数据表"
                             << ""
                             << "3";
        QTest::newRow("sum over no rows is empty")
            << "select sum(总收费额) as s from 数据表 where 车牌号=:str1"
            << "无"
            << "";
        QTest::newRow("sum") << "select sum(总收费额) as s from 数据表"
                             << ""
                             << "57.5";
        QTest::newRow("valid on the day") << "select ID from 数据表 where 进入时间 >= date()"
                                          << ""
                                          << "3";
        QTest::newRow("number shown shortest") << "select 车型费用 from 数据表 where ID=2"
                                               << ""
                                               << "10";
        QTest::newRow("midnight shows the date") << "select 进入时间 from 数据表 where ID=1"
                                                 << ""
                                                 << "2024-05-01";
    }
    void statementsOnRealDatabase()
    {
        QFETCH(QString, sql);
        QFETCH(QString, param);
        QFETCH(QString, expected);
        testsupport::MockClock clock(kNow);
        core::Clock::setInstance(&clock);
        testsupport::TestDatabase station;
        const char* ins =
            "insert into 数据表(车牌号,车型费用,总收费额,进入时间) values(:str1,:str2,:str3,:str4)";
        station.exec(ins, {"粤B1", "30", "42.5", "2024-05-01 00:00:00"});
        station.exec(ins, {"AB'C", "10", "10", "2024-5-1 0:00:01"});
        station.exec(ins, {"粤B1", "5", "5", "2024-05-03 10:00:00"});

        jet::Query q(station.connectionString());
        q.setSql(sql);
        if (!param.isEmpty())
            q.bind("str1", param);
        q.open();
        QStringList got;
        for (; !q.eof(); q.next())
            got << q.field(q.fieldNames().first()).asString();
        core::Clock::setInstance(nullptr);
        QCOMPARE(got.join(','), expected);
    }

    void valuesConvertToColumnKinds_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("stored"); // typeof() and value as SQLite holds it
        QTest::newRow("number") << "超重额度"
                                << "12.5" << true << "real:12.5";
        QTest::newRow("number with blanks") << "超重额度"
                                            << " 3 " << true << "real:3.0";
        QTest::newRow("number with letters") << "超重额度"
                                             << "12abc" << false << "";
        QTest::newRow("number with a thousands separator") << "超重费用"
                                                           << "1,000" << false << "";
        QTest::newRow("whole number with a thousands separator") << "天数"
                                                                 << "1,000" << false << "";
        QTest::newRow("number with an exponent") << "超重费用"
                                                 << "1e15" << true << "real:1.0e+15";
        QTest::newRow("empty number is empty") << "超重费用"
                                               << "" << true << "null:";
        QTest::newRow("whole number") << "天数"
                                      << "7" << true << "integer:7";
        QTest::newRow("fraction in whole number") << "天数"
                                                  << "7.5" << false << "";
        QTest::newRow("date-time short") << "离开时间"
                                         << "2024-5-1" << true << "text:2024-05-01 00:00:00";
        QTest::newRow("date-time bad") << "离开时间"
                                       << "2024-13-01" << false << "";
        QTest::newRow("text keeps blanks") << "备注"
                                           << " 月卡 " << true << "text: 月卡 ";
        // Numbers at the edges of double, and texts that only look like numbers.
        QTest::newRow("largest number") << "超重费用"
                                        << "1.7976931348623157e308" << true << "real:1.79769313486232e+308";
        QTest::newRow("beyond the largest number") << "超重费用"
                                                   << "1e309" << false << "";
        QTest::newRow("beyond the largest negative number") << "超重费用"
                                                            << "-1.8e308" << false << "";
        QTest::newRow("smallest number") << "超重费用"
                                         << "4.9e-324" << true << "real:4.94065645841247e-324";
        QTest::newRow("below the smallest number") << "超重费用"
                                                   << "1e-400" << false << "";
        QTest::newRow("not a number") << "超重费用"
                                      << "NaN" << false << "";
        QTest::newRow("infinity") << "超重费用"
                                  << "inf" << false << "";
        QTest::newRow("hexadecimal") << "超重费用"
                                     << "0x10" << false << "";
        QTest::newRow("control byte after the number") << "超重费用"
                                                       << "12\x1b" << false << "";
        QTest::newRow("largest whole number") << "天数"
                                              << "2147483647" << true << "integer:2147483647";
        QTest::newRow("beyond the largest whole number") << "天数"
                                                         << "2147483648" << false << "";
        QTest::newRow("beyond 64 bits") << "天数"
                                        << "9223372036854775808" << false << "";
        QTest::newRow("whole number with an exponent") << "天数"
                                                       << "1e3" << true << "integer:1000";
    }
    void valuesConvertToColumnKinds()
    {
        QFETCH(QString, column);
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QFETCH(QString, stored);
        testsupport::TestDatabase station;
        bool failed = false;
        try {
            station.exec(QString("insert into 数据表(车牌号,%1) values(:str1,:str2)").arg(column),
                         {"粤A1", text});
        } catch (const jet::Error& e) {
            failed = true;
            QVERIFY2(e.message().contains(column), qPrintable(e.message()));
        }
        QCOMPARE(!failed, accepted);
        QCOMPARE(station.count("数据表"), accepted ? 1 : 0);
        if (accepted)
            QCOMPARE(
                station.scalar(QString("select typeof(%1) || ':' || ifnull(%1,'') from 数据表").arg(column)),
                stored);
    }

    void updateAndWhereParametersConvert()
    {
        testsupport::TestDatabase station;
        station.exec("insert into 数据表(车牌号,总额) values(:str1,:str2)", {"粤A1", "1"});
        QVERIFY_THROWS_EXCEPTION(jet::Error, station.exec("UPDATE 数据表 SET 总额=:str1 where ID=1", {"x1"}));
        station.exec("UPDATE 数据表 SET 总额=:str1 where 车牌号=:str2", {"15", "粤a1"});
        QCOMPARE(station.scalar("select 总额 from 数据表"), QString("15"));
    }

    void resultColumnsKeepTheirOriginsKind()
    {
        testsupport::TestDatabase db;
        db.exec("insert into 数据表(车牌号,总收费额,进入时间) values(:str1,:str2,:str3)",
                {"粤A1", "12.5", "2024-05-01 00:00:00"});
        jet::Query q(db.connectionString());
        q.setSql("select ID as 流水号,车牌号,总收费额 as 金额,进入时间,count(*) as 车数 from 数据表");
        q.open();
        QCOMPARE(q.fieldKinds(),
                 (QVector<jet::Kind>{jet::Kind::AutoNumber, jet::Kind::Text, jet::Kind::Number,
                                     jet::Kind::DateTime, jet::Kind::Unknown}));
        QCOMPARE(q.field("进入时间").asString(), QString("2024-05-01")); // a date-time under its own name
    }

    void parameterUsedTwice()
    {
        testsupport::TestDatabase station;
        station.exec("insert into 数据表(车牌号,ID卡号) values(:str1,:str1)", {"粤A1"});
        QCOMPARE(station.scalar("select ID卡号 from 数据表"), QString("粤A1"));
    }

    void counterRestartsAtOne()
    {
        testsupport::TestDatabase station;
        for (int i = 0; i < 3; ++i)
            station.exec("insert into 日志表(操作员,操作,时间) values(:str1,:str2,:str3)",
                         {"a", "b", "2024-05-01 10:00:00"});
        station.exec("delete * from 日志表 ");
        station.exec("ALTER  TABLE 日志表 ALTER COLUMN ID COUNTER (1,1) ");
        station.exec("insert into 日志表(操作员,操作,时间) values(:str1,:str2,:str3)",
                     {"a", "b", "2024-05-01 10:00:00"});
        QCOMPARE(station.scalar("select ID from 日志表"), QString("1"));
    }

    // Statements through any query of the connection land together, or none of them when the
    // transaction ends without its commit (a statement failed and threw).
    void transactionLandsTogether_data()
    {
        QTest::addColumn<bool>("commit");
        QTest::addColumn<bool>("failing");
        QTest::addColumn<int>("rows");
        QTest::newRow("committed") << true << false << 2;
        QTest::newRow("a statement fails") << true << true << 0;
        QTest::newRow("left without commit") << false << false << 0;
    }
    void transactionLandsTogether()
    {
        QFETCH(bool, commit);
        QFETCH(bool, failing);
        QFETCH(int, rows);
        testsupport::TestDatabase station;
        jet::Query q(station.connectionString());
        try {
            jet::Transaction transaction(station.connectionString());
            q.setSql("insert into 日志表(操作员,操作) values(:str1,:str2)");
            q.bind("str1", "a");
            q.bind("str2", "b");
            q.execute();
            station.exec("insert into 日志表(操作员,时间) values(:str1,:str2)",
                         {"a", failing ? "not a time" : "2024-05-01 10:00:00"});
            if (commit)
                transaction.commit();
        } catch (const jet::Error&) {
            QVERIFY(failing);
        }
        QCOMPARE(station.count("日志表"), rows);
    }

    // A transaction started inside another is a part of it: its own writes go back when it ends
    // without commit, and what it committed goes back with the outer one.
    void transactionInsideAnother_data()
    {
        QTest::addColumn<bool>("innerCommit");
        QTest::addColumn<bool>("outerCommit");
        QTest::addColumn<QString>("kept");
        QTest::newRow("both committed") << true << true << "outer,inner";
        QTest::newRow("inner taken back") << false << true << "outer";
        QTest::newRow("outer taken back") << true << false << "";
    }
    void transactionInsideAnother()
    {
        QFETCH(bool, innerCommit);
        QFETCH(bool, outerCommit);
        QFETCH(QString, kept);
        testsupport::TestDatabase station;
        auto write = [&](const QString& what) {
            station.exec("insert into 日志表(操作员,操作) values(:str1,:str2)", {"a", what});
        };
        {
            jet::Transaction outer(station.connectionString());
            write("outer");
            {
                jet::Transaction inner(station.connectionString());
                write("inner");
                if (innerCommit)
                    inner.commit();
            }
            if (outerCommit)
                outer.commit();
        }
        QCOMPARE(station.scalar("select group_concat(操作) from (select 操作 from 日志表 order by ID)"),
                 kept);
        // The connection is out of every transaction again: a new one starts and commits on its own.
        jet::Transaction next(station.connectionString());
        write("next");
        next.commit();
        QCOMPARE(station.count("日志表"), int(kept.isEmpty() ? 1 : kept.count(',') + 2));
    }

    void addColumnThenUseIt()
    {
        testsupport::TestDatabase station;
        station.exec("ALTER TABLE 上班表 ADD COLUMN 备用时间 datetime");
        QVERIFY_THROWS_EXCEPTION(jet::Error, station.exec("ALTER TABLE 上班表 ADD COLUMN 备用时间 datetime"));
        station.exec("insert into 上班表(操作员,备用时间) values(:str1,:str2)", {"a", "2024-5-1 8:00:00"});
        QCOMPARE(station.scalar("select 备用时间 from 上班表"), QString("2024-05-01 08:00:00"));
        QVERIFY_THROWS_EXCEPTION(
            jet::Error, station.exec("insert into 上班表(操作员,备用时间) values(:str1,:str2)", {"a", "x"}));
    }

    void forwardCursorStreams()
    {
        testsupport::TestDatabase station;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "fill");
            db.setDatabaseName(station.databasePath());
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec("BEGIN"));
            q.prepare("insert into 数据表(车牌号,进入时间) values(?, '2024-05-01 10:00:00')");
            for (int i = 0; i < 5000; ++i) {
                q.addBindValue(QString("粤B%1").arg(i));
                QVERIFY(q.exec());
            }
            QVERIFY(q.exec("COMMIT"));
        }
        QSqlDatabase::removeDatabase("fill");
        jet::Query q(station.connectionString());
        q.setUnidirectional(true);
        q.setSql("select * from 数据表 order by ID");
        q.open();
        QCOMPARE(q.recordCount(), 5000);
        int n = 0;
        for (; !q.eof(); q.next())
            ++n;
        QCOMPARE(n, 5000);
        QVERIFY_THROWS_EXCEPTION(jet::Error, q.first());
    }

    void fileErrors_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("messagePart");
        QTest::newRow("missing") << "missing"
                                 << "找不到数据库文件";
        QTest::newRow("garbage") << "garbage"
                                 << "不是有效的数据库文件";
        QTest::newRow("empty file") << "empty"
                                    << "不是有效的数据库文件";
        QTest::newRow("old Jet file") << "jet"
                                      << "旧版 Access 格式";
    }
    void fileErrors()
    {
        QFETCH(QString, kind);
        QFETCH(QString, messagePart);
        testsupport::TestDatabase station;
        const QString path = station.file("other.mdb");
        if (kind == "garbage") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(4096, '\x5a'));
        } else if (kind == "empty") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
        } else if (kind == "jet") {
            QVERIFY(QFile::copy(fixture("older-station-jet4.mdb"), path));
        }
        const QByteArray before = QFile::exists(path) ? digest(path) : QByteArray();
        jet::Query q(jet::buildConnectionString("tindrawopx", path));
        q.setSql("select * from 设置表 where id=23");
        try {
            q.open();
            QFAIL("opened");
        } catch (const jet::Error& e) {
            QVERIFY2(e.message().contains(messagePart), qPrintable(e.message()));
            QVERIFY2(e.message().contains(path), qPrintable(e.message()));
        }
        if (kind == "missing")
            QVERIFY(!QFile::exists(path)); // never created as an empty database
        else
            QCOMPARE(digest(path), before);
    }

    // The bulk path holds the schema's checks back while rows go in and checks the forms at the end.
    void bulkInsert_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("messagePart");
        QTest::newRow("in form") << "总收费额"
                                 << ""
                                 << "";
        QTest::newRow("text in a number column") << "总收费额"
                                                 << "abc"
                                                 << "数据类型不匹配";
        QTest::newRow("date-time in another form") << "进入时间"
                                                   << "2024/5/3"
                                                   << "数据类型不匹配";
        QTest::newRow("duplicate key") << "ID"
                                       << "1"
                                       << "UNIQUE";
    }
    void bulkInsert()
    {
        QFETCH(QString, column);
        QFETCH(QString, value);
        QFETCH(QString, messagePart);
        testsupport::TestDatabase station;
        auto db = jet::Database::forPath(station.databasePath());
        try {
            jet::Transaction transaction(db);
            jet::BulkInsert insert(db, "数据表", {"ID", "车牌号", "总收费额", "进入时间"});
            for (int id = 1; id <= 3; ++id) {
                insert.bindInteger(0, id);
                insert.bindText(1, "粤B'12345");
                insert.bindNumber(2, 12.5);
                insert.bindText(3, "2024-05-03 14:07:09");
                if (id == 2 && !value.isEmpty()) {
                    const int c = column == "ID" ? 0 : column == "总收费额" ? 2 : 3;
                    if (c == 0)
                        insert.bindInteger(c, value.toInt());
                    else
                        insert.bindText(c, value);
                }
                insert.insert();
            }
            insert.finish();
            transaction.commit();
            QVERIFY(messagePart.isEmpty());
        } catch (const jet::Error& e) {
            QVERIFY2(!messagePart.isEmpty() && e.message().contains(messagePart), qPrintable(e.message()));
        }
        db.reset();
        QCOMPARE(station.count("数据表"), messagePart.isEmpty() ? 3 : 0);
        // The checks are in force again for the statements that follow.
        QVERIFY_THROWS_EXCEPTION(
            jet::Error, station.exec("insert into 数据表(车牌号,总收费额) values(:str1,'x')", {"y"}));
        if (messagePart.isEmpty())
            QCOMPARE(station.scalar("select 进入时间 from 数据表 where ID=3"),
                     QString("2024-05-03 14:07:09"));
    }

    void statementErrorsNameTheFile_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("messagePart");
        QTest::newRow("missing table") << "select * from 无此表"
                                       << "找不到表“无此表”";
        QTest::newRow("missing column") << "select 无此列 from 数据表"
                                        << "找不到字段“无此列”";
    }
    void statementErrorsNameTheFile()
    {
        QFETCH(QString, sql);
        QFETCH(QString, messagePart);
        testsupport::TestDatabase station;
        jet::Query q(station.connectionString());
        q.setSql(sql);
        try {
            q.open();
            QFAIL("opened");
        } catch (const jet::Error& e) {
            QVERIFY2(e.message().contains(messagePart), qPrintable(e.message()));
            QVERIFY2(e.message().contains(station.databasePath()), qPrintable(e.message()));
        }
    }

    // A write the disk refuses says in words what happened, with the file's name; the engine's own
    // text may follow. Nothing of the failed statement stays, and the next one works once the cause is
    // gone.
    void writeErrorsSayWhatHappened_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("message"); // %1 the database file
        QTest::newRow("full disk") << "full disk"
                                   << "无法写入数据库文件“%1”：磁盘已满（database or disk is full";
        QTest::newRow("file size limit") << "size limit"
                                         << "无法写入数据库文件“%1”：文件超出了磁盘或系统允许的大小（";
        QTest::newRow("locked by another program")
            << "locked"
            << "无法读写数据库文件“%1”：文件被占用（database is locked";
    }
    void writeErrorsSayWhatHappened()
    {
        QFETCH(QString, cause);
        QFETCH(QString, message);
        testsupport::TestDatabase station;
        testsupport::SmallDisk disk(2048);
        QString path = station.databasePath();
        if (cause == "full disk") {
            if (!disk.isMounted())
                QSKIP(qPrintable(disk.error()));
            path = disk.file("ProjData.mdb");
            QVERIFY(QFile::copy(station.databasePath(), path));
        }
        const QString connection = jet::buildConnectionString("", path);
        const auto insert = [&](const QString& text) {
            jet::Query q(connection);
            q.setSql("insert into 日志表(操作员, 操作) values(:str1, :str2)");
            q.bind("str1", "张三");
            q.bind("str2", text);
            q.execute();
        };
        insert("first");
        const QString big(300 * 1024, u'x');
        QString shown;
        {
            std::unique_ptr<QSqlDatabase> locker;
            QFile filler(disk.file("filler"));
            rlimit old{};
            auto* previous = std::signal(SIGXFSZ, SIG_IGN);
            QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
            if (cause == "full disk") {
                QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
                const QByteArray block(4096, 'f');
                while (filler.write(block) == block.size()) {
                }
            } else if (cause == "size limit") {
                rlimit small = old;
                small.rlim_cur = QFileInfo(path).size();
                QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
            } else {
                locker = std::make_unique<QSqlDatabase>(QSqlDatabase::addDatabase("QSQLITE", "locker"));
                locker->setDatabaseName(path);
                QVERIFY(locker->open());
                QVERIFY(QSqlQuery(*locker).exec("BEGIN EXCLUSIVE"));
            }
            try {
                insert(big);
            } catch (const jet::Error& e) {
                shown = e.message();
            }
            setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, previous);
            filler.close();
            QFile::remove(disk.file("filler"));
            if (locker) {
                QSqlQuery(*locker).exec("ROLLBACK");
                locker->close();
                locker.reset();
                QSqlDatabase::removeDatabase("locker");
            }
        }
        QVERIFY2(shown.startsWith(message.arg(path)), qPrintable(shown));
        jet::Query q(connection);
        q.setSql("select count(*) from 日志表");
        q.open();
        QCOMPARE(q.field(q.fieldNames().first()).asInteger(), 1);
        q.close();
        try {
            insert(big);
        } catch (const jet::Error& e) {
            QFAIL(qPrintable(e.message()));
        }
        q.open();
        QCOMPARE(q.field(q.fieldNames().first()).asInteger(), 2);
        q.close();
        jet::Database::releaseAll();
    }

    void apostropheIsBoundNotPasted()
    {
        testsupport::TestDatabase station;
        station.exec("insert into 登陆表(帐号,密码,权限) values(:str1,:str2,:str3)", {"li'si", "", "操作员"});
        QCOMPARE(station.scalar("select 权限 from 登陆表 where 帐号=:str1", {"li'si"}), QString("操作员"));
    }

    // Whatever happens inside its scope, a statement leaves the shared query closed, without text and
    // without parameters: the next routine's statement never meets a stale value.
    void statementLeavesQueryClosedAndCleared_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("returnsRows");
        QTest::addColumn<QString>("readField"); // read from the open rows; empty for none
        QTest::addColumn<bool>("throws");
        QTest::newRow("rows read") << "select * from 日志表 where 操作员=:str1"
                                   << "张三" << true << "操作" << false;
        QTest::newRow("insert") << "insert into 日志表(操作员,操作) values(:str1,'x')"
                                << "李四" << false << "" << false;
        QTest::newRow("open fails") << "select * from 无此表 where a=:str1"
                                    << "1" << true << "" << true;
        QTest::newRow("value the column cannot take") << "insert into 数据表(总收费额) values(:str1)"
                                                      << "abc" << false << "" << true;
        QTest::newRow("reading fails") << "select * from 日志表 where 操作员=:str1"
                                       << "张三" << true << "无此字段" << true;
    }
    void statementLeavesQueryClosedAndCleared()
    {
        QFETCH(QString, sql);
        QFETCH(QString, value);
        QFETCH(bool, returnsRows);
        QFETCH(QString, readField);
        QFETCH(bool, throws);
        testsupport::TestDatabase station;
        station.exec("insert into 日志表(操作员,操作) values(:str1,:str2)", {"张三", "登陆系统"});
        jet::Query q(station.connectionString());
        bool thrown = false;
        try {
            jet::Statement s(q, sql);
            s.bind("str1", value);
            if (returnsRows) {
                jet::Query& rows = s.open();
                QVERIFY(rows.active());
                if (!readField.isEmpty())
                    QCOMPARE(rows.field(readField).asString(), QString("登陆系统"));
            } else {
                QCOMPARE(s.execute(), 1);
            }
        } catch (const jet::Error&) {
            thrown = true;
        }
        QCOMPARE(thrown, throws);
        QVERIFY(!q.active());
        QVERIFY(q.sql().isEmpty());
        // The value bound above is gone: the same name now binds NULL.
        q.setSql("insert into 日志表(操作员,操作) values(:str1,'after')");
        q.execute();
        QCOMPARE(station.scalar("select count(*) from 日志表 where 操作='after' and 操作员 is NULL"),
                 QString("1"));
    }

    // A statement starts from a closed query without the text and parameters an earlier routine left.
    void statementStartsFromEmptyQuery()
    {
        testsupport::TestDatabase station;
        station.exec("insert into 日志表(操作员,操作) values(:str1,:str2)", {"张三", "登陆系统"});
        jet::Query q(station.connectionString());
        q.setSql("select * from 日志表 where 操作员=:str1");
        q.bind("str1", "张三");
        q.open();
        QVERIFY(!q.isEmpty());

        jet::Statement s(q, "insert into 日志表(操作,操作员) values('x',:str1)");
        QVERIFY(!q.active());
        QCOMPARE(q.sql(), QString("insert into 日志表(操作,操作员) values('x',:str1)"));
        s.execute();
        QCOMPARE(station.scalar("select count(*) from 日志表 where 操作='x' and 操作员 is NULL"),
                 QString("1"));
    }

    // A list kept open after the scope keeps its parameters: the count and sums the grid asks for run
    // the statement again with them. The next statement on the query closes it.
    void statementKeptOpenForAList()
    {
        testsupport::TestDatabase station;
        const char* ins = "insert into 数据表(车牌号,总收费额) values(:str1,:str2)";
        station.exec(ins, {"粤B1", "30"});
        station.exec(ins, {"粤B2", "7"});
        station.exec(ins, {"粤B1", "12.5"});
        jet::Query q(station.connectionString());
        {
            jet::Statement s(q, "select * from 数据表 where 车牌号=:str1 order by ID");
            s.bind("str1", "粤B1");
            s.open();
            s.keepOpen();
        }
        QVERIFY(q.active());
        QCOMPARE(q.recordCount(), 2);
        QCOMPARE(q.sum("总收费额").toDouble(), 42.5);
        QVERIFY(q.seek(1));
        QCOMPARE(q.field("总收费额").asString(), QString("12.5"));
        {
            jet::Statement s(q, "select * from 数据表");
            QVERIFY(!q.active());
        }
        QVERIFY(!q.active());
        QVERIFY(q.sql().isEmpty());
    }
};

QTEST_MAIN(TestJet)
#include "test_jet.moc"
