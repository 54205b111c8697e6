// Speed and memory of the grid export and the print preview's layout over long lists.
//
//   wharftoll-export-bench [--rows N] [--formats csv,xlsx,...] [--db station.mdb | --memory] [--dir folder]
//
// The rows come from a station database (--db; by default $WHARFTOLL_BENCH_DB or /tmp/bench-1m.mdb), as
// the data list's 所有数据 reads them; --memory times rows held in memory instead (the writers alone).
//
// Each export runs in a child process of its own so that its peak memory is its own.

#include "core/rowsource.h"
#include "grid/datagrid.h"
#include "grid/export.h"
#include "grid/gridprint.h"
#include "jet/connection.h"
#include "jet/database.h"
#include "jet/query.h"
#include "jet/queryrowsource.h"
#include "ui/dialogs.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/resource.h>

namespace {

// Rows of 数据表 as the data list's "所有数据" reads them (all columns). A pool of distinct rows is
// made once and handed out again and again, as a source that holds its rows does (the ID repeats
// every 4096 rows), so that the time measured is the export's and not the making of rows.
class PassageSource : public core::RowSource
{
public:
    // The pool is 4096 rows whatever rows is; m_rows alone bounds what rowCount and fetch hand
    // out, so a million rows cost the memory of 4096.
    explicit PassageSource(int rows) : m_rows(rows), m_pool(make(0, 4096)) {}
    int rowCount() override { return m_rows; }
    // Rows past the end are left out, so the last block comes back short and an offset at or past
    // m_rows gives an empty list. Row 4096 wraps to pool row 0, which carries ID 4096 again.
    // QVariantMap is implicitly shared, so each append takes a reference to the pooled row and
    // copies no fields.
    QVector<QVariantMap> fetch(int offset, int count) override
    {
        QVector<QVariantMap> out;
        out.reserve(count);
        for (int i = offset; i < std::min(m_rows, offset + count); ++i)
            out.append(m_pool.at(i % m_pool.size()));
        return out;
    }
    static QVector<QVariantMap> make(int offset, int count)
    {
        // A local, not the member (the function is static): the end of the range being made, from
        // which the IDs count down. make(0, 4096) gives its first row ID 4096 and its last ID 1.
        const int m_rows = offset + count;
        static const QStringList types{"小型车", "中型车", "大货车", "摩托车"};
        static const QDateTime start(QDate(2020, 1, 1), QTime(6, 0), Qt::UTC);
        static const QStringList keys{"ID",       "ID卡号",   "车牌号",   "车辆类型", "车型费用", "超重额度",
                                      "超重费用", "总收费额", "进入时间", "离开时间", "操作员",   "备注",
                                      "放行员",   "录入员",   "车主名字", "车主证件", "车主电话", "车位信息",
                                      "车属单位", "总额",     "免收金额"};
        static const QString clerk = QStringLiteral("张三");
        QVector<QVariantMap> out;
        out.reserve(count);
        for (int i = offset; i < std::min(m_rows, offset + count); ++i) {
            const int id = m_rows - i; // newest first
            // Fees cycle through 10, 15, 20 and 25, and every ninth ID carries 2.5 overweight,
            // charged at 4 a unit. ID 9 has fee 15 plus 10 for the overweight, 25 in total.
            const double fee = 10 + (id % 4) * 5;
            const double over = (id % 9 == 0) ? 2.5 : 0;
            const QVariant none;
            QVariantMap row;
            // Paired with keys by position, so the two lists must keep the same length and order.
            // Qt's ISO text of a UTC time ends in Z; chopped(1) drops that letter and the T
            // becomes a space, so ID 1 reads 2020-01-01 06:02:30.
            const QVariant values[] = {
                id,
                QString::number(id).rightJustified(6, u'0'),
                QStringLiteral("粤B") + QString::number(10000 + id % 90000),
                types.at(id % 4),
                fee,
                over,
                over * 4,
                fee + over * 4,
                start.addSecs(qint64(id) * 150).toString(Qt::ISODate).replace(u'T', u' ').chopped(1),
                none,
                clerk,
                QString(),
                none,
                none,
                none,
                none,
                none,
                none,
                none,
                none,
                none};
            for (int k = 0; k < keys.size(); ++k)
                row.insert(keys.at(k), values[k]);
            out.append(std::move(row));
        }
        return out;
    }
    // 17.5 is the mean of the four base fees. The same figure is given for any field, without a
    // walk over the rows, so a footer's sum costs no time here.
    QVariant sum(const QString&) override { return QVariant(double(m_rows) * 17.5); }

private:
    int m_rows;
    QVector<QVariantMap> m_pool;
};

// The data list's columns.
QVector<grid::ColumnSpec> listColumns()
{
    QVector<grid::ColumnSpec> c{{"流水号", "ID", 77, "######000000"},
                                {"ID卡号", "ID卡号", 66},
                                {"车牌号", "车牌号", 77},
                                {"车辆类型", "车辆类型", 77},
                                {"车型费用", "车型费用", 77},
                                {"超重额度", "超重额度", 77},
                                {"超重费用", "超重费用", 77},
                                {"总收费额", "总收费额", 77},
                                {"进入时间", "进入时间", 122},
                                {"操作员", "操作员", 55},
                                {"备注", "备注", 66}};
    // Both indexes count places in the list above: 7 is 总收费额, which gets the sum footer, and 9 is
    // 操作员, which is hidden. A column put in before them shifts both.
    c[7].footer = grid::FooterKind::Sum;
    c[9].visible = false;
    return c;
}

long peakKb()
{
    // ru_maxrss is the high-water mark of the process since it started and never falls, so two
    // exports in one process could not be told apart. Linux gives it in kilobytes.
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

grid::ExportFormat formatOf(const QString& name)
{
    // Finds the format by its file extension among the enum values 1 to 6, so a value beyond 6
    // needs this bound raised. A name that matches none gives CSV.
    for (int i = 1; i <= 6; ++i)
        if (grid::exportExtension(grid::ExportFormat(i)) == name)
            return grid::ExportFormat(i);
    return grid::ExportFormat::Csv;
}

// One export in this process; prints one line.
int child(const QString& format, int rows, const QString& db, const QString& dir)
{
    // With a database the rows are the query's own and the rows argument is not used; only the
    // generated source takes its length from it.
    std::shared_ptr<core::RowSource> source;
    std::unique_ptr<jet::Query> query;
    QString from = QStringLiteral("generated");
    // Covers opening, the optional sort and the building of the table. It is read before the
    // export's own timer starts, so setup is not charged to the export.
    QElapsedTimer openTimer;
    openTimer.start();
    if (!db.isEmpty()) {
        query = std::make_unique<jet::Query>(
            jet::buildConnectionString(QString(), QFileInfo(db).absoluteFilePath()));
        query->setSql(QStringLiteral("select * from 数据表 order by ID DESC"));
        query->open();
        source = std::make_shared<jet::QueryRowSource>(*query);
        from = QStringLiteral("QueryRowSource");
        // WHARFTOLL_BENCH_SORT=<field>: the list sorted by a title click first.
        const QString sortField = qEnvironmentVariable("WHARFTOLL_BENCH_SORT");
        if (!sortField.isEmpty()) {
            source->sort(sortField, Qt::AscendingOrder);
            from = QStringLiteral("sorted");
        }
    } else {
        source = std::make_shared<PassageSource>(rows);
    }
    // Runs on every way out from here on, an exception included. Locals are destroyed in reverse
    // order, so table goes first, then the query is dropped here, and only after that is
    // releaseAll called.
    struct Release
    {
        std::unique_ptr<jet::Query>& query;
        ~Release()
        {
            query.reset();
            jet::Database::releaseAll();
        }
    } release{query};
    const grid::ExportTable table = grid::ExportTable::fromColumns(listColumns(), source, "车辆明细表");
    const qint64 openMs = openTimer.elapsed();
    if (qEnvironmentVariableIsSet("WHARFTOLL_BENCH_SOURCE_ONLY")) {
        // The source alone: every row streamed in the export's fields and dropped.
        QStringList fields;
        for (const grid::ExportTable::Column& c : table.columns)
            fields << c.spec.field;
        QElapsedTimer t;
        t.start();
        // The callback keeps nothing, so the time and peak printed are the source's own, to set
        // beside those of an export.
        const qint64 seen = source->stream(fields, [](QVector<QVariant>&) { return true; });
        const double s = t.nsecsElapsed() / 1e9;
        std::printf("source alone   %-15s %9lld rows %7.2f s %9.0f rows/s  peak %5ld MB\n", qPrintable(from),
                    seen, s, seen / s, peakKb() / 1024);
        return 0;
    }
    // Taken before the export because the peak only rises: the gap between this and the later
    // reading is what the export added to it.
    const long before = peakKb();
    const QString path = QDir(dir).filePath("list." + format);
    QElapsedTimer t;
    t.start();
    // Counted inside the timed span, so a slow count shows in the export's rows per second.
    const int n = source->rowCount();
    grid::exportTable(table, path, formatOf(format));
    const double s = t.nsecsElapsed() / 1e9;
    std::printf(
        "%-5s %-15s %9d rows %7.2f s %9.0f rows/s  file %6.1f MB  peak %5ld MB (%ld MB before)  open+count "
        "%lld ms\n",
        qPrintable(format), qPrintable(from), n, s, n / s, QFileInfo(path).size() / 1e6, peakKb() / 1024,
        before / 1024, qint64(openMs));
    if (!qEnvironmentVariableIsSet("WHARFTOLL_BENCH_KEEP")) // keep the file to look at it
        QFile::remove(path);
    return 0;
}

// The print preview's layout of a long list (the measuring pass), and one page drawn.
int preview(int rows)
{
    grid::DataGrid g;
    g.setColumns(listColumns());
    g.setSource(std::make_shared<PassageSource>(rows));
    grid::GridPrinter printer(g, "车辆数据明细");
    QTemporaryDir dir;
    // Page format and margins are set before the estimate, since the number of pages depends on
    // the printable area.
    QPrinter pdf(QPrinter::HighResolution);
    pdf.setOutputFormat(QPrinter::PdfFormat);
    pdf.setOutputFileName(dir.filePath("p.pdf"));
    pdf.setPageMargins(grid::mainWindowPrintMargins(), QPageLayout::Millimeter);
    QElapsedTimer t;
    t.start();
    // Asked for before paginate, so that it is timed while this function has made no layout yet.
    const int estimate = printer.estimatePages(&pdf);
    const qint64 estimateUs = t.nsecsElapsed() / 1000;
    t.restart();
    printer.paginate(&pdf);
    const double layoutS = t.nsecsElapsed() / 1e9;
    t.restart();
    printer.print(&pdf);
    const double printS = t.nsecsElapsed() / 1e9;
    // The size is read while dir is still alive: QTemporaryDir deletes its folder, and the PDF in
    // it, when the function returns.
    std::printf(
        "preview %d rows: estimate %d pages in %lld us; layout %d pages in %.2f s; all pages to PDF %.2f s "
        "(%.1f MB); peak %ld MB\n",
        rows, estimate, estimateUs, printer.pageCount(), layoutS, printS,
        QFileInfo(dir.filePath("p.pdf")).size() / 1e6, peakKb() / 1024);
    return 0;
}

// The preview window itself over a long list: the question answered Yes, the pages laid out and
// drawn into the window.
int previewWindow(int rows)
{
    // Both are set before printPreview, which asks its question during the call, when nobody is
    // there to answer it.
    ui::Dialogs::setTestMode(true);
    ui::Dialogs::setNextAnswer(true);
    grid::DataGrid g;
    g.setColumns(listColumns());
    g.setSource(std::make_shared<PassageSource>(rows));
    QElapsedTimer t;
    t.start();
    QPrintPreviewDialog* dialog = grid::printPreview(&g, "车辆数据明细");
    const double s = t.nsecsElapsed() / 1e9;
    // A null dialog means no window was made; the line printed then says "not shown" and 0 pages.
    auto* preview = dialog ? dialog->findChild<QPrintPreviewWidget*>() : nullptr;
    std::printf("preview window %d rows: %s in %.2f s, %d pages; peak %ld MB\n", rows,
                dialog ? "shown" : "not shown", s, preview ? preview->pageCount() : 0, peakKb() / 1024);
    for (const QString& text : ui::Dialogs::shownTexts())
        std::printf("  asked: %s\n", qPrintable(text));
    // The dialog is this function's to delete, and it goes before the grid it was made from, a
    // local that dies at the return. Deleting null does nothing.
    delete dialog;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before QApplication, which picks its platform plugin as it is built. With this one
    // no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int rows = 1000000;
    QStringList formats{"csv", "xlsx"};
    QString db;
    bool memory = false;
    QString dir = QDir::tempPath();
    QString childFormat;
    int previewRows = 0;
    int previewWindowRows = 0;
    // v is the argument after the option, empty when there is none, and ++i steps over it once
    // used: in "--rows 500 --memory" i goes from 0 to 2. A missing or unreadable number reads as 0
    // through toInt.
    for (int i = 0; i < args.size(); ++i) {
        const QString a = args.at(i);
        const QString v = i + 1 < args.size() ? args.at(i + 1) : QString();
        if (a == "--rows")
            rows = v.toInt(), ++i;
        else if (a == "--formats")
            formats = v.split(u',', Qt::SkipEmptyParts), ++i;
        else if (a == "--db")
            db = v, ++i;
        else if (a == "--memory")
            memory = true;
        else if (a == "--dir")
            dir = v, ++i;
        else if (a == "--child")
            childFormat = v, ++i;
        else if (a == "--preview")
            previewRows = v.toInt(), ++i;
        else if (a == "--preview-window")
            previewWindowRows = v.toInt(), ++i;
        else {
            std::fprintf(stderr, "usage: wharftoll-export-bench [--rows N] [--formats csv,xlsx,...] [--db "
                                 "station.mdb | --memory] "
                                 "[--dir folder] [--preview N] [--preview-window N]\n");
            return 2;
        }
    }
    try {
        // The previews run in this process and end the program, so --formats and --db play no part
        // in them.
        if (previewRows > 0)
            return preview(previewRows);
        if (previewWindowRows > 0)
            return previewWindow(previewWindowRows);
        // Comes before the default database is filled in below: a child given no --db has to time
        // generated rows, and the default would turn it to the database instead.
        if (!childFormat.isEmpty())
            return child(childFormat, rows, db, dir);
    } catch (const core::Error& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
    if (!memory && db.isEmpty()) {
        db = qEnvironmentVariable("WHARFTOLL_BENCH_DB", QStringLiteral("/tmp/bench-1m.mdb"));
        // Checked once here, so a missing default file gives one message and no child is started.
        if (!QFileInfo::exists(db)) {
            std::fprintf(
                stderr,
                "no station database %s: make one with wharftoll-gen, name it with --db, or time rows "
                "held in memory with --memory\n",
                qPrintable(db));
            return 2;
        }
    }
    if (memory)
        std::printf("rows: held in memory (a pool of 4096 passages repeated), not read from a database: "
                    "the writers' speed alone\n");
    else
        std::printf("rows: read from %s through the data list's source (所有数据)\n", qPrintable(db));
    // The children write to the same output. Text still in this process's buffer, as when stdout
    // is a pipe, would otherwise come out after their lines.
    std::fflush(stdout);
    for (const QString& f : formats) {
        // Leaving out --db is what tells the child to generate its rows.
        QStringList childArgs{"--child", f, "--rows", QString::number(rows), "--dir", dir};
        if (!db.isEmpty())
            childArgs << "--db" << db;
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(app.applicationFilePath(), childArgs);
        // Waits without a limit, where Qt's default is 30 seconds. One child at a time also keeps
        // the exports from competing for disk and processor.
        p.waitForFinished(-1);
    }
    return 0;
}
