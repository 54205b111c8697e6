// The station server's schema on a real PostgreSQL 15: made and upgraded by the program, batches
// applied exactly once, conflicts and refused rows held, each lane kept to its own rows.
#include "pgserver.h"
#include "server/batch.h"
#include "server/connection.h"
#include "server/error.h"
#include "server/schema.h"

#include <QtTest>

using server::Connection;

namespace {

QByteArray change(qint64 seq, qint64 id, const char* op, const QString& plate, double fee,
                  const QString& time = QStringLiteral("2024-05-03 09:00:00"))
{
    return QStringLiteral(
               R"({"s":%1,"t":"数据表","i":%2,"o":"%3","r":{"id":%2,"车牌号":"%4","总收费额":%5,"进入时间":"%6"}})")
        .arg(seq)
        .arg(id)
        .arg(QLatin1String(op), plate)
        .arg(fee)
        .arg(time)
        .toUtf8();
}

QByteArray batch(const QList<QByteArray>& changes)
{
    QByteArray b = "[";
    for (const QByteArray& c : changes) {
        if (b.size() > 1)
            b += ',';
        b += c;
    }
    return b + "]";
}

} // namespace

class TestServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void schemaIsVersionedAndUpgradeIsIdempotent();
    void batchesApplyExactlyOnce();
    void changesOfOneRowInOneBatch_data();
    void changesOfOneRowInOneBatch();
    void olderServerIsUpgradedInPlace();
    void refusedRowsAreQuarantinedWithoutStoppingTheBatch();
    void laneRoleIsKeptToItsOwnRows();
    void cardIssuedAtTwoLanesIsAConflict();

private:
    std::unique_ptr<testsupport::PgServer> m_pg;
    std::unique_ptr<Connection> m_admin;
};

void TestServer::initTestCase()
{
    m_pg = std::make_unique<testsupport::PgServer>();
    m_admin = std::make_unique<Connection>(m_pg->admin());
    server::Schema::init(*m_admin);
    server::Schema::addLane(*m_admin, 1, QStringLiteral("lane-one"));
    server::Schema::addLane(*m_admin, 2, QStringLiteral("lane-two"));
}

void TestServer::schemaIsVersionedAndUpgradeIsIdempotent()
{
    QCOMPARE(server::Schema::currentVersion(*m_admin), server::Schema::latestVersion());
    QCOMPARE(server::Schema::upgrade(*m_admin), 0);
    QVERIFY_THROWS_EXCEPTION(server::Error, server::Schema::init(*m_admin));
    // The verifier, not the password, is what the server holds.
    const server::Result r =
        m_admin->exec(QStringLiteral("SELECT rolpassword FROM pg_authid WHERE rolname = 'wharftoll_lane_1'"));
    QVERIFY(r.value(0).startsWith(QLatin1String("SCRAM-SHA-256$")));
    QVERIFY(!r.value(0).contains(QLatin1String("lane-one")));
    // A newer schema than the program knows is refused, not overwritten.
    m_admin->exec(QStringLiteral("INSERT INTO schema_version (version) VALUES (99)"));
    QVERIFY_THROWS_EXCEPTION(server::Error, server::Schema::upgrade(*m_admin));
    m_admin->exec(QStringLiteral("DELETE FROM schema_version WHERE version = 99"));
}

void TestServer::batchesApplyExactlyOnce()
{
    Connection lane(m_pg->tcp(server::Schema::laneRole(1), QStringLiteral("lane-one")));
    const QByteArray first = batch({change(1, 1, "I", QStringLiteral("浙A10001"), 10),
                                    change(2, 2, "I", QStringLiteral("浙A10002"), 20),
                                    change(3, 1, "U", QStringLiteral("浙A10001"), 15)});
    server::BatchResult r = server::applyBatch(lane, 1, first);
    QCOMPARE(r.fresh, 3);
    QCOMPARE(r.lastSeq, 3);
    // The same batch again changes nothing.
    r = server::applyBatch(lane, 1, first);
    QCOMPARE(r.fresh, 0);
    QCOMPARE(r.duplicates, 3);
    QCOMPARE(r.conflicts, 0);
    const auto sum = [&] {
        return m_admin->exec(QStringLiteral("SELECT count(*), sum(总收费额) FROM 数据表 WHERE lane = 1"))
            .value(0, 1);
    };
    QCOMPARE(sum(), QStringLiteral("35"));

    // A number sent again with another content (a lane file put back from a backup) and a new row
    // under an id the server holds: both held as conflicts, nothing overwritten.
    r = server::applyBatch(lane, 1,
                           batch({change(2, 2, "I", QStringLiteral("浙B99999"), 99),
                                  change(4, 1, "I", QStringLiteral("浙C00001"), 50)}));
    QCOMPARE(r.conflicts, 2);
    QCOMPARE(sum(), QStringLiteral("35"));
    QCOMPARE(
        m_admin
            ->exec(QStringLiteral("SELECT string_agg(kind, ',' ORDER BY kind) FROM conflicts WHERE lane = 1"))
            .value(0),
        QStringLiteral("id-reused,resent-different"));

    // A deletion travels, and an older copy of the row sent later does not bring it back.
    server::applyBatch(lane, 1, batch({change(5, 2, "D", QStringLiteral("浙A10002"), 20)}));
    server::applyBatch(lane, 1, batch({change(3, 1, "U", QStringLiteral("浙A10001"), 15)}));
    QCOMPARE(sum(), QStringLiteral("15"));

    // Numbers missing before a batch are reported, and the batch still lands.
    r = server::applyBatch(lane, 1, batch({change(9, 7, "I", QStringLiteral("浙A10007"), 7)}));
    QCOMPARE(r.conflicts, 1);
    QCOMPARE(sum(), QStringLiteral("22"));
}

void TestServer::changesOfOneRowInOneBatch_data()
{
    // Batches as "op:outbox number:id:fee;…", one string a batch; what the server holds after.
    QTest::addColumn<QStringList>("batches");
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("conflicts");
    QTest::newRow("made and changed") << QStringList{"I:1:1:10;U:2:1:12;I:3:2:5"} << "1=12,2=5" << "";
    QTest::newRow("made and deleted") << QStringList{"I:1:1:10;I:2:2:5;D:3:1:10"} << "2=5" << "";
    QTest::newRow("changed, the server lacking the row") << QStringList{"U:1:1:7"} << "1=7" << "";
    QTest::newRow("a held id made again and changed")
        << QStringList{"I:1:1:10", "I:2:1:20;U:3:1:30;I:4:2:1"} << "1=10,2=1" << "id-reused";
    QTest::newRow("a held id made again and deleted")
        << QStringList{"I:1:1:10", "I:2:1:20;D:3:1:20"} << "1=10" << "id-reused";
    QTest::newRow("deleted, then made again later") << QStringList{"I:1:1:10", "D:2:1:10", "I:3:1:30"}
                                                    << "1=30" << "";
    QTest::newRow("an older change arriving after the deletion")
        << QStringList{"I:1:1:10;I:2:2:2", "D:5:1:10", "U:3:1:11;U:4:2:3"} << "2=3" << "gap";
    QTest::newRow("deleted and changed again in one batch")
        << QStringList{"I:1:1:10", "U:2:1:11;D:3:1:11;I:4:2:4"} << "2=4" << "";
}

void TestServer::changesOfOneRowInOneBatch()
{
    QFETCH(QStringList, batches);
    QFETCH(QString, rows);
    QFETCH(QString, conflicts);
    static int lane = 10;
    ++lane;
    server::Schema::addLane(*m_admin, lane, QStringLiteral("lane-n"));
    Connection conn(m_pg->tcp(server::Schema::laneRole(lane), QStringLiteral("lane-n")));
    for (const QString& b : batches) {
        QList<QByteArray> changes;
        for (const QString& c : b.split(QLatin1Char(';'))) {
            const QStringList f = c.split(QLatin1Char(':'));
            changes << change(f[1].toLongLong(), f[2].toLongLong(), f[0].toLatin1().constData(),
                              QStringLiteral("浙A%1").arg(f[2]), f[3].toDouble());
        }
        server::applyBatch(conn, lane, batch(changes));
    }
    const QString l = QString::number(lane);
    QCOMPARE(m_admin
                 ->exec(QStringLiteral("SELECT coalesce(string_agg(ID || '=' || 总收费额, ',' ORDER BY ID), '') "
                                       "FROM 数据表 WHERE lane = $1"),
                        {l})
                 .value(0),
             rows);
    QCOMPARE(m_admin
                 ->exec(QStringLiteral("SELECT coalesce(string_agg(kind, ',' ORDER BY kind), '') FROM conflicts "
                                       "WHERE lane = $1"),
                        {l})
                 .value(0),
             conflicts);
    // The kept count and total follow every insert, change and deletion.
    QCOMPARE(m_admin
                 ->exec(QStringLiteral("SELECT (SELECT coalesce(sum(车次), 0) || '/' || coalesce(sum(总收费额), 0) "
                                       "FROM 数据表_合计 WHERE lane = $1) = (SELECT count(*) || '/' || "
                                       "coalesce(sum(总收费额), 0) FROM 数据表 WHERE lane = $1)"),
                        {l})
                 .value(0),
             QStringLiteral("t"));
}

void TestServer::olderServerIsUpgradedInPlace()
{
    // A server of version 2, before the batch took the lane's pending count: the lane still sends
    // to it, and an upgrade brings it to this program's version.
    m_admin->exec(QStringLiteral("DROP FUNCTION wharftoll_apply(integer, jsonb, bigint) CASCADE"));
    m_admin->exec(QStringLiteral("DELETE FROM schema_version WHERE version > 2"));
    m_admin->exec(QStringLiteral(
        "CREATE OR REPLACE FUNCTION wharftoll_apply(p_lane integer, p_changes jsonb) RETURNS jsonb LANGUAGE sql "
        "AS $$ SELECT jsonb_build_object('received', jsonb_array_length(p_changes), 'fresh', 0) $$"));
    Connection lane(m_pg->tcp(server::Schema::laneRole(1), QStringLiteral("lane-one")));
    QCOMPARE(server::applyBatch(lane, 1, batch({change(100, 100, "I", QStringLiteral("浙A1"), 1)}), 7).received,
             1);
    QCOMPARE(m_admin->exec(QStringLiteral("SELECT pending FROM lane_progress WHERE lane = 1")).value(0),
             QStringLiteral("7"));
    QVERIFY(server::Schema::upgrade(*m_admin) >= 1);
    QCOMPARE(server::Schema::currentVersion(*m_admin), server::Schema::latestVersion());
    const server::BatchResult r =
        server::applyBatch(lane, 1, batch({change(101, 101, "I", QStringLiteral("浙A2"), 2)}), 3);
    QCOMPARE(r.fresh, 1);
    QCOMPARE(m_admin->exec(QStringLiteral("SELECT pending FROM lane_progress WHERE lane = 1")).value(0),
             QStringLiteral("3"));
}

void TestServer::refusedRowsAreQuarantinedWithoutStoppingTheBatch()
{
    Connection lane(m_pg->tcp(server::Schema::laneRole(2), QStringLiteral("lane-two")));
    // 2024-02-30 passes the lane's own check of the form but is no date.
    const server::BatchResult r = server::applyBatch(
        lane, 2,
        batch({change(1, 1, "I", QStringLiteral("沪A1"), 10),
               change(2, 2, "I", QStringLiteral("沪A2"), 20, QStringLiteral("2024-02-30 10:00:00")),
               change(3, 3, "I", QStringLiteral("沪A3"), 30)}));
    QCOMPARE(r.fresh, 3);
    QCOMPARE(r.quarantined, 1);
    QCOMPARE(
        m_admin
            ->exec(QStringLiteral("SELECT string_agg(ID::text, ',' ORDER BY ID) FROM 数据表 WHERE lane = 2"))
            .value(0),
        QStringLiteral("1,3"));
    const server::Result q =
        m_admin->exec(QStringLiteral("SELECT row_id, reason FROM quarantine WHERE lane = 2"));
    QCOMPARE(q.rows(), 1);
    QCOMPARE(q.value(0, 0), QStringLiteral("2"));
    QVERIFY(!q.value(0, 1).isEmpty());
}

void TestServer::laneRoleIsKeptToItsOwnRows()
{
    Connection lane(m_pg->tcp(server::Schema::laneRole(1), QStringLiteral("lane-one")));
    // Writing as another lane through the batch is refused...
    QVERIFY_THROWS_EXCEPTION(
        server::Error, server::applyBatch(lane, 2, batch({change(50, 50, "I", QStringLiteral("x"), 1)})));
    // ...and so is any statement of its own on another lane's rows.
    QVERIFY_THROWS_EXCEPTION(
        server::Error,
        lane.exec(QStringLiteral("INSERT INTO 数据表 (lane, ID, seq, 总收费额) VALUES (2, 99, 1, 1)")));
    QCOMPARE(lane.exec(QStringLiteral("UPDATE 数据表 SET 总收费额 = 0 WHERE lane = 2")).affected(), 0);
    QCOMPARE(lane.exec(QStringLiteral("DELETE FROM 数据表 WHERE lane = 2")).affected(), 0);
    QCOMPARE(lane.exec(QStringLiteral("DELETE FROM received WHERE lane = 2")).affected(), 0);
    QVERIFY_THROWS_EXCEPTION(server::Error,
                             lane.exec(QStringLiteral("UPDATE 数据表 SET lane = 2 WHERE lane = 1")));
    QVERIFY_THROWS_EXCEPTION(server::Error, lane.exec(QStringLiteral("DELETE FROM lanes")));
    QCOMPARE(m_admin->exec(QStringLiteral("SELECT count(*) FROM 数据表 WHERE lane = 2")).value(0),
             QStringLiteral("2"));
    // A temporary table of the lane's own cannot pose as the list of lanes.
    lane.exec(QStringLiteral("CREATE TEMP TABLE lanes (lane integer, role name)"));
    lane.exec(QStringLiteral("INSERT INTO lanes VALUES (2, session_user)"));
    QVERIFY_THROWS_EXCEPTION(
        server::Error, server::applyBatch(lane, 2, batch({change(51, 51, "I", QStringLiteral("x"), 1)})));
    QVERIFY_THROWS_EXCEPTION(
        server::Error,
        lane.exec(QStringLiteral("INSERT INTO 数据表 (lane, ID, seq, 总收费额) VALUES (2, 98, 1, 1)")));
    // A wrong password is refused.
    QVERIFY_THROWS_EXCEPTION(server::Error,
                             Connection(m_pg->tcp(server::Schema::laneRole(1), QStringLiteral("wrong"))));
}

void TestServer::cardIssuedAtTwoLanesIsAConflict()
{
    Connection one(m_pg->tcp(server::Schema::laneRole(1), QStringLiteral("lane-one")));
    Connection two(m_pg->tcp(server::Schema::laneRole(2), QStringLiteral("lane-two")));
    const auto card = [](qint64 seq, const char* number) {
        return QStringLiteral(
                   R"([{"s":%1,"t":"月卡表","i":%1,"o":"I","r":{"编号":%1,"卡号":"%2","月费":300}}])")
            .arg(seq)
            .arg(QLatin1String(number))
            .toUtf8();
    };
    // (the numbers follow on from the batches the lanes sent before)
    QCOMPARE(server::applyBatch(one, 1, card(10, "K0007")).conflicts, 0);
    // The other lane issued the same number while apart (in another letter case): both cards are
    // kept, the second is a conflict for the administrator.
    QCOMPARE(server::applyBatch(two, 2, card(4, "k0007")).conflicts, 1);
    QCOMPARE(server::applyBatch(two, 2, card(5, "K0008")).conflicts, 0);
    const server::Result r = m_admin->exec(QStringLiteral(
        "SELECT lane, stored->>'lane', incoming->>'卡号' FROM conflicts WHERE kind = 'card-number'"));
    QCOMPARE(r.rows(), 1);
    QCOMPARE(r.value(0, 0) + r.value(0, 1) + r.value(0, 2), QStringLiteral("21k0007"));
    QCOMPARE(m_admin->exec(QStringLiteral("SELECT count(*) FROM 月卡表")).value(0), QStringLiteral("3"));
}

QTEST_GUILESS_MAIN(TestServer)
#include "test_server.moc"
