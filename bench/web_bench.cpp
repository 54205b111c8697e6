// wharftoll-web-bench [--rows N] [--viewers V] [--seconds S]
// The web view over a station server holding 6 lanes × N passages (default 1,000,000 each), on a
// real PostgreSQL 15 it starts for the run: the time of 今日概况 and of 车辆明细's first page as
// the web view answers them on loopback, side by side with the plain server answering the same
// questions the plain way; then V signed-in viewers (default 200) polling as the pages do for S
// seconds: latency percentiles, errors, and the program's resident memory before and after. With
// WHARFTOLL_WEB_BROWSER_DIR=src/web/tests/browser it also times the pages until drawn in Chromium.
#include "core/clock.h"
#include "pgserver.h"
#include "server/connection.h"
#include "server/schema.h"
#include "web/webserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QUrl>

#include <httplib.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

double ms(const QElapsedTimer& t)
{
    return t.nsecsElapsed() / 1e6;
}

// Takes a copy, so the caller's order stays. With an even count it gives the upper of the two
// middle values: of 10 samples, the sixth smallest.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, std::size_t(p * v.size()))];
}

// Linux's own figure for this process, in kB, or 0 when the line isn't there. The web server and
// the polling clients run in this process and are counted; PostgreSQL's processes are not.
long rssKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    f.open(QIODevice::ReadOnly);
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return 0;
}

// There is no warm-up run: a slow first call is one of the samples, and the median keeps it from
// weighing on the result.
template <typename F> double timeMedian(int reps, F&& f)
{
    std::vector<double> t;
    for (int i = 0; i < reps; ++i) {
        QElapsedTimer e;
        e.start();
        f();
        t.push_back(ms(e));
    }
    return median(t);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qint64 rows = 1000000;
    int viewers = 200, seconds = 20;
    const QStringList args = app.arguments();
    // Options are read in pairs, so an unknown name is skipped along with its value and a lone
    // last argument is ignored.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--rows"))
            rows = args[i + 1].toLongLong();
        else if (args[i] == QLatin1String("--viewers"))
            viewers = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--seconds"))
            seconds = std::min(120, args[i + 1].toInt());
    }
    if (sodium_init() < 0)
        return 1;
    // Declared before the connection and the web server, so it is destroyed after both.
    testsupport::PgServer pg;
    server::Connection admin(pg.admin());
    // The bulk insert and the index builds below can run for minutes; 0 turns the limit off for
    // this session.
    admin.exec(QStringLiteral("SET statement_timeout = 0"));
    server::Schema::init(admin);
    for (int lane = 1; lane <= 6; ++lane)
        server::Schema::addLane(admin, lane, QStringLiteral("lane-%1").arg(lane));
    server::Schema::addReader(admin, QStringLiteral("wharftoll_web"), QStringLiteral("reader-pw"));
    // The 5 is the length of "bench". Password and account have to agree with the sign-in form
    // posted below and with what the browser script is given.
    char hash[crypto_pwhash_STRBYTES];
    crypto_pwhash_str(hash, "bench", 5, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                      crypto_pwhash_MEMLIMIT_INTERACTIVE);
    admin.exec(QStringLiteral("INSERT INTO 登陆表 (帐号, 密码, 权限) VALUES ('管理员', $1, '管理员')"),
               {QString::fromLatin1(hash)});

    // 6 × N passages over the three years up to today noon, the newest about a thousand a day a lane.
    QElapsedTimer load;
    load.start();
    // Taken once, so the rows and the queries for today agree even if the run passes midnight.
    const QDateTime now = core::Clock::now();
    const QString end = QDateTime(now.date(), QTime(12, 0)).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // The trigram indexes are made once after the rows are in, as a bulk load would.
    admin.exec(QStringLiteral("DROP INDEX 数据表_车牌号_trgm, 数据表_ID卡号_trgm"));
    // An unlogged table skips the write-ahead log during the load. It is set back to logged before
    // anything is timed, so the queries meet an ordinary table.
    admin.exec(QStringLiteral("ALTER TABLE 数据表 SET UNLOGGED"));
    // Every value follows from lane l and number i, so each run has the same rows relative to its
    // date. Lane 1, row 1 gets plate 粤I12648: letter 65 + 8, number 112648 modulo 100000. Row 11
    // costs 10 + 3 * 5 + 20 = 45. Row N falls on noon and each earlier one 86.4 s before, cut to
    // whole seconds; 500 rows back is midnight, so with the default N today holds 501 passages a
    // lane, 3,006 in all.
    admin.exec(
        QStringLiteral(
            "INSERT INTO 数据表 (lane, ID, 车牌号, ID卡号, 车辆类型, 车型费用, 超重费用, "
            "总收费额, 进入时间, 操作员, seq) "
            "SELECT l, i, '粤' || chr((65 + (i * 7 + l) % 26)::int) || lpad(((i * 7919 + l * 104729) % "
            "100000)::text, 5, '0'), "
            "       CASE WHEN i % 9 = 0 THEN lpad((99000000 + i % 2000)::text, 8, '0') END, "
            "       (ARRAY['小车','大货车','客车','摩托车'])[1 + i % 4], 10 + i % 4 * 5, CASE "
            "WHEN i % 11 = 0 THEN 20 END, "
            "       10 + i % 4 * 5 + CASE WHEN i % 11 = 0 THEN 20 ELSE 0 END, "
            "       $2::timestamp - ((($1::bigint - i) * 86400 / 1000) || ' seconds')::interval, "
            "'收费员' || (i / 3000 % 3), i "
            "  FROM generate_series(1, 6) l, generate_series(1, $1::bigint) i"),
        {QString::number(rows), end});
    admin.exec(QStringLiteral("SET maintenance_work_mem = '1GB'"));
    // The indexed expression has to be the one the search uses, lower(车牌号), or the planner can't
    // use the index for it.
    admin.exec(
        QStringLiteral("CREATE INDEX 数据表_车牌号_trgm ON 数据表 USING gin (lower(车牌号) gin_trgm_ops)"));
    admin.exec(
        QStringLiteral("CREATE INDEX 数据表_ID卡号_trgm ON 数据表 USING gin (lower(ID卡号) gin_trgm_ops)"));
    admin.exec(QStringLiteral("ALTER TABLE 数据表 SET LOGGED"));
    // seq equals i in the rows above, so the last one of each lane is N.
    admin.exec(QStringLiteral("UPDATE lane_progress SET last_seq = $1, last_upload = now()"),
               {QString::number(rows)});
    // One shift per lane, begun at 06:00 today, so that the overview has somebody on duty to show.
    admin.exec(QStringLiteral("INSERT INTO 上班表 (lane, 编号, 操作员, 上班时间, seq) SELECT l, 1, "
                              "'收费员1', $1::timestamp - interval '6 hours', 1 "
                              "FROM generate_series(1, 6) l"),
               {end});
    // Gives the planner statistics on the new rows and marks their pages as visible to all;
    // otherwise autovacuum might do this in the middle of the timings.
    admin.exec(QStringLiteral("VACUUM ANALYZE"));
    std::printf("loaded 6 × %lld passages in %.1f s\n", rows, load.elapsed() / 1000.0);

    web::WebServer::Options o;
    // Port 0 lets the system pick a free one, so web.port() is asked only after start().
    o.port = 0;
    o.database = pg.tcp(QStringLiteral("wharftoll_web"), QStringLiteral("reader-pw"));
    web::WebServer web(o);
    web.start();
    httplib::Client c("127.0.0.1", web.port());
    c.set_read_timeout(60, 0);
    // The account is 管理员 in percent-encoded UTF-8, the row inserted into 登陆表 above.
    const httplib::Result signin = c.Post("/login", "account=%E7%AE%A1%E7%90%86%E5%91%98&password=bench",
                                          "application/x-www-form-urlencoded");
    if (!signin || signin->status != 200) {
        std::fprintf(stderr, "sign-in failed\n");
        return 1;
    }
    // Cut by count, not at the first semicolon, so the number depends on the length of the
    // cookie's name and value.
    const std::string cookie = signin->get_header_value("Set-Cookie").substr(0, 75);
    const httplib::Headers h{{"Cookie", cookie}};
    const QString today = now.date().toString(QStringLiteral("yyyy-MM-dd"));
    const std::string todayQuery = "/api/passages?from=" + today.toStdString() + "&to=" + today.toStdString();
    // A failed request is reported but its time still counts in the median, so a figure holds only
    // if stderr stayed empty. -1 stands for no answer at all.
    const auto get = [&](const std::string& path) {
        const httplib::Result r = c.Get(path, h);
        if (!r || r->status != 200)
            std::fprintf(stderr, "%s: %d\n", path.c_str(), r ? r->status : -1);
    };
    const auto plain = [&](const QString& sql, const QStringList& params = {}) { admin.exec(sql, params); };
    const QString from = today + QStringLiteral(" 00:00:00"), to = today + QStringLiteral(" 23:59:59");

    std::printf("\n%-52s %10s %12s\n", "median of 10, ms", "web view", "plain server");
    const auto line = [](const char* what, double ours, double theirs) {
        std::printf("%-52s %10.1f %12.1f\n", what, ours, theirs);
    };
    // Both timings are arguments of one call: they run one after the other, never together, in an
    // order C++ leaves open.
    line("今日概况 (per lane: duty, today's count and sum)", timeMedian(10, [&] { get("/api/overview"); }),
         timeMedian(10, [&] {
             plain(QStringLiteral("SELECT lane, count(*), sum(总收费额) FROM 数据表 WHERE 进入时间 BETWEEN "
                                  "$1 AND $2 GROUP BY lane"),
                   {from, to});
         }));
    // The page shows 50 rows but the count and sum of all that match, hence two statements on the
    // plain side.
    line("车辆明细, first page of today with count and sum", timeMedian(10, [&] { get(todayQuery); }),
         timeMedian(10, [&] {
             plain(QStringLiteral(
                       "SELECT count(*), sum(总收费额) FROM 数据表 WHERE 进入时间 BETWEEN $1 AND $2"),
                   {from, to});
             plain(QStringLiteral("SELECT * FROM 数据表 WHERE 进入时间 BETWEEN $1 AND $2 ORDER BY 进入时间 "
                                  "DESC, lane DESC, ID DESC LIMIT 50"),
                   {from, to});
         }));
    line("车辆明细, first page of everything with count and sum",
         timeMedian(10, [&] { get("/api/passages"); }), timeMedian(10, [&] {
             plain(QStringLiteral("SELECT count(*), sum(总收费额) FROM 数据表"));
             plain(
                 QStringLiteral("SELECT * FROM 数据表 ORDER BY 进入时间 DESC, lane DESC, ID DESC LIMIT 50"));
         }));
    // Three characters are the least that make a whole trigram, here b12; with two the index
    // couldn't narrow the search.
    line("车辆明细, plate search (3 characters), all dates",
         timeMedian(10, [&] { get("/api/passages?plate=B12"); }), timeMedian(10, [&] {
             // The same predicate, through the same trigram index.
             plain(QStringLiteral(
                 "SELECT count(*), sum(总收费额) FROM 数据表 WHERE lower(车牌号) LIKE '%b12%'"));
             plain(QStringLiteral("SELECT * FROM 数据表 WHERE lower(车牌号) LIKE '%b12%' "
                                  "ORDER BY 进入时间 DESC, lane DESC, ID DESC LIMIT 50"));
         }));
    // 10,000 rows down: six lanes' passages 86.4 s apart each.
    const std::string later =
        QUrl::toPercentEncoding(QDateTime::fromString(end, QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                    .addSecs(-144000)
                                    .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
            .toStdString();
    // 10,000 rows over six lanes are 1,666.7 passages each, times 86.4 s = 144,000 s, or 40 hours
    // before the newest. Given that key, the web view is asked for what follows it, while OFFSET
    // has to walk past the 10,000 rows first.
    line("a later page (by key, 10,000 rows down; plain: OFFSET)",
         timeMedian(10, [&] { get("/api/passages?afterTime=" + later + "&afterLane=3&afterId=1"); }),
         timeMedian(10, [&] {
             plain(QStringLiteral(
                 "SELECT * FROM 数据表 ORDER BY 进入时间 DESC, lane DESC, ID DESC OFFSET 10000 LIMIT 50"));
         }));
    // Nothing is measured on the plain side here; the 0 only fills the column.
    line("统计: takings per day of 30 days (chart)", timeMedian(10, [&] { get("/api/chart/day.svg"); }), 0);

    // Until drawn in a browser: Chromium through playwright-core (the web view's browser tests' own).
    if (qEnvironmentVariableIsSet("WHARFTOLL_WEB_BROWSER_DIR")) {
        QProcess node;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("WEB_URL"), QStringLiteral("http://127.0.0.1:%1").arg(web.port()));
        env.insert(QStringLiteral("WEB_ACCOUNT"), QStringLiteral("管理员"));
        env.insert(QStringLiteral("WEB_PASSWORD"), QStringLiteral("bench"));
        node.setProcessEnvironment(env);
        node.setWorkingDirectory(qEnvironmentVariable("WHARFTOLL_WEB_BROWSER_DIR"));
        node.start(QStringLiteral("node"), {QStringLiteral("draw-timing.mjs")});
        node.waitForFinished(120000);
        std::printf("until drawn in Chromium (median of 5, ms): %s",
                    node.readAllStandardOutput().constData());
    }

    // Viewers polling as an open 今日概况 and 车辆明细 do: the change mark every second, the figures
    // when it moved (here: every fifth poll).
    const long before = rssKb();
    // Shared by all viewer threads and guarded by m; the main thread reads it without the lock,
    // once they have all been joined.
    std::vector<double> latencies;
    std::mutex m;
    std::atomic<int> errors{0}, requests{0};
    std::vector<std::thread> threads;
    const auto stopAt = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (int v = 0; v < viewers; ++v) {
        // v is captured by value because the loop changes it while threads start; the rest is by
        // reference and lives until the joins. All viewers send the same cookie, thus sharing one
        // sign-in.
        threads.emplace_back([&, v] {
            httplib::Client vc("127.0.0.1", web.port());
            vc.set_read_timeout(10, 0);
            vc.set_keep_alive(true); // as a browser keeps its connection
            std::vector<double> mine;
            // Spreads the viewers over the first second: 200 of them start 5 ms apart instead of
            // all at once.
            std::this_thread::sleep_for(std::chrono::milliseconds(v * 1000 / std::max(1, viewers)));
            for (int i = 0; std::chrono::steady_clock::now() < stopAt; ++i) {
                const auto t0 = std::chrono::steady_clock::now();
                // Polls 0 to 3 of every five ask for the mark, the fifth for figures: odd viewers
                // the overview, even ones today's passages.
                const std::string path = i % 5 == 4 ? (v % 2 ? "/api/overview" : todayQuery) : "/api/mark";
                const httplib::Result r = vc.Get(path, h);
                const double took =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
                ++requests;
                if (!r || r->status != 200)
                    ++errors;
                // Kept per thread and merged once at the end, so that waiting for the lock never
                // delays a poll. Failed requests are timed too.
                mine.push_back(took);
                // Counted from the start of the request, so the pace stays one a second; after an
                // answer slower than that the next poll goes out at once.
                std::this_thread::sleep_until(t0 + std::chrono::seconds(1));
            }
            std::lock_guard lock(m);
            latencies.insert(latencies.end(), mine.begin(), mine.end());
        });
    }
    // Joining comes before the figures are read; a request begun just before stopAt is still
    // waited for.
    for (std::thread& t : threads)
        t.join();
    std::printf(
        "\n%d viewers polling for %d s: %d requests, %d errors, p50 %.1f ms, p99 %.1f ms, max %.1f ms; "
        "resident memory %ld -> %ld kB\n",
        viewers, seconds, requests.load(), errors.load(), percentile(latencies, 0.5),
        percentile(latencies, 0.99), percentile(latencies, 1.0), before, rssKb());
    // The variable's value is the number of seconds to hold.
    if (qEnvironmentVariableIsSet("WHARFTOLL_WEB_BENCH_HOLD")) {
        // Leaves the server up for a look with psql until the program is stopped.
        std::printf("holding: psql -h %s -p %d -U postgres wharftoll\n", qPrintable(pg.socketDir()),
                    pg.port());
        // Without the flush, output to a pipe or file could stay in the buffer for the whole
        // sleep.
        std::fflush(stdout);
        std::this_thread::sleep_for(
            std::chrono::seconds(qEnvironmentVariableIntValue("WHARFTOLL_WEB_BENCH_HOLD")));
    }
    // The web server stops while its database is still running.
    web.stop();
    return 0;
}
