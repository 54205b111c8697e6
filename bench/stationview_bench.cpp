// The program's station-wide data list on the station server, on a PostgreSQL 15 of its own on
// loopback:
//   wharftoll-stationview-bench [--per-lane M]
// 6 × M passages on the server; read as the administrators' reader role through the list's own
// source (server::StationRowSource, as the grid reads it): 所有数据 opened (count, sum of 总收费额,
// first page), pages further down read one after another (each following the last row read), a
// jump two million rows down (by the server's kept day counts, and without them), a jump to the
// end, and plate searches through pg_trgm; beside each the plain server's statement
// without what the list keeps (count(*) and sum by a scan, OFFSET for a page deep in the list).
#include "pgserver.h"
#include "reports/stationview.h"
#include "server/connection.h"
#include "server/schema.h"
#include "server/stationrowsource.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

double msSince(const QElapsedTimer& t)
{
    return t.nsecsElapsed() / 1e6;
}

// The best of `reps` runs, in milliseconds.
double best(const std::function<void()>& run, int reps = 5)
{
    double b = 1e18;
    for (int i = 0; i < reps; ++i) {
        QElapsedTimer t;
        t.start();
        run();
        b = std::min(b, msSince(t));
    }
    return b;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int perLane = 1000000;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--per-lane"))
            perLane = args.at(i + 1).toInt();
    }
    testsupport::PgServer pg;
    server::Connection admin(pg.admin());
    server::Schema::init(admin);
    const QString pw = QStringLiteral("bench-reader");
    server::Schema::addReader(admin, QStringLiteral("wharftoll_admin"), pw);
    QElapsedTimer t;
    t.start();
    for (int lane = 1; lane <= 6; ++lane)
        admin.exec(
            QStringLiteral(
                "INSERT INTO 数据表 (lane, ID, 车牌号, ID卡号, 车辆类型, 车型费用, 总收费额, 进入时间, "
                "操作员, seq) "
                "SELECT $1::int, g, '浙' || $1::int || 'A' || lpad((g % 199999)::text, 6, '0'), "
                "lpad((g % 5000)::text, 6, '0'), '小型客车', 10, 10 + g % 7, "
                "timestamp '2020-01-01' + g * interval '2 minutes', '收费员' || (g % 3), g "
                "FROM generate_series(1, $2) g"),
            {QString::number(lane), QString::number(perLane)});
    admin.exec(QStringLiteral("VACUUM ANALYZE 数据表"));
    std::printf("%d passages on the server (6 lanes), loaded in %.0f ms\n", 6 * perLane, msSince(t));

    const server::ConnectionSettings reader = pg.tcp(QStringLiteral("wharftoll_admin"), pw);
    auto conn = std::make_shared<server::Connection>(reader);
    const auto open = [&](const QString& criterion, const QString& text) {
        auto s = std::make_shared<server::StationRowSource>(
            conn, reports::StationView::passageQuery(criterion, text, {}, {}, {QStringLiteral("总收费额")}));
        s->prepare({QStringLiteral("总收费额")}, 100);
        return s;
    };

    const double all = best([&] { open(QStringLiteral("所有数据"), QString()); });
    const double plainAll = best(
        [&] {
            conn->exec(QStringLiteral("SELECT count(*), sum(总收费额) FROM 数据表"));
            conn->exec(
                QStringLiteral("SELECT * FROM 数据表 ORDER BY 进入时间 DESC, lane DESC, id DESC LIMIT 100"));
        },
        3);
    std::printf("所有数据 opened (count, sum, first 100 rows): list %.2f ms; plain server (scan + first "
                "page) %.0f ms\n",
                all, plainAll);

    // Scrolling: 200 pages of 100 one after another, then the page after them.
    auto s = open(QStringLiteral("所有数据"), QString());
    QElapsedTimer scroll;
    scroll.start();
    for (int page = 0; page < 200; ++page)
        s->fetch(page * 100, 100);
    const double perPage = msSince(scroll) / 200;
    const int deep = 2000000;
    double jumpDeep = best([&] { s->fetch(deep, 100); }, 3);
    const double plainDeep = best(
        [&] {
            conn->exec(
                QStringLiteral(
                    "SELECT * FROM 数据表 ORDER BY 进入时间 DESC, lane DESC, id DESC OFFSET $1 LIMIT 100"),
                {QString::number(deep)});
        },
        3);
    // The same jump without the kept day counts: the list's keys and OFFSET over the time index.
    server::StationQuery byKeys = reports::StationView::passageQuery(QStringLiteral("所有数据"), QString(),
                                                                     {}, {}, {QStringLiteral("总收费额")});
    byKeys.keptPassageTotals = false;
    server::StationRowSource keys(conn, byKeys);
    keys.rowCount();
    keys.fetch(0, 100);
    const double jumpByKeys = best([&] { keys.fetch(deep, 100); }, 3);
    const double end = best([&] { s->fetch(s->rowCount() - 100, 100); });
    std::printf("pages read one after another: %.2f ms each; a jump to row %d: %.2f ms by the day counts "
                "(%.0f ms without them; plain OFFSET %.0f ms); the last page: %.2f ms\n",
                perPage, deep, jumpDeep, jumpByKeys, plainDeep, end);

    for (const QString& plate :
         {QStringLiteral("A12"), QStringLiteral("A1234"), QStringLiteral("3A123456")}) {
        int count = 0;
        const double found = best([&] { count = open(QStringLiteral("车牌号"), plate)->rowCount(); });
        conn->exec(QStringLiteral("SET enable_bitmapscan = off"));
        const double plain = best(
            [&] {
                conn->exec(
                    QStringLiteral("SELECT count(*), sum(总收费额) FROM 数据表 WHERE lower(车牌号) LIKE $1"),
                    {QStringLiteral("%") + plate.toLower() + QStringLiteral("%")});
            },
            3);
        conn->exec(QStringLiteral("RESET enable_bitmapscan"));
        // Its parts: the count and sum alone, and the first page found through the trigram index
        // first (as the list reads it) or as the planner chooses.
        server::StationQuery q = reports::StationView::passageQuery(QStringLiteral("车牌号"), plate, {}, {},
                                                                    {QStringLiteral("总收费额")});
        const double totals =
            best([&] { server::StationRowSource(conn, q).sum(QStringLiteral("总收费额")); });
        const double pageFound = best([&] { server::StationRowSource(conn, q).fetch(0, 100); });
        q.materialize = false;
        const double pagePlanned = best([&] { server::StationRowSource(conn, q).fetch(0, 100); });
        std::printf(
            "plate search \"%s\" (%d rows), count + sum + first 100: list %.1f ms (count and sum %.1f ms, "
            "first page %.1f ms; as the planner chooses %.1f ms); without the index (scan) %.0f ms\n",
            qPrintable(plate), count, found, totals, pageFound, pagePlanned, plain);
    }
    return 0;
}
