// The station server's schema on a real PostgreSQL 15: made and upgraded by the program, batches
// applied exactly once, conflicts and refused rows held, each lane kept to its own rows.
#include "pgserver.h"
#include "server/batch.h"
#include "server/connection.h"
#include "server/error.h"
#include "server/heldchanges.h"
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

QByteArray settlement(qint64 seq, qint64 id)
{
    return QStringLiteral(
               R"({"s":%1,"t":"结算表","i":%2,"o":"I","r":{"编号":%2,"结算员":"收费员1","总额":30}})")
        .arg(seq)
        .arg(id)
        .toUtf8();
}

const QString kAdmin = QStringLiteral("station_admin");
const QString kAdminPassword = QStringLiteral("admin-secret");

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

// A batch of one: the card `number` issued at a lane as its change `seq` (and its row `seq`).
QByteArray cardIssued(qint64 seq, const char* number)
{
    return QStringLiteral(R"([{"s":%1,"t":"月卡表","i":%1,"o":"I","r":{"编号":%1,"卡号":"%2","月费":300}}])")
        .arg(seq)
        .arg(QLatin1String(number))
        .toUtf8();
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
    void masterChangesAreVersioned();
    void administratorAccountsAreTheServers_data();
    void administratorAccountsAreTheServers();
    void conflictsAreSettledEitherWayAndKept();
    void onlyAnAdministratorSettles();
    void quarantinedChangeRetriedThenDiscarded();
    void settlementIsFinalOnceEverythingBeforeItArrived();
    void upgradeKeepsWhatArrivedBefore();

private:
    Connection lane(int lane);
    server::LaneSummary summary(int lane);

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
    for (int l = 3; l <= 6; ++l)
        server::Schema::addLane(*m_admin, l, QStringLiteral("lane-%1").arg(l));
    server::Schema::addAdmin(*m_admin, kAdmin, kAdminPassword);
    server::Schema::addReader(*m_admin, QStringLiteral("station_reader"), QStringLiteral("reader-secret"));
}

Connection TestServer::lane(int lane)
{
    return Connection(m_pg->tcp(server::Schema::laneRole(lane), lane == 1 ? QStringLiteral("lane-one")
                                                                : lane == 2
                                                                    ? QStringLiteral("lane-two")
                                                                    : QStringLiteral("lane-%1").arg(lane)));
}

server::LaneSummary TestServer::summary(int l)
{
    Connection own = lane(l);
    return server::HeldChanges::laneSummary(own, l);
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
    QTest::newRow("made and changed") << QStringList{"I:1:1:10;U:2:1:12;I:3:2:5"} << "1=12,2=5"
                                      << "";
    QTest::newRow("made and deleted") << QStringList{"I:1:1:10;I:2:2:5;D:3:1:10"} << "2=5"
                                      << "";
    QTest::newRow("changed, the server lacking the row") << QStringList{"U:1:1:7"} << "1=7"
                                                         << "";
    QTest::newRow("a held id made again and changed")
        << QStringList{"I:1:1:10", "I:2:1:20;U:3:1:30;I:4:2:1"} << "1=10,2=1"
        << "id-reused";
    QTest::newRow("a held id made again and deleted")
        << QStringList{"I:1:1:10", "I:2:1:20;D:3:1:20"} << "1=10"
        << "id-reused";
    QTest::newRow("deleted, then made again later")
        << QStringList{"I:1:1:10", "D:2:1:10", "I:3:1:30"} << "1=30"
        << "";
    QTest::newRow("an older change arriving after the deletion")
        << QStringList{"I:1:1:10;I:2:2:2", "D:5:1:10", "U:3:1:11;U:4:2:3"} << "2=3"
        << "gap";
    QTest::newRow("deleted and changed again in one batch")
        << QStringList{"I:1:1:10", "U:2:1:11;D:3:1:11;I:4:2:4"} << "2=4"
        << "";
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
    QCOMPARE(
        m_admin
            ->exec(QStringLiteral("SELECT coalesce(string_agg(ID || '=' || 总收费额, ',' ORDER BY ID), '') "
                                  "FROM 数据表 WHERE lane = $1"),
                   {l})
            .value(0),
        rows);
    QCOMPARE(
        m_admin
            ->exec(QStringLiteral("SELECT coalesce(string_agg(kind, ',' ORDER BY kind), '') FROM conflicts "
                                  "WHERE lane = $1"),
                   {l})
            .value(0),
        conflicts);
    // The kept count and total follow every insert, change and deletion.
    QCOMPARE(m_admin
                 ->exec(QStringLiteral(
                            "SELECT (SELECT coalesce(sum(车次), 0) || '/' || coalesce(sum(总收费额), 0) "
                            "FROM 数据表_合计 WHERE lane = $1) = (SELECT count(*) || '/' || "
                            "coalesce(sum(总收费额), 0) FROM 数据表 WHERE lane = $1)"),
                        {l})
                 .value(0),
             QStringLiteral("t"));
}

void TestServer::olderServerIsUpgradedInPlace()
{
    // A server without version 5, before the batch took the lane's pending count: the lane still
    // sends to it, and an upgrade brings it to this program's version.
    m_admin->exec(QStringLiteral("DROP FUNCTION wharftoll_apply(integer, jsonb, bigint) CASCADE"));
    m_admin->exec(QStringLiteral("DELETE FROM schema_version WHERE version = 5"));
    m_admin->exec(QStringLiteral(
        "CREATE OR REPLACE FUNCTION wharftoll_apply(p_lane integer, p_changes jsonb) RETURNS jsonb LANGUAGE "
        "sql "
        "AS $$ SELECT jsonb_build_object('received', jsonb_array_length(p_changes), 'fresh', 0) $$"));
    Connection lane(m_pg->tcp(server::Schema::laneRole(1), QStringLiteral("lane-one")));
    QCOMPARE(
        server::applyBatch(lane, 1, batch({change(100, 100, "I", QStringLiteral("浙A1"), 1)}), 7).received,
        1);
    QCOMPARE(m_admin->exec(QStringLiteral("SELECT pending FROM lane_progress WHERE lane = 1")).value(0),
             QStringLiteral("7"));
    QCOMPARE(server::Schema::upgrade(*m_admin), 1);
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
    // (the numbers follow on from the batches the lanes sent before)
    QCOMPARE(server::applyBatch(one, 1, cardIssued(10, "K0007")).conflicts, 0);
    // The other lane issued the same number while apart (in another letter case): both cards are
    // kept, the second is a conflict for the administrator.
    QCOMPARE(server::applyBatch(two, 2, cardIssued(4, "k0007")).conflicts, 1);
    QCOMPARE(server::applyBatch(two, 2, cardIssued(5, "K0008")).conflicts, 0);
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

void TestServer::administratorAccountsAreTheServers_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("row"); // the account as the lane sends it; empty: deleted
    QTest::addColumn<QString>("status");
    // 帐号 站长 is an administrator and 收费员 a clerk on the server before each change.
    QTest::newRow("create admin") << "新管"
                                  << R"({"帐号":"新管","密码":"$argon2id$new","权限":"管理员"})"
                                  << "refused";
    QTest::newRow("change admin password") << "站长"
                                           << R"({"帐号":"站长","密码":"$argon2id$new","权限":"管理员"})"
                                           << "refused";
    QTest::newRow("clerk to admin") << "收费员"
                                    << R"({"帐号":"收费员","密码":"$argon2id$new","权限":"管理员"})"
                                    << "refused";
    QTest::newRow("admin to clerk") << "站长"
                                    << R"({"帐号":"站长","密码":"$argon2id$new","权限":"操作员"})"
                                    << "refused";
    QTest::newRow("delete admin") << "站长"
                                  << ""
                                  << "refused";
    QTest::newRow("create clerk") << "新员"
                                  << R"({"帐号":"新员","密码":"","权限":"操作员"})"
                                  << "applied";
    QTest::newRow("change clerk password") << "收费员"
                                           << R"({"帐号":"收费员","密码":"$argon2id$new","权限":"操作员"})"
                                           << "applied";
}

// One lane's password must never make an administrator at every lane: a lane's change of an
// administrator's account is refused with the server's row, whatever version it was made on;
// clerks' accounts come from the lanes as before, in the same push.
void TestServer::administratorAccountsAreTheServers()
{
    QFETCH(QString, key);
    QFETCH(QString, row);
    QFETCH(QString, status);
    server::Schema::setAccount(*m_admin, QStringLiteral("站长"), QStringLiteral("管理员"),
                               QStringLiteral("pw1"));
    server::Schema::setAccount(*m_admin, QStringLiteral("收费员"), QStringLiteral("操作员"),
                               QStringLiteral("pw2"));
    const auto held = [&] {
        return m_admin
            ->exec(QStringLiteral(
                       "SELECT coalesce(jsonb_build_object('p', 密码, 'r', 权限, 'v', version)::text, '') "
                       "FROM (SELECT 1) one LEFT JOIN 登陆表 ON 帐号 = '%1'")
                       .arg(key))
            .value(0);
    };
    const qint64 base =
        m_admin
            ->exec(QStringLiteral("SELECT coalesce(max(version), 0) FROM 登陆表 WHERE 帐号 = '%1'").arg(key))
            .number(0);
    const QString before = held();
    const qint64 conflictsBefore =
        m_admin->exec(QStringLiteral("SELECT count(*) FROM conflicts WHERE tbl = '登陆表'")).number(0);
    Connection six = lane(6);
    // A clerk's new account sent with it is taken all the same.
    const QString other = QStringLiteral("员%1").arg(QTest::currentDataTag());
    const QByteArray changes =
        QStringLiteral(R"([{"t":"登陆表","k":"%1","b":%2,"r":%3},)"
                       R"({"t":"登陆表","k":"%4","b":0,"r":{"帐号":"%4","密码":"","权限":"操作员"}}])")
            .arg(key)
            .arg(base)
            .arg(row.isEmpty() ? QStringLiteral("null") : row, other)
            .toUtf8();
    const QJsonArray answers = QJsonDocument::fromJson(server::masterdata::push(six, 6, changes)).array();
    QCOMPARE(answers.size(), 2);
    const QJsonObject a = answers.at(0).toObject();
    QCOMPARE(a.value(QLatin1String("s")).toString(), status);
    QCOMPARE(answers.at(1).toObject().value(QLatin1String("s")).toString(), QStringLiteral("applied"));
    QCOMPARE(
        m_admin->exec(QStringLiteral("SELECT count(*) FROM 登陆表 WHERE 帐号 = '%1'").arg(other)).number(0),
        qint64(1));
    if (status == QLatin1String("refused")) {
        // Nothing written, nothing held; the answer carries the server's row for the lane to follow.
        QCOMPARE(held(), before);
        QCOMPARE(
            m_admin->exec(QStringLiteral("SELECT count(*) FROM conflicts WHERE tbl = '登陆表'")).number(0),
            conflictsBefore);
        QCOMPARE(a.value(QLatin1String("why")).toString(),
                 QStringLiteral("管理员帐号只能在站点服务器上修改"));
        QCOMPARE(a.value(QLatin1String("v")).toInteger(), base);
        QCOMPARE(a.value(QLatin1String("r")).toObject().value(QStringLiteral("权限")).toString(),
                 base == 0                       ? QString()
                 : key == QStringLiteral("站长") ? QStringLiteral("管理员")
                                                 : QStringLiteral("操作员"));
        // Made on an older version it is refused as well, not held as a conflict to be taken.
        if (base > 0) {
            const QByteArray stale = QStringLiteral(R"([{"t":"登陆表","k":"%1","b":1,"r":%2}])")
                                         .arg(key, row.isEmpty() ? QStringLiteral("null") : row)
                                         .toUtf8();
            QCOMPARE(QJsonDocument::fromJson(server::masterdata::push(six, 6, stale))
                         .array()
                         .first()
                         .toObject()
                         .value(QLatin1String("s"))
                         .toString(),
                     QStringLiteral("refused"));
            QCOMPARE(held(), before);
        }
    } else {
        QVERIFY(held() != before);
        QCOMPARE(m_admin->exec(QStringLiteral("SELECT 权限 FROM 登陆表 WHERE 帐号 = '%1'").arg(key)).value(0),
                 QStringLiteral("操作员"));
    }
}

void TestServer::conflictsAreSettledEitherWayAndKept()
{
    Connection three = lane(3);
    server::applyBatch(three, 3,
                       batch({change(1, 1, "I", QStringLiteral("浙A30001"), 10),
                              change(2, 2, "I", QStringLiteral("浙A30002"), 20)}));
    // A new row under id 1 (the lane's file put back from a copy) and number 2 sent again with
    // another plate: two conflicts, neither applied.
    const server::BatchResult r =
        server::applyBatch(three, 3,
                           batch({change(2, 2, "I", QStringLiteral("浙B30002"), 22),
                                  change(3, 1, "I", QStringLiteral("浙C30001"), 31)}));
    QCOMPARE(r.conflicts, 2);
    const qint64 openBefore = summary(3).openConflicts;

    Connection admin(m_pg->tcp(kAdmin, kAdminPassword));
    server::HeldChanges held(admin);
    QList<server::HeldConflict> open = held.conflicts(false);
    const auto find = [&](const QString& kind) {
        for (const server::HeldConflict& c : open)
            if (c.lane == 3 && c.kind == kind)
                return c;
        return server::HeldConflict();
    };
    const server::HeldConflict reused = find(QStringLiteral("id-reused"));
    const server::HeldConflict resent = find(QStringLiteral("resent-different"));
    QVERIFY(reused.id && resent.id);
    // What each side holds, as the window shows it.
    QCOMPARE(reused.table, QStringLiteral("数据表"));
    QCOMPARE(reused.rowId, 1);
    QVERIFY(reused.stored.contains(QStringLiteral("浙A30001")));
    QVERIFY(reused.incoming.contains(QStringLiteral("浙C30001")));
    QVERIFY(resent.stored.contains(QStringLiteral("浙A30002")));
    QVERIFY(resent.incoming.contains(QStringLiteral("浙B30002")));
    QVERIFY(server::HeldChanges::differingColumns(reused.stored, reused.incoming)
                .contains(QStringLiteral("车牌号")));
    QVERIFY(reused.detectedAt.isValid() && reused.isOpen());

    // Taken: the row becomes what arrived; kept: the server's row stays. Each records who and when.
    held.takeIncoming(reused.id, QStringLiteral("管理员"), QStringLiteral("车道文件曾从备份还原"));
    held.keepStored(resent.id, QStringLiteral("管理员"));
    const server::Result rows = m_admin->exec(QStringLiteral(
        "SELECT string_agg(车牌号 || '/' || 总收费额, ',' ORDER BY ID) FROM 数据表 WHERE lane = 3"));
    QCOMPARE(rows.value(0), QStringLiteral("浙C30001/31,浙A30002/20"));
    const server::Result kept = m_admin->exec(QStringLiteral(
        "SELECT kind, resolution, resolved_by, resolved_account, coalesce(note, ''), resolved_at IS NOT NULL "
        "FROM conflicts WHERE lane = 3 ORDER BY kind"));
    QCOMPARE(kept.rows(), 2);
    QCOMPARE(QStringList({kept.value(0, 0), kept.value(0, 1), kept.value(0, 2), kept.value(0, 3),
                          kept.value(0, 4), kept.value(0, 5)})
                 .join(QLatin1Char('|')),
             QStringLiteral("id-reused|taken|station_admin|管理员|车道文件曾从备份还原|t"));
    QCOMPARE(kept.value(1, 1) + kept.value(1, 3), QStringLiteral("kept管理员"));
    // The kept total follows the row taken.
    QCOMPARE(m_admin->exec(QStringLiteral("SELECT 总收费额 FROM 数据表_合计 WHERE lane = 3")).value(0),
             QStringLiteral("51"));
    // Settled rows leave the open list and stay in the history; settling again is refused.
    for (const server::HeldConflict& c : held.conflicts(false))
        QVERIFY(c.id != reused.id && c.id != resent.id);
    int history = 0;
    for (const server::HeldConflict& c : held.conflicts(true))
        history += (c.id == reused.id && c.resolution == QLatin1String("taken") && !c.isOpen()) ? 1 : 0;
    QCOMPARE(history, 1);
    QVERIFY_THROWS_EXCEPTION(server::Error, held.keepStored(reused.id, QStringLiteral("管理员")));
    QCOMPARE(summary(3).openConflicts, openBefore - 2);

    // A gap has nothing that arrived to take; it is acknowledged by keeping.
    server::applyBatch(three, 3, batch({change(9, 9, "I", QStringLiteral("浙A30009"), 9)}));
    open = held.conflicts(false);
    const server::HeldConflict gap = find(QStringLiteral("gap"));
    QVERIFY(gap.id);
    QVERIFY_THROWS_EXCEPTION(server::Error, held.takeIncoming(gap.id, QStringLiteral("管理员")));
    held.keepStored(gap.id, QStringLiteral("管理员"), QStringLiteral("3 至 8 号在车道上已不存在"));

    // A card number issued at two lanes: both cards stay as registered; the decision is recorded.
    Connection four = lane(4);
    server::applyBatch(three, 3, cardIssued(10, "K3344"));
    QCOMPARE(server::applyBatch(four, 4, cardIssued(1, "K3344")).conflicts, 1);
    open = held.conflicts(false);
    server::HeldConflict twice;
    for (const server::HeldConflict& c : open)
        if (c.kind == QLatin1String("card-number") && c.lane == 4)
            twice = c;
    QVERIFY(twice.id);
    QCOMPARE(server::HeldChanges::kindText(twice.kind), QStringLiteral("卡号重复"));
    held.takeIncoming(twice.id, QStringLiteral("管理员"));
    QCOMPARE(m_admin->exec(QStringLiteral("SELECT count(*) FROM 月卡表 WHERE 卡号 = 'K3344'")).value(0),
             QStringLiteral("2"));
    QCOMPARE(m_admin
                 ->exec(QStringLiteral("SELECT resolution FROM conflicts WHERE id = $1"),
                        {QString::number(twice.id)})
                 .value(0),
             QStringLiteral("taken"));
}

void TestServer::onlyAnAdministratorSettles()
{
    Connection five = lane(5);
    server::applyBatch(five, 5, batch({change(1, 1, "I", QStringLiteral("浙A50001"), 10)}));
    server::applyBatch(five, 5, batch({change(2, 1, "I", QStringLiteral("浙A50009"), 99)}));
    const QString id =
        m_admin->exec(QStringLiteral("SELECT id FROM conflicts WHERE lane = 5 AND kind = 'id-reused'"))
            .value(0);
    QVERIFY(!id.isEmpty());
    // The lane's own role: neither the settling functions nor the table itself.
    server::HeldChanges asLane(five);
    QVERIFY_THROWS_EXCEPTION(server::Error, asLane.takeIncoming(id.toLongLong(), QStringLiteral("管理员")));
    QVERIFY_THROWS_EXCEPTION(
        server::Error,
        five.exec(
            QStringLiteral("UPDATE conflicts SET resolved_at = now(), resolution = 'kept' WHERE id = $1"),
            {id}));
    // A conflict a lane adds itself arrives unsettled, whatever it claims.
    five.exec(QStringLiteral("INSERT INTO conflicts (lane, kind, seq, resolved_at, resolution) "
                             "VALUES (5, 'gap', 77, now(), 'kept')"));
    QCOMPARE(m_admin
                 ->exec(QStringLiteral("SELECT resolved_at IS NULL AND resolution IS NULL FROM conflicts "
                                       "WHERE lane = 5 AND seq = 77"))
                 .value(0),
             QStringLiteral("t"));
    // A reader reads the station but settles nothing either.
    Connection reader(m_pg->tcp(QStringLiteral("station_reader"), QStringLiteral("reader-secret")));
    server::HeldChanges asReader(reader);
    QVERIFY(!asReader.conflicts(false).isEmpty());
    QVERIFY_THROWS_EXCEPTION(server::Error, asReader.keepStored(id.toLongLong(), QStringLiteral("管理员")));
    QCOMPARE(
        m_admin->exec(
                   QStringLiteral("SELECT resolved_at IS NULL, (SELECT 车牌号 FROM 数据表 WHERE lane = 5 AND "
                                  "ID = 1) FROM conflicts WHERE id = $1"),
                   {id})
                .value(0, 0) +
            m_admin->exec(QStringLiteral("SELECT 车牌号 FROM 数据表 WHERE lane = 5 AND ID = 1")).value(0),
        QStringLiteral("t浙A50001"));
    // A lane may read only its own lane's summary.
    QVERIFY_THROWS_EXCEPTION(server::Error, server::HeldChanges::laneSummary(five, 4));
}

void TestServer::quarantinedChangeRetriedThenDiscarded()
{
    // The server refuses fees of 1000 or more for now (a rule being changed): a change is held.
    m_admin->exec(
        QStringLiteral("ALTER TABLE 数据表 ADD CONSTRAINT fee_limit CHECK (总收费额 < 1000) NOT VALID"));
    Connection six = lane(6);
    const server::BatchResult r = server::applyBatch(
        six, 6,
        batch({change(1, 1, "I", QStringLiteral("浙A60001"), 10),
               change(2, 2, "I", QStringLiteral("浙A60002"), 1500),
               change(3, 3, "I", QStringLiteral("浙A60003"), 30, QStringLiteral("2024-02-30 10:00:00")),
               settlement(4, 1)}));
    QCOMPARE(r.quarantined, 2);
    QCOMPARE(summary(6).finalThrough, 0);

    Connection admin(m_pg->tcp(kAdmin, kAdminPassword));
    server::HeldChanges held(admin);
    qint64 fee = 0, date = 0;
    for (const server::QuarantinedChange& q : held.quarantined(false)) {
        if (q.lane == 6 && q.rowId == 2)
            fee = q.id;
        if (q.lane == 6 && q.rowId == 3)
            date = q.id;
    }
    QVERIFY(fee && date);
    // Retried before the cause is mended: still refused, with the new reason and the attempt counted.
    QCOMPARE(held.retry(fee, QStringLiteral("管理员")), server::HeldChanges::Retry::Refused);
    m_admin->exec(QStringLiteral("ALTER TABLE 数据表 DROP CONSTRAINT fee_limit"));
    QCOMPARE(held.retry(fee, QStringLiteral("管理员")), server::HeldChanges::Retry::Applied);
    QCOMPARE(m_admin->exec(QStringLiteral("SELECT 总收费额 FROM 数据表 WHERE lane = 6 AND ID = 2")).value(0),
             QStringLiteral("1500"));
    const server::Result q = m_admin->exec(
        QStringLiteral(
            "SELECT attempts, resolution, settled_by, settled_account, last_reason IS NOT NULL FROM "
            "quarantine WHERE id = $1"),
        {QString::number(fee)});
    QCOMPARE(q.value(0, 0) + q.value(0, 1) + q.value(0, 2) + q.value(0, 3) + q.value(0, 4),
             QStringLiteral("2appliedstation_admin管理员t"));

    // A date no calendar has stays refused; it is discarded, with its reason, and kept on record.
    QCOMPARE(held.retry(date, QStringLiteral("管理员")), server::HeldChanges::Retry::Refused);
    QVERIFY_THROWS_EXCEPTION(server::Error,
                             held.discard(date, QStringLiteral("管理员"), QStringLiteral("  ")));
    QCOMPARE(summary(6).finalThrough, 0);
    held.discard(date, QStringLiteral("管理员"), QStringLiteral("日期有误，车道上已更正重登"));
    QVERIFY_THROWS_EXCEPTION(server::Error, held.retry(date, QStringLiteral("管理员")));
    const server::Result d = m_admin->exec(
        QStringLiteral("SELECT resolution, note, payload->>'车牌号' FROM quarantine WHERE id = $1"),
        {QString::number(date)});
    QCOMPARE(d.value(0, 0) + d.value(0, 1) + d.value(0, 2),
             QStringLiteral("discarded日期有误，车道上已更正重登浙A60003"));
    for (const server::QuarantinedChange& open : held.quarantined(false))
        QVERIFY(open.lane != 6);
    int settled = 0;
    for (const server::QuarantinedChange& c : held.quarantined(true))
        settled += c.lane == 6 && !c.isOpen() ? 1 : 0;
    QCOMPARE(settled, 2);
    // Nothing of the lane is held any more: its settlement is final.
    QCOMPARE(summary(6).finalThrough, 1);
}

void TestServer::settlementIsFinalOnceEverythingBeforeItArrived()
{
    // A lane whose changes 3 and 4 are late (a second uploader, a copy sent later): the settlement,
    // number 6, arrived, but the server lacks two of the changes before it.
    server::Schema::addLane(*m_admin, 7, QStringLiteral("lane-7"));
    Connection seven = lane(7);
    const auto state = [&] {
        return m_admin->exec(QStringLiteral("SELECT 状态 FROM 结算状态 WHERE lane = 7 AND 编号 = 1"))
            .value(0);
    };
    const auto mark = [&] {
        return m_admin->exec(QStringLiteral("SELECT arrived_through FROM lane_progress WHERE lane = 7"))
            .number(0);
    };
    server::applyBatch(seven, 7,
                       batch({change(1, 1, "I", QStringLiteral("浙A70001"), 10),
                              change(2, 2, "I", QStringLiteral("浙A70002"), 10)}));
    QCOMPARE(mark(), 2);
    server::applyBatch(seven, 7,
                       batch({change(5, 5, "I", QStringLiteral("浙A70005"), 10), settlement(6, 1)}));
    QCOMPARE(mark(), 2);
    QCOMPARE(state(), QStringLiteral("未完整"));
    QCOMPARE(summary(7).finalThrough, 0);
    server::applyBatch(seven, 7, batch({change(3, 3, "I", QStringLiteral("浙A70003"), 10)}));
    QCOMPARE(mark(), 3);
    QCOMPARE(state(), QStringLiteral("未完整"));
    // The last hole filled: the mark walks on past what had arrived beyond it.
    server::applyBatch(seven, 7, batch({change(4, 4, "I", QStringLiteral("浙A70004"), 10)}));
    QCOMPARE(mark(), 6);
    QCOMPARE(state(), QStringLiteral("已完整"));
    QCOMPARE(summary(7).finalThrough, 1);
    // A lane sees the state of its own settlements only.
    QCOMPARE(seven.exec(QStringLiteral("SELECT count(*) FROM 结算状态 WHERE lane <> 7")).value(0),
             QStringLiteral("0"));
    QCOMPARE(seven.exec(QStringLiteral("SELECT 状态 FROM 结算状态 WHERE 编号 = 1")).value(0),
             QStringLiteral("已完整"));
}

void TestServer::upgradeKeepsWhatArrivedBefore()
{
    // A server made by an older program (versions 1 and 2) that lanes have been sending to.
    m_admin->exec(QStringLiteral("CREATE DATABASE older"));
    server::ConnectionSettings s = m_pg->admin();
    s.database = QStringLiteral("older");
    Connection old(s);
    old.exec(
        QStringLiteral("CREATE TABLE schema_version (version integer PRIMARY KEY, applied_at timestamptz NOT "
                       "NULL DEFAULT now())"));
    for (int v : {1, 2}) {
        QFile script(QStringLiteral(":/server/schema/v%1.sql").arg(v));
        QVERIFY(script.open(QIODevice::ReadOnly));
        old.execScript(QString::fromUtf8(script.readAll()));
        old.exec(QStringLiteral("INSERT INTO schema_version (version) VALUES ($1)"), {QString::number(v)});
    }
    // Lane 1 sent changes 1 to 4, its settlement as number 3; lane 2 sent 1 and 3, its settlement as 3.
    server::applyBatch(
        old, 1,
        batch({change(1, 1, "I", QStringLiteral("浙A1"), 10), change(2, 2, "I", QStringLiteral("浙A2"), 10),
               settlement(3, 1), change(4, 3, "I", QStringLiteral("浙A3"), 10)}));
    server::applyBatch(old, 2, batch({change(1, 1, "I", QStringLiteral("沪A1"), 10), settlement(3, 1)}));
    QCOMPARE(server::Schema::currentVersion(old), 2);

    QVERIFY(server::Schema::upgrade(old) >= 1);
    QCOMPARE(server::Schema::currentVersion(old), server::Schema::latestVersion());
    QCOMPARE(
        old.exec(QStringLiteral("SELECT string_agg(lane || ':' || arrived_through, ',' ORDER BY lane) FROM "
                                "lane_progress"))
            .value(0),
        QStringLiteral("1:4,2:1"));
    QCOMPARE(old.exec(QStringLiteral(
                          "SELECT string_agg(lane || ':' || 编号 || 状态, ',' ORDER BY lane) FROM 结算状态"))
                 .value(0),
             QStringLiteral("1:1已完整,2:1未完整"));
    // The passages that arrived before are counted by lane and day.
    QCOMPARE(
        old.exec(QStringLiteral("SELECT string_agg(lane || ' ' || 日 || ' ' || 车次, ',' ORDER BY lane, 日) "
                                "FROM 数据表_日计"))
            .value(0),
        QStringLiteral("1 2024-05-03 3,2 2024-05-03 1"));
    // Lane 2's missing change arrives after the upgrade: its settlement becomes final.
    server::applyBatch(old, 2, batch({change(2, 2, "I", QStringLiteral("沪A2"), 10)}));
    QCOMPARE(old.exec(QStringLiteral("SELECT 状态 FROM 结算状态 WHERE lane = 2")).value(0),
             QStringLiteral("已完整"));
    QCOMPARE(server::Schema::upgrade(old), 0);
}

QTEST_GUILESS_MAIN(TestServer)
#include "test_server.moc"
