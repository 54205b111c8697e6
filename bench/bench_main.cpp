// Times the statements the station runs on every login and every vehicle, on a given database file,
// through the station's engine and through the sqlite3 command-line program:
//   wharftoll-bench <db path> [--reps N] [--sqlite3 PROGRAM] [--only NAME] [--ours-only]
#include "core/clock.h"
#include "jet/connection.h"
#include "jet/database.h"
#include "jet/query.h"
#include "jet/queryrowsource.h"
#include "jet/translator.h"
#include "store/passages.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Builds a list of cases, each pairing work done through the engine with the SQL text that asks
// the sqlite3 shell the same or a comparable question, and prints one table row per case. The main
// function first draws sample plates and cards from the database, and the case closures take their
// search values from those. Bench then times the engine half in this process and the sqlite3 half
// through scripts fed to a child process. Both sides give per-repetition milliseconds, which are
// reduced to a median and a 95th percentile. Failures travel as exceptions to the single handler
// in main, which ends the run with exit code 1.
extern char** environ;

namespace {

// Both values stay NaN until there is something to measure, so a side that was not run prints as
// nan instead of a believable zero.
struct Stat
{
    double median = NAN;
    double p95 = NAN;
};

// Takes the vector by value because it sorts it, which leaves the caller's times in measuring
// order.
Stat stats(std::vector<double> v)
{
    Stat s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    // With an odd count this is the middle element; with an even one it is the mean of the two
    // middle ones, so four times give the mean of v[1] and v[2].
    s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    // Nearest-rank percentile: 50 times give ceil(47.5) - 1 = 47, the 48th smallest. With 10 times
    // the index is 9, so the p95 of a ten-repetition case is simply its slowest run.
    s.p95 = v[std::min(n - 1, size_t(std::ceil(0.95 * double(n))) - 1)];
    return s;
}

double msSince(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// Runs a program with stdin from a file and stdout to a file; returns the wall time in ms.
double runTimed(const QString& program, const QStringList& args, const QString& in, const QString& out)
{
    // Owns the encoded bytes that argv points into, so it must stay alive and unchanged until the
    // program has been spawned.
    std::vector<QByteArray> store;
    store.push_back(QFile::encodeName(program));
    for (const QString& a : args)
        store.push_back(QFile::encodeName(a));
    std::vector<char*> argv;
    for (auto& s : store)
        argv.push_back(s.data());
    // The spawn call finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    const QByteArray inName = QFile::encodeName(in), outName = QFile::encodeName(out);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // These opens are only recorded here and happen in the child, on descriptors 0 and 1; the
    // parent's own stdin and stdout are untouched. O_TRUNC lets the same output file serve run
    // after run without old text remaining.
    posix_spawn_file_actions_addopen(&fa, 0, inName.constData(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, outName.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QElapsedTimer t;
    // Started before the spawn, so process creation counts in the result. The cold measurement
    // relies on that, since it subtracts runs with an empty script that carry the same cost.
    t.start();
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // posix_spawnp returns the error number itself instead of setting errno, and on failure there
    // is no child to wait for.
    if (rc != 0)
        throw std::runtime_error("cannot start " + program.toStdString());
    int status = 0;
    waitpid(pid, &status, 0);
    const double ms = msSince(t);
    // A child killed by a signal has no exit code, so WIFEXITED has to be asked first. Either kind
    // of failure throws, which keeps the time of a broken run out of the statistics.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(program.toStdString() + " failed");
    return ms;
}

// Pads to a width in terminal columns; Chinese characters take two.
QString padded(const QString& text, int columns)
{
    int width = 0;
    // Everything from U+1100 up counts as two columns, a rough rule that covers the Chinese names
    // used here. "max(ID) from 数据表" is 13 + 6 = 19 columns wide, so a width of 44 adds 25 spaces.
    for (const QChar c : text)
        width += c.unicode() >= 0x1100 ? 2 : 1;
    // Text already wider than the column is returned whole; the max keeps the fill count from
    // going negative.
    return text + QString(std::max(0, columns - width), QLatin1Char(' '));
}

// Makes an SQL string literal by doubling inner quotes, so O'K becomes 'O''K'. The sqlite3 scripts
// are plain text with no bound parameters, so sample values have to be written into the statement
// this way.
QString quoted(const QString& text)
{
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QStringLiteral("''")) +
           QLatin1Char('\'');
}

// Both values come from the same passage row, so searches by plate and by card with one index look
// for the same vehicle.
struct Sample
{
    QString plate;
    QString card;
};

// One benchmarked statement: how we run it and the same statement in SQLite's dialect.
struct Case
{
    QString name;
    // The query object is shared by all repetitions of a case, warm-ups included. A case may
    // therefore leave it open on purpose, and one that wants a fresh start must reopen it itself.
    std::function<void(jet::Query&, int)> ours; // one repetition, the sample index given
    std::function<QString(int)> sqlite;         // the statement(s) for a sample index
    bool cold = false;                          // from a cold connection each time
    int reps = 0;                               // repetitions of a slow case; 0: the default
    bool reference = false;                     // sqlite3 runs a plainer statement: no ratio printed
};

// Holds what the measurements share: the database path, the default repetition count, the sqlite3
// program and a temporary folder for scripts and output, which is deleted with the object. The
// script and output files in it are overwritten by each measurement, so measurements must run one
// after another.
class Bench
{
public:
    Bench(const QString& path, int reps, const QString& sqlite3)
        : m_path(QFileInfo(path).absoluteFilePath()), m_reps(reps), m_sqlite3(sqlite3),
          m_conn(jet::buildConnectionString(QString(), m_path))
    {
        if (!m_tmp.isValid())
            throw std::runtime_error("no temporary folder");
    }

    // Picks random IDs between 1 and the highest one and reads those rows. IDs that no longer
    // exist are skipped and an ID can be drawn twice, so the result may hold fewer than count
    // entries and may repeat some.
    std::vector<Sample> samples(int count)
    {
        jet::Query q(m_conn);
        q.setSql(QStringLiteral("select max(ID) as 编号 from 数据表"));
        q.open();
        const int maxId = q.field(QStringLiteral("编号")).asInteger();
        q.close();
        if (maxId < 1)
            throw std::runtime_error("数据表 is empty");
        std::vector<Sample> out;
        // A fixed seed gives the same samples for the same file, which keeps separate runs
        // comparable.
        QRandomGenerator rng(42);
        for (int i = 0; i < count; ++i) {
            q.clear();
            q.setSql(QStringLiteral("select 车牌号, ID卡号 from 数据表 where ID=:str1"));
            // The upper bound of bounded() is exclusive; the + 1 lets the newest row be drawn too.
            q.bind(QStringLiteral(":str1"), QString::number(rng.bounded(1, maxId + 1)));
            q.open();
            if (!q.eof())
                out.push_back({q.field(QStringLiteral("车牌号")).asString(),
                               q.field(QStringLiteral("ID卡号")).asString()});
            q.close();
        }
        return out;
    }

    // Times the engine half of a case and returns one time in ms per counted repetition.
    std::vector<double> ours(const Case& c)
    {
        jet::Query q(m_conn);
        std::vector<double> times;
        // Negative indexes are warm-up runs whose times are dropped: three by default, one for a
        // case with its own count. With 50 repetitions the work runs 53 times and 50 times are
        // kept.
        for (int i = c.reps ? -1 : -3; i < (c.reps ? c.reps : m_reps); ++i) {
            if (c.cold) {
                // The query is closed and the connections are released before the timer starts, so
                // the cost of letting go is not counted but the cost of opening again is.
                q.close();
                jet::Database::releaseAll();
            }
            QElapsedTimer t;
            t.start();
            // Warm-up runs all use sample 0, as a sample index must not be negative.
            c.ours(q, std::max(i, 0));
            if (i >= 0)
                times.push_back(msSince(t));
        }
        q.close();
        return times;
    }

    // Hot statements: one sqlite3 process, ".timer on", each timed line holding k repetitions so that
    // the timer's millisecond resolution stays far below a line's time. Per-repetition times are the
    // line times divided by k.
    std::vector<double> sqliteTimer(const Case& c)
    {
        // Grows k tenfold until a line lasts at least 20 ms, then scales it towards 40 ms. A
        // statement of 0.03 ms gives about 3 ms at k = 100 and 30 ms at k = 1000, which ends the
        // search with ceil(1000 * 40 / 30) = 1334.
        int k = 1;
        for (;;) {
            const std::vector<double> probe = timerLines(c, k, 3);
            // timerLines returns times per repetition, so multiplying by k restores the length of
            // the whole line.
            const double line = stats(probe).median * k;
            if (line >= 20.0 || k >= 200000) {
                // The max means k is never reduced here: a line that already takes 100 ms at k =
                // 1000 would need only 400 but stays at 1000.
                k = std::max(k, int(std::ceil(k * 40.0 / std::max(line, 0.001))));
                k = std::min(k, 200000);
                break;
            }
            k *= 10;
        }
        // Kept for the method column of the report. It describes the latest call only, so it has
        // to be read before the next case is measured.
        m_lastK = k;
        return timerLines(c, k, c.reps ? c.reps : m_reps);
    }

    // A cold start: whole sqlite3 invocations running the statements, minus the median of empty
    // invocations on the same file (process start, file open), measured interleaved.
    std::vector<double> sqliteInvocation(const Case& c, double& emptyMedian)
    {
        // Only sample 0 is used, and the repetition count is always the general one; a case's own
        // count plays no part here.
        const QString script = m_tmp.filePath(QStringLiteral("cold.sql"));
        const QString empty = m_tmp.filePath(QStringLiteral("empty.sql"));
        writeFile(script, c.sqlite(0) + QLatin1Char('\n'));
        writeFile(empty, QString());
        const QString out = m_tmp.filePath(QStringLiteral("cold.out"));
        std::vector<double> full, none;
        // Each round runs the script and the empty file back to back, so a slow spell of the
        // machine affects both. The first three rounds are dropped.
        for (int i = -3; i < m_reps; ++i) {
            const double f = runTimed(m_sqlite3, {m_path}, script, out);
            const double e = runTimed(m_sqlite3, {m_path}, empty, out);
            if (i >= 0) {
                full.push_back(f);
                none.push_back(e);
            }
        }
        // One median is subtracted from every full run: 8 ms against an empty median of 5 ms
        // leaves 3 ms. A full run faster than that median would come out negative.
        emptyMedian = stats(none).median;
        for (double& f : full)
            f -= emptyMedian;
        return full;
    }

    int lastK() const { return m_lastK; }

private:
    // Runs one script of lines + 1 input lines with k repetitions each, and returns the time per
    // repetition in ms for all but the first line.
    std::vector<double> timerLines(const Case& c, int k, int lines)
    {
        const QString script = m_tmp.filePath(QStringLiteral("timer.sql"));
        const QString out = m_tmp.filePath(QStringLiteral("timer.out"));
        // The rows go to /dev/null so that printing them does not fill the output file; the timer
        // reports still reach stdout, where they are collected.
        QString text = QStringLiteral(".output /dev/null\n.timer on\n");
        int sample = 0;
        for (int l = -1; l < lines; ++l) { // the first line warms the cache
            // The sample number runs on across lines, so successive statements ask for different
            // values instead of repeating one. The closures wrap it round the sample list.
            for (int i = 0; i < k; ++i)
                text += c.sqlite(sample++) + QLatin1Char(' ');
            text += QLatin1Char('\n');
        }
        writeFile(script, text);
        runTimed(m_sqlite3, {m_path}, script, out);
        QFile f(out);
        if (!f.open(QIODevice::ReadOnly))
            throw std::runtime_error("no sqlite3 output");
        static const QRegularExpression re(QStringLiteral("Run Time: real ([0-9.]+)"));
        std::vector<double> times;
        // The shell reports seconds for a whole line: "real 0.040" with k = 1000 becomes 0.04 ms
        // per repetition.
        for (auto it = re.globalMatch(QString::fromUtf8(f.readAll())); it.hasNext();)
            times.push_back(it.next().captured(1).toDouble() * 1000.0 / k);
        // One report is expected per line, the warming one included. Any other count means the
        // lines and times no longer match, so the case fails instead of returning shifted figures.
        if (int(times.size()) != lines + 1)
            throw std::runtime_error("unexpected sqlite3 timer output for " + c.name.toStdString());
        times.erase(times.begin());
        return times;
    }

    static void writeFile(const QString& path, const QString& text)
    {
        QFile f(path);
        const QByteArray bytes = text.toUtf8();
        // Comparing the byte count as well turns a partial write into an error rather than a
        // shortened script.
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
            throw std::runtime_error("cannot write " + path.toStdString());
    }

    // Must stay declared before m_conn: members are initialised in declaration order, and the
    // connection string is built from this path.
    QString m_path;
    int m_reps;
    QString m_sqlite3;
    QString m_conn;
    QTemporaryDir m_tmp;
    int m_lastK = 0;
};

// Reads every row and every column as the station's code reads fields.
int readAll(jet::Query& q)
{
    // Reading starts at the query's current row and leaves it at the end, so the query has to be
    // opened again before a second pass.
    int rows = 0;
    const QStringList names = q.fieldNames();
    while (!q.eof()) {
        for (const QString& n : names)
            (void)q.field(n).asString();
        q.next();
        ++rows;
    }
    return rows;
}

// Opens the statement afresh and leaves it open for the caller to read and close. A null parameter
// means nothing is bound, while an empty but non-null one is still bound to :str1.
void run(jet::Query& q, const QString& sql, const QString& param = QString())
{
    q.close();
    q.clear();
    q.setSql(sql);
    if (!param.isNull())
        q.bind(QStringLiteral(":str1"), param);
    q.open();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    int reps = 50;
    QString sqlite3 = QStringLiteral("sqlite3");
    QString only;
    bool oursOnly = false;
    QStringList positional;
    for (int i = 1; i < args.size(); ++i) {
        // A value that is not a number converts to 0 and is raised to 1. An option given last
        // without its value falls through to the positional list, which then has the wrong size
        // and brings up the usage text.
        if (args[i] == QLatin1String("--reps") && i + 1 < args.size())
            reps = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--sqlite3") && i + 1 < args.size())
            sqlite3 = args[++i];
        else if (args[i] == QLatin1String("--ours-only"))
            oursOnly = true;
        else if (args[i] == QLatin1String("--only") && i + 1 < args.size())
            only = args[++i];
        else
            positional << args[i];
    }
    if (positional.size() != 1) {
        std::fprintf(
            stderr,
            "usage: wharftoll-bench <db path> [--reps N] [--sqlite3 PROGRAM] [--only NAME] [--ours-only]\n");
        return 2;
    }
    if (!QFileInfo::exists(positional[0])) {
        std::fprintf(stderr, "%s does not exist\n", qPrintable(positional[0]));
        return 1;
    }

    try {
        Bench bench(positional[0], reps, sqlite3);
        // At least 50 samples are requested even for a short run, so that the many statements on a
        // sqlite3 line vary.
        const std::vector<Sample> samples = bench.samples(std::max(reps, 50));
        // This closure and the next refer to samples, and the cases keep copies of them. The list
        // must therefore outlive the cases, which its place before them in this block ensures.
        auto plate = [&](int i) { return samples[size_t(i) % samples.size()].plate; };
        auto card = [&](int i) { return samples[size_t(i) % samples.size()].card; };

        const QDate today = core::Clock::today();
        const QString month = today.toString(QStringLiteral("yyyy-MM")) + QStringLiteral("-1");
        const QString day = today.toString(QStringLiteral("yyyy-MM-dd"));
        // The engine takes a date literal between # signs, but sqlite3 gets an ordinary string and
        // needs every digit: compared as text, '2024-05-1' would sort after '2024-05-09'.
        const QString monthSqlite =
            today.toString(QStringLiteral("yyyy-MM")) + QStringLiteral("-01 00:00:00");
        const QString daySqlite = day + QStringLiteral(" 00:00:00");

        const QString settingsSql = QStringLiteral("select * from 设置表 where id=23");
        const QString accountsSql = QStringLiteral("select * from 登陆表 order by 时间 DESC");
        // Serves both the cold and the warm case; the two differ only in whether the connection is
        // released before each run.
        auto login = [=](jet::Query& q, int) {
            run(q, settingsSql);
            readAll(q);
            run(q, accountsSql);
            readAll(q);
            q.close();
        };
        auto loginSqlite = [=](int) {
            return settingsSql + QStringLiteral("; ") + accountsSql + QLatin1Char(';');
        };

        const QString byPlate =
            QStringLiteral("select top 1 * from 数据表 where 车牌号=:str1 order by ID DESC");
        const QString byCard =
            QStringLiteral("select top 1 * from 数据表 where ID卡号=:str1 order by ID DESC");
        const QString monthSql = QStringLiteral("select * from 数据表 where 进入时间 > #%1#").arg(month);
        const QString todaySql = QStringLiteral("select * from 数据表 where 进入时间 >= #%1#").arg(day);

        std::vector<Case> cases = {
            {QStringLiteral("login: open + 设置表 id=23 + 登陆表 (cold)"), login, loginSqlite, true},
            {QStringLiteral("login statements (warm)"), login, loginSqlite, false},
            {QStringLiteral("max(ID) from 数据表"),
             [](jet::Query& q, int) {
                 run(q, QStringLiteral("select max(ID) as 编号 from 数据表"));
                 (void)q.field(QStringLiteral("编号")).asInteger();
                 q.close();
             },
             [](int) { return QStringLiteral("select max(ID) as 编号 from 数据表;"); }},
            {QStringLiteral("latest passage by plate"),
             [=](jet::Query& q, int i) {
                 run(q, byPlate, plate(i));
                 readAll(q);
                 q.close();
             },
             [=](int i) {
                 return QStringLiteral("select * from 数据表 where 车牌号=%1 order by ID DESC LIMIT 1;")
                     .arg(quoted(plate(i)));
             }},
            {QStringLiteral("latest passage by card"),
             [=](jet::Query& q, int i) {
                 run(q, byCard, card(i));
                 readAll(q);
                 q.close();
             },
             [=](int i) {
                 return QStringLiteral("select * from 数据表 where ID卡号=%1 order by ID DESC LIMIT 1;")
                     .arg(quoted(card(i)));
             }},
            // The counters as the main window runs them.
            {QStringLiteral("month counter"),
             [=](jet::Query& q, int) { (void)store::Passages(q).enteredThisMonth(core::Clock::now()); },
             [=](int) {
                 return QStringLiteral("select count(*) from 数据表 where 进入时间 > '%1';").arg(monthSqlite);
             }},
            {QStringLiteral("today counter"),
             [=](jet::Query& q, int) { (void)store::Passages(q).enteredToday(core::Clock::now()); },
             [=](int) {
                 return QStringLiteral("select count(*) from 数据表 where 进入时间 >= '%1';").arg(daySqlite);
             }},
        };

        int passages = 0;
        {
            jet::Query q(jet::buildConnectionString(QString(), QFileInfo(positional[0]).absoluteFilePath()));
            run(q, QStringLiteral("select count(*) as n from 数据表"));
            passages = q.field(QStringLiteral("n")).asInteger();
        }
        // The data list over all passages: what the grid asks when the list opens (count, footer sum,
        // first page), a drag to the last rows, plate searches, a title-click sort.
        const QString allSql = QStringLiteral("select * from 数据表 order by ID DESC");
        const QString plateSql =
            QStringLiteral("select * from 数据表 where 车牌号 like :str1 order by ID DESC");
        auto listOpen = [](jet::Query& q, const QString& sql, const QString& param) {
            run(q, sql, param);
            jet::QueryRowSource rows(q);
            rows.expectSums({QStringLiteral("总收费额")}); // as the grid, whose footer sums this column
            (void)rows.rowCount();
            (void)rows.sum(QStringLiteral("总收费额"));
            // An empty first page is an error only when the count says there are rows, so a search
            // without matches is a valid measurement.
            if (rows.fetch(0, 100).isEmpty() && rows.rowCount() > 0)
                throw std::runtime_error("no first page");
            q.close();
        };
        // The same questions in SQLite's dialect: count and sum in one pass without the order, then the
        // first page.
        auto listSqlite = [](const QString& sql) {
            // Both texts go in through one arg call, which fills the markers in a single pass.
            // Chained calls would search the inserted SQL again, and a LIKE pattern such as '%12%'
            // would be taken for a marker.
            return QStringLiteral("select count(*), sum(总收费额) from (%1); select * from (%2) limit 100;")
                .arg(jet::withoutOrder(sql), sql);
        };
        auto plateLike = [](const QString& text) {
            return QStringLiteral("select * from 数据表 where 车牌号 like %1 order by ID DESC")
                .arg(quoted(QLatin1Char('%') + text + QLatin1Char('%')));
        };
        auto plateIndexed = [](const QString& text) {
            // The pattern appears twice in the statement: the inner select finds candidate rowids
            // in 数据表_检索 and the outer like tests the plate itself. A single arg call fills both
            // places.
            const QString p = quoted(QLatin1Char('%') + text + QLatin1Char('%'));
            return QStringLiteral(
                       "select * from 数据表 where (车牌号 like %1 and rowid in (select rowid from "
                       "数据表_检索 where 车牌号 like %1)) order by ID DESC")
                .arg(p);
        };
        // Parts of sample plates (粤B12345): 1, 2, 3 and 6 characters after the province.
        auto part = [=](int i, int length) { return plate(i).mid(1, length); };
        auto keepOpen = [](jet::Query& q, const QString& sql) {
            // Only the first call, which falls in the warm-up run, pays for opening the list.
            // Later repetitions find the same statement active and time just the work on the open
            // list.
            if (!q.active() || q.sql() != sql)
                run(q, sql);
        };
        // From three characters on both sides read the trigram index: that is the comparison; the plain
        // LIKE scan of sqlite3 is shown beside it for reference only.
        for (int length : {1, 2, 3, 6}) {
            // Lengths 1 and 2 give one case each with ten repetitions and a ratio. Lengths 3 and 6
            // give this reference case without a ratio, plus the indexed one below, so the loop
            // adds six cases.
            cases.push_back({length < 3
                                 ? QStringLiteral("list: plate %1 char(s), vs sqlite3 LIKE").arg(length)
                                 : QStringLiteral("list: plate %1 chars (sqlite3 LIKE scan)").arg(length),
                             [=](jet::Query& q, int i) {
                                 listOpen(q, plateSql, QLatin1Char('%') + part(i, length) + QLatin1Char('%'));
                             },
                             [=](int i) { return listSqlite(plateLike(part(i, length))); }, false,
                             length < 3 ? 10 : 0, length >= 3});
            if (length >= 3)
                cases.push_back({QStringLiteral("list: plate %1 chars, vs sqlite3 indexed").arg(length),
                                 [=](jet::Query& q, int i) {
                                     listOpen(q, plateSql,
                                              QLatin1Char('%') + part(i, length) + QLatin1Char('%'));
                                 },
                                 [=](int i) { return listSqlite(plateIndexed(part(i, length))); }});
        }
        cases.push_back(
            {QStringLiteral("list: 所有数据 open, count, sum, page"),
             [=](jet::Query& q, int) { listOpen(q, allSql, QString()); },
             [=](int) { return listSqlite(QStringLiteral("select * from 数据表 order by ID DESC")); }, false,
             10});
        // The ID at the middle of the list, for sqlite3's keyset read of the same page.
        qint64 middleId = 0;
        {
            jet::Query q(jet::buildConnectionString(QString(), QFileInfo(positional[0]).absoluteFilePath()));
            // Skips half of the newest-first list: with 1001 passages the offset is 500 and the
            // 501st row is read, the same position at which the engine's middle page starts.
            run(q,
                QStringLiteral("select ID from 数据表 order by ID DESC limit 1 offset %1").arg(passages / 2));
            middleId = q.field(QStringLiteral("ID")).asInteger();
            q.close();
        }
        cases.push_back({QStringLiteral("list: last 100 rows (sqlite3: backwards)"),
                         [=](jet::Query& q, int) {
                             keepOpen(q, allSql);
                             jet::QueryRowSource rows(q);
                             // With 1000 rows this asks for rows 900 to 999. A list of fewer than
                             // 100 rows cannot fill the page, and the exception then ends the
                             // whole benchmark.
                             if (rows.fetch(rows.rowCount() - 100, 100).size() != 100)
                                 throw std::runtime_error("no last page");
                         },
                         [=](int) { return QStringLiteral("select * from 数据表 order by ID limit 100;"); },
                         false, 20});
        cases.push_back({QStringLiteral("list: middle 100 rows (sqlite3: keyset)"),
                         [=](jet::Query& q, int) {
                             keepOpen(q, allSql);
                             jet::QueryRowSource rows(q);
                             // Needs at least 199 rows: with 199 the page starts at 99 and exactly
                             // 100 remain.
                             if (rows.fetch(rows.rowCount() / 2, 100).size() != 100)
                                 throw std::runtime_error("no middle page");
                         },
                         [=](int) {
                             return QStringLiteral(
                                        "select * from 数据表 where ID <= %1 order by ID DESC limit 100;")
                                 .arg(middleId);
                         },
                         false, 20});
        for (const QString& field : {QStringLiteral("总收费额"), QStringLiteral("车牌号")}) {
            cases.push_back(
                {QStringLiteral("list: sort by %1 + page (sqlite3: all keys, ties as ours)").arg(field),
                 [=](jet::Query& q, int) {
                     keepOpen(q, allSql);
                     jet::QueryRowSource rows(q);
                     // The order has to be set before the fetch, so that the page read is the
                     // first one of the sorted list.
                     rows.sort(field, Qt::AscendingOrder);
                     (void)rows.fetch(0, 100);
                 },
                 // Ties in the list's order before the sort, newest first, as ours.
                 [=](int) {
                     // The lambda copies the loop's field name, as it has to, because it is called
                     // long after the loop has ended.
                     return QStringLiteral("select ID from 数据表 order by %1, ID DESC;").arg(field);
                 },
                 false, 5});
        }
        cases.push_back({QStringLiteral("list: find a plate from the top"),
                         [=](jet::Query& q, int i) {
                             keepOpen(q, allSql);
                             jet::QueryRowSource rows(q);
                             core::FindRequest r;
                             r.fields = QStringList{QStringLiteral("车牌号")};
                             r.text = plate(i);
                             // A negative result means no match. The plate was read from this same
                             // table, so a miss is treated as a failure and not as a time.
                             if (rows.find(r) < 0)
                                 throw std::runtime_error("not found");
                         },
                         [=](int i) {
                             return QStringLiteral(
                                        "select ID from 数据表 where instr(lower(车牌号), lower(%1))>0;")
                                 .arg(quoted(plate(i)));
                         },
                         false, 10});
        // The other criteria of the data list.
        const QString d1 = today.addDays(-31).toString(QStringLiteral("yyyy-MM-dd"));
        // A date without a time means midnight at its start, so the upper bound is tomorrow in
        // order to take in all of today. On 2024-05-10 the range runs from 2024-04-09 to
        // 2024-05-11.
        const QString d2 = today.addDays(1).toString(QStringLiteral("yyyy-MM-dd"));
        const QList<std::pair<QString, QString>> criteria = {
            {QStringLiteral("车主名字 like (empty column)"),
             QStringLiteral("select * from 数据表 where 车主名字 like :str1 order by ID DESC")},
            {QStringLiteral("期间的数据 (31 days)"),
             QStringLiteral(
                 "select * from 数据表 where 进入时间 >= #%1# and 进入时间 <= #%2# order by ID DESC")
                 .arg(d1, d2)},
            {QStringLiteral("已离开车辆"),
             QStringLiteral("select * from 数据表 where 离开时间<>NULL and 离开时间 >= #%1# and "
                            "离开时间 <= #%2#  order by ID DESC")
                 .arg(d1, d2)},
            {QStringLiteral("在场车辆 (every row)"),
             QStringLiteral("select * from 数据表 where 离开时间 is NULL")},
        };
        for (const auto& [name, sql] : criteria) {
            // Only a statement with the placeholder receives a search value; for the others a null
            // string tells run() to bind nothing.
            const bool like = sql.contains(QLatin1String(":str1"));
            cases.push_back(
                {QStringLiteral("list: ") + name,
                 [=](jet::Query& q, int) { listOpen(q, sql, like ? QStringLiteral("%张三%") : QString()); },
                 [=](int) {
                     // These statements are kept once, in the station's dialect, and translated
                     // for sqlite3. The placeholder is then replaced as text, since the script
                     // cannot bind it.
                     QString s = jet::translate(sql, QDateTime::currentDateTime());
                     s.replace(QLatin1String(":str1"), QStringLiteral("'%张三%'"));
                     return listSqlite(s);
                 },
                 false, 10});
        }

        {
            jet::Query q(jet::buildConnectionString(QString(), QFileInfo(positional[0]).absoluteFilePath()));
            run(q, monthSql);
            // The row counts are printed in the heading because the time of the two counters can
            // only be judged against how many passages they cover.
            const int m = q.recordCount();
            run(q, todaySql);
            const int t = q.recordCount();
            std::printf("file %s, %zu sample plates/cards, %d repetitions; month counter %d rows, today "
                        "counter %d rows\n\n",
                        qPrintable(positional[0]), samples.size(), reps, m, t);
        }

        QTextStream outs(stdout);
        outs << QStringLiteral("%1 | %2 | %3 | %4 | %5 | %6 | %7\n")
                    .arg(QStringLiteral("statement"), -44)
                    .arg(QStringLiteral("ours med"), 9)
                    .arg(QStringLiteral("ours p95"), 9)
                    .arg(QStringLiteral("sqlite3 med"), 11)
                    .arg(QStringLiteral("sqlite3 p95"), 11)
                    .arg(QStringLiteral("ratio"), 6)
                    .arg(QStringLiteral("sqlite3 method"));
        outs << QString(44, QLatin1Char('-')) << "-|-" << QString(9, QLatin1Char('-')) << "-|-"
             << QString(9, QLatin1Char('-')) << "-|-" << QString(11, QLatin1Char('-')) << "-|-"
             << QString(11, QLatin1Char('-')) << "-|-" << QString(6, QLatin1Char('-')) << "-|-"
             << QString(20, QLatin1Char('-')) << "\n";
        outs.flush();
        for (const Case& c : cases) {
            // A case-sensitive part of the name is enough, so one word such as "plate" selects
            // several cases.
            if (!only.isEmpty() && !c.name.contains(only))
                continue;
            const Stat o = stats(bench.ours(c));
            QString method;
            // Left at NaN when sqlite3 is not run, so its columns and the ratio show nan.
            Stat s;
            if (oursOnly) {
                method = QStringLiteral("(not run)");
            } else if (c.cold) {
                double empty = 0;
                s = stats(bench.sqliteInvocation(c, empty));
                method = QStringLiteral("invocation − empty (%1 ms)").arg(empty, 0, 'f', 2);
            } else {
                s = stats(bench.sqliteTimer(c));
                method = QStringLiteral(".timer, %1 per line").arg(bench.lastK());
            }
            // The name is padded by hand because arg's field width counts characters, not columns.
            // The ratio is our median divided by that of sqlite3: 3 ms against 1.5 ms prints 2.00,
            // so values above 1 mean the engine took longer.
            outs << QStringLiteral("%1 | %2 | %3 | %4 | %5 | %6 | %7\n")
                        .arg(padded(c.name, 44))
                        .arg(o.median, 9, 'f', 3)
                        .arg(o.p95, 9, 'f', 3)
                        .arg(s.median, 11, 'f', 3)
                        .arg(s.p95, 11, 'f', 3)
                        .arg(c.reference ? QStringLiteral("   ref")
                                         : QString::number(o.median / s.median, 'f', 2).rightJustified(6))
                        .arg(method);
            // Flushed after each case so that finished rows can be read while slow ones are still
            // running.
            outs.flush();
        }
    } catch (const std::exception& e) {
        // By now unwinding has destroyed the bench and every query of the try block, so the
        // connections are released after their users, as on the normal way out.
        jet::Database::releaseAll();
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    // Connections close while the application object still lives.
    jet::Database::releaseAll();
    return 0;
}
