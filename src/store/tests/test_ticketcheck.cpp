#include "core/error.h"
#include "jet/database.h"
#include "jet/query.h"
#include "store/config.h"
#include "store/settings.h"
#include "store/ticketcode.h"
#include "store/upgrade.h"
#include "teststation.h"

#include <QtTest>

using store::TicketChecks;
using store::TicketCode;

namespace {

const QDateTime kNow(QDate(2024, 5, 3), QTime(15, 30, 0));

QByteArray otherKey()
{
    return QByteArray(TicketCode::KeyBytes, '\x5a');
}

// Changes one character of the code's text at the position of a part (ID, time, check value).
QString withPart(const QString& code, int part, const QString& value)
{
    QStringList parts = code.split(':');
    parts[part] = value;
    return parts.join(':');
}

} // namespace

class TestTicketCheck : public QObject
{
    Q_OBJECT

private slots:
    void codeTextIsCompactAndReadsBack()
    {
        const QByteArray key(TicketCode::KeyBytes, '\x01');
        const QString code = TicketCode::make(key, "1", 42, "2024-05-03 14:07:09");
        QVERIFY(code.startsWith("WT1:1:42:20240503140709:"));
        QCOMPARE(code.size(), 24 + 32);
        QVERIFY2(QRegularExpression("^[0-9A-Z:]+$").match(code).hasMatch(), qPrintable(code));
        const auto parsed = TicketCode::parse(code);
        QVERIFY(parsed);
        QCOMPARE(parsed->id, 42);
        QCOMPARE(parsed->entryTimeText(), QString("2024-05-03 14:07:09"));
        QVERIFY(parsed->verify(key));
        QVERIFY(!parsed->verify(otherKey()));
        QVERIFY(!parsed->verify(QByteArray()));
        // What no code can be made for.
        QVERIFY(TicketCode::make(key, "1", 42, "2024-05-03").isEmpty());
        QVERIFY(TicketCode::make(key, "车道", 42, "2024-05-03 14:07:09").isEmpty());
        QVERIFY(TicketCode::make(key, "1", 0, "2024-05-03 14:07:09").isEmpty());
        QVERIFY(TicketCode::make(QByteArray(5, 'k'), "1", 42, "2024-05-03 14:07:09").isEmpty());
    }

    // The key is made once, at the first need, kept as a setting of its own and out of the snapshot.
    void keyIsMadeOnceAndStaysOutOfTheSnapshot()
    {
        testsupport::TestStation station;
        jet::Query q(station.connectionString());
        store::TicketKey keys(q);
        QVERIFY(keys.stored().isEmpty());
        const QByteArray key = keys.obtain();
        QCOMPARE(key.size(), TicketCode::KeyBytes);
        QCOMPARE(keys.obtain(), key);
        QCOMPARE(store::TicketKey(q).stored(), key);
        QCOMPARE(station.scalar("select count(*) from 设置表 where 名称='验票密钥'"), QString("1"));
        // A damaged value is replaced by a new key.
        station.exec("update 设置表 set 值='garbage' where 名称='验票密钥'");
        const QByteArray fresh = keys.obtain();
        QCOMPARE(fresh.size(), TicketCode::KeyBytes);
        QVERIFY(fresh != key);
        QCOMPARE(station.scalar("select count(*) from 设置表 where 名称='验票密钥'"), QString("1"));

        store::Settings snapshot;
        snapshot.load(q);
        const QString b64 = QString::fromLatin1(fresh.toBase64());
        for (const QString& v : {snapshot.TicketHeader1, snapshot.DefaultPlate, snapshot.PricePassword,
                                 snapshot.PrinterSerial, snapshot.DisplaySerial, snapshot.ImageSource})
            QVERIFY(!v.contains(b64));
    }

    // The ramp's table of tickets: each scanned once (after the good one boarded), with what the
    // ramp shows and whether a passage was marked.
    void rampCheck_data()
    {
        QTest::addColumn<QString>("scan"); // "good" or a change of the good ticket
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("marked"); // the passages marked as boarded afterwards
        using S = TicketChecks::Status;
        QTest::newRow("good") << "good" << int(S::Valid) << ""
                              << "2";
        QTest::newRow("used") << "used" << int(S::Used) << ""
                              << "2";
        QTest::newRow("altered ID") << "id" << int(S::Invalid) << "校验码不符"
                                    << "";
        QTest::newRow("altered time") << "time" << int(S::Invalid) << "校验码不符"
                                      << "";
        QTest::newRow("altered check value") << "mac" << int(S::Invalid) << "校验码不符"
                                             << "";
        QTest::newRow("other station's key") << "otherkey" << int(S::Invalid) << "校验码不符"
                                             << "";
        QTest::newRow("other lane") << "lane" << int(S::Invalid) << "车道"
                                    << "";
        QTest::newRow("no such passage") << "deleted" << int(S::Invalid) << "没有这张票的通行记录"
                                         << "";
        QTest::newRow("garbage") << "garbage" << int(S::Invalid) << "不是本站的票码"
                                 << "";
        QTest::newRow("lower case") << "lower" << int(S::Invalid) << "不是本站的票码"
                                    << "";
        QTest::newRow("empty") << "" << int(S::Invalid) << "没有读到票码"
                               << "";
    }
    void rampCheck()
    {
        QFETCH(QString, scan);
        QFETCH(int, status);
        QFETCH(QString, reason);
        QFETCH(QString, marked);
        testsupport::TestStation station;
        station.addPassages(3); // IDs 1..3, entered 2024-05-03 09:00:00
        station.exec("update 数据表 set 进入时间='2024-05-03 09:05:00', 车牌号='粤B12345' where ID=2");
        jet::Query q(station.connectionString());
        const QByteArray key = store::TicketKey(q).obtain();
        const QString good = TicketCode::make(key, "1", 2, "2024-05-03 09:05:00");
        TicketChecks checks(q, key, "1");

        QString text;
        if (scan == "good" || scan == "used")
            text = good;
        else if (scan == "id")
            text = withPart(good, 2, "3");
        else if (scan == "time")
            text = withPart(good, 3, "20240503090000");
        else if (scan == "mac")
            text = withPart(
                good, 4, QString(good.split(':')[4]).replace(0, 1, good.split(':')[4][0] == 'A' ? "B" : "A"));
        else if (scan == "otherkey")
            text = TicketCode::make(otherKey(), "1", 2, "2024-05-03 09:05:00");
        else if (scan == "lane")
            text = TicketCode::make(key, "2", 2, "2024-05-03 09:05:00");
        else if (scan == "deleted") {
            text = TicketCode::make(key, "1", 7, "2024-05-03 09:05:00");
        } else if (scan == "garbage")
            text = "http://example.invalid/?id=2";
        else if (scan == "lower")
            text = good.toLower();
        if (scan == "used")
            QCOMPARE(checks.check(good, kNow.addSecs(-60)).status, TicketChecks::Status::Valid);

        const TicketChecks::Result r = checks.check(text, kNow);
        QCOMPARE(int(r.status), status);
        QVERIFY2(r.reason.contains(reason), qPrintable(r.reason));
        if (r.status != TicketChecks::Status::Invalid) {
            QCOMPARE(r.id, 2);
            QCOMPARE(r.plate, QString("粤B12345"));
            QCOMPARE(r.checkedTime, kNow.addSecs(scan == "used" ? -60 : 0).toString("yyyy-MM-dd hh:mm:ss"));
        }
        QCOMPARE(station.scalar("select group_concat(ID) from 数据表 where 验票时间 is not null"), marked);
        // A copy of the good ticket scanned after it is "used", whatever came before.
        if (scan == "good")
            QCOMPARE(checks.check(good, kNow.addSecs(5)).status, TicketChecks::Status::Used);
    }

    // A ticket printed before its row was stored carries the ID the passage was to get; when deleted
    // passages moved the numbering on, the passage is found by its entry time from that ID on, and a
    // ticket whose ID belongs to another passage is no ticket of it.
    void ticketOfAMovedNumber()
    {
        testsupport::TestStation station;
        station.addPassages(3);
        station.exec("delete from 数据表 where ID=3");
        // The ticket said 3 (highest 2, plus one); the database gave 4.
        station.exec("insert into 数据表(车牌号,进入时间) values('粤C1','2024-05-03 10:00:00')");
        QCOMPARE(station.scalar("select max(ID) from 数据表"), QString("4"));
        jet::Query q(station.connectionString());
        const QByteArray key = store::TicketKey(q).obtain();
        TicketChecks checks(q, key, "1");
        const TicketChecks::Result r =
            checks.check(TicketCode::make(key, "1", 3, "2024-05-03 10:00:00"), kNow);
        QCOMPARE(r.status, TicketChecks::Status::Valid);
        QCOMPARE(r.id, 4);
        QCOMPARE(checks.check(TicketCode::make(key, "1", 3, "2024-05-03 10:00:00"), kNow).status,
                 TicketChecks::Status::Used);
        // ID 1 is a passage of 09:00: a ticket of 10:00 with ID 1 is not the passage 4.
        QCOMPARE(checks.check(TicketCode::make(key, "1", 1, "2024-05-03 10:00:00"), kNow).status,
                 TicketChecks::Status::Invalid);
    }

    // An older file without the boarding column: the check fails with the engine's message and marks
    // nothing; the upgrade adds the column.
    void olderFileNeedsTheUpgrade()
    {
        testsupport::TestStation station;
        station.addPassages(1);
        jet::Database::releaseAll();
        jet::Database::runScript(station.databasePath(), "ALTER TABLE 数据表 DROP COLUMN 验票时间;");
        jet::Query q(station.connectionString());
        const QByteArray key = store::TicketKey(q).obtain();
        TicketChecks checks(q, key, "1");
        const QString code = TicketCode::make(key, "1", 1, "2024-05-03 09:00:00");
        QVERIFY_THROWS_EXCEPTION(core::Error, checks.check(code, kNow));
        store::Upgrade::run(q);
        QCOMPARE(checks.check(code, kNow).status, TicketChecks::Status::Valid);
    }
};

QTEST_GUILESS_MAIN(TestTicketCheck)
#include "test_ticketcheck.moc"
