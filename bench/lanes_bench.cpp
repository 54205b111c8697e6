// Several lanes and the station server, on a PostgreSQL 15 of its own on loopback (durable writes):
//   wharftoll-lanes-bench [--rows N] [--per-lane M] [--without-day-counts]
//   wharftoll-lanes-bench --faults F   (F faults over 6 lanes x 10,000 passages, see faultRun)
// - upload: N passages (with their log rows) sent from a lane's outbox, batches of 5000, each one
//   server transaction with the exactly-once apply; beside it the plain server taking the same rows
//   in batches of 2000 (1000 passages and their 1000 log rows) into a table of the same columns and indexes
//   without any bookkeeping;
// - backlog: six lanes with 2,000 changes each queued while the server is down, caught up after
//   it returns (reconnect included);
// - F9: one passage and its log row committed on a lane: single lane, lane with the server up,
//   lane with the server down (p50 and p99 of 1000, the three measured in turns);
// - station-wide: 6 × M passages on the server; count and sum of 总收费额 kept against the plain
//   scan, the first page of 所有数据, and a plate search of three characters through pg_trgm
//   against a scan.
#include "jet/database.h"
#include "jet/outbox.h"
#include "jet/transaction.h"
#include "lanes/uploader.h"
#include "pgserver.h"
#include "server/batch.h"
#include "server/connection.h"
#include "server/schema.h"
#include "tcpproxy.h"
#include "testdatabase.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QThread>

#include <libpq-fe.h>

#include <algorithm>
#include <cstdio>

namespace {

// The same value goes to addLane and to the connection settings of each lane, so the two must stay
// in step.
const QString kPassword = QStringLiteral("bench-lane");

// Adds `passages` passages and as many log rows to the lane file at `path`, through ordinary
// inserts, so an outbox installed beforehand queues them as two changes per passage. `lane` only
// goes into the plate. Numbering starts at 0 on each call, so two calls with the same `lane`
// produce the same plates and times.
void fill(const QString& path, int passages, int lane)
{
    const auto db = jet::Database::forPath(path);
    QSqlQuery p(db->db()), l(db->db());
    p.prepare(QStringLiteral("INSERT INTO 数据表 (车牌号, ID卡号, 车辆类型, 车型费用, 总收费额, 进入时间, "
                             "操作员) VALUES (?,?,?,?,?,?,?)"));
    l.prepare(QStringLiteral("INSERT INTO 日志表 (操作员, 操作, 时间) VALUES (?,?,?)"));
    const QDateTime start(QDate(2024, 5, 3), QTime(8, 0));
    // Only the inner loop advances `done`. With 12,000 passages this makes transactions of 5000,
    // 5000 and 2000 passages, each with as many log rows; with 0 no transaction is opened.
    for (int done = 0; done < passages;) {
        jet::Transaction t(db);
        for (int k = 0; k < 5000 && done < passages; ++k, ++done) {
            // Passages lie 7 seconds apart from 08:00 on. For done = 12 the time is 08:01:24, the
            // plate for lane 1 ends in 1A00012, and the total is 10 + 12 % 7 = 15. The varying
            // total gives the later comparison of sums something to detect.
            const QString at = start.addSecs(done * 7).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
            const QString plate =
                QStringLiteral("浙%1A%2").arg(lane).arg(done % 99991, 5, 10, QLatin1Char('0'));
            for (const QVariant& v :
                 {QVariant(plate), QVariant(QStringLiteral("000123")), QVariant(QStringLiteral("小型客车")),
                  QVariant(10.0), QVariant(10.0 + done % 7), QVariant(at),
                  QVariant(QStringLiteral("收费员1"))})
                p.addBindValue(v);
            p.exec();
            // The values are bound by position, so their order must follow the column list of the
            // prepared statement; exec() starts the positions over for the next row.
            l.addBindValue(QStringLiteral("收费员1"));
            l.addBindValue(QStringLiteral("车辆进入 车牌号: ") + plate);
            l.addBindValue(at);
            l.exec();
        }
        t.commit();
    }
}

double msSince(const QElapsedTimer& t)
{
    return t.nsecsElapsed() / 1e6;
}

// Polls the outboxes one after another and returns once each has been seen empty. That means all
// are empty only if nobody writes to them meanwhile. There is no time limit: without an uploader
// that reaches the server it waits forever. The 5 ms pause is also the resolution of the times
// measured with it.
void waitDrained(const QStringList& paths)
{
    for (const QString& p : paths) {
        jet::Outbox o(p);
        while (o.pending() > 0)
            QThread::msleep(5);
    }
}

// Commits n passages, each with its log row, in a transaction of its own, and returns the
// milliseconds each one took. Preparing the statements stays outside the measured time.
std::vector<double> f9(const QString& path, int n)
{
    const auto db = jet::Database::forPath(path);
    QSqlQuery p(db->db()), l(db->db());
    p.prepare(QStringLiteral(
        "INSERT INTO 数据表 (车牌号, 车辆类型, 车型费用, 总收费额, 进入时间, 操作员) VALUES (?,?,?,?,?,?)"));
    l.prepare(QStringLiteral("INSERT INTO 日志表 (操作员, 操作, 时间) VALUES (?,?,?)"));
    std::vector<double> times;
    for (int i = 0; i < n; ++i) {
        // The clock covers opening the transaction, both inserts and the commit, so it includes
        // whatever an installed outbox adds to the same transaction.
        QElapsedTimer t;
        t.start();
        jet::Transaction tx(db);
        for (const QVariant& v :
             {QVariant(QStringLiteral("浙F%1").arg(i)), QVariant(QStringLiteral("小型客车")), QVariant(10.0),
              QVariant(10.0), QVariant(QStringLiteral("2024-05-03 09:00:00")),
              QVariant(QStringLiteral("收费员1"))})
            p.addBindValue(v);
        p.exec();
        l.addBindValue(QStringLiteral("收费员1"));
        l.addBindValue(QStringLiteral("车辆进入"));
        l.addBindValue(QStringLiteral("2024-05-03 09:00:00"));
        l.exec();
        tx.commit();
        times.push_back(msSince(t));
        // The pause comes after the time is taken. It spaces the commits out and gives a running
        // uploader room to work between them, without counting as commit time.
        QThread::msleep(2);
    }
    return times;
}

// Takes the vector by value because it sorts it; the caller's order stays. Both figures are picked
// by index without interpolation: of 1000 times, those at 500 and 990. The vector must not be
// empty.
std::pair<double, double> medianP99(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times[size_t(times.size() * 0.99)]};
}

// The plain server's fastest way in: COPY of the same rows, batches of `perBatch` changes (half
// passages, half log rows), one transaction each, without any bookkeeping.
double plainCopy(const testsupport::PgServer& pg, const server::ConnectionSettings& lane, int perBatch)
{
    // Opens a bare libpq connection, since COPY needs calls of its own. The password is not in the
    // string; libpq reads it from the file named by passfile.
    const auto connect = [](const server::ConnectionSettings& s) {
        const QByteArray info = QStringLiteral("host=%1 port=%2 dbname=%3 user=%4 passfile=%5")
                                    .arg(s.host)
                                    .arg(s.port)
                                    .arg(s.database, s.user, s.passFile)
                                    .toUtf8();
        return PQconnectdb(info.constData());
    };
    Q_UNUSED(pg);
    PGconn* c = connect(lane);
    // Runs a COPY ... TO STDOUT and returns its rows, one entry per row in COPY's text format,
    // line end included. That lets copyIn join them and send them back without any conversion.
    const auto copyOut = [&](const char* sql) {
        QList<QByteArray> lines;
        PGresult* r = PQexec(c, sql);
        PQclear(r);
        char* buf = nullptr;
        int n;
        // PQgetCopyData returns the length of a row, and a negative number at the end of the data
        // or on an error; either ends the loop. Each buffer is allocated by libpq and must be
        // given back with PQfreemem.
        while ((n = PQgetCopyData(c, &buf, 0)) > 0) {
            lines.append(QByteArray(buf, n));
            PQfreemem(buf);
        }
        PQclear(PQgetResult(c));
        return lines;
    };
    const QList<QByteArray> passages =
        copyOut("COPY (SELECT * FROM 数据表 WHERE lane = 1 ORDER BY id) TO STDOUT");
    const QList<QByteArray> logs =
        copyOut("COPY (SELECT * FROM 日志表 WHERE lane = 1 ORDER BY id) TO STDOUT");
    // Sends lines [from, to) into a table, cut off at the end of the list; a range past the end
    // sends an empty COPY. An error is printed and the run goes on.
    const auto copyIn = [&](const char* sql, const QList<QByteArray>& lines, int from, int to) {
        PQclear(PQexec(c, sql));
        QByteArray data;
        for (int i = from; i < to && i < lines.size(); ++i)
            data += lines[i];
        // The whole batch goes out as one block. COPY takes its row limits from the line ends in
        // the data, not from the calls that deliver it.
        PQputCopyData(c, data.constData(), int(data.size()));
        PQputCopyEnd(c, nullptr);
        PGresult* r = PQgetResult(c);
        if (PQresultStatus(r) != PGRES_COMMAND_OK)
            std::fprintf(stderr, "COPY: %s", PQerrorMessage(c));
        PQclear(r);
        // The results have to be read until null comes back; only then is the COPY command over
        // and the connection ready for the next one.
        while ((r = PQgetResult(c)))
            PQclear(r);
    };
    // Both lists were read into memory before this point, so only the writing is timed.
    QElapsedTimer t;
    t.start();
    // Passages and log rows each supply half a batch: 5000 changes are 2500 of each, and 100,000
    // passages take 40 transactions. perBatch must be at least 2, as the half is also the step of
    // the loop.
    const int half = perBatch / 2;
    for (int i = 0; i < std::max(passages.size(), logs.size()); i += half) {
        PQclear(PQexec(c, "BEGIN"));
        copyIn("COPY plain_copy FROM STDIN", passages, i, i + half);
        copyIn("COPY plain_copy_log FROM STDIN", logs, i, i + half);
        PQclear(PQexec(c, "COMMIT"));
    }
    const double ms = msSince(t);
    PQfinish(c);
    return ms;
}

// Returns the shortest of `reps` runs in milliseconds, measured at the client and so including the
// round trip and the transfer of the result. The shortest run is the one least disturbed by other
// work, and usually has its pages already in the cache.
double best(server::Connection& c, const QString& sql, int reps = 5)
{
    double b = 1e18;
    for (int i = 0; i < reps; ++i) {
        QElapsedTimer t;
        t.start();
        c.exec(sql);
        b = std::min(b, msSince(t));
    }
    return b;
}

// Faults over six lanes of `passages` each, the lanes working all the while: the link cut, the
// server crashed, an uploader ended and started again, an acknowledged batch sent again, a second
// uploader for a lane. Then per lane: the server's rows, sums and outbox numbers equal the lane's,
// and no conflict was made.
int faultRun(int passages, int faults)
{
    testsupport::PgServer pg;
    server::Connection admin0(pg.admin());
    server::Schema::init(admin0);
    // The lanes reach the server through this proxy, so their link can be cut without touching the
    // server. The admin connections go to the server directly.
    testsupport::TcpProxy proxy(pg.port());
    std::vector<std::unique_ptr<testsupport::TestDatabase>> files;
    // Declared after `files`, so the uploaders are destroyed before the lane files they work on.
    std::vector<std::unique_ptr<lanes::Uploader>> ups;
    std::vector<server::ConnectionSettings> settings;
    QStringList paths;
    for (int lane = 1; lane <= 6; ++lane) {
        server::Schema::addLane(admin0, lane, kPassword);
        files.push_back(std::make_unique<testsupport::TestDatabase>());
        paths << files.back()->databasePath();
        // The outbox must be installed before the first fill, or rows would be inserted without
        // being queued and never reach the server.
        jet::Outbox::install(*jet::Database::forPath(paths.back()));
        settings.push_back(pg.tcp(server::Schema::laneRole(lane), kPassword, proxy.port()));
        lanes::Uploader::Options o;
        // Small batches and a short retry spread the work over many transactions, so that faults
        // have more chances to fall in the middle of one.
        o.batchSize = 500;
        o.retryMs = 100;
        ups.push_back(std::make_unique<lanes::Uploader>(paths.back(), lane, settings.back(), o));
        ups.back()->start();
    }
    std::vector<QList<jet::Outbox::Change>> acknowledged(6);
    int kinds[5] = {0, 0, 0, 0, 0};
    // Spreads the passages over the faults, rounded up so that they suffice: 10,000 passages and
    // 60 faults give 167 per lane and round, 10,020 in the end. `faults` must be at least 1. The
    // report prints `filled`, the number really written.
    const int chunk = passages / faults + 1;
    int filled = 0;
    QElapsedTimer t;
    t.start();
    for (int f = 0; f < faults; ++f) {
        // `lane` is an index from 0; the server's lane number is one higher. The lane follows f %
        // 6 and the kind of fault f % 20, so the pattern of both repeats after 60 faults.
        const int lane = f % 6;
        if (filled < passages) {
            for (int i = 0; i < 6; ++i)
                fill(paths[i], chunk * 6 / 6, i + 1 + 10 * (f + 1));
            filled += chunk;
        }
        // Keeps a copy of up to 300 changes while they are still queued. They count as
        // acknowledged only later, once the outbox has drained, which the resend below waits for.
        // If nothing is queued, the lane's next turn tries again.
        if (acknowledged[lane].isEmpty())
            acknowledged[lane] = jet::Outbox(paths[lane]).next(300);
        // Of every 20 faults, 1 is a server crash, 4 are uploader restarts, 2 are resends, 1 is a
        // second uploader and the other 12 are link cuts.
        switch (f % 20) {
        case 0: // the server crashes and comes back
            pg.stop(true);
            QThread::msleep(200);
            pg.start();
            ++kinds[0];
            break;
        case 1:
        case 5:
        case 9:
        case 13: // an uploader ends (the lane program stops) and starts again
            ups[lane]->stop();
            ups[lane] = std::make_unique<lanes::Uploader>(paths[lane], lane + 1, settings[lane]);
            ups[lane]->start();
            ++kinds[1];
            break;
        case 2:
        case 12: { // an acknowledged batch sent again
            // The drained outbox proves that the server has confirmed the kept changes, so
            // applying them again is a true repetition and must change nothing.
            waitDrained({paths[lane]});
            server::Connection c(settings[lane]);
            server::applyBatch(c, lane + 1, jet::Outbox::toJson(acknowledged[lane]));
            // Emptied so that the lane's next turn keeps a newer batch instead of repeating this
            // one.
            acknowledged[lane].clear();
            ++kinds[2];
            break;
        }
        case 3: { // a second uploader for the lane, for a while
            // Works on the same lane file and under the same lane number as the regular uploader,
            // which keeps running; it ends with this block.
            lanes::Uploader second(paths[lane], lane + 1, settings[lane]);
            second.start();
            QThread::msleep(300);
            ++kinds[3];
            break;
        }
        default: // the link cut and restored
            proxy.cut();
            QThread::msleep(80);
            proxy.restore();
            ++kinds[4];
            break;
        }
    }
    // The faults are over, but changes may still be queued. The comparison below holds only once
    // every outbox is empty, and the reported time includes this catching up.
    waitDrained(paths);
    const double ms = msSince(t);
    for (auto& u : ups)
        u->stop();
    jet::Database::releaseAll();
    // A new connection is needed: the first one was opened before the server crashes, which end
    // every session.
    server::Connection admin(pg.admin());
    int bad = 0;
    qint64 lost = 0, duplicated = 0;
    for (int lane = 1; lane <= 6; ++lane) {
        // sqlite_sequence keeps the highest number the outbox table has handed out, even after its
        // rows are gone. It therefore tells how many changes the lane made, to be compared with
        // the numbers the server received.
        QSqlQuery q(jet::Database::forPath(paths[lane - 1])->db());
        q.exec(QStringLiteral("SELECT count(*), sum(总收费额), (SELECT seq FROM sqlite_sequence WHERE name = "
                              "'同步队列') FROM 数据表"));
        q.next();
        const server::Result r =
            admin.exec(QStringLiteral("SELECT (SELECT count(*) FROM 数据表 WHERE lane = $1), (SELECT "
                                      "sum(总收费额) FROM 数据表 WHERE lane = $1), "
                                      "(SELECT count(*) FROM received WHERE lane = $1), (SELECT "
                                      "count(DISTINCT seq) FROM received WHERE lane = $1), "
                                      "(SELECT count(*) FROM conflicts WHERE lane = $1)"),
                       {QString::number(lane)});
        const qint64 localRows = q.value(0).toLongLong(), serverRows = r.number(0, 0);
        // Counts missing passages and missing outbox numbers together. A passage that never
        // arrived counts twice, once as a row and once as a number; a lost log row shows only as a
        // number.
        lost += qMax<qint64>(0, localRows - serverRows) +
                qMax<qint64>(0, q.value(2).toLongLong() - r.number(0, 3));
        // Surplus passages, plus numbers recorded more than once: the count of received rows less
        // the count of distinct ones.
        duplicated += qMax<qint64>(0, serverRows - localRows) + (r.number(0, 2) - r.number(0, 3));
        // Sums are compared with a tolerance of 0.001, since they arrive as floating point. Any
        // conflict makes the lane unequal too, even when the counts agree.
        if (localRows != serverRows || std::abs(q.value(1).toDouble() - r.real(0, 1)) > 0.001 ||
            r.number(0, 2) != q.value(2).toLongLong() || r.number(0, 4) != 0)
            ++bad;
    }
    std::printf("faults: %d injected (server crashed %d, uploader restarted %d, acknowledged batch resent "
                "%d, second uploader %d, "
                "link cut %d) over 6 lanes x %d passages in %.0f s: %lld lost, %lld duplicated, %d lanes not "
                "equal to the server\n",
                faults, kinds[0], kinds[1], kinds[2], kinds[3], kinds[4], filled, ms / 1000, lost, duplicated,
                bad);
    // The result becomes the exit code of the program, so a script can tell a failed run without
    // reading the text.
    return bad == 0 && lost == 0 && duplicated == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Line buffering makes each result appear as soon as it is measured, even when the output goes
    // to a file or a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int rows = 100000;
    int perLane = 1000000;
    const QStringList args = app.arguments();
    // Stops one short of the end, because an option needs a value after it; an option in last
    // place keeps its default.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--rows"))
            rows = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--per-lane"))
            perLane = args[i + 1].toInt();
    }
    // Set before either kind of run starts, so that the fault run sees it too.
    qputenv("WHARFTOLL_DATA_DIR", QByteArray(WHARFTOLL_DATA_DIR));
    if (args.contains(QLatin1String("--faults")))
        return faultRun(10000, args.at(args.indexOf(QLatin1String("--faults")) + 1).toInt());
    testsupport::PgServer pg(0, true);
    {
        // The block closes this connection before the server is stopped. ALTER SYSTEM only writes
        // the settings down, and shared_buffers takes effect only at a server start, hence the
        // stop and start that follow.
        server::Connection admin(pg.admin());
        admin.exec(QStringLiteral("ALTER SYSTEM SET shared_buffers = '2GB'"));
        admin.exec(QStringLiteral("ALTER SYSTEM SET max_wal_size = '8GB'"));
        admin.exec(QStringLiteral("ALTER SYSTEM SET maintenance_work_mem = '512MB'"));
        admin.exec(QStringLiteral("ALTER SYSTEM SET work_mem = '64MB'"));
    }
    pg.stop();
    pg.start();
    server::Connection admin(pg.admin());
    server::Schema::init(admin);
    if (args.contains(QLatin1String("--without-day-counts"))) {
        // The server before it kept a count per lane and day of 进入时间: what the triggers cost.
        for (const char* op : {"插入", "更新", "删除"})
            admin.exec(QStringLiteral("DROP TRIGGER 数据表_日计_%1 ON 数据表").arg(QString::fromUtf8(op)));
    }
    // Lane 1 serves the single upload and F9, lanes 2 to 7 the runs with six lanes.
    for (int lane = 1; lane <= 7; ++lane)
        server::Schema::addLane(admin, lane, kPassword);

    // Upload.
    {
        testsupport::TestDatabase lane;
        // Installed before the fill, so that the inserts are queued; the count of pending changes
        // is then the size of the upload.
        jet::Outbox::install(*jet::Database::forPath(lane.databasePath()));
        fill(lane.databasePath(), rows, 1);
        const qint64 changes = jet::Outbox(lane.databasePath()).pending();
        lanes::Uploader::Options o;
        if (qEnvironmentVariableIsSet("WHARFTOLL_BATCH"))
            o.batchSize = qEnvironmentVariableIntValue("WHARFTOLL_BATCH");
        lanes::Uploader up(lane.databasePath(), 1, pg.tcp(server::Schema::laneRole(1), kPassword), o);
        QElapsedTimer t;
        // Started before the uploader, so connecting to the server is part of the measured time.
        t.start();
        up.start();
        waitDrained({lane.databasePath()});
        const double ours = msSince(t);
        // The plain server: the same rows, the same columns and indexes, no idempotence or bookkeeping.
        admin.exec(QStringLiteral("CREATE TABLE plain (LIKE 数据表 INCLUDING ALL)"));
        admin.exec(QStringLiteral("CREATE TABLE plain_log (LIKE 日志表 INCLUDING ALL)"));
        server::Connection c(pg.tcp(server::Schema::laneRole(1), kPassword));
        admin.exec(QStringLiteral("GRANT INSERT ON plain, plain_log TO wharftoll_lanes"));
        // The rows are read back from what the upload stored, in one JSON array and before the
        // clock starts. lane and seq are left out here and put back as constants by the INSERT
        // below.
        const server::Result all = admin.exec(
            QStringLiteral("SELECT jsonb_agg(to_jsonb(d) - 'lane' - 'seq') FROM 数据表 d WHERE lane = 1"));
        const QJsonDocument doc = QJsonDocument::fromJson(all.value(0).toUtf8());
        const QJsonArray arr = doc.array();
        QElapsedTimer p;
        p.start();
        // Each turn is one transaction of up to 1000 passages and as many log rows; the last part
        // may be shorter.
        for (int i = 0; i < arr.size(); i += 1000) {
            QJsonArray part;
            for (int k = i; k < std::min<int>(i + 1000, arr.size()); ++k)
                part.append(arr[k]);
            c.exec(QStringLiteral("BEGIN"));
            c.exec(
                QStringLiteral("INSERT INTO plain SELECT p.* FROM jsonb_array_elements($1::jsonb) r, LATERAL "
                               "jsonb_populate_record(null::plain, r || '{\"lane\":1,\"seq\":1}') p"),
                {QString::fromUtf8(QJsonDocument(part).toJson(QJsonDocument::Compact))});
            // The log rows are generated on the server, one per passage of this part. With 2500
            // passages the third part has i = 2000 and makes the ids 2001 to 2500.
            c.exec(QStringLiteral("INSERT INTO plain_log SELECT 1, g, '收费员1', '车辆进入', now(), 1 FROM "
                                  "generate_series($1::bigint, $2::bigint) g"),
                   {QString::number(i + 1), QString::number(std::min<int>(i + 1000, arr.size()))});
            c.exec(QStringLiteral("COMMIT"));
        }
        const double plain = msSince(p);
        admin.exec(QStringLiteral("CREATE TABLE plain_copy (LIKE 数据表 INCLUDING ALL)"));
        admin.exec(QStringLiteral("CREATE TABLE plain_copy_log (LIKE 日志表 INCLUDING ALL)"));
        admin.exec(QStringLiteral("GRANT INSERT ON plain_copy, plain_copy_log TO wharftoll_lanes"));
        admin.exec(QStringLiteral("GRANT SELECT ON plain_copy, plain_copy_log TO wharftoll_lanes"));
        const double copy = plainCopy(pg, pg.tcp(server::Schema::laneRole(1), kPassword), 5000);
        // Counted in the tables rather than taken from the number sent, so a batch that failed
        // does not raise the reported speed.
        const qint64 copied = admin
                                  .exec(QStringLiteral("SELECT (SELECT count(*) FROM plain_copy) + (SELECT "
                                                       "count(*) FROM plain_copy_log)"))
                                  .number(0);
        std::printf("upload %lld changes (%d passages + log rows): ours %.0f ms = %.0f rows/s; plain server "
                    "INSERT from JSON (batches of 2000) %.0f ms = %.0f rows/s; plain server COPY of the same "
                    "%lld rows (batches of 5000) %.0f ms = %.0f rows/s\n",
                    changes, rows, ours, changes / ours * 1000, plain, changes / plain * 1000, copied, copy,
                    copied / copy * 1000);
        up.stop();
    }

    // Six lanes sending at once, as a station does.
    {
        std::vector<std::unique_ptr<testsupport::TestDatabase>> files;
        std::vector<std::unique_ptr<lanes::Uploader>> ups;
        QStringList paths;
        qint64 changes = 0;
        for (int lane = 2; lane <= 7; ++lane) {
            files.push_back(std::make_unique<testsupport::TestDatabase>());
            const QString path = files.back()->databasePath();
            paths << path;
            jet::Outbox::install(*jet::Database::forPath(path));
            // Integer division: the default of 100,000 rows gives each lane 16,666 passages,
            // 33,332 changes, and 199,992 for all six.
            fill(path, rows / 6, lane);
            changes += jet::Outbox(path).pending();
            ups.push_back(std::make_unique<lanes::Uploader>(
                path, lane, pg.tcp(server::Schema::laneRole(lane), kPassword)));
        }
        // All files are filled before any uploader starts, so the lanes compete for the server
        // from the first moment and no time goes into making rows.
        QElapsedTimer t;
        t.start();
        for (auto& u : ups)
            u->start();
        waitDrained(paths);
        std::printf("upload, six lanes at once: %lld changes in %.0f ms = %.0f rows/s\n", changes, msSince(t),
                    changes / msSince(t) * 1000);
        for (auto& u : ups)
            u->stop();
        jet::Database::releaseAll();
        // The next part reuses lanes 2 to 7 with new files, whose outbox numbers begin again at 1.
        // The server's rows and its records of received numbers have to go first, or new changes
        // would meet the old numbers.
        for (int lane = 2; lane <= 7; ++lane)
            for (const char* table : {"数据表", "日志表", "received", "lane_progress"})
                admin.exec(QStringLiteral("DELETE FROM %1 WHERE lane = $1").arg(QString::fromUtf8(table)),
                           {QString::number(lane)});
    }

    // Backlog of six lanes while the server is down.
    {
        std::vector<std::unique_ptr<testsupport::TestDatabase>> files;
        std::vector<std::unique_ptr<lanes::Uploader>> ups;
        QStringList paths;
        for (int lane = 2; lane <= 7; ++lane) {
            files.push_back(std::make_unique<testsupport::TestDatabase>());
            const QString path = files.back()->databasePath();
            paths << path;
            jet::Outbox::install(*jet::Database::forPath(path));
            ups.push_back(std::make_unique<lanes::Uploader>(
                path, lane, pg.tcp(server::Schema::laneRole(lane), kPassword)));
        }
        // The server goes down before the uploaders start, so their first attempt to connect
        // already fails.
        pg.stop(true);
        for (auto& u : ups)
            u->start();
        qint64 queued = 0;
        for (int i = 0; i < 6; ++i) {
            fill(paths[i], 1000, i + 2);
            queued += jet::Outbox(paths[i]).pending();
        }
        // Gives the uploaders time to fail and settle into their retries. The wait until the next
        // retry is thus part of the time measured from here.
        QThread::msleep(1500);
        QElapsedTimer t;
        t.start();
        pg.start();
        // The server's own start lies within the total; it is reported separately so that the
        // lanes' share can be worked out.
        const double started = msSince(t);
        waitDrained(paths);
        std::printf("backlog of 6 lanes, %lld changes: caught up %.0f ms after the server was started (%.0f "
                    "ms of it the server's own start)\n",
                    queued, msSince(t), started);
        for (auto& u : ups)
            u->stop();
        jet::Database::releaseAll();
    }

    // F9.
    {
        testsupport::TestDatabase single, up, down;
        // Only these two files get an outbox. `single` stays without one and shows what the same
        // commit costs on a lane of its own.
        jet::Outbox::install(*jet::Database::forPath(up.databasePath()));
        jet::Outbox::install(*jet::Database::forPath(down.databasePath()));
        lanes::Uploader::Options idle;
        if (qEnvironmentVariableIsSet("WHARFTOLL_IDLE"))
            idle.idleMs = qEnvironmentVariableIntValue("WHARFTOLL_IDLE");
        lanes::Uploader upUp(up.databasePath(), 1, pg.tcp(server::Schema::laneRole(1), kPassword), idle);
        upUp.start();
        server::ConnectionSettings nowhere = pg.tcp(server::Schema::laneRole(1), kPassword);
        nowhere.port = 1; // nothing listens there
        lanes::Uploader upDown(down.databasePath(), 1, nowhere);
        // Never gets through, so it keeps retrying beside the commits while the queue of `down`
        // grows to the end of the measurement.
        upDown.start();
        // The three in turns, five rounds of 200 each, so that the machine's other work weighs
        // on all three alike.
        std::vector<double> ta, tb, tc;
        for (int round = 0; round < 5; ++round) {
            for (auto [path, times] :
                 {std::pair{single.databasePath(), &ta}, std::pair{up.databasePath(), &tb},
                  std::pair{down.databasePath(), &tc}}) {
                const std::vector<double> t = f9(path, 200);
                times->insert(times->end(), t.begin(), t.end());
            }
        }
        upUp.stop();
        upDown.stop();
        const auto a = medianP99(ta), b = medianP99(tb), c = medianP99(tc);
        std::printf("F9 (passage + log row, one commit; 1000 each, in turns): single lane p50 %.2f p99 %.2f "
                    "ms; lane, server up "
                    "p50 %.2f p99 %.2f ms; "
                    "lane, server down p50 %.2f p99 %.2f ms\n",
                    a.first, a.second, b.first, b.second, c.first, c.second);
        jet::Database::releaseAll();
    }

    // Station-wide over 6 × perLane passages.
    {
        // A session of its own, which keeps the planner setting changed further down away from the
        // outer connection.
        server::Connection admin(pg.admin());
        admin.exec(QStringLiteral("TRUNCATE 数据表"));
        // TRUNCATE does not fire DELETE triggers, so the kept totals are emptied by a statement of
        // their own; otherwise sums of the earlier parts would remain in them.
        admin.exec(QStringLiteral("TRUNCATE 数据表_合计"));
        QElapsedTimer t;
        t.start();
        // Passage g comes 2g minutes after the start of 2020, and its plate number is g % 199999
        // in six digits. Lane 3 with g = 123456 gives a plate ending in 3A123456 and a total of 10
        // + 4 = 14. With a million passages per lane each plate number occurs about five times.
        for (int lane = 1; lane <= 6; ++lane)
            admin.exec(QStringLiteral("INSERT INTO 数据表 (lane, ID, 车牌号, ID卡号, 车辆类型, 车型费用, "
                                      "总收费额, 进入时间, 操作员, seq) "
                                      "SELECT $1::int, g, '浙' || $1::int || 'A' || lpad((g % 199999)::text, "
                                      "6, '0'), lpad((g % 5000)::text, 6, '0'), '小型客车', 10, "
                                      "10 + g % 7, timestamp '2020-01-01' + g * interval '2 minutes', "
                                      "'收费员' || (g % 3), g FROM generate_series(1, $2) g"),
                       {QString::number(lane), QString::number(perLane)});
        const double load = msSince(t);
        // After such a load the planner needs fresh statistics to choose its plans sensibly, and
        // the vacuum keeps that clean-up out of the queries timed next.
        admin.exec(QStringLiteral("VACUUM ANALYZE 数据表"));
        std::printf("load %d passages server-side (generate_series, with the trigram indexes and kept "
                    "totals): %.0f ms = %.0f rows/s\n",
                    6 * perLane, load, 6.0 * perLane / load * 1000);
        const double kept = best(admin, QStringLiteral("SELECT sum(车次), sum(总收费额) FROM 数据表_合计"));
        const double page =
            best(admin, QStringLiteral("SELECT * FROM 数据表 ORDER BY 进入时间 DESC LIMIT 50"));
        const double scan = best(admin, QStringLiteral("SELECT count(*), sum(总收费额) FROM 数据表"), 3);
        std::printf("所有数据 station-wide: kept count+sum %.2f ms + first page %.2f ms = %.2f ms; plain "
                    "count(*)+sum scan %.0f ms\n",
                    kept, page, kept + page, scan);
        // Finds the plate numbers 123450 to 123459. With a million passages per lane each occurs
        // five times, which makes 300 matches over six lanes, of which the newest 100 are
        // returned.
        const double trgm = best(
            admin,
            QStringLiteral(
                "SELECT * FROM 数据表 WHERE lower(车牌号) LIKE '%a12345%' ORDER BY 进入时间 DESC LIMIT 100"));
        // Three characters are the least that yield a whole trigram. The plate numbers 120000 to
        // 129999 match, 300,000 passages at the default size, so this measures a search with many
        // hits.
        const double trgm3 =
            best(admin, QStringLiteral("SELECT count(*) FROM 数据表 WHERE lower(车牌号) LIKE '%a12%'"));
        // Steers the planner away from bitmap scans, the route to the trigram index, so that the
        // same search can be timed without it. The setting holds for this session until the RESET.
        admin.exec(QStringLiteral("SET enable_bitmapscan = off"));
        const double plainSearch = best(
            admin,
            QStringLiteral(
                "SELECT * FROM 数据表 WHERE lower(车牌号) LIKE '%a12345%' ORDER BY 进入时间 DESC LIMIT 100"),
            3);
        admin.exec(QStringLiteral("RESET enable_bitmapscan"));
        std::printf("plate search through pg_trgm: 6 characters, first 100 %.1f ms; 3 characters, count of "
                    "all matches %.1f ms; without the index (scan) %.0f ms\n",
                    trgm, trgm3, plainSearch);
    }
    return 0;
}
