// Times the data list of a generated station through the real grid, offscreen:
//   wharftoll-list-bench <db path> [--reps N] [--no-scroll | --scroll-only]
// - "所有数据" opened into the grid: the statement, the count, the footer sum, the first rows painted;
// - the scroll bar dragged to the end, the last rows painted;
// - a title click (sort of the whole list) and the first rows painted;
// - a find of a plate over rows never fetched;
// - the plate criterion with 1, 2, 3 and 6 characters, opened into the grid;
// then, unless --no-scroll, the list scrolled from the first row to the last, page by page, with the
// resident memory of the process before and after.
#include "grid/column.h"
#include "grid/datagrid.h"
#include "grid/gridmodel.h"
#include "jet/connection.h"
#include "jet/database.h"
#include "jet/query.h"
#include "jet/queryrowsource.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTableView>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <vector>

namespace {

// The zeros are what an empty sample reports.
struct Stats
{
    double median = 0, p95 = 0;
};

// The vector is taken by value, so sorting leaves the caller's samples in the order they were
// measured.
Stats stats(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    if (v.empty())
        return {};
    // With 10 samples the indexes are 5 and 9, so the p95 of a default run is simply its slowest
    // sample; with 100 samples it is index 95.
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 95 / 100)]};
}

// Resident and peak resident memory of this process, in MB.
std::pair<double, double> memory()
{
    // Only Linux offers this file. Where it can't be opened, both figures stay 0 and the benchmark
    // still runs.
    QFile f(QStringLiteral("/proc/self/status"));
    double rss = 0, hwm = 0;
    if (f.open(QIODevice::ReadOnly)) {
        // Files under /proc report a size of 0, so the content is read in one go rather than by
        // size.
        for (const QByteArray& line : f.readAll().split('\n')) {
            // Collapsing the blanks leaves name, number and unit as separate parts. The number is
            // in kB, so 204800 becomes 200 MB.
            const QList<QByteArray> parts = line.simplified().split(' ');
            if (parts.size() >= 2 && parts[0] == "VmRSS:")
                rss = parts[1].toDouble() / 1024;
            if (parts.size() >= 2 && parts[0] == "VmHWM:")
                hwm = parts[1].toDouble() / 1024;
        }
    }
    return {rss, hwm};
}

// The columns of the data list.
QVector<grid::ColumnSpec> listColumns()
{
    using grid::ColumnSpec;
    QVector<ColumnSpec> c{
        ColumnSpec(QStringLiteral("流水号"), QStringLiteral("ID"), 77, QStringLiteral("######000000")),
        ColumnSpec(QStringLiteral("ID卡号"), QStringLiteral("ID卡号"), 66),
        ColumnSpec(QStringLiteral("车牌号"), QStringLiteral("车牌号"), 77),
        ColumnSpec(QStringLiteral("车辆类型"), QStringLiteral("车辆类型"), 77),
        ColumnSpec(QStringLiteral("车型费用"), QStringLiteral("车型费用"), 77),
        ColumnSpec(QStringLiteral("超重额度"), QStringLiteral("超重额度"), 77),
        ColumnSpec(QStringLiteral("超重费用"), QStringLiteral("超重费用"), 77),
        ColumnSpec(QStringLiteral("总收费额"), QStringLiteral("总收费额"), 77),
        ColumnSpec(QStringLiteral("进入时间"), QStringLiteral("进入时间"), 122),
        ColumnSpec(QStringLiteral("操作员"), QStringLiteral("操作员"), 55),
        ColumnSpec(QStringLiteral("备注"), QStringLiteral("备注"), 66)};
    // These positions follow the list above, and main relies on them too: it reads the footer of
    // column 7 and sorts by 7, 2 and 8. A column inserted earlier would shift them all.
    c[7].footer = grid::FooterKind::Sum;
    c[9].visible = false;
    c[10].sortable = false;
    return c;
}

// The view lays itself out (scroll bar range, rows shown) and paints what it shows.
void paint(grid::DataGrid& g)
{
    // Pending layout events run first, so the repaint sees the final rows and scroll range.
    // repaint draws at once, where update would only queue the work and leave it out of the
    // timing.
    QCoreApplication::processEvents();
    g.view()->viewport()->repaint();
}

void row(const char* what, const std::vector<double>& samples)
{
    const Stats s = stats(samples);
    std::printf("%-52s %9.2f %9.2f %5zu\n", what, s.median, s.p95, samples.size());
    // Flushing shows each result as soon as it is ready, which helps when a path takes long.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    // The platform plugin is chosen when QApplication is constructed, so the variable must be set
    // before that. A value given by the user is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2 || !QFileInfo::exists(args[1])) {
        std::fprintf(stderr,
                     "usage: wharftoll-list-bench <db path> [--reps N] [--no-scroll | --scroll-only]\n");
        return 2;
    }
    int reps = 10;
    bool scroll = true;
    bool timings = true;
    for (int i = 2; i < args.size(); ++i) {
        // At least one run is made: 0 or a text that isn't a number both become 1.
        if (args[i] == QLatin1String("--reps") && i + 1 < args.size())
            reps = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--no-scroll"))
            scroll = false;
        else if (args[i] == QLatin1String("--scroll-only"))
            timings = false;
    }
    const QString conn = jet::buildConnectionString(QString(), QFileInfo(args[1]).absoluteFilePath());
    // Taken before the grid and the query exist, as the baseline for the memory report.
    const auto [rss0, hwm0] = memory();

    grid::DataGrid g;
    g.setColumns(listColumns());
    g.resize(1000, 600);
    g.show();
    QCoreApplication::processEvents();
    jet::Query q(conn);
    // Opens a statement into the grid the way each measurement needs it. The grid lets go of its
    // old source before the query behind it is closed and reused.
    auto open = [&](const QString& sql, const QString& pattern) {
        g.clear();
        q.close();
        q.clear();
        q.setSql(sql);
        // A null pattern means the statement has no parameter; an empty but non-null one would
        // still be bound.
        if (!pattern.isNull())
            q.bind(QStringLiteral("str1"), pattern);
        q.open();
        g.setSource(std::make_shared<jet::QueryRowSource>(q));
        paint(g);
    };
    // Runs prepare and work n + 1 times and times only work. The run at i = -1 warms the caches
    // and is thrown away, so 10 repetitions mean 11 calls of each.
    auto timed = [&](const std::function<void()>& prepare, const std::function<void()>& work, int n) {
        std::vector<double> samples;
        for (int i = -1; i < n; ++i) {
            prepare();
            QElapsedTimer t;
            t.start();
            work();
            if (i >= 0)
                samples.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        return samples;
    };
    const QString all = QStringLiteral("select * from 数据表 order by ID DESC");
    const QString byPlate = QStringLiteral("select * from 数据表 where 车牌号 like :str1 order by ID DESC");

    // Opened even with --scroll-only, since the heading line and the sample plates are read from
    // this list.
    open(all, QString());
    std::printf("%s: %d passages in the list, footer sum %s\n\n", qPrintable(args[1]), g.totalRowCount(),
                qPrintable(g.footerText(7)));
    std::vector<QString> plates;
    // The fixed seed picks the same rows in every run, so results over the same database can be
    // compared.
    QRandomGenerator rng(11);
    // One plate more than the repetitions covers the warm-up run, which uses one up as well. They
    // come from the first 100 rows, the highest IDs.
    for (int i = 0; i < std::max(reps, 10) + 1; ++i)
        plates.push_back(g.model()->row(rng.bounded(100)).value(QStringLiteral("车牌号")).toString());

    if (timings)
        std::printf("%-52s %9s %9s %5s\n", "grid path", "median ms", "p95 ms", "runs");
    QScrollBar* bar = g.view()->verticalScrollBar();
    if (timings) {
        row("所有数据: open, count, footer sum, first rows painted",
            timed([] {}, [&] { open(all, QString()); }, reps));
        // The list is reopened before each drag, outside the timing, so no run profits from end
        // rows fetched by the one before.
        row("drag the scroll bar to the end, last rows painted", timed([&] { open(all, QString()); },
                                                                       [&] {
                                                                           bar->setValue(bar->maximum());
                                                                           paint(g);
                                                                       },
                                                                       reps));
        row("drag to the middle, rows painted", timed([&] { open(all, QString()); },
                                                      [&] {
                                                          bar->setValue(bar->maximum() / 2);
                                                          paint(g);
                                                      },
                                                      reps));
        // The sorts cover the fee, the plate and the entry time. They get half the repetitions but
        // never fewer than three, so 5 by default.
        for (int column : {7, 2, 8}) {
            // The label is kept in a variable because row receives a pointer into it.
            const QByteArray name =
                "title click: sort by " + listColumns()[column].field.toUtf8() + ", rows painted";
            row(name.constData(), timed([&] { open(all, QString()); },
                                        [&] {
                                            g.sortByColumn(column, Qt::AscendingOrder);
                                            paint(g);
                                        },
                                        std::max(3, reps / 2)));
        }
        int k = 0;
        row("find a plate (never fetched), moved there",
            timed([&] { open(all, QString()); },
                  [&] {
                      core::FindRequest r;
                      r.fields = QStringList{QStringLiteral("车牌号")};
                      r.text = plates[size_t(k++) % plates.size()];
                      // The plates were taken from rows 0 to 99, so starting at row 100 forces the
                      // search past the rows already shown.
                      r.fromRow = 100;
                      g.find(r);
                      paint(g);
                  },
                  reps));
        for (int length : {1, 2, 3, 6}) {
            // Restarting at 0 gives every length the same plates in the same order, so the lengths
            // differ only in how much of the plate is used.
            int p = 0;
            const QByteArray name =
                "plate criterion, " + QByteArray::number(length) + " character(s): open, painted";
            row(name.constData(), timed([] {},
                                        [&] {
                                            // The first character is skipped: 浙1A12345 gives 1,
                                            // 1A, 1A1 and 1A1234 for the four lengths.
                                            const QString text =
                                                plates[size_t(p++) % plates.size()].mid(1, length);
                                            // A percent sign at both ends matches the text
                                            // anywhere in the plate.
                                            open(byPlate, QLatin1Char('%') + text + QLatin1Char('%'));
                                        },
                                        reps));
        }
    }

    if (scroll) {
        open(all, QString());
        const auto [rss1, hwm1] = memory();
        QElapsedTimer t;
        t.start();
        // A hundred rows at a time (a page of the source): the scroll bar moved, the cells in view asked
        // for what they show as a paint asks, every hundredth step painted for real.
        const int step = g.view()->verticalScrollMode() == QAbstractItemView::ScrollPerItem
                             ? 100
                             : 100 * g.view()->verticalHeader()->defaultSectionSize();
        QTableView* view = g.view();
        int steps = 0;
        // The maximum is read anew at each step and caps the value, so the last step lands exactly
        // on the end: a maximum of 250 gives 0, 100, 200, 250. An empty range makes one pass.
        for (int v = 0;; v = std::min(v + step, bar->maximum())) {
            bar->setValue(v);
            const int first = view->rowAt(0);
            // rowAt returns -1 below the last row, and max then falls back to the first visible
            // row. In an empty list first is -1 too, and the loop below does nothing.
            const int last = std::max(first, view->rowAt(view->viewport()->height() - 1));
            for (int r = first; r >= 0 && r <= last; ++r)
                for (int c = 0; c < g.columnCount(); ++c)
                    (void)g.model()->data(g.model()->index(r, c), Qt::DisplayRole);
            if (++steps % 100 == 0)
                paint(g);
            if (v == bar->maximum())
                break;
        }
        paint(g);
        // The peak covers the whole life of the process, so after a full run it includes the
        // timings; --scroll-only leaves them out.
        const auto [rss2, hwm2] = memory();
        std::printf("\nscrolled from the first row to the last (%d rows) in %.1f s\n", g.totalRowCount(),
                    double(t.elapsed()) / 1000);
        std::printf(
            "resident memory: at start %.1f MB, list open %.1f MB, after the scroll %.1f MB (peak %.1f MB)\n",
            rss0, rss1, rss2, hwm2);
        (void)hwm0;
        (void)hwm1;
    }
    // The grid drops its source before the query closes, and the database handles are released
    // last, when nothing here reads from them.
    g.clear();
    q.close();
    jet::Database::releaseAll();
    return 0;
}
