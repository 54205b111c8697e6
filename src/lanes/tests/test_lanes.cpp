// Lanes sending to a real PostgreSQL 15 through the outbox, under the faults a station meets: the
// server crashing, the network cut, the lane killed, batches sent twice, two uploaders, a bad row,
// a full disk. After each, the server must hold exactly what each lane holds.
#include "core/clock.h"
#include "jet/database.h"
#include "jet/mastercopy.h"
#include "jet/outbox.h"
#include "jet/transaction.h"
#include "jet/translator.h"
#include "lanes/lanesettings.h"
#include "lanes/lanesync.h"
#include "lanes/masterpull.h"
#include "lanes/uploader.h"
#include "pgserver.h"
#include "server/batch.h"
#include "server/heldchanges.h"
#include "server/schema.h"
#include "tcpproxy.h"
#include "testdatabase.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

#include <csignal>

using testsupport::PgServer;
using testsupport::TestDatabase;

namespace {

// One password for the lane roles made here, so that a test can log in as a lane knowing only its
// number.
const QString kPassword = QStringLiteral("lane-secret");

// Opens a query on the shared connection jet::Database keeps for the path. Let go of such a query
// before calling releaseAll(), as it still uses that connection.
QSqlQuery laneQuery(const QString& path)
{
    return QSqlQuery(jet::Database::forPath(path)->db());
}

// QFAIL marks the running test failed but returns from this helper only; the caller goes on with
// its next line. A failed prepare therefore shows up as a test failure and not as an exception.
void run(QSqlQuery& q, const QString& sql, const QVariantList& values = {})
{
    if (!q.prepare(sql))
        QFAIL(qPrintable(q.lastError().text()));
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (!q.exec())
        QFAIL(qPrintable(q.lastError().text()));
}

// What a lane does in a working day, in short: passages, now and then a card payment, a log row, a
// correction and a deletion, and at the end of each shift its settlement with the shift's totals.
void work(const QString& path, int lane, int passages, int shift)
{
    const auto db = jet::Database::forPath(path);
    QSqlQuery q(db->db());
    const QDateTime start(QDate(2024, 5, 3), QTime(8, 0));
    // The clerk's name and the day both come from the shift number, and the settlement picks its
    // passages by the two. A shift number may be used once in a lane's file: a second use would
    // add passages to a period already settled, and the first settlement's totals would no longer
    // match.
    const QString clerk = QStringLiteral("收费员%1").arg(shift);
    const QString from = start.addSecs(shift * 86400).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    const QString to =
        start.addSecs(shift * 86400 + 8 * 3600).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    for (int done = 0; done < passages;) {
        // One transaction for up to 250 passages: 600 of them commit as 250, 250 and 100, each
        // part together with its outbox rows. An uploader running beside this finds work before
        // the shift is over.
        jet::Transaction t(db);
        for (int k = 0; k < 250 && done < passages; ++k, ++done) {
            // Spreads the passages evenly over the shift's eight hours, 28800 seconds. Of 1500
            // passages the second is at 19 s and the last at 28780 s, so each one lies inside the
            // period that the settlement below counts. qMax keeps the divisor from being zero.
            const QString at = start.addSecs(shift * 86400 + done * 8 * 3600 / qMax(1, passages))
                                   .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
            // The fees are multiples of a half, which a double holds exactly, so sums on the lane
            // and on the server can be compared without rounding differences. Passage 9 costs 10 +
            // 2 + 0.5 = 12.5.
            run(q,
                QStringLiteral("INSERT INTO 数据表 (车牌号, ID卡号, 车辆类型, 车型费用, 总收费额, 进入时间, "
                               "操作员) VALUES (?,?,?,?,?,?,?)"),
                {QStringLiteral("浙%1A%2").arg(lane).arg(done, 5, 10, QLatin1Char('0')), QString(),
                 QStringLiteral("小型客车"), 10.0, 10.0 + done % 7 + 0.5 * (done % 2), at, clerk});
            // The remainders set how often the other kinds of change come. A shift of 1500
            // passages has 30 log rows, 15 payments, 7 corrections and 4 deletions, which leaves
            // 1496 passages in the table.
            if (done % 50 == 0)
                run(q, QStringLiteral("INSERT INTO 日志表 (操作员, 操作, 时间) VALUES (?,?,?)"),
                    {clerk, QStringLiteral("登记车辆"), at});
            if (done % 100 == 0)
                run(q,
                    QStringLiteral(
                        "INSERT INTO 缴费记录表 (卡号, 车牌号, 月费, 操作员, 缴费时间) VALUES (?,?,?,?,?)"),
                    {QStringLiteral("K%1").arg(done), QStringLiteral("浙%1B%2").arg(lane).arg(done), 300.0,
                     clerk, at});
            // Corrects a row a little behind the newest, so the update follows its insert closely
            // in the outbox and often shares a batch with it. The deletion below does the same two
            // rows further back.
            if (done % 200 == 199)
                run(q, QStringLiteral("UPDATE 数据表 SET 总收费额 = 总收费额 + 1, 备注 = '更正' WHERE ID = "
                                      "(SELECT max(ID) - 3 FROM 数据表)"));
            if (done % 333 == 332)
                run(q, QStringLiteral("DELETE FROM 数据表 WHERE ID = (SELECT max(ID) - 5 FROM 数据表)"));
        }
        t.commit();
    }
    // The settlement comes in a transaction of its own after the passages are committed. In the
    // outbox it therefore stands behind the changes it adds up.
    jet::Transaction t(db);
    run(q, QStringLiteral("INSERT INTO 上班表 (操作员, 上班时间, 下班时间) VALUES (?,?,?)"),
        {clerk, from, to});
    // The lane's file computes the totals itself, after the corrections and deletions. BETWEEN
    // takes in both ends, so the first passage, at exactly the start time, is counted.
    run(q,
        QStringLiteral("INSERT INTO 结算表 (时间, 结算员, 起时, 止时, 收费次数, 总额) SELECT ?, ?, ?, ?, "
                       "count(*), coalesce(sum(总收费额), 0) "
                       "FROM 数据表 WHERE 操作员 = ? AND 进入时间 BETWEEN ? AND ?"),
        {to, clerk, from, to, clerk, from, to});
    t.commit();
}

} // namespace

// Runs its slots in the order they are declared, against one shared server with a new lane number
// for most tests. Tests that need a server in a special state, or exact station-wide contents,
// start their own. A slot that leaves passages on the shared server must come after
// stationStatementsRunOnTheServer() or keep out of its way, because some of those statements read
// the whole table.
class TestLanes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void singleLaneHasNoOutbox();
    void changesAreQueuedWithTheirTransaction();
    void sentMarkIsTrustedOnlyWhereItFits();
    void rowsTravelWithoutTheirNullColumns_data();
    void rowsTravelWithoutTheirNullColumns();
    void statusTextSaysWhatIsPending();
    void settingsFromTheStartupFile();
    void stationStatementsRunOnTheServer_data();
    void stationStatementsRunOnTheServer();
    void faults_data();
    void faults();
    void fullDiskHoldsTheQueueUntilThereIsRoom();
    void masterDataReachesTheOtherLane();
    void pullOfflineKeepsTheCopyAndAStaleChangeIsAConflict();
    void administratorChangeOfALaneFollowsTheServer();
    void sameCardNumberAtTwoLanesKeepsBothCards();
    void settlementFinalOnceItsShiftArrived();
    // After the statements above: it sends passages of a lane of its own to the shared server.
    void sentChangesLeaveTheFile();

private:
    int newLane();
    lanes::Uploader::Options fast() const;
    // The invariants after a scenario: per table the lane's keys and the server's (with the rows it
    // refused) are the same, the outbox numbers arrived without a gap, the sums of 总收费额 and 月费
    // agree, each settlement's totals equal its shift's passages on the server, and the conflicts
    // are the `conflicts` the scenario made.
    void check(const QString& path, int lane, int quarantined, int conflicts);
    // The same checks against a given server, for a test that runs its own; the shorter form
    // passes the shared one.
    void check(PgServer& pg, server::Connection& admin, const QString& path, int lane, int quarantined,
               int conflicts);
    void waitDrained(const QString& path, int timeoutMs = 60000);

    // Declared before m_admin, so that the connection is closed before its server goes.
    std::unique_ptr<PgServer> m_pg;
    std::unique_ptr<server::Connection> m_admin;
    // The last lane number given out on the shared server. Lanes 98 and 99 are used directly by
    // the station statements, so this count has to stay below them.
    int m_lanes = 0;
};

void TestLanes::initTestCase()
{
    m_pg = std::make_unique<PgServer>();
    m_admin = std::make_unique<server::Connection>(m_pg->admin());
    server::Schema::init(*m_admin);
}

// A number is not given twice in a run, so what the server holds for a lane comes from one
// scenario and check() can compare whole sets and counts.
int TestLanes::newLane()
{
    const int lane = ++m_lanes;
    server::Schema::addLane(*m_admin, lane, kPassword);
    return lane;
}

// Short waits keep the tests quick. A batch of 300 is smaller than the work of a shift in the
// fault tests, so a fault can strike with part of the queue already sent.
lanes::Uploader::Options TestLanes::fast() const
{
    lanes::Uploader::Options o;
    o.batchSize = 300;
    o.idleMs = 50;
    o.retryMs = 100;
    return o;
}

// Reads the outbox through an object of its own and so sees the mark the uploader leaves beside
// the file. Zero pending means the changes are marked sent; they may still stand in the file until
// they are trimmed. On a timeout only this helper returns, and the caller runs on with the test
// already failed.
void TestLanes::waitDrained(const QString& path, int timeoutMs)
{
    jet::Outbox outbox(path);
    QTRY_COMPARE_WITH_TIMEOUT(outbox.pending(), qint64(0), timeoutMs);
}

// A scenario may have stopped the shared server and with it the admin connection, so that is
// opened again first if it is closed.
void TestLanes::check(const QString& path, int lane, int quarantined, int conflicts)
{
    if (!m_admin->isOpen())
        m_admin = std::make_unique<server::Connection>(m_pg->admin());
    check(*m_pg, *m_admin, path, lane, quarantined, conflicts);
}

void TestLanes::check(PgServer& pg, server::Connection& admin, const QString& path, int lane, int quarantined,
                      int conflicts)
{
    // Call this once the queue is drained and uploaders have been stopped or have nothing left to
    // send. It compares the two sides at rest, and a change still on its way would look like a
    // loss.
    QSqlQuery q = laneQuery(path);
    const QString l = QString::number(lane);
    for (const auto& [table, key] : jet::Outbox::tables()) {
        // Joins the keys in order into one text such as "1,2,4", which the server builds in the
        // same form. A missing, extra or doubled row then shows in a single comparison.
        run(q,
            QStringLiteral("SELECT group_concat(%1) FROM (SELECT %1 FROM %2 ORDER BY %1)").arg(key, table));
        q.next();
        const QString local = q.value(0).toString();
        const QString k = key == QLatin1String("ID") ? QStringLiteral("id") : key;
        // A refused insert counts as arrived. When a bad passage follows 700 others, key 701
        // stands in quarantine and not in the table, and the lists still agree. The NOT IN part
        // keeps a key that is in both places from being listed twice.
        const server::Result r = admin.exec(
            QStringLiteral(
                "SELECT string_agg(k::text, ',' ORDER BY k) FROM (SELECT %1 AS k FROM %2 WHERE lane = $1 "
                "UNION ALL SELECT row_id FROM quarantine WHERE lane = $1 AND tbl = $2 AND op = 'I' "
                "AND row_id NOT IN (SELECT %1 FROM %2 WHERE lane = $1)) s")
                .arg(k, table),
            {l, table});
        QCOMPARE(r.value(0), local);
    }
    // The sums, over the rows the server took.
    const auto localSum = [&](const QString& sql) {
        run(q, sql);
        q.next();
        // Fixed to two decimals, so that both sides are compared as the same kind of text.
        return QString::number(q.value(0).toDouble(), 'f', 2);
    };
    const server::Result sums = admin.exec(
        QStringLiteral(
            "SELECT (SELECT coalesce(sum(总收费额), 0) FROM 数据表 WHERE lane = $1), "
            "(SELECT coalesce(sum(月费), 0) FROM 缴费记录表 WHERE lane = $1), "
            "(SELECT string_agg(row_id::text, ',') FROM quarantine WHERE lane = $1 AND tbl = '数据表')"),
        {l});
    // The kept count and total equal the passages.
    QCOMPARE(
        admin
            .exec(QStringLiteral(
                      "SELECT (SELECT coalesce(sum(车次), 0) || '/' || coalesce(sum(总收费额), 0)::float8 "
                      "FROM 数据表_合计 WHERE lane = $1) = "
                      "(SELECT count(*) || '/' || coalesce(sum(总收费额), 0) FROM 数据表 WHERE lane = $1)"),
                  {l})
            .value(0),
        QStringLiteral("t"));
    // The lane still holds the passages the server refused, so they are left out of its sum here.
    // "0" stands for none, since the passages' own numbers start at 1. In the bad-row scenario
    // this takes the refused fee of 99 out of the lane's side.
    const QString refused = sums.value(0, 2).isEmpty() ? QStringLiteral("0") : sums.value(0, 2);
    QCOMPARE(QString::number(sums.real(0, 0), 'f', 2),
             localSum(QStringLiteral("SELECT coalesce(sum(总收费额), 0) FROM 数据表 WHERE ID NOT IN (%1)")
                          .arg(refused)));
    QCOMPARE(QString::number(sums.real(0, 1), 'f', 2),
             localSum(QStringLiteral("SELECT coalesce(sum(月费), 0) FROM 缴费记录表")));
    // No gap: every outbox number the lane gave out arrived once.
    run(q, QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = '同步队列'"));
    q.next();
    // SQLite keeps the highest number given out in sqlite_sequence even after the queue's rows are
    // deleted, so this works on a trimmed outbox too. The table is rolled back with a failed
    // transaction, which therefore leaves no gap.
    const qint64 issued = q.value(0).toLongLong();
    const server::Result seqs =
        admin.exec(QStringLiteral("SELECT count(*), min(seq), max(seq), (SELECT last_seq FROM "
                                  "lane_progress WHERE lane = $1) FROM received WHERE lane = $1"),
                   {l});
    // With a lowest number of 1, a highest of n and a count of n, no number between is missing,
    // provided none is stored twice.
    QCOMPARE(seqs.number(0, 0), issued);
    QCOMPARE(seqs.number(0, 1), qint64(1));
    QCOMPARE(seqs.number(0, 2), issued);
    QCOMPARE(seqs.number(0, 3), issued);
    // Each shift's settlement equals its passages as the server holds them.
    const server::Result shifts = admin.exec(
        QStringLiteral(
            "SELECT count(*) FILTER (WHERE s.收费次数 <> p.n OR abs(s.总额 - p.total) > 0.001), count(*) "
            "FROM 结算表 s "
            "CROSS JOIN LATERAL (SELECT count(*) AS n, coalesce(sum(总收费额), 0) AS total FROM 数据表 d "
            "WHERE d.lane = s.lane "
            "AND d.操作员 = s.结算员 AND d.进入时间 BETWEEN s.起时 AND s.止时) p WHERE s.lane = $1"),
        {l});
    // The first column counts the settlements whose number of passages or total differs from what
    // the server adds up itself; a thousandth is allowed on the total.
    QCOMPARE(shifts.number(0, 0), qint64(0));
    // Without a settlement on the server, the zero above would prove nothing.
    QVERIFY(shifts.number(0, 1) > 0);
    const server::Result held =
        admin.exec(QStringLiteral("SELECT (SELECT count(*) FROM quarantine WHERE lane = $1), (SELECT "
                                  "count(*) FROM conflicts WHERE lane = $1)"),
                   {l});
    // Both counts take in entries already dealt with, so a refused change that was later discarded
    // still counts as one.
    QCOMPARE(held.number(0, 0), qint64(quarantined));
    QCOMPARE(held.number(0, 1), qint64(conflicts));
    // The lane's role may not touch another lane's rows.
    server::Connection role(pg.tcp(server::Schema::laneRole(lane), kPassword));
    // The two attempts end differently. The update finds no row of another lane it may change and
    // reports 0, while the insert under the next lane's number is refused with an error.
    QCOMPARE(role.exec(QStringLiteral("UPDATE 数据表 SET 总收费额 = 0 WHERE lane <> $1"), {l}).affected(), 0);
    QVERIFY_THROWS_EXCEPTION(
        server::Error,
        role.exec(QStringLiteral("INSERT INTO 数据表 (lane, ID, seq) VALUES ($1 + 1, 1, 1)"), {l}));
}

// Follows a file from a single lane to one of several. Before the install neither the outbox nor
// the master copy is there; one install() makes both and answers true, and a second call changes
// nothing and answers false.
void TestLanes::singleLaneHasNoOutbox()
{
    TestDatabase lane;
    const auto db = jet::Database::forPath(lane.databasePath());
    QVERIFY(!jet::Outbox::installed(*db));
    QVERIFY(!jet::MasterCopy::installed(*db));
    lane.exec(QStringLiteral("insert into 数据表 (车牌号, 总收费额) values ('浙A1', 10)"));
    // Made later, the outbox takes the rows already there and every change from then on.
    QVERIFY(jet::Outbox::install(*db));
    QVERIFY(jet::Outbox::installed(*db));
    QVERIFY(jet::MasterCopy::installed(*db));
    QVERIFY(!jet::Outbox::install(*db));
    lane.exec(QStringLiteral("update 数据表 set 总收费额 = 12"));
    lane.exec(QStringLiteral("delete * from 数据表"));
    jet::Outbox outbox(lane.databasePath());
    const QList<jet::Outbox::Change> changes = outbox.next(10);
    // The passage was inserted before the outbox existed, yet it comes first as an insert. The
    // update and the deletion made afterwards follow, which gives "IUD".
    QCOMPARE(changes.size(), 3);
    QCOMPARE(changes[0].op + changes[1].op + changes[2].op, QStringLiteral("IUD"));
    QVERIFY(changes[1].row.contains("\"总收费额\":12"));
    QVERIFY(changes[0].row.contains("\"id\":1"));
}

void TestLanes::changesAreQueuedWithTheirTransaction()
{
    TestDatabase lane;
    const auto db = jet::Database::forPath(lane.databasePath());
    jet::Outbox::install(*db);
    {
        jet::Transaction t(db);
        lane.exec(QStringLiteral("insert into 数据表 (车牌号, 总收费额) values ('浙A1', 10)"));
        // No commit: the passage and its outbox row go together.
    }
    jet::Outbox outbox(lane.databasePath());
    // The passage was undone and so was its outbox row. Were the row left behind, the server would
    // be sent a passage the lane does not have.
    QCOMPARE(outbox.pending(), qint64(0));
    lane.exec(QStringLiteral("insert into 数据表 (车牌号, 总收费额) values ('浙A2', 10)"));
    QCOMPARE(outbox.pending(), qint64(1));
}

// Sent changes are recorded in a small file beside the lane's file, and this test goes through the
// cases in which that record may not be believed: damaged, older or newer than the file, or left
// over from another one. In doubt the lane sends again, which the server can tell from new
// changes.
void TestLanes::sentMarkIsTrustedOnlyWhereItFits()
{
    TestDatabase lane;
    const QString path = lane.databasePath();
    jet::Outbox::install(*jet::Database::forPath(path));
    // Counts the queue's rows in the file directly, past the mark. That is how the test tells a
    // change marked sent from one that has been trimmed.
    const auto queued = [&] {
        QSqlQuery q = laneQuery(path);
        run(q, QStringLiteral("SELECT count(*) FROM 同步队列"));
        q.next();
        return q.value(0).toInt();
    };
    lane.exec(QStringLiteral("insert into 数据表 (车牌号, 总收费额) values ('浙A1', 10)"));
    // The file as it stands with one passage; it comes back below as a restored backup.
    const QString before = path + QStringLiteral(".before");
    QVERIFY(QFile::copy(path, before));
    lane.exec(QStringLiteral("insert into 数据表 (车牌号, 总收费额) values ('浙A2', 20)"));
    lane.exec(QStringLiteral("insert into 数据表 (车牌号, 总收费额) values ('浙A3', 30)"));
    jet::Database::releaseAll();
    {
        jet::Outbox outbox(path);
        const QList<jet::Outbox::Change> changes = outbox.next(10);
        QCOMPARE(changes.size(), 3);
        // Marking the second change covers the first as well. Of three queued changes one stays
        // pending, two count as sent, and all three rows are still in the file.
        outbox.markSent(changes[1]);
        // Marked beside the file: the file keeps them until trimmed, nothing marked is read again.
        QCOMPARE(outbox.pending(), qint64(1));
        QCOMPARE(outbox.sentInFile(), qint64(2));
        QCOMPARE(outbox.next(10).size(), 1);
        QCOMPARE(outbox.next(10).first().seq, changes[2].seq);
        QCOMPARE(queued(), 3);
    }
    QFile mark(jet::Outbox::markPath(path));
    QVERIFY(mark.open(QIODevice::ReadWrite));
    // Kept whole, so that the good mark can be written back after the damaged one was tried.
    const QByteArray record = mark.readAll();
    // A torn mark is not trusted: everything in the file is sent again (the server knows it).
    QVERIFY(mark.seek(12));
    // Writes over one byte inside the record. The mark no longer holds together and all three
    // changes are pending again.
    mark.write("9");
    mark.close();
    QCOMPARE(jet::Outbox(path).pending(), qint64(3));
    QVERIFY(mark.open(QIODevice::WriteOnly));
    mark.write(record);
    mark.close();
    {
        jet::Outbox outbox(path);
        QCOMPARE(outbox.pending(), qint64(1));
        // Deletes the two marked rows from the file. What is pending does not change, and nothing
        // sent is left in the file.
        outbox.trim();
        QCOMPARE(queued(), 1);
        QCOMPARE(outbox.pending(), qint64(1));
        QCOMPARE(outbox.sentInFile(), qint64(0));
    }
    // The file put back from a copy older than the mark: its next changes take numbers the mark
    // covers, yet they are other changes, so the mark does not hide them.
    QVERIFY(QFile::remove(path));
    // The restored file has only change 1, so the next passage takes number 2, a number the mark
    // already covers. Trusting the mark by number alone would lose that passage, so both changes
    // must be pending.
    QVERIFY(QFile::rename(before, path));
    lane.exec(QStringLiteral("insert into 数据表 (车牌号, 总收费额) values ('浙B2', 21)"));
    {
        jet::Outbox outbox(path);
        QCOMPARE(outbox.pending(), qint64(2));
        lane.exec(QStringLiteral("insert into 数据表 (车牌号, 总收费额) values ('浙B3', 31)"));
        QCOMPARE(outbox.pending(), qint64(3));
        QVERIFY(outbox.next(10).last().row.contains("浙B3"));
    }
    // A new outbox made in a file of this name forgets an old mark.
    jet::Database::releaseAll();
    TestDatabase fresh;
    // Plants the old mark under the new file's name; install() has to remove it, or the first
    // changes of the new outbox could be taken for sent.
    QVERIFY(QFile::copy(jet::Outbox::markPath(path), jet::Outbox::markPath(fresh.databasePath())));
    jet::Outbox::install(*jet::Database::forPath(fresh.databasePath()));
    QVERIFY(!QFile::exists(jet::Outbox::markPath(fresh.databasePath())));
}

void TestLanes::rowsTravelWithoutTheirNullColumns_data()
{
    QTest::addColumn<QString>("note");
    QTest::newRow("plain") << QStringLiteral("更正");
    // The note's text contains what looks like the end of a value and a null member after it. Null
    // columns cut out by a plain text search would damage this row.
    QTest::newRow("a note that looks like a null member") << QStringLiteral(R"(a","x":null,"y":"b)");
    QTest::newRow("quotes, backslashes, braces") << QStringLiteral(R"(\"}{,:null\)");
    QTest::newRow("null itself as text") << QStringLiteral("null");
}

void TestLanes::rowsTravelWithoutTheirNullColumns()
{
    QFETCH(QString, note);
    TestDatabase lane;
    jet::Outbox::install(*jet::Database::forPath(lane.databasePath()));
    lane.exec(QStringLiteral("insert into 数据表 (车牌号, 总收费额, 备注) values ('浙A1', 10.5, :str1)"),
              {note});
    // Closes the shared connection first; the outbox below opens the file for itself.
    jet::Database::releaseAll();
    const QList<jet::Outbox::Change> changes = jet::Outbox(lane.databasePath()).next(1);
    QCOMPARE(changes.size(), 1);
    const QJsonArray sent = QJsonDocument::fromJson(jet::Outbox::toJson(changes)).array();
    QCOMPARE(sent.size(), 1);
    const QJsonObject travelled = sent[0].toObject().value(QLatin1String("r")).toObject();
    // Works out the expected row independently: parse the row as stored and drop its null members.
    // Comparing objects rather than text leaves the order of members out of it.
    QJsonObject full = QJsonDocument::fromJson(changes[0].row).object();
    // The digest is of the row as written; what travels is the row less its null members.
    QCOMPARE(sent[0].toObject().value(QLatin1String("d")).toString().toLatin1(),
             QCryptographicHash::hash(changes[0].row, QCryptographicHash::Md5).toHex());
    // erase() returns the next position, so the loop steps forward by itself only when a member is
    // kept.
    for (auto it = full.begin(); it != full.end();)
        it = it->isNull() ? full.erase(it) : std::next(it);
    QCOMPARE(travelled, full);
    QCOMPARE(travelled.value(QStringLiteral("备注")).toString(), note);
    // The insert above gave this column no value, so it is one of the null columns that must not
    // travel.
    QVERIFY(!travelled.contains(QStringLiteral("超重额度")));
}

void TestLanes::sentChangesLeaveTheFile()
{
    TestDatabase laneDb;
    const QString path = laneDb.databasePath();
    const int lane = newLane();
    jet::Outbox::install(*jet::Database::forPath(path));
    lanes::Uploader::Options o = fast();
    // The quiet time of 300 ms lets the trim come well within the ten seconds allowed below.
    o.trimRows = 1000;
    o.quietMs = 300;
    lanes::Uploader up(path, lane, m_pg->tcp(server::Schema::laneRole(lane), kPassword), o);
    up.start();
    work(path, lane, 1500, 0);
    waitDrained(path);
    // Once the lane's file has been still for a while, the changes marked sent leave it.
    QSqlQuery q = laneQuery(path);
    // The count is read anew at each try, because the uploader trims from its own thread at a time
    // the test does not control.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            q.exec(QStringLiteral("SELECT count(*) FROM 同步队列"));
            q.next();
            return q.value(0).toInt() == 0;
        }(),
        10000);
    // Gives up the query's hold on the shared connection before releaseAll() closes it.
    q = QSqlQuery();
    up.stop();
    jet::Database::releaseAll();
    // Shows that trimming lost nothing: the passages are still compared key by key, though the
    // queue itself is empty.
    check(path, lane, 0, 0);
}

void TestLanes::statusTextSaysWhatIsPending()
{
    const QDateTime now(QDate(2024, 5, 3), QTime(14, 7, 9));
    lanes::SyncState s;
    s.connected = true;
    s.lastUpload = now.addSecs(-4);
    QCOMPARE(lanes::LaneSync::statusText(s, now),
             QStringLiteral("服务器：已连接　待发送 0 条　上次上传 14:07:05"));
    QVERIFY(lanes::LaneSync::slipNote(s).isEmpty());
    s.connected = false;
    s.pending = 123;
    // 65 minutes are to be read as 1 hour 5 minutes. The time of the last upload stays in the text
    // while the lane is offline.
    s.offlineSince = now.addSecs(-65 * 60);
    QCOMPARE(lanes::LaneSync::statusText(s, now),
             QStringLiteral("服务器：未连接（已离线 1 小时 5 分钟）　待发送 123 条　上次上传 14:07:05"));
    QCOMPARE(lanes::LaneSync::slipNote(s),
             QStringLiteral("尚有 123 条记录未上传站点服务器，全部上传后本结算在全站生效。"));
    // The serial is filled with zeros to six digits behind the lane's number, so 123 becomes
    // 000123.
    QCOMPARE(lanes::LaneSync::laneSerial(2, 123), QStringLiteral("2-000123"));
    // What waits for an administrator, station-wide, as the server counts it; nothing when none.
    s.openConflicts = 2;
    s.openQuarantined = 1;
    QCOMPARE(lanes::LaneSync::statusText(s, now),
             QStringLiteral("服务器：未连接（已离线 1 小时 5 分钟）　待发送 123 条　上次上传 "
                            "14:07:05　待处理：冲突 2　拒收 1"));
    s.openConflicts = s.openQuarantined = 0;
    s.conflicts = 4; // this run's own, superseded by the server's count
    QVERIFY(!lanes::LaneSync::statusText(s, now).contains(QStringLiteral("待处理")));
}

void TestLanes::settingsFromTheStartupFile()
{
    // An empty home folder, so the settings come from the files written here and not from the
    // machine's own.
    QTemporaryDir home;
    const QByteArray old = qgetenv("WHARFTOLL_HOME");
    qputenv("WHARFTOLL_HOME", QFile::encodeName(home.path()));
    // QVERIFY and QCOMPARE leave the function when they fail. The guard puts the variable back on
    // those paths too, so later tests do not look into a folder that is gone.
    const auto restore = qScopeGuard([&] { qputenv("WHARFTOLL_HOME", old); });
    // No [server] section: a single lane, as before.
    QVERIFY(!lanes::LaneSettings::load());
    QFile ini(home.filePath(QStringLiteral("wharftoll.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    // Names just the lane and the host. The port, the role, the SSL mode and the password file
    // checked below are filled in by load(); for lane 3 the role is wharftoll_lane_3.
    ini.write("[security]\nResetPassword=947\n[server]\nLane=3\nHost=10.0.0.5\n");
    ini.close();
    QFile pass(home.filePath(QStringLiteral("server.pgpass")));
    QVERIFY(pass.open(QIODevice::WriteOnly));
    pass.write("*:*:*:wharftoll_lane_3:secret\n");
    pass.close();
    // A password file others may read is refused, not silently ignored as libpq would.
    pass.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    QVERIFY_THROWS_EXCEPTION(core::Error, lanes::LaneSettings::load());
    pass.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const std::optional<lanes::LaneSettings> s = lanes::LaneSettings::load();
    QVERIFY(s);
    QCOMPARE(s->lane, 3);
    QCOMPARE(s->connection.host, QStringLiteral("10.0.0.5"));
    QCOMPARE(s->connection.port, 5432);
    QCOMPARE(s->connection.user, QStringLiteral("wharftoll_lane_3"));
    QCOMPARE(s->connection.sslMode, QStringLiteral("prefer"));
    QCOMPARE(QFileInfo(s->connection.passFile).canonicalFilePath(), QFileInfo(pass).canonicalFilePath());
    // No reader for the station-wide lists: the lane syncs all the same, and the lists say why.
    QVERIFY(!s->reader);
    QVERIFY(s->readerProblem.contains(QStringLiteral("Reader")));
    // Appending puts the key into the [server] section, because that section is the last one in
    // the file.
    QVERIFY(ini.open(QIODevice::Append));
    ini.write("Reader=station_admin\n");
    ini.close();
    QFile readerPass(home.filePath(QStringLiteral("reader.pgpass")));
    QVERIFY(readerPass.open(QIODevice::WriteOnly));
    readerPass.write("*:*:*:station_admin:secret\n");
    readerPass.close();
    // Here a file that others may read does not throw. The reader serves the lists only, so the
    // settings still load without it and carry the reason with them.
    readerPass.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    const std::optional<lanes::LaneSettings> loose = lanes::LaneSettings::load();
    QVERIFY(loose && !loose->reader);
    QVERIFY(loose->readerProblem.contains(QStringLiteral("chmod 600")));
    readerPass.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const std::optional<lanes::LaneSettings> withReader = lanes::LaneSettings::load();
    QVERIFY(withReader && withReader->reader);
    QCOMPARE(withReader->reader->user, QStringLiteral("station_admin"));
    QCOMPARE(withReader->reader->host, QStringLiteral("10.0.0.5"));
    QCOMPARE(QFileInfo(withReader->reader->passFile).canonicalFilePath(),
             QFileInfo(readerPass).canonicalFilePath());
    // Opening for writing empties the file, so this is a complete new one. Lane numbers start at
    // 1, and 0 is refused as a wrong setting instead of being taken for a single lane.
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[server]\nLane=0\nHost=10.0.0.5\n");
    ini.close();
    QVERIFY_THROWS_EXCEPTION(core::Error, lanes::LaneSettings::load());
}

void TestLanes::stationStatementsRunOnTheServer_data()
{
    QTest::addColumn<QString>("jet");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QString>("expected");
    // The pattern matches 浙A00011, 浙A00012 and 浙a00019, whose numbers are 1, 1 and 10. The order
    // from high to low gives 10,1,1.
    QTest::newRow("plate search, letter case ignored")
        << "select top 3 ID from 数据表 where 车牌号 like :str1 order by ID desc" << QStringList{"%a0001%"}
        << "10,1,1";
    // Three of the four rows are of May 4. Day and count come back as the two columns of one row.
    QTest::newRow("a day's takings by date")
        << "select format(进入时间,'YYYY-MM-DD') as 日期, count(*) as n from 数据表 where "
           "进入时间>=#2024-05-04# group by format(进入时间,'YYYY-MM-DD')"
        << QStringList{} << "2024-05-04,3";
    // Clerk 1 has one passage on May 4 at each of the two lanes; the one of May 3 falls outside
    // the period. The parameter str1 stands twice in the statement but once among the values.
    QTest::newRow("a clerk's passages in a period, the same parameter twice")
        << "select count(*) as n from 数据表 where 操作员=:str1 and 进入时间 between :str2 and #2024-05-04 "
           "23:59:59# and 操作员=:str1"
        << QStringList{"收费员1", "2024-05-04 00:00:00"} << "2";
    // PostgreSQL has no LIKE on a number, so the translated statement must compare the column as
    // text. The numbers 1, 1 and 10 contain a 1 and the number 2 does not.
    QTest::newRow("a number column searched as its text")
        << "select count(*) as n from 数据表 where lane in (98, 99) and ID like :str1" << QStringList{"%1%"}
        << "3";
    // The text ':str9' only looks like a parameter. No note equals it, so the four rows are
    // counted; the statement names no lane, which is why other passages on the shared server would
    // upset it.
    QTest::newRow("a quote inside a string is no parameter")
        << "select count(*) as n from 数据表 where 备注 <> ':str9'" << QStringList{} << "4";
}

void TestLanes::stationStatementsRunOnTheServer()
{
    QFETCH(QString, jet);
    QFETCH(QStringList, values);
    QFETCH(QString, expected);
    // A statement that failed before may have left the connection closed.
    if (!m_admin->isOpen())
        m_admin = std::make_unique<server::Connection>(m_pg->admin());
    // Rows of two lanes, as the station server holds them.
    m_admin->exec(QStringLiteral("DELETE FROM 数据表 WHERE lane IN (98, 99)"));
    m_admin->exec(QStringLiteral("INSERT INTO 数据表 (lane, ID, 车牌号, 操作员, 进入时间, 备注, seq) VALUES "
                                 "(98, 1, '浙A00011', '收费员1', '2024-05-03 09:00:00', '', 1), "
                                 "(98, 2, '浙B99999', '收费员1', '2024-05-04 09:00:00', '', 2), "
                                 "(99, 1, '浙A00012', '收费员2', '2024-05-04 10:00:00', '', 1), "
                                 "(99, 10, '浙a00019', '收费员1', '2024-05-04 11:00:00', '', 2)"));
    // A fixed time is passed in as the current one, so the translation does not depend on the day
    // the test runs.
    const jet::ServerStatement st = jet::translateForServer(jet, QDateTime(QDate(2024, 5, 5), QTime(8, 0)));
    QStringList bound;
    // The translator says which names the server's statement takes and in what order. str1 finds
    // the first value and str2 the second, and a name listed twice is simply bound twice.
    for (const QString& name : st.parameters)
        bound << values.value(QStringLiteral("str1,str2,str3").split(QLatin1Char(',')).indexOf(name));
    const server::Result r = m_admin->exec(st.sql, bound);
    // Cleared before the comparison, because a failed QCOMPARE leaves the function and the rows
    // would stay for the tests that follow.
    m_admin->exec(QStringLiteral("DELETE FROM 数据表 WHERE lane IN (98, 99)"));
    QStringList got;
    // Flattens the result row by row, so that one expected text can describe several rows as well
    // as several columns.
    for (int row = 0; row < r.rows(); ++row)
        for (int col = 0; col < r.columns(); ++col)
            got << r.value(row, col);
    QCOMPARE(got.join(QLatin1Char(',')), expected);
}

void TestLanes::faults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("server stopped mid-batch") << "crash";
    QTest::newRow("connection cut and restored") << "cut";
    QTest::newRow("lane killed during upload") << "kill";
    QTest::newRow("acknowledged batch sent again") << "resend";
    QTest::newRow("two uploaders for one lane") << "two";
    QTest::newRow("bad row mid-batch") << "badrow";
}

// Each branch makes one fault, waits until the queue has drained in spite of it, and falls through
// to the same check(). Only the bad row may leave anything in quarantine, and no fault may leave a
// conflict, since a batch sent twice is a repetition and not a contradiction.
void TestLanes::faults()
{
    QFETCH(QString, fault);
    TestDatabase laneDb;
    const QString path = laneDb.databasePath();
    const int lane = newLane();
    jet::Outbox::install(*jet::Database::forPath(path));
    int quarantined = 0;

    if (fault == QLatin1String("crash")) {
        lanes::Uploader up(path, lane, m_pg->tcp(server::Schema::laneRole(lane), kPassword), fast());
        up.start();
        for (int round = 0; round < 3; ++round) {
            // These shifts are numbered 0 to 2 and the ones worked while the server is away 10 to
            // 12, so no two of them share a clerk or a period.
            work(path, lane, 1500, round);
            // The count runs on over the rounds. In the first one this holds the stop back until
            // at least one batch has gone up.
            QTRY_VERIFY_WITH_TIMEOUT(up.state().batches > round, 20000);
            m_pg->stop(true);
            QTRY_VERIFY_WITH_TIMEOUT(!up.state().connected, 20000);
            // The lane goes on while the server is away (the batches before may all have arrived).
            work(path, lane, 200, 10 + round);
            // Shows that the offline work really waited in the queue before the server returns.
            QTRY_VERIFY_WITH_TIMEOUT(up.state().pending > 0, 5000);
            m_pg->start();
        }
        waitDrained(path);
        QVERIFY(up.state().connected);
        // The shared connection was made before the server was stopped, so check() gets a new one.
        m_admin = std::make_unique<server::Connection>(m_pg->admin());
    } else if (fault == QLatin1String("cut")) {
        // Declared before the uploader, so that it outlives the uploader's connection through it.
        testsupport::TcpProxy proxy(m_pg->port());
        lanes::Uploader up(path, lane, m_pg->tcp(server::Schema::laneRole(lane), kPassword, proxy.port()),
                           fast());
        up.start();
        for (int round = 0; round < 4; ++round) {
            work(path, lane, 1200, round);
            QTRY_VERIFY_WITH_TIMEOUT(up.state().batches > round, 20000);
            proxy.cut();
            QTRY_VERIFY_WITH_TIMEOUT(!up.state().connected, 20000);
            // Longer than the retry time of 100 ms, so the uploader also meets the cut line when
            // it tries to connect again.
            QTest::qWait(150);
            proxy.restore();
        }
        waitDrained(path);
        // The first connection and one more after each of the four cuts make five at the least.
        QVERIFY(proxy.connections() >= 5);
    } else if (fault == QLatin1String("kill")) {
        // The work is queued beforehand. It is over 4000 changes and the child sends 200 at a
        // time, so the first batches leave plenty to do for the child after it and for the last
        // uploader.
        work(path, lane, 4000, 0);
        const server::ConnectionSettings s = m_pg->tcp(server::Schema::laneRole(lane), kPassword);
        for (int round = 0; round < 3; ++round) {
            if (!m_admin->isOpen())
                m_admin = std::make_unique<server::Connection>(m_pg->admin());
            const qint64 before = m_admin
                                      ->exec(QStringLiteral("SELECT count(*) FROM received WHERE lane = $1"),
                                             {QString::number(lane)})
                                      .number(0);
            QProcess child;
            // The child is this same program run as an uploader; see main(). It is told where the
            // password file is and not the password itself.
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--uploader"), path, QString::number(lane), s.passFile,
                         QString::number(s.port)});
            QVERIFY(child.waitForStarted());
            // Waits for the child to get something through, counting from what the server had
            // before it started. The kill may then fall between the server's commit and the lane's
            // mark, in which case the next uploader sends that batch again.
            QTRY_VERIFY_WITH_TIMEOUT(
                m_admin->exec(QStringLiteral("SELECT count(*) FROM received WHERE lane = $1"),
                              {QString::number(lane)})
                        .number(0) > before,
                20000);
            ::kill(pid_t(child.processId()), SIGKILL);
            QVERIFY(child.waitForFinished());
        }
        jet::Database::releaseAll();
        // An uploader in this process finishes what the killed ones left, starting from whatever
        // mark they managed to write.
        lanes::Uploader up(path, lane, s, fast());
        up.start();
        waitDrained(path);
    } else if (fault == QLatin1String("resend")) {
        work(path, lane, 2000, 0);
        QList<jet::Outbox::Change> early;
        {
            jet::Outbox outbox(path);
            // The first 500 changes are read before an uploader runs. Later they would be marked
            // sent and next() would no longer return them.
            early = outbox.next(500);
        }
        lanes::Uploader up(path, lane, m_pg->tcp(server::Schema::laneRole(lane), kPassword), fast());
        up.start();
        waitDrained(path);
        up.stop();
        server::Connection conn(m_pg->tcp(server::Schema::laneRole(lane), kPassword));
        // The server already has these numbers with the same contents. It must answer 500
        // duplicates, with nothing new written and nothing held as a conflict.
        const server::BatchResult again = server::applyBatch(conn, lane, jet::Outbox::toJson(early));
        QCOMPARE(again.duplicates, 500);
        QCOMPARE(again.fresh, 0);
        QCOMPARE(again.conflicts, 0);
    } else if (fault == QLatin1String("two")) {
        const server::ConnectionSettings s = m_pg->tcp(server::Schema::laneRole(lane), kPassword);
        // Both read the same queue at the same time and may send the same changes. The server has
        // to sort that out, since the two uploaders do not know of each other.
        lanes::Uploader a(path, lane, s, fast()), b(path, lane, s, fast());
        a.start();
        b.start();
        for (int round = 0; round < 3; ++round)
            work(path, lane, 1500, round);
        waitDrained(path);
        // Without a batch from both, the scenario would have been that of a single uploader.
        QTRY_VERIFY(a.state().batches > 0 && b.state().batches > 0);
    } else if (fault == QLatin1String("badrow")) {
        // The queue is filled before the uploader starts, so the bad row has good ones before and
        // behind it in the queue, and those must go in without it.
        work(path, lane, 700, 0);
        // A date the lane's own check of the form lets through but no calendar has.
        QSqlQuery q = laneQuery(path);
        // Clerk 9 belongs to neither shift, so no settlement counts this passage and the totals
        // still match after the server has refused it.
        run(q, QStringLiteral("INSERT INTO 数据表 (车牌号, 总收费额, 进入时间, 操作员) VALUES ('浙X0000', "
                              "99, '2024-02-30 10:00:00', '收费员9')"));
        work(path, lane, 700, 1);
        lanes::Uploader up(path, lane, m_pg->tcp(server::Schema::laneRole(lane), kPassword), fast());
        up.start();
        waitDrained(path);
        // The queue drained although a row was refused: it was set aside on the server and did not
        // hold up the changes behind it.
        QCOMPARE(up.state().quarantined, qint64(1));
        quarantined = 1;
    }
    jet::Database::releaseAll();
    check(path, lane, quarantined, 0);
}

void TestLanes::fullDiskHoldsTheQueueUntilThereIsRoom()
{
    // A server of its own whose every file may grow to 1.5 MB only (the process's file size limit,
    // which needs no root, where a small file system would): the passages' table soon cannot grow,
    // as on a full disk. The lane keeps its rows and tries again; once there is room, all arrive.
    PgServer pg(1);
    server::Connection admin(pg.admin());
    server::Schema::init(admin);
    server::Schema::addLane(admin, 1, kPassword);
    // The tables are made before the limit is set, so that the limit hits the passages and not the
    // setting up. The server is started again to run under it.
    pg.stop();
    pg.limitFileSize(1536 * 1024);
    pg.start();

    TestDatabase laneDb;
    const QString path = laneDb.databasePath();
    jet::Outbox::install(*jet::Database::forPath(path));
    lanes::Uploader up(path, 1, pg.tcp(server::Schema::laneRole(1), kPassword), fast());
    up.start();
    work(path, 1, 9000, 0);
    // PostgreSQL reports a table file it cannot enlarge with the words "could not extend file".
    QTRY_VERIFY_WITH_TIMEOUT(up.state().lastError.contains(QLatin1String("extend")), 60000);
    QVERIFY(up.state().pending > 0);
    // Time for several retries at 100 ms. A batch that failed must stay pending and not be marked
    // sent.
    QTest::qWait(500);
    QVERIFY(up.state().pending > 0);

    pg.stop(true);
    pg.limitFileSize(0);
    pg.start();
    waitDrained(path);
    jet::Database::releaseAll();
    // The first admin connection ended with the stop, so check() is given a new one.
    server::Connection again(pg.admin());
    check(pg, again, path, 1, 0, 0);
}

namespace {

// The first value of a statement on a lane's file, as text.
QString laneValue(const QString& path, const QString& sql, const QVariantList& values = {})
{
    // Gives back an error as text instead of failing the test. The tests call this again and again
    // while other threads write to the file, and a passing failure then just means another try.
    // "none" says that the statement returned no row.
    QSqlQuery q = laneQuery(path);
    if (!q.prepare(sql))
        return QStringLiteral("error: ") + q.lastError().text();
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (!q.exec())
        return QStringLiteral("error: ") + q.lastError().text();
    return q.next() ? q.value(0).toString() : QStringLiteral("none");
}

// For changes a test must be able to rely on: unlike laneValue(), an error here fails the test.
void laneExec(const QString& path, const QString& sql, const QVariantList& values = {})
{
    QSqlQuery q = laneQuery(path);
    run(q, sql, values);
}

// A station of two lanes on a server of their own: each lane's file with its outbox and its copy of
// the master data, its uploader and its puller (lane 1 may reach the server through a proxy).
struct TwoLanes
{
    // The order of the members matters. They are destroyed from the last to the first, so the
    // server goes after the connections, the proxy and the files that were used with it.
    PgServer pg;
    server::Connection admin{pg.admin()};
    TestDatabase file[2];
    // Empty unless the station was asked for with a proxy; settings() then sends lane 1 through
    // it.
    std::unique_ptr<testsupport::TcpProxy> proxy;
    std::unique_ptr<lanes::Uploader> up[2];
    std::unique_ptr<lanes::MasterPull> pull[2];

    explicit TwoLanes(bool proxied = false)
    {
        server::Schema::init(admin);
        // Both files begin with the same rows, so a later difference between the lanes comes from
        // the test.
        QFile seed(TestDatabase::dataDir() + QStringLiteral("/seed.sql"));
        seed.open(QIODevice::ReadOnly);
        const QString rows = QString::fromUtf8(seed.readAll());
        for (int lane = 1; lane <= 2; ++lane) {
            // Each lane a new station's file, with its types, units, settings and administrator.
            jet::Database::runScript(path(lane), rows);
            server::Schema::addLane(admin, lane, kPassword);
            jet::Outbox::install(*jet::Database::forPath(path(lane)));
        }
        if (proxied)
            proxy = std::make_unique<testsupport::TcpProxy>(pg.port());
    }
    ~TwoLanes()
    {
        // Pullers and uploaders have threads working on the lanes' files. They are ended before
        // the connections are released and the files disappear.
        for (auto& p : pull)
            p.reset();
        for (auto& u : up)
            u.reset();
        jet::Database::releaseAll();
    }
    QString path(int lane) const { return file[lane - 1].databasePath(); }
    server::ConnectionSettings settings(int lane)
    {
        // Lane 2 keeps its direct way to the server, so cutting the proxy takes away lane 1 alone.
        return pg.tcp(server::Schema::laneRole(lane), kPassword, lane == 1 && proxy ? proxy->port() : 0);
    }
    // Starting uploaders and pullers one by one lets a test decide which lane reaches the server
    // first. start() is for tests where that does not matter.
    void startUploader(int lane)
    {
        lanes::Uploader::Options o;
        o.batchSize = 300;
        o.idleMs = 50;
        o.retryMs = 100;
        up[lane - 1] = std::make_unique<lanes::Uploader>(path(lane), lane, settings(lane), o);
        up[lane - 1]->start();
    }
    void startPull(int lane)
    {
        lanes::MasterPull::Options o;
        // Asks every tenth of a second instead of every five, so tests can wait for several
        // rounds.
        o.intervalMs = 100;
        o.retryMs = 100;
        pull[lane - 1] = std::make_unique<lanes::MasterPull>(path(lane), lane, settings(lane), o);
        pull[lane - 1]->start();
    }
    void start()
    {
        for (int lane = 1; lane <= 2; ++lane) {
            startUploader(lane);
            startPull(lane);
        }
    }
    QString serverValue(const QString& sql, const QStringList& values = {})
    {
        const server::Result r = admin.exec(sql, values);
        return r.rows() == 0 ? QStringLiteral("none") : r.value(0);
    }
    void issueCard(int lane, const QString& number, const QString& owner)
    {
        // The card and its first payment are saved in one transaction, as one sale. The same
        // number given to two lanes makes two separate cards.
        const auto db = jet::Database::forPath(path(lane));
        jet::Transaction t(db);
        laneExec(
            path(lane),
            QStringLiteral(
                "INSERT INTO 月卡表 (卡号, 车牌号, 车辆类型, 车主名, 月费, 注册时间, 缴费时间, 到期时间) "
                "VALUES (?, ?, '小型客车', ?, 300, '2024-05-03 09:00:00', '2024-05-03 09:00:00', "
                "'2024-06-03 00:00:00')"),
            {number, QStringLiteral("浙A%1").arg(number), owner});
        laneExec(
            path(lane),
            QStringLiteral(
                "INSERT INTO 缴费记录表 (卡号, 车牌号, 车辆类型, 车主名, 月费, 操作员, 缴费时间, 到期时间) "
                "VALUES (?, ?, '小型客车', ?, 300, '收费员1', '2024-05-03 09:00:00', "
                "'2024-06-03 00:00:00')"),
            {number, QStringLiteral("浙A%1").arg(number), owner});
        t.commit();
    }
};

} // namespace

void TestLanes::masterDataReachesTheOtherLane()
{
    TwoLanes s;
    // The station's first server takes the master data of lane 1's file, the file of the station
    // as it ran alone.
    laneExec(s.path(1), QStringLiteral("INSERT INTO 类别表 (类别, 价格, 日价) VALUES ('拖拉机', 8, 8)"));
    // Closes this process's connection to the file before the other program opens it.
    jet::Database::releaseAll();
    QProcess seed;
    const server::ConnectionSettings a = s.pg.admin();
    seed.start(QStringLiteral(WHARFTOLL_SERVER_PROGRAM),
               {QStringLiteral("--host"), a.host, QStringLiteral("--port"), QString::number(a.port),
                QStringLiteral("--user"), a.user, QStringLiteral("--dbname"), a.database,
                QStringLiteral("seed-master"), s.path(1), QStringLiteral("1")});
    QVERIFY(seed.waitForFinished(30000));
    QVERIFY2(seed.exitCode() == 0, seed.readAllStandardError().constData());
    // The six types every new file has and the tractor added above.
    QVERIFY2(seed.readAllStandardOutput().contains("类别表: 7 added"), "seven types");
    QCOMPARE(s.serverValue(QStringLiteral("SELECT count(*) FROM 设置表")),
             QString::number(jet::MasterCopy::stationSettings().size()));
    QCOMPARE(s.serverValue(QStringLiteral("SELECT string_agg(名称, ',' ORDER BY 名称) FROM 站点设置项")), [] {
        QStringList n = jet::MasterCopy::stationSettings();
        // Sorted by the bytes of their UTF-8 text to match the list from the server; an ordering
        // by local language rules could differ for Chinese names.
        std::sort(n.begin(), n.end(),
                  [](const QString& x, const QString& y) { return x.toUtf8() < y.toUtf8(); });
        return n.join(QLatin1Char(','));
    }());
    // Lane 2's administrator has set a password; the station's copy (from a new file) has none yet.
    const QString own =
        QStringLiteral("$argon2id$v=19$m=65536,t=2,p=1$b3duc2FsdG93bnNhbHQ$b3duaGFzaG93bmhhc2g");
    laneExec(s.path(2), QStringLiteral("UPDATE 登陆表 SET 密码 = ? WHERE 帐号 = '管理员'"), {own});
    // Clears the queue of master changes, so the new password stays a matter of lane 2's file and
    // is not sent to the server.
    laneExec(s.path(2), QStringLiteral("DELETE FROM 主数据待传"));
    s.start();
    QTRY_COMPARE_WITH_TIMEOUT(
        laneValue(s.path(2), QStringLiteral("SELECT 价格 FROM 类别表 WHERE 类别 = '拖拉机'")),
        QStringLiteral("8"), 20000);
    // The tractor has arrived, so a pull has been written. An account that has no password on the
    // server must not wipe out the one this lane holds.
    QCOMPARE(laneValue(s.path(2), QStringLiteral("SELECT 密码 FROM 登陆表 WHERE 帐号 = '管理员'")), own);

    // A card issued at lane 1 goes up through the outbox and comes down to lane 2.
    s.issueCard(1, QStringLiteral("K100"), QStringLiteral("张三"));
    QTRY_COMPARE_WITH_TIMEOUT(
        laneValue(s.path(2), QStringLiteral("SELECT 车主名 FROM 月卡表 WHERE 卡号 = 'K100'")),
        QStringLiteral("张三"), 20000);
    // Paid at lane 2: the payment is lane 2's, the card's new expiry reaches lane 1.
    {
        const auto db = jet::Database::forPath(s.path(2));
        jet::Transaction t(db);
        laneExec(s.path(2), QStringLiteral("UPDATE 月卡表 SET 缴费时间 = '2024-06-01 10:00:00', 到期时间 = "
                                           "'2024-07-03 00:00:00' WHERE 卡号 = 'K100'"));
        laneExec(s.path(2),
                 QStringLiteral("INSERT INTO 缴费记录表 (卡号, 月费, 操作员, 缴费时间, 到期时间) VALUES "
                                "('K100', 300, '收费员2', '2024-06-01 10:00:00', '2024-07-03 00:00:00')"));
        t.commit();
    }
    // The new expiry has to travel from lane 2 to the server and down to the lane that issued the
    // card.
    QTRY_COMPARE_WITH_TIMEOUT(
        laneValue(s.path(1), QStringLiteral("SELECT 到期时间 FROM 月卡表 WHERE 卡号 = 'K100'")),
        QStringLiteral("2024-07-03 00:00:00"), 20000);
    // A price changed at lane 2, a station-wide setting and a unit deleted at lane 1, an account
    // added at lane 2.
    laneExec(s.path(2), QStringLiteral("UPDATE 类别表 SET 价格 = 12.5 WHERE 类别 = '小型客车'"));
    laneExec(s.path(1), QStringLiteral("UPDATE 设置表 SET 值 = '东港码头' WHERE 名称 = '停车场名字'"));
    laneExec(s.path(1), QStringLiteral("UPDATE 设置表 SET 值 = '/dev/usb/lp1' WHERE 名称 = '打印端口'"));
    laneExec(s.path(1), QStringLiteral("DELETE FROM 单位表 WHERE 车属单位 = '港航运输公司'"));
    const QString hash = QStringLiteral("$argon2id$v=19$m=65536,t=2,p=1$c2FsdHNhbHRzYWx0$aGFzaGhhc2hoYXNo");
    laneExec(s.path(2),
             QStringLiteral("INSERT INTO 登陆表 (帐号, 密码, 权限) VALUES ('收费员甲', ?, '操作员')"),
             {hash});
    QTRY_COMPARE_WITH_TIMEOUT(
        laneValue(s.path(1), QStringLiteral("SELECT 价格 FROM 类别表 WHERE 类别 = '小型客车'")),
        QStringLiteral("12.5"), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(
        laneValue(s.path(2), QStringLiteral("SELECT 值 FROM 设置表 WHERE 名称 = '停车场名字'")),
        QStringLiteral("东港码头"), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(
        laneValue(s.path(2), QStringLiteral("SELECT count(*) FROM 单位表 WHERE 车属单位 = '港航运输公司'")),
        QStringLiteral("0"), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(
        laneValue(s.path(1), QStringLiteral("SELECT 密码 || 权限 FROM 登陆表 WHERE 帐号 = '收费员甲'")),
        hash + QStringLiteral("操作员"), 20000);
    // The printer port is lane 1's own.
    QCOMPARE(laneValue(s.path(2), QStringLiteral("SELECT 值 FROM 设置表 WHERE 名称 = '打印端口'")),
             QStringLiteral("LPT1"));
    // The setting belongs to one lane, so the server has no row for it at all.
    QCOMPARE(s.serverValue(QStringLiteral("SELECT count(*) FROM 设置表 WHERE 名称 = '打印端口'")),
             QStringLiteral("0"));
    // A login records its time on the lane only: the account's version stays.
    const QString version =
        s.serverValue(QStringLiteral("SELECT version FROM 登陆表 WHERE 帐号 = '收费员甲'"));
    const qint64 rounds = s.pull[0]->state().rounds;
    laneExec(s.path(1),
             QStringLiteral("UPDATE 登陆表 SET 时间 = '2024-06-02 08:00:00' WHERE 帐号 = '收费员甲'"));
    // Three more finished rounds are needed. The first may have begun before the login time was
    // written, but the following ones would have sent it had it been queued.
    QTRY_VERIFY_WITH_TIMEOUT(s.pull[0]->state().rounds > rounds + 2, 20000);
    QCOMPARE(s.serverValue(QStringLiteral("SELECT version FROM 登陆表 WHERE 帐号 = '收费员甲'")), version);

    // What a pull wrote never went back up: lane 2 sent no card and no card change of its own, only
    // its payment; and nothing was held as a conflict.
    waitDrained(s.path(1));
    waitDrained(s.path(2));
    // Lane 2 did change the expiry of K100, but the card is lane 1's. The change went up with the
    // master data, so lane 2's outbox carried no card row.
    QCOMPARE(s.serverValue(QStringLiteral("SELECT count(*) FROM received WHERE lane = 2 AND tbl = '月卡表'")),
             QStringLiteral("0"));
    QCOMPARE(s.serverValue(QStringLiteral("SELECT count(*) FROM 缴费记录表 WHERE lane = 2")),
             QStringLiteral("1"));
    QCOMPARE(s.serverValue(QStringLiteral("SELECT count(*) FROM conflicts")), QStringLiteral("0"));
    QCOMPARE(s.serverValue(QStringLiteral("SELECT 到期时间 FROM 月卡主表 WHERE 卡号 = 'K100'")),
             QStringLiteral("2024-07-03 00:00:00"));
    QCOMPARE(laneValue(s.path(1), QStringLiteral("SELECT count(*) FROM 主数据待传")), QStringLiteral("0"));
    // At rest, lane 2's copy stands at the server's latest version.
    QCOMPARE(laneValue(s.path(2), QStringLiteral("SELECT 版本 FROM 主数据状态")),
             s.serverValue(QStringLiteral("SELECT version FROM master_clock")));
}

void TestLanes::pullOfflineKeepsTheCopyAndAStaleChangeIsAConflict()
{
    // With the proxy, so that lane 1 can be cut off while lane 2 goes on.
    TwoLanes s(true);
    s.start();
    laneExec(s.path(2), QStringLiteral("INSERT INTO 类别表 (类别, 价格, 日价) VALUES ('拖拉机', 8, 8)"));
    QTRY_COMPARE_WITH_TIMEOUT(
        laneValue(s.path(1), QStringLiteral("SELECT 价格 FROM 类别表 WHERE 类别 = '拖拉机'")),
        QStringLiteral("8"), 20000);
    // The version lane 1 holds when the line is cut. Its later change is judged against this one.
    const QString copyVersion = laneValue(s.path(1), QStringLiteral("SELECT 版本 FROM 主数据状态"));

    // Lane 1 loses the server; meanwhile both lanes change the same price.
    s.proxy->cut();
    QTRY_VERIFY_WITH_TIMEOUT(!s.pull[0]->state().connected, 20000);
    laneExec(s.path(2), QStringLiteral("UPDATE 类别表 SET 价格 = 9 WHERE 类别 = '拖拉机'"));
    // Waits until the price of 9 is on the server. That makes lane 1's change the late one,
    // whatever the threads do.
    QTRY_COMPARE_WITH_TIMEOUT(s.serverValue(QStringLiteral("SELECT 价格 FROM 类别表 WHERE 类别 = '拖拉机'")),
                              QStringLiteral("9"), 20000);
    laneExec(s.path(1), QStringLiteral("UPDATE 类别表 SET 价格 = 7 WHERE 类别 = '拖拉机'"));
    // A save that writes back the settings as they were changes nothing to send.
    laneExec(s.path(1), QStringLiteral("UPDATE 设置表 SET 值 = 值"));
    // Offline, the pull fails quietly: lane 1 works on with its copy, its own change waiting.
    const qint64 rounds = s.pull[0]->state().rounds;
    // Five times the retry time. The round count goes up only at the end of a complete round, so
    // it must stand still while the line is cut.
    QTest::qWait(500);
    QCOMPARE(s.pull[0]->state().rounds, rounds);
    QVERIFY(!s.pull[0]->state().lastError.isEmpty());
    QCOMPARE(laneValue(s.path(1), QStringLiteral("SELECT 价格 FROM 类别表 WHERE 类别 = '拖拉机'")),
             QStringLiteral("7"));
    QCOMPARE(laneValue(s.path(1), QStringLiteral("SELECT count(*) FROM 类别表")), QStringLiteral("7"));
    QCOMPARE(laneValue(s.path(1), QStringLiteral("SELECT 版本 FROM 主数据状态")), copyVersion);
    // One change waits, the price. The settings saved with the values they already had added
    // nothing.
    QCOMPARE(laneValue(s.path(1), QStringLiteral("SELECT count(*) FROM 主数据待传")), QStringLiteral("1"));

    // Back online: lane 1's change was made on the older version, so it is a conflict held on the
    // server with both prices; the server's stays and lane 1 follows it.
    s.proxy->restore();
    QTRY_COMPARE_WITH_TIMEOUT(
        laneValue(s.path(1), QStringLiteral("SELECT 价格 FROM 类别表 WHERE 类别 = '拖拉机'")),
        QStringLiteral("9"), 20000);
    // Reads as lane, the price the server kept and the price that came in: "1:9/7".
    QCOMPARE(s.serverValue(
                 QStringLiteral("SELECT lane || ':' || (stored->'row'->>'价格') || '/' || "
                                "(incoming->'row'->>'价格') FROM conflicts WHERE kind = 'master-stale'")),
             QStringLiteral("1:9/7"));
    QCOMPARE(s.pull[0]->state().conflicts, qint64(1));
    // An answered conflict leaves the lane's queue, so the change is not sent again in the next
    // round.
    QCOMPARE(laneValue(s.path(1), QStringLiteral("SELECT count(*) FROM 主数据待传")), QStringLiteral("0"));
    QCOMPARE(s.serverValue(QStringLiteral("SELECT 价格 FROM 类别表 WHERE 类别 = '拖拉机'")),
             QStringLiteral("9"));
}

// What a lane program that predates the rule still sends of an administrator's account (a password
// changed, an administrator made) is refused by the server; the lane's copy follows the server's
// rows, and the lane's other master changes of the same round go in.
void TestLanes::administratorChangeOfALaneFollowsTheServer()
{
    // Only lane 1's puller is needed. Accounts and vehicle types are master data and do not go
    // through the uploader.
    TwoLanes s;
    server::Schema::setAccount(s.admin, QStringLiteral("站长"), QStringLiteral("管理员"),
                               QStringLiteral("pw"));
    // The password as the server stores it, which lane 1 must end up with again.
    const QString held = s.serverValue(QStringLiteral("SELECT 密码 FROM 登陆表 WHERE 帐号 = '站长'"));
    s.startPull(1);
    QTRY_COMPARE_WITH_TIMEOUT(
        laneValue(s.path(1), QStringLiteral("SELECT 密码 || 权限 FROM 登陆表 WHERE 帐号 = '站长'")),
        held + QStringLiteral("管理员"), 20000);
    const QString stolen =
        QStringLiteral("$argon2id$v=19$m=65536,t=2,p=1$c3RvbGVuc3RvbGVu$c3RvbGVuaGFzaHN0b2xlbg");
    {
        const auto db = jet::Database::forPath(s.path(1));
        // The four changes are committed together, so one round finds them together: two the
        // server refuses and two it takes.
        jet::Transaction t(db);
        laneExec(s.path(1), QStringLiteral("UPDATE 登陆表 SET 密码 = ? WHERE 帐号 = '站长'"), {stolen});
        laneExec(s.path(1),
                 QStringLiteral("INSERT INTO 登陆表 (帐号, 密码, 权限) VALUES ('闯入者', ?, '管理员')"),
                 {stolen});
        laneExec(s.path(1),
                 QStringLiteral("INSERT INTO 登陆表 (帐号, 密码, 权限) VALUES ('收费员乙', ?, '操作员')"),
                 {stolen});
        laneExec(s.path(1), QStringLiteral("INSERT INTO 类别表 (类别, 价格, 日价) VALUES ('拖拉机', 8, 8)"));
        t.commit();
    }
    // Refused changes leave the queue as well, or they would be offered again in each round.
    QTRY_COMPARE_WITH_TIMEOUT(laneValue(s.path(1), QStringLiteral("SELECT count(*) FROM 主数据待传")),
                              QStringLiteral("0"), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(
        laneValue(s.path(1), QStringLiteral("SELECT 密码 FROM 登陆表 WHERE 帐号 = '站长'")), held, 20000);
    // The account made on the lane is gone from its file too, since the server has no such row to
    // follow.
    QCOMPARE(laneValue(s.path(1), QStringLiteral("SELECT count(*) FROM 登陆表 WHERE 帐号 = '闯入者'")),
             QStringLiteral("0"));
    QCOMPARE(s.serverValue(QStringLiteral("SELECT 密码 FROM 登陆表 WHERE 帐号 = '站长'")), held);
    QCOMPARE(s.serverValue(QStringLiteral("SELECT count(*) FROM 登陆表 WHERE 帐号 = '闯入者'")),
             QStringLiteral("0"));
    // The changed password and the new administrator. The operator's account and the vehicle type
    // from the same round went in, as the lines below show.
    QCOMPARE(s.pull[0]->state().refused, qint64(2));
    QCOMPARE(s.serverValue(QStringLiteral("SELECT 密码 || 权限 FROM 登陆表 WHERE 帐号 = '收费员乙'")),
             stolen + QStringLiteral("操作员"));
    QCOMPARE(s.serverValue(QStringLiteral("SELECT 价格 FROM 类别表 WHERE 类别 = '拖拉机'")),
             QStringLiteral("8"));
    QCOMPARE(s.serverValue(QStringLiteral("SELECT count(*) FROM conflicts")), QStringLiteral("0"));
}

void TestLanes::sameCardNumberAtTwoLanesKeepsBothCards()
{
    TwoLanes s;
    // Issued at both lanes while apart.
    s.issueCard(1, QStringLiteral("K7"), QStringLiteral("张三"));
    // Differs from the other card's number in letter case alone, which the server treats as the
    // same number.
    s.issueCard(2, QStringLiteral("k7"), QStringLiteral("李四"));
    // Lane 1's queue is drained before lane 2's uploader starts. That settles which card is first
    // at the station and which one becomes the conflict.
    s.startUploader(1);
    waitDrained(s.path(1));
    s.startUploader(2);
    waitDrained(s.path(2));
    s.startPull(1);
    s.startPull(2);
    // Lane 2's pull meets the station's card under the number of its own card and counts it as
    // kept, instead of writing over it.
    QTRY_VERIFY_WITH_TIMEOUT(s.pull[1]->state().keptLocal >= 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(s.pull[0]->state().rounds >= 2, 20000);
    // The second card is the card-number conflict for the administrator; the station's card is the
    // first lane's, and neither lane loses its own.
    QCOMPARE(s.serverValue(
                 QStringLiteral("SELECT lane || ':' || (stored->>'车主名') || '/' || (incoming->>'车主名') "
                                "FROM conflicts WHERE kind = 'card-number'")),
             QStringLiteral("2:张三/李四"));
    // The station's card carries its owner and the lane it came from, here 张三 and lane 1.
    QCOMPARE(
        s.serverValue(QStringLiteral("SELECT 车主名 || origin_lane FROM 月卡主表 WHERE lower(卡号) = 'k7'")),
        QStringLiteral("张三1"));
    QCOMPARE(laneValue(s.path(1), QStringLiteral("SELECT group_concat(车主名) FROM 月卡表")),
             QStringLiteral("张三"));
    QCOMPARE(laneValue(s.path(2), QStringLiteral("SELECT group_concat(车主名) FROM 月卡表")),
             QStringLiteral("李四"));
    // Lane 2 renews its own card: still its own, sent up as its row, not written over.
    laneExec(s.path(2),
             QStringLiteral("UPDATE 月卡表 SET 到期时间 = '2024-08-03 00:00:00' WHERE 卡号 = 'k7'"));
    waitDrained(s.path(2));
    const qint64 rounds = s.pull[1]->state().rounds;
    // Two more finished rounds, of which at least the second began after the renewal. A pull that
    // wrote over the card would have done so by then.
    QTRY_VERIFY_WITH_TIMEOUT(s.pull[1]->state().rounds > rounds + 1, 20000);
    QCOMPARE(laneValue(s.path(2), QStringLiteral("SELECT 车主名 || 到期时间 FROM 月卡表")),
             QStringLiteral("李四2024-08-03 00:00:00"));
    // The server keeps lane 2's card up to date among that lane's own rows, while the station's
    // card under this number stays the first lane's.
    QCOMPARE(s.serverValue(QStringLiteral("SELECT 车主名 || 到期时间 FROM 月卡表 WHERE lane = 2")),
             QStringLiteral("李四2024-08-03 00:00:00"));
    QCOMPARE(s.serverValue(QStringLiteral("SELECT 车主名 FROM 月卡主表 WHERE lower(卡号) = 'k7'")),
             QStringLiteral("张三"));
}

void TestLanes::settlementFinalOnceItsShiftArrived()
{
    if (!m_admin->isOpen())
        m_admin = std::make_unique<server::Connection>(m_pg->admin());
    TestDatabase laneDb;
    const QString path = laneDb.databasePath();
    const int lane = newLane();
    const QString l = QString::number(lane);
    jet::Outbox::install(*jet::Database::forPath(path));
    const server::ConnectionSettings s = m_pg->tcp(server::Schema::laneRole(lane), kPassword);
    lanes::Uploader::Options o = fast();
    // Has the uploader ask for the station's view often, so the waits below see the settlement's
    // state change soon.
    o.checkMs = 100;
    // The lane's settlements as the server judges them, in order, for example "1已完整,2未完整". The
    // connection is checked at each call because the server is stopped in between.
    const auto serverStates = [&] {
        if (!m_admin->isOpen())
            m_admin = std::make_unique<server::Connection>(m_pg->admin());
        return m_admin
            ->exec(QStringLiteral(
                       "SELECT string_agg(编号 || 状态, ',' ORDER BY 编号) FROM 结算状态 WHERE lane = $1"),
                   {l})
            .value(0);
    };

    // The first shift and its settlement arrive whole: final.
    work(path, lane, 600, 0);
    {
        // Lives in a block of its own, so it has stopped before the next shift is worked. The
        // batch sent by hand below is then the only part of that shift to arrive before the stop.
        lanes::Uploader up(path, lane, s, o);
        up.start();
        waitDrained(path);
        QTRY_COMPARE(up.state().finalSettlement, qint64(1));
        QCOMPARE(lanes::LaneSync::settlementState(up.state(), 1), QStringLiteral("已完整"));
        QVERIFY(up.state().openConflicts >= 0 && up.state().openQuarantined >= 0);
    }
    QCOMPARE(serverStates(), QStringLiteral("1已完整"));

    // The next shift: one batch of it reaches the server, then the server stops. The lane settles
    // the shift all the same; the settlement waits, as the slip and the records say.
    work(path, lane, 900, 1);
    {
        jet::Outbox outbox(path);
        const QList<jet::Outbox::Change> part = outbox.next(300);
        server::Connection conn(s);
        server::applyBatch(conn, lane, jet::Outbox::toJson(part));
        // Done by hand as the uploader would after the server's answer. The mark takes in the
        // whole part, and the rest of the shift stays pending.
        outbox.markSent(part.last());
    }
    m_pg->stop(true);
    lanes::Uploader up(path, lane, s, o);
    up.start();
    // This uploader has not reached the server yet, so it knows nothing of what is final. An
    // unknown settlement is shown as not complete.
    QTRY_VERIFY(!up.state().connected && up.state().pending > 0);
    QCOMPARE(lanes::LaneSync::settlementState(up.state(), 2), QStringLiteral("未完整"));
    QVERIFY(lanes::LaneSync::slipNote(up.state()).contains(QStringLiteral("全部上传后本结算在全站生效")));
    // Work goes on while the server is away: a third shift.
    work(path, lane, 300, 2);
    m_pg->start();
    m_admin = std::make_unique<server::Connection>(m_pg->admin());
    waitDrained(path);
    // Shifts 2 and 3 were both settled before the server came back. They become final once the
    // queue behind them has gone up.
    QTRY_COMPARE(up.state().finalSettlement, qint64(3));
    QCOMPARE(serverStates(), QStringLiteral("1已完整,2已完整,3已完整"));

    // A change of the fourth shift the server refuses: that settlement is not final until the
    // administrator settles the refused change; the ones before stay final.
    QSqlQuery q = laneQuery(path);
    // The row stands in the queue before the fourth settlement and so holds it back. Its date lies
    // outside the shift's period, so the lane's own totals do not count it and still match the
    // server's.
    run(q, QStringLiteral("INSERT INTO 数据表 (车牌号, 总收费额, 进入时间, 操作员) VALUES ('浙X0001', 9, "
                          "'2024-02-30 10:00:00', '收费员3')"));
    work(path, lane, 100, 3);
    waitDrained(path);
    QTRY_VERIFY(up.state().openQuarantined > 0);
    // The queue is empty and yet the settlement is not final: a change that is held back counts as
    // much as one that is still to come.
    QCOMPARE(serverStates(), QStringLiteral("1已完整,2已完整,3已完整,4未完整"));
    QCOMPARE(up.state().finalSettlement, qint64(3));
    QVERIFY(
        lanes::LaneSync::statusText(up.state(), core::Clock::now()).contains(QStringLiteral("待处理：冲突")));

    // Held changes are settled by an administrator's own login, as at a station, and not over the
    // connection that sets up the server.
    server::Schema::addAdmin(*m_admin, QStringLiteral("lanes_admin"), QStringLiteral("admin-secret"));
    server::Connection admin(m_pg->tcp(QStringLiteral("lanes_admin"), QStringLiteral("admin-secret")));
    server::HeldChanges held(admin);
    // The shared server may also hold the refused row of the bad-row scenario, so only this lane's
    // changes are discarded.
    for (const server::QuarantinedChange& c : held.quarantined(false))
        if (c.lane == lane)
            held.discard(c.id, QStringLiteral("管理员"), QStringLiteral("日期有误"));
    QTRY_COMPARE(up.state().finalSettlement, qint64(4));
    QCOMPARE(serverStates(), QStringLiteral("1已完整,2已完整,3已完整,4已完整"));
    up.stop();
    jet::Database::releaseAll();
    // The discarded change still stands in quarantine, hence the one expected here.
    check(path, lane, 1, 0);
}

// Without the special arguments this runs the tests. With them, the program is the uploader that
// the kill scenario starts as a second process, so that it can be killed without taking the tests
// down.
int main(int argc, char** argv)
{
    // The lane killed during an upload: this program again, as an uploader that runs until killed.
    if (argc == 6 && qstrcmp(argv[1], "--uploader") == 0) {
        QCoreApplication app(argc, argv);
        server::ConnectionSettings s;
        s.host = QStringLiteral("127.0.0.1");
        // The arguments after the flag are the lane's file, its number, the password file and the
        // port, in the order in which faults() passes them.
        s.port = QByteArray(argv[5]).toInt();
        s.database = QStringLiteral("wharftoll");
        s.user = server::Schema::laneRole(QByteArray(argv[3]).toInt());
        s.passFile = QString::fromLocal8Bit(argv[4]);
        lanes::Uploader::Options o;
        o.batchSize = 200;
        lanes::Uploader up(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt(), s, o);
        up.start();
        // Does not return. The process ends by the kill signal, so no destructor gets to stop the
        // uploader or tidy up its mark, which is the case being tested.
        for (;;)
            QThread::sleep(1);
    }
    QCoreApplication app(argc, argv);
    TestLanes t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_lanes.moc"
