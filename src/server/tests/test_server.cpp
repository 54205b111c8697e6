// The station server's schema on a real PostgreSQL 15: made and upgraded by the program, batches
// applied exactly once, conflicts and refused rows held, each lane kept to its own rows.
#include "pgserver.h"
#include "server/batch.h"
#include "server/connection.h"
#include "server/error.h"
#include "server/masterdata.h"
#include "server/schema.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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
    void refusedRowsAreQuarantinedWithoutStoppingTheBatch();
    void laneRoleIsKeptToItsOwnRows();
    void cardIssuedAtTwoLanesIsAConflict();
    void masterChangesAreVersioned();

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
    // The station's card of that number stays the first lane's.
    QCOMPARE(m_admin->exec(QStringLiteral("SELECT origin_lane FROM 月卡主表 WHERE lower(卡号) = 'k0007'"))
                 .value(0),
             QStringLiteral("1"));
}

void TestServer::masterChangesAreVersioned()
{
    Connection one(m_pg->tcp(server::Schema::laneRole(1), QStringLiteral("lane-one")));
    Connection two(m_pg->tcp(server::Schema::laneRole(2), QStringLiteral("lane-two")));
    const auto push = [](Connection& c, int lane, const QString& change) {
        const QJsonArray a =
            QJsonDocument::fromJson(server::masterdata::push(c, lane, ("[" + change + "]").toUtf8())).array();
        const QJsonObject o = a.first().toObject();
        return o.value(QLatin1String("s")).toString() + QLatin1Char('@') +
               QString::number(o.value(QLatin1String("v")).toInteger());
    };
    const auto type = [](qint64 base, double price) {
        return QStringLiteral(
                   R"({"t":"类别表","k":"拖拉机","b":%1,"r":{"类别":"拖拉机","价格":%2,"日价":8}})")
            .arg(base)
            .arg(price);
    };
    const qint64 start = m_admin->exec(QStringLiteral("SELECT version FROM master_clock")).number(0);
    const QString v1 = QString::number(start + 1), v2 = QString::number(start + 2);
    // A new row, then a change made on its version, take the counter's next numbers.
    QCOMPARE(push(one, 1, type(0, 8)), QStringLiteral("applied@") + v1);
    QCOMPARE(push(two, 2, type(start + 1, 9)), QStringLiteral("applied@") + v2);
    // A change made on the older version is a conflict, the server's row unchanged; one that brings
    // what the server holds already is done.
    QCOMPARE(push(one, 1, type(start + 1, 7)), QStringLiteral("conflict@") + v2);
    QCOMPARE(push(one, 1, type(start + 1, 9)), QStringLiteral("same@") + v2);
    QCOMPARE(m_admin->exec(QStringLiteral("SELECT 价格 FROM 类别表 WHERE 类别 = '拖拉机'")).value(0),
             QStringLiteral("9"));
    const server::Result c =
        m_admin->exec(QStringLiteral("SELECT lane, stored->'row'->>'价格', incoming->'row'->>'价格' FROM "
                                     "conflicts WHERE kind = 'master-stale'"));
    QCOMPARE(c.rows(), 1);
    QCOMPARE(c.value(0, 0) + c.value(0, 1) + c.value(0, 2), QStringLiteral("197"));
    // What every lane pulls: the row with its version, and after a deletion its tombstone.
    QCOMPARE(push(two, 2, QStringLiteral(R"({"t":"类别表","k":"拖拉机","b":%1,"r":null})").arg(start + 2)),
             QStringLiteral("applied@") + QString::number(start + 3));
    const QJsonObject changes =
        QJsonDocument::fromJson(server::masterdata::changesSince(one, start)).object();
    QCOMPARE(changes.value(QLatin1String("v")).toInteger(), start + 3);
    const QJsonArray rows = changes.value(QLatin1String("c")).toArray();
    QCOMPARE(rows.size(), 1);
    QVERIFY(rows.first().toObject().value(QLatin1String("r")).isNull());
    // A lane's own setting, a password that is no hash and another lane's name are refused.
    QCOMPARE(
        push(one, 1,
             QStringLiteral(R"({"t":"设置表","k":"打印端口","b":0,"r":{"名称":"打印端口","值":"LPT2"}})")),
        QStringLiteral("refused@0"));
    QCOMPARE(push(one, 1,
                  QStringLiteral(
                      R"({"t":"登陆表","k":"甲","b":0,"r":{"帐号":"甲","密码":"123","权限":"管理员"}})")),
             QStringLiteral("refused@0"));
    QVERIFY_THROWS_EXCEPTION(server::Error, server::masterdata::push(one, 2, "[]"));
    // The master tables are written only through the versioned change.
    QVERIFY_THROWS_EXCEPTION(server::Error, one.exec(QStringLiteral("UPDATE 类别表 SET 价格 = 1")));
    QVERIFY_THROWS_EXCEPTION(
        server::Error, one.exec(QStringLiteral("SELECT wharftoll_master_write('类别表', 'x', null, 1)")));
    // An account set on the server takes a version as well, and reaches the lanes.
    server::Schema::setAccount(*m_admin, QStringLiteral("站长"), QStringLiteral("管理员"),
                               QStringLiteral("pw"));
    QVERIFY(m_admin->exec(QStringLiteral("SELECT version FROM 登陆表 WHERE 帐号 = '站长'")).number(0) >
            start + 3);
}

QTEST_GUILESS_MAIN(TestServer)
#include "test_server.moc"
