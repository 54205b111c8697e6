// The kept count and sum of 数据表 and the place of a row in ID order: after every kind of change they
// are what counting the rows gives, and where they cannot be exact they are not used.

#include "jet/bulkinsert.h"
#include "jet/database.h"
#include "jet/query.h"
#include "jet/queryrowsource.h"
#include "jet/transaction.h"
#include "testdatabase.h"

#include <QtTest>

namespace {

// What the engine says of the whole table, beside what reading every row says.
struct Figures
{
    QString rows, sum;           // from the kept totals through the list's statement
    QString countedRows, summed; // count(*) and the exact sum of the rows, in cents
};

QString scalar(testsupport::TestDatabase& db, const QString& sql)
{
    return db.scalar(sql);
}

// The first `n` passages: totals with and without cents, and one without a total.
void fill(testsupport::TestDatabase& db, int n)
{
    for (int i = 1; i <= n; ++i) {
        const QString total = i % 7 == 0 ? QString() : QString::number(i % 3 == 0 ? 0.1 * i : 10 + i);
        db.exec("insert into 数据表(车牌号,总收费额,进入时间) values(:str1,:str2,:str3)",
                {QStringLiteral("粤B%1").arg(i), total.isEmpty() ? QVariant() : QVariant(total),
                 QStringLiteral("2024-05-%1 08:00:00").arg(1 + i % 28, 2, 10, QLatin1Char('0'))});
    }
}

} // namespace

class TestKeptTotals : public QObject
{
    Q_OBJECT
private slots:
    void followEveryChange_data();
    void followEveryChange();
    void criteriaCountAndSumInOnePass();
};

void TestKeptTotals::followEveryChange_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("exactSum"); // false: a total that is no whole number of cents
    // false: keys the triggers cannot see missing (a row given a key above all others), so places
    // are counted instead; never a wrong place
    QTest::addColumn<bool>("placesKnown");
    QTest::newRow("inserts") << "inserts" << true << true;
    QTest::newRow("correction of a total") << "correction" << true << true;
    QTest::newRow("correction to no total") << "correction to null" << true << true;
    QTest::newRow("deletion in the middle") << "delete middle" << true << true;
    QTest::newRow("deletion of the highest, then a new row") << "delete highest" << true << true;
    QTest::newRow("deletion of the lowest") << "delete lowest" << true << true;
    QTest::newRow("deletions by date") << "delete by date" << true << true;
    QTest::newRow("clearing") << "clear" << true << true;
    QTest::newRow("clearing, then new rows") << "clear and insert" << true << true;
    QTest::newRow("rolled back") << "rollback" << true << true;
    QTest::newRow("bulk insert") << "bulk" << true << true;
    QTest::newRow("bulk insert into an empty table") << "bulk into empty" << true << true;
    QTest::newRow("a key changed") << "rekey" << true << false;
    QTest::newRow("a total in tenths of a cent") << "odd cents" << false << true;
    QTest::newRow("older file: added by the upgrade") << "upgrade" << true << true;
}

void TestKeptTotals::followEveryChange()
{
    QFETCH(QString, change);
    QFETCH(bool, exactSum);
    QFETCH(bool, placesKnown);
    testsupport::TestDatabase db;
    fill(db, 40);
    auto database = jet::Database::forPath(db.databasePath());

    if (change == "correction") {
        db.exec("UPDATE 数据表 SET 总收费额=:str1 where ID=5", {"123.45"});
    } else if (change == "correction to null") {
        db.exec("UPDATE 数据表 SET 总收费额=NULL where ID=6");
    } else if (change == "delete middle") {
        db.exec("delete from 数据表 where ID in (3, 17, 18, 30)");
    } else if (change == "delete highest") {
        db.exec("delete from 数据表 where ID=40");
        fill(db, 2);
    } else if (change == "delete lowest") {
        db.exec("delete from 数据表 where ID <= 2");
    } else if (change == "delete by date") {
        db.exec("delete from 数据表 where 进入时间 < #2024-05-10#");
    } else if (change == "clear") {
        db.exec("delete * from 数据表 ");
    } else if (change == "clear and insert") {
        db.exec("delete * from 数据表 ");
        db.exec("ALTER  TABLE 数据表 ALTER COLUMN ID COUNTER (1,1) ");
        fill(db, 3);
    } else if (change == "rollback") {
        jet::Transaction t(db.connectionString());
        db.exec("delete from 数据表 where ID=9");
        fill(db, 5);
    } else if (change == "bulk" || change == "bulk into empty") {
        const QString indexes = "select count(*) from sqlite_master where type='index' and tbl_name='数据表' "
                                "and sql is not null";
        const QString schemaIndexes = scalar(db, indexes);
        const QString stats = scalar(db, "select count(*) from sqlite_stat1 where tbl='数据表'");
        if (change == "bulk into empty")
            db.exec("delete * from 数据表 ");
        jet::Transaction t(database);
        jet::BulkInsert insert(database, "数据表", {"ID", "车牌号", "总收费额"});
        for (int i = 0; i < 25; ++i) {
            insert.bindInteger(0, 100 + 2 * i); // keys with gaps between them
            insert.bindText(1, QStringLiteral("闽D%1").arg(i));
            insert.bindNumber(2, 2.5 * i);
            insert.insert();
        }
        insert.finish();
        t.commit();
        // The indexes the insert set aside for an empty table are back, with the planner's figures.
        QCOMPARE(scalar(db, indexes), schemaIndexes);
        QCOMPARE(scalar(db, "select count(*) from sqlite_stat1 where tbl='数据表'"), stats);
        QCOMPARE(scalar(db, "pragma integrity_check"), QString("ok"));
    } else if (change == "rekey") {
        db.exec("UPDATE 数据表 SET ID=90 where ID=12");
    } else if (change == "odd cents") {
        db.exec("UPDATE 数据表 SET 总收费额=:str1 where ID=5", {"1.005"});
    } else if (change == "upgrade") {
        // A file made before the totals were kept, holding rows and a gap.
        db.exec("delete from 数据表 where ID=20");
        jet::Database::runScript(
            db.databasePath(),
            "DROP TRIGGER 数据表_合计_插入; DROP TRIGGER 数据表_合计_删除; "
            "DROP TRIGGER 数据表_合计_更新; DROP TABLE 数据表_合计; DROP TABLE 数据表_空号;");
        jet::Database::releaseAll();
        database = jet::Database::forPath(db.databasePath());
        QVERIFY(!database->keptRowCount("数据表"));
        QVERIFY(database->addKeptTotals("数据表", {"总收费额"}));
        QVERIFY(!database->addKeptTotals("数据表", {"总收费额"}));
    }

    const QString counted = scalar(db, "select count(*) from 数据表");
    const QString cents =
        scalar(db, "select ifnull(sum(CAST(round(总收费额*100) AS INTEGER)), 'none') from 数据表");
    QCOMPARE(QString::number(database->keptRowCount("数据表").value_or(-1)), counted);
    const std::optional<QVariant> kept = database->keptSum("数据表", "总收费额");
    QCOMPARE(bool(kept), exactSum);
    if (kept)
        QCOMPARE(kept->isNull() ? QString("none") : QString::number(qRound64(kept->toDouble() * 100)), cents);

    // The list's statement: count and sum as the rows give them, kept or read.
    jet::Query list(db.connectionString());
    list.setSql("select * from 数据表 order by ID DESC");
    list.open();
    QCOMPARE(QString::number(list.recordCount()), counted);
    const QVariant sum = list.sum("总收费额");
    const QString summed = scalar(db, "select ifnull(sum(总收费额), 'none') from 数据表");
    if (summed == "none")
        QVERIFY(sum.isNull());
    else
        QVERIFY2(qAbs(sum.toDouble() - summed.toDouble()) < 1e-6,
                 qPrintable(sum.toString() + " / " + summed));

    // Every place in ID order, both ways, is the row OFFSET reaches.
    const int n = counted.toInt();
    if (!placesKnown) {
        QVERIFY(!database->keyAtPosition("数据表", 0, true));
        return;
    }
    for (int p = 0; p < n; ++p) {
        const qint64 down = database->keyAtPosition("数据表", p, true).value_or(-1);
        const qint64 up = database->keyAtPosition("数据表", p, false).value_or(-1);
        QCOMPARE(QString::number(down), scalar(db, QStringLiteral("select ID from 数据表 order by ID DESC "
                                                                  "limit 1 offset %1")
                                                       .arg(p)));
        QCOMPARE(QString::number(up),
                 scalar(db, QStringLiteral("select ID from 数据表 order by ID limit 1 offset %1").arg(p)));
    }
    QVERIFY(!database->keyAtPosition("数据表", n, true));

    // The list's pages after a jump are the rows OFFSET gives.
    jet::QueryRowSource source(list);
    for (int p = 1; p < n; p += 7) {
        QStringList ids;
        for (const QVariantMap& row : source.fetch(p, 5))
            ids << row.value("ID").toString();
        QCOMPARE(
            ids.join(','),
            db.scalar(QStringLiteral("select group_concat(ID) from (select ID from 数据表 order by ID DESC "
                                     "limit 5 offset %1)")
                          .arg(p)));
    }
}

// A criterion's count and footer sum come from one pass over its rows, and a sum asked again after a
// deletion is read anew.
void TestKeptTotals::criteriaCountAndSumInOnePass()
{
    testsupport::TestDatabase db;
    fill(db, 30);
    jet::Query q(db.connectionString());
    q.setSql("select * from 数据表 where 车牌号 like :str1 order by ID DESC");
    q.bind("str1", "%B1%");
    q.open();
    q.sumWithCount({"总收费额", "无此列"});
    QCOMPARE(QString::number(q.recordCount()),
             db.scalar("select count(*) from 数据表 where 车牌号 like '%B1%'"));
    const QString summed = db.scalar("select sum(总收费额) from 数据表 where 车牌号 like '%B1%'");
    QCOMPARE(q.sum("总收费额").toDouble(), summed.toDouble());
    db.exec("delete from 数据表 where ID=10");
    QCOMPARE(q.sum("总收费额").toDouble(),
             db.scalar("select sum(总收费额) from 数据表 where 车牌号 like '%B1%'").toDouble());
}

QTEST_GUILESS_MAIN(TestKeptTotals)
#include "test_kepttotals.moc"
