// The master data of a station of several lanes, on a PostgreSQL 15 of its own on loopback
// (durable writes):
//   wharftoll-master-bench [--cards N] [--changes M]
// - first pull: a new lane takes N monthly cards (and the types, units, accounts and settings of a
//   new station) from the server into its file: the server's answer, the lane's transaction (the
//   time the lane's file is held for writing, which a vehicle's commit would wait for); beside it
//   the plain peers in the same run: the same rows read from the server with one SELECT, and
//   written into a table of the same columns by sqlite3 in one transaction of plain INSERTs;
// - a later pull of M cards changed at another lane (versioned changes), and a round with nothing
//   changed, the lanes' steady state every few seconds (median of 50).
#include "jet/database.h"
#include "jet/mastercopy.h"
#include "jet/outbox.h"
#include "pgserver.h"
#include "server/connection.h"
#include "server/masterdata.h"
#include "server/schema.h"
#include "testdatabase.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <sqlite3.h>

namespace {

const QString kPassword = QStringLiteral("bench-lane");

double msSince(const QElapsedTimer& t)
{
    return t.nsecsElapsed() / 1e6;
}

QByteArray cards(int n, int from)
{
    QJsonArray a;
    for (int i = 0; i < n; ++i) {
        const int k = from + i;
        a.append(QJsonObject{
            {QStringLiteral("编号"), k},
            {QStringLiteral("卡号"), QStringLiteral("C%1").arg(k, 7, 10, QLatin1Char('0'))},
            {QStringLiteral("车牌号"), QStringLiteral("浙B%1").arg(k % 99991, 5, 10, QLatin1Char('0'))},
            {QStringLiteral("车辆类型"), QStringLiteral("小型客车")},
            {QStringLiteral("车主名"), QStringLiteral("车主%1").arg(k)},
            {QStringLiteral("电话"), QStringLiteral("1380000%1").arg(k % 10000, 4, 10, QLatin1Char('0'))},
            {QStringLiteral("月费"), 300},
            {QStringLiteral("注册时间"), QStringLiteral("2024-05-03 09:00:00")},
            {QStringLiteral("缴费时间"), QStringLiteral("2024-05-03 09:00:00")},
            {QStringLiteral("到期时间"), QStringLiteral("2024-06-03 00:00:00")}});
    }
    return QJsonDocument(a).toJson(QJsonDocument::Compact);
}

QString newLane(testsupport::TestDatabase& db)
{
    QFile seed(testsupport::TestDatabase::dataDir() + QStringLiteral("/seed.sql"));
    seed.open(QIODevice::ReadOnly);
    jet::Database::runScript(db.databasePath(), QString::fromUtf8(seed.readAll()));
    jet::Outbox::install(*jet::Database::forPath(db.databasePath()));
    jet::Database::releaseAll();
    return db.databasePath();
}

struct Pull
{
    double fetch = 0;  // the server's answer, received
    double answer = 0; // and read
    double write = 0;  // the lane's transaction
    int rows = 0;
};

Pull pull(server::Connection& conn, const QString& path, int lane)
{
    jet::MasterCopy copy(path);
    Pull p;
    QElapsedTimer t;
    t.start();
    qint64 version = 0;
    const qint64 since = copy.version();
    const QByteArray answer = server::masterdata::changesSince(conn, since);
    p.fetch = msSince(t);
    const QList<jet::MasterCopy::Row> rows = jet::MasterCopy::parseRows(answer, &version);
    p.answer = msSince(t);
    t.restart();
    // As the puller does: the lane's file is written only when something changed.
    if (!rows.isEmpty() || version != since)
        p.rows = copy.apply(rows, version, lane).written;
    p.write = msSince(t);
    return p;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int n = 20000;
    int m = 500;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--cards"))
            n = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--changes"))
            m = args[i + 1].toInt();
    }
    qputenv("WHARFTOLL_DATA_DIR", QByteArray(WHARFTOLL_DATA_DIR));
    testsupport::PgServer pg(0, true);
    server::Connection admin(pg.admin());
    server::Schema::init(admin);
    for (int lane = 1; lane <= 2; ++lane)
        server::Schema::addLane(admin, lane, kPassword);
    admin.exec(QStringLiteral("BEGIN"));
    server::masterdata::seed(admin, QStringLiteral("月卡表"), cards(n, 1), 1);
    admin.exec(QStringLiteral("COMMIT"));
    admin.exec(QStringLiteral("VACUUM ANALYZE"));

    testsupport::TestDatabase laneDb, peerDb;
    const QString path = newLane(laneDb);
    server::Connection lane(pg.tcp(server::Schema::laneRole(2), kPassword));

    std::printf("first pull of %d cards into a new lane\n", n);
    const Pull first = pull(lane, path, 2);
    std::printf("  ours: server's answer %.1f ms (received in %.1f), lane's transaction %.1f ms (%d rows), "
                "total %.1f ms\n",
                first.answer, first.fetch, first.write, first.rows, first.answer + first.write);
    {
        // The peers: one plain SELECT of the same rows, and sqlite3 taking them in one transaction.
        QElapsedTimer t;
        t.start();
        const server::Result r = lane.exec(QStringLiteral(
            "SELECT 卡号, 车牌号, 车辆类型, 车主名, 电话, 月费, 注册时间, 缴费时间, 到期时间 FROM 月卡主表"));
        const double select = msSince(t);
        sqlite3* db = nullptr;
        sqlite3_open(peerDb.databasePath().toUtf8().constData(), &db);
        sqlite3_exec(db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
        t.restart();
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(
            db,
            "INSERT INTO 月卡表 (卡号, 车牌号, 车辆类型, 车主名, 电话, 月费, 注册时间, 缴费时间, 到期时间) "
            "VALUES (?,?,?,?,?,?,?,?,?)",
            -1, &st, nullptr);
        for (int row = 0; row < r.rows(); ++row) {
            for (int c = 0; c < 9; ++c) {
                const QByteArray v = r.value(row, c).replace(QLatin1Char('T'), QLatin1Char(' ')).toUtf8();
                if (c == 5)
                    sqlite3_bind_double(st, c + 1, v.toDouble());
                else
                    sqlite3_bind_text(st, c + 1, v.constData(), int(v.size()), SQLITE_TRANSIENT);
            }
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        const double insert = msSince(t);
        sqlite3_close(db);
        std::printf(
            "  peer: plain SELECT %.1f ms, sqlite3 plain INSERTs in one transaction %.1f ms, total %.1f ms\n",
            select, insert, select + insert);
    }

    // M cards changed at lane 1 (a payment each), pulled by lane 2.
    {
        server::Connection one(pg.tcp(server::Schema::laneRole(1), kPassword));
        const server::Result v =
            admin.exec(QStringLiteral("SELECT 卡号, version FROM 月卡主表 ORDER BY 卡号 LIMIT $1"),
                       {QString::number(m)});
        QJsonArray changes;
        for (int row = 0; row < v.rows(); ++row)
            changes.append(QJsonObject{
                {QStringLiteral("t"), QStringLiteral("月卡表")},
                {QStringLiteral("k"), v.value(row, 0)},
                {QStringLiteral("b"), v.number(row, 1)},
                {QStringLiteral("r"),
                 QJsonObject{{QStringLiteral("卡号"), v.value(row, 0)},
                             {QStringLiteral("车辆类型"), QStringLiteral("小型客车")},
                             {QStringLiteral("月费"), 300},
                             {QStringLiteral("到期时间"), QStringLiteral("2024-07-03 00:00:00")}}}});
        QElapsedTimer t;
        t.start();
        server::masterdata::push(one, 1, QJsonDocument(changes).toJson(QJsonDocument::Compact));
        const double push = msSince(t);
        const Pull later = pull(lane, path, 2);
        std::printf("%d cards changed at another lane: its versioned changes %.1f ms; the pull %.1f + %.1f "
                    "ms (%d rows)\n",
                    m, push, later.answer, later.write, later.rows);
    }
    {
        QList<double> idle;
        for (int i = 0; i < 50; ++i) {
            QElapsedTimer t;
            t.start();
            pull(lane, path, 2);
            idle << msSince(t);
        }
        std::sort(idle.begin(), idle.end());
        std::printf("a round with nothing changed: median %.2f ms, max %.2f ms\n", idle[idle.size() / 2],
                    idle.last());
    }
    jet::Database::releaseAll();
    return 0;
}
