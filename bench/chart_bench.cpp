// Times the statistics page on a generated database, offscreen:
//   wharftoll-chart-bench <db path> [--reps N] [--sqlite3 PROGRAM]
// For each of the seven kinds: from "显示结果" to the chart painted, through the real page on the
// chart query TADO2; the statistics statement alone through the engine; and the same statement, in
// SQLite's dialect, through the sqlite3 program on the same file (".timer on", one process, the first
// run warming the cache).
#include "core/clock.h"
#include "jet/connection.h"
#include "jet/database.h"
#include "jet/translator.h"
#include "reports/chartpage.h"
#include "reports/statisticschart.h"
#include "store/passages.h"
#include "store/session.h"
#include "ui/dialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

struct Stats
{
    double median = 0, p95 = 0;
};

Stats stats(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    if (v.empty())
        return {};
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 95 / 100)]};
}

// sqlite3 running the statement: `perLine` runs to a line, one timed line after a warming one per
// sample, each line's time divided by `perLine`; times in ms.
std::vector<double> sqliteLines(const QString& program, const QString& db, const QString& sql, int lines,
                                int perLine)
{
    QTemporaryDir tmp;
    const QString script = tmp.filePath(QStringLiteral("chart.sql"));
    QFile f(script);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(".output /dev/null\n.timer on\n");
    QString line;
    for (int i = 0; i < perLine; ++i)
        line += sql + QStringLiteral("; ");
    for (int i = 0; i <= lines; ++i)
        f.write((line + QLatin1Char('\n')).toUtf8());
    f.close();
    QProcess p;
    p.setStandardInputFile(script);
    p.start(program, {db});
    p.waitForFinished(-1);
    static const QRegularExpression re(QStringLiteral("Run Time: real ([0-9.]+)"));
    std::vector<double> times;
    for (auto it = re.globalMatch(QString::fromUtf8(p.readAllStandardOutput())); it.hasNext();)
        times.push_back(it.next().captured(1).toDouble() * 1000.0 / perLine);
    if (!times.empty())
        times.erase(times.begin());
    return times;
}

// The timer's clock counts milliseconds: a fast statement is repeated within a line until a line
// takes some 40 ms, as wharftoll-bench does. `perLine` tells how many it took.
std::vector<double> sqliteTimes(const QString& program, const QString& db, const QString& sql, int reps,
                                int& perLine)
{
    perLine = 1;
    const std::vector<double> probe = sqliteLines(program, db, sql, 3, 1);
    const double once = probe.empty() ? 0 : stats(probe).median;
    if (once < 20.0)
        perLine = std::min(2000, int(std::ceil(40.0 / std::max(once, 0.05))));
    return sqliteLines(program, db, sql, reps, perLine);
}
// Each kind through the page, then through sqlite3.
void run(const QString& db, int reps, const QString& sqlite3)
{
    store::Session session;
    session.ConnectionString = jet::buildConnectionString(QString(), db);
    session.pointQueriesAt(session.ConnectionString);
    ChartPage page(session);
    page.resize(900, 600);
    page.show();
    QCoreApplication::processEvents();
    auto* box = page.findChild<QComboBox*>(QStringLiteral("ComboBox5"));
    auto* button = page.findChild<QPushButton*>(QStringLiteral("SpeedButton1"));
    reports::StatisticsChart* chart = page.chart();

    std::printf("database %s, today %s, %d runs each after one warm-up\n\n", qPrintable(db),
                qPrintable(core::Clock::today().toString(QStringLiteral("yyyy-MM-dd"))), reps);
    std::printf("%-26s %6s %9s %9s %10s %12s %12s %9s\n", "kind", "groups", "ours med", "ours p95",
                "query med", "sqlite3 med", "sqlite3 p95", "per line");
    for (int kind = 0; kind < store::Passages::StatisticsKinds; ++kind) {
        box->setCurrentIndex(kind);
        std::vector<double> ours;
        for (int i = -1; i < reps; ++i) {
            QElapsedTimer t;
            t.start();
            button->click();
            chart->viewport()->repaint();
            if (i >= 0)
                ours.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        std::vector<double> query;
        for (int i = -1; i < reps; ++i) {
            QElapsedTimer t;
            t.start();
            store::Passages(session.TADO2).statistics(kind, core::Clock::today());
            if (i >= 0)
                query.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        const QString sql = jet::translate(store::Passages::statisticsStatement(kind, core::Clock::today()),
                                           core::Clock::now());
        const Stats o = stats(ours);
        int perLine = 1;
        const Stats s = stats(sqliteTimes(sqlite3, db, sql, reps, perLine));
        std::printf("%d %-24s %6d %9.2f %9.2f %10.2f %12.3f %12.3f %9d\n", kind,
                    qPrintable(box->itemText(kind)), int(chart->data().size()), o.median, o.p95,
                    stats(query).median, s.median, s.p95, perLine);
        std::fflush(stdout);
    }
    if (!ui::Dialogs::shownTexts().isEmpty())
        std::printf("\nmessages shown: %s\n", qPrintable(ui::Dialogs::shownTexts().join(QLatin1Char('|'))));
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: wharftoll-chart-bench <db path> [--reps N] [--sqlite3 PROGRAM]\n");
        return 2;
    }
    int reps = 10;
    QString sqlite3 = QStringLiteral("sqlite3");
    for (int i = 2; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--reps"))
            reps = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--sqlite3"))
            sqlite3 = args[i + 1];
    }
    ui::Dialogs::setTestMode(true);
    run(QFileInfo(args[1]).absoluteFilePath(), reps, sqlite3);
    jet::Database::releaseAll();
    return 0;
}
