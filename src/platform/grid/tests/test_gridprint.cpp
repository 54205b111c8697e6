/*
 * Prints grids to PDF or opens the print preview, then checks the result a user would get and not
 * only what grid::GridPrinter reports. In the PDF tests a DataGrid receives columns and a row
 * source, GridPrinter prints it, the QPrinter is destroyed, and pdfinfo, pdftotext and pdffonts
 * read the file back, so those programs must be installed. The preview tests look at the live
 * dialog and at the messages recorded by ui::Dialogs. The helpers build matching columns and rows,
 * and the expected sums and counts follow from the values they generate.
 */
#include "core/rowsource.h"
#include "environment.h"
#include "grid/datagrid.h"
#include "grid/gridprint.h"
#include "ui/dialogs.h"

#include <QApplication>
#include <QFontDatabase>
#include <QMap>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using grid::ColumnSpec;
using grid::DataGrid;
using grid::FooterKind;
using ui::Dialogs;

namespace {

// Makes rows on request instead of storing them, so a list of a million rows costs no memory, and
// counts the requests so that a test can tell whether rows were read.
class GeneratedSource : public core::RowSource
{
public:
    explicit GeneratedSource(int rows) : m_rows(rows) {}
    int rowCount() override { return m_rows; }
    QVector<QVariantMap> fetch(int offset, int count) override
    {
        // Counts calls, not rows, and counts a call that returns nothing too.
        ++fetches;
        QVector<QVariantMap> out;
        // The range is cut at the end of the list: with 5000 rows, fetch(4990, 20) gives 10 rows,
        // and an offset of 5000 gives an empty vector.
        for (int i = offset; i < std::min(m_rows, offset + count); ++i)
            out.append({{"ID", i + 1}, {"车牌号", QStringLiteral("粤B%1").arg(i, 5, 10, QChar('0'))}});
        return out;
    }
    int fetches = 0;

private:
    int m_rows;
};

// The second value of each column is the key its cells are looked up by, so it must match the keys
// used in listRows().
QVector<ColumnSpec> listColumns()
{
    // The format pads to six digits, so row 7 prints as 000007; the tests search the PDF text for
    // that form.
    ColumnSpec id{"流水号", "ID", 77, "######000000"};
    ColumnSpec plate{"车牌号", "车牌号", 77};
    ColumnSpec total{"总收费额", "总收费额", 77};
    total.footer = FooterKind::Sum;
    ColumnSpec op{"操作员", "操作员", 55};
    // Hidden, yet listRows() still fills it, so a printer that ignored visibility would put its
    // text into the PDF.
    op.visible = false;
    ColumnSpec note{"备注", "备注", 200};
    return {id, plate, total, op, note};
}

const QString LongNote =
    QStringLiteral("这是一段很长的备注文字，需要在打印时折成好几行才能完整显示出来，不能被截断。");

// Each row charges 10.0, so the footer sum is n * 10. Only row 7 carries the long remark, so a
// test that looks for it needs at least seven rows.
QVector<QVariantMap> listRows(int n)
{
    QVector<QVariantMap> rows;
    for (int i = 1; i <= n; ++i)
        rows.append({{"ID", i},
                     {"车牌号", QStringLiteral("京A%1").arg(i, 5, 10, QChar('0'))},
                     {"总收费额", 10.0},
                     {"操作员", "隐藏的张三"},
                     {"备注", i == 7 ? LongNote : QString()}});
    return rows;
}

// Returns the program's output, or an empty string if it does not start, runs longer than 60
// seconds or exits with an error. Callers do not see the cause; their own check on the text fails
// instead.
QString run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The caller owns the printer and destroys it before outside programs read the file at path.
std::unique_ptr<QPrinter> pdfPrinter(const QString& path)
{
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(path);
    printer->setPageSize(QPageSize(QPageSize::A4));
    printer->setPageMargins(grid::mainWindowPrintMargins(), QPageLayout::Millimeter);
    return printer;
}

// Gives -1 when pdfinfo fails or prints no page line, a value no real page count can equal.
int pdfPages(const QString& path)
{
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(run("pdfinfo", {path}));
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

} // namespace

class TestGridPrint : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and each data row, and cleanup() after it even
    // when a check failed, so each run starts with a new environment.
    void init() { m_env = std::make_unique<testsupport::Environment>(); }
    void cleanup() { m_env.reset(); }

    void footerText()
    {
        QCOMPARE(grid::printFooterPattern(), QString("第 &[page] 页  共 &[pages] 页          &[date]"));
        QCOMPARE(grid::printFooterText(1, 3, QDate(2024, 5, 1)),
                 QString("第 1 页  共 3 页          2024-05-01"));
        // Numbers of several digits, where 12 is also the start of 120: each placeholder has to
        // receive its own number.
        QCOMPARE(grid::printFooterText(12, 120, QDate(2024, 12, 31)),
                 QString("第 12 页  共 120 页          2024-12-31"));
    }

    // A list of three pages printed to PDF: the header and the footer with its numbers and date on each
    // page, the titles on each page, every row once, the wrapped remark whole, the footer sum after the
    // last row, the hidden column nowhere.
    void threePagesToPdf()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("list.pdf");
        auto source = std::make_shared<core::VectorRowSource>();
        DataGrid g;
        g.setColumns(listColumns());
        // The number of rows that fills three pages on this paper.
        int rows = 0;
        // Tries 40, 43, 46 and so on, and stops at the first size that gives three pages. The grid
        // then still holds exactly that many rows for the real print below; if no size fits, rows
        // stays 0 and the test fails.
        for (int n = 40; n < 400 && rows == 0; n += 3) {
            source->setRows(listRows(n));
            g.setSource(source);
            grid::GridPrinter probe(g, "车辆数据明细");
            auto printer = pdfPrinter(path);
            QVERIFY(probe.paginate(printer.get()));
            if (probe.pageCount() == 3)
                rows = n;
        }
        QVERIFY(rows > 0);
        grid::GridPrinter printer(g, "车辆数据明细");
        // A fixed date keeps the expected footer independent of the day the test runs.
        printer.setDate(QDate(2024, 5, 1));
        auto pdf = pdfPrinter(path);
        QVERIFY(printer.print(pdf.get()));
        pdf.reset();
        QCOMPARE(printer.pageCount(), 3);
        QCOMPARE(pdfPages(path), 3);

        // pdftotext ends each page with a form feed, the last one too, so the empty part after it
        // has to be skipped to get three.
        const QStringList pages = run("pdftotext", {"-layout", path, "-"}).split(u'\f', Qt::SkipEmptyParts);
        QCOMPARE(pages.size(), 3);
        QString all;
        for (int p = 0; p < 3; ++p) {
            const QString& text = pages.at(p);
            QVERIFY(text.contains("车辆数据明细"));
            QVERIFY(text.contains("流水号"));
            QVERIFY(text.contains("备注"));
            // The amount of white space is left open because the layout mode of pdftotext chooses
            // its own spacing.
            const QRegularExpression footer(
                QStringLiteral("第\\s*%1\\s*页\\s+共\\s*3\\s*页\\s+2024-05-01").arg(p + 1));
            QVERIFY2(footer.match(text).hasMatch(), qPrintable(text.right(200)));
            // With 100 rows the sum would be 1000: it has to be found on the third page and must
            // be missing from the first two.
            QCOMPARE(text.contains(QString::number(rows * 10)), p == 2); // the footer sum
            all += text;
        }
        // A count of 0 means a row was lost at a page break, 2 that it was printed twice. The
        // plates cannot add a match, as they have only five digits after the letter.
        for (int i = 1; i <= rows; ++i)
            QCOMPARE(all.count(QStringLiteral("%1").arg(i, 6, 10, QChar('0'))), 1);
        QVERIFY(!all.contains("隐藏的张三"));
        QVERIFY(!all.contains("操作员"));
        // The remark holds no white space itself, so removing all of it joins the printed lines
        // again wherever they were broken.
        QString squeezed = all;
        squeezed.remove(QRegularExpression(QStringLiteral("\\s+")));
        QVERIFY(squeezed.contains(LongNote));

        // The header's font: 黑体, or the station's Chinese font where it is not installed.
        const QString fonts = run("pdffonts", {path});
        // The PDF lists fonts by their Latin names, so 黑体 appears there as SimHei.
        QVERIFY(fonts.contains(QFontDatabase::hasFamily("黑体") ? "SimHei" : "WenQuanYi"));
    }

    // A grid wider than the paper is scaled to the page width: its last column is on the page.
    void fitsPageWidth()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("wide.pdf");
        QVector<ColumnSpec> cols;
        QVariantMap row;
        // Twelve columns of 250 make a grid 3000 wide. Names count from 0, so the last column is
        // 列11 with the value 值11.
        for (int c = 0; c < 12; ++c) {
            cols.append(ColumnSpec(QStringLiteral("列%1").arg(c), QStringLiteral("f%1").arg(c), 250));
            row.insert(QStringLiteral("f%1").arg(c), QStringLiteral("值%1").arg(c));
        }
        DataGrid g;
        g.setColumns(cols);
        g.setSource(std::make_shared<core::VectorRowSource>(QVector<QVariantMap>{row}));
        grid::GridPrinter printer(g, "结算明细");
        auto pdf = pdfPrinter(path);
        QVERIFY(printer.print(pdf.get()));
        pdf.reset();
        const QString text = run("pdftotext", {"-layout", path, "-"});
        QVERIFY(text.contains("列11"));
        QVERIFY(text.contains("值11"));
        // There is a single row, so a second page could only come from columns that did not fit
        // the first.
        QCOMPARE(pdfPages(path), 1);
    }

    // Many passages, the widest values far down the list where the grid has not shown them: the page
    // count known before printing is the count printed; each row is one line, every value whole, and
    // each text sits in its own column on the page (the words pdftotext finds lie between their
    // column's title and the next one's), so that the PDF's text and its picture agree.
    void manyPassagesPrintedWhole()
    {
        constexpr int rows = 5000;
        const QString id = QStringLiteral("440301199012312345");
        QVector<QVariantMap> list;
        for (int i = 1; i <= rows; ++i) {
            // Rows 1000, 2000, 3000, 4000 and 5000 get the wide values, which makes five of each.
            const bool wide = i % 1000 == 0;
            list.append({{"ID", i},
                         {"ID卡号", wide ? id : QStringLiteral("%1").arg(i, 6, 10, QChar('0'))},
                         {"车牌号", wide ? QStringLiteral("粤AD%1").arg(i, 5, 10, QChar('0'))
                                         : QStringLiteral("京A%1").arg(i, 5, 10, QChar('0'))},
                         {"车辆类型", wide ? QStringLiteral("特大型集装箱车") : QStringLiteral("小型车")},
                         {"总收费额", 10.5}});
        }
        QVector<ColumnSpec> cols{{"流水号", "ID", 77, "######000000"},
                                 {"ID卡号", "ID卡号", 66},
                                 {"车牌号", "车牌号", 77},
                                 {"车辆类型", "车辆类型", 77},
                                 {"总收费额", "总收费额", 77}};
        cols[4].footer = FooterKind::Sum;
        DataGrid g;
        g.setColumns(cols);
        g.setSource(std::make_shared<core::VectorRowSource>(list));
        QTemporaryDir dir;
        const QString path = dir.filePath("many.pdf");
        grid::GridPrinter printer(g, "车辆数据明细");
        auto pdf = pdfPrinter(path);
        // The orientation is set before the estimate, because the estimate and the print must work
        // on the same paper for their page counts to agree.
        pdf->setPageOrientation(printer.preferredOrientation(pdf.get()));
        const int estimate = printer.estimatePages(pdf.get());
        QVERIFY(printer.print(pdf.get()));
        pdf.reset();
        QCOMPARE(printer.pageCount(), estimate);
        QCOMPARE(pdfPages(path), estimate);

        const QString text = run("pdftotext", {"-layout", path, "-"});
        // A value that was cut off or split over lines would not match as a whole, and the count
        // would fall below five.
        QCOMPARE(text.count(id), rows / 1000);
        QCOMPARE(text.count("特大型集装箱车"), rows / 1000);
        // At least once, not exactly once: in an ordinary row the ID and the card number print the
        // same six digits.
        for (int i = 1; i <= rows; ++i)
            QVERIFY2(text.count(QStringLiteral("%1").arg(i, 6, 10, QChar('0'))) >= 1,
                     qPrintable(QString::number(i)));
        // The footer sum: 5000 rows at 10.5 each.
        QVERIFY(text.contains("52500"));
        // One line per row: each 流水号 shares its line with its plate.
        for (const QString& line : text.split(u'\n')) {
            const QRegularExpressionMatch m =
                QRegularExpression(QStringLiteral("^\\s*(\\d{6})\\s")).match(line);
            // Titles, headings and footers do not begin with six digits and are passed over.
            if (m.hasMatch() && m.captured(1).toInt() <= rows)
                QVERIFY2(line.contains(QRegularExpression(QStringLiteral("(京A|粤AD)\\d{5}"))),
                         qPrintable(line));
        }

        // Word boxes: each page's titles mark the columns' left edges.
        const QString boxes = run("pdftotext", {"-bbox", path, "-"});
        const QRegularExpression word(QStringLiteral(
            "<word xMin=\"([\\d.]+)\" yMin=\"[\\d.]+\" xMax=\"([\\d.]+)\" yMax=\"[\\d.]+\">([^<]*)</word>"));
        int checked = 0;
        // The text before the first page tag is the document's head, which mid(1) drops.
        for (const QString& page : boxes.split(QStringLiteral("<page "), Qt::SkipEmptyParts).mid(1)) {
            QMap<QString, double> titleLeft;
            QList<std::tuple<double, double, QString>> words;
            for (auto it = word.globalMatch(page); it.hasNext();) {
                const QRegularExpressionMatch m = it.next();
                const QString w = m.captured(3);
                // Only the first occurrence on a page sets a column's edge; a later equal word
                // cannot move it.
                if (!titleLeft.contains(w) &&
                    (w == "流水号" || w == "ID卡号" || w == "车牌号" || w == "车辆类型" || w == "总收费额"))
                    titleLeft.insert(w, m.captured(1).toDouble());
                words.append({m.captured(1).toDouble(), m.captured(2).toDouble(), w});
            }
            // A missing title would read as 0.0 in the comparisons below, so all five have to be
            // found first.
            QCOMPARE(titleLeft.size(), 5);
            for (const auto& [left, right, w] : words) {
                if (w == id) {
                    // Half a unit of tolerance on the left, none on the right. With titles at 100
                    // and 180, a word from 99.6 to 175 passes and one that ends at 181 fails.
                    QVERIFY2(left >= titleLeft.value("ID卡号") - 0.5 && right <= titleLeft.value("车牌号"),
                             qPrintable(QStringLiteral("%1 from %2 to %3").arg(w).arg(left).arg(right)));
                    ++checked;
                } else if (w == "特大型集装箱车") {
                    QVERIFY(left >= titleLeft.value("车辆类型") - 0.5 &&
                            right <= titleLeft.value("总收费额"));
                    ++checked;
                }
            }
        }
        // Five card numbers and five vehicle types make 10. Without this count the loop would also
        // pass if it had found none of them.
        QCOMPARE(checked, 2 * rows / 1000);
        // The variable holds the target path. The copy has to be made here, since the temporary
        // directory is deleted with its contents when the test returns; QFile::copy does not
        // replace an existing file.
        if (qEnvironmentVariableIsSet("WHARFTOLL_KEEP_PDF"))
            QFile::copy(path, qEnvironmentVariable("WHARFTOLL_KEEP_PDF"));
    }

    // The preview window: nothing for a grid without open data; otherwise modeless, with the pages.
    void previewWindow()
    {
        QWidget window;
        // The window owns the grid and deletes it at the end of the test.
        auto* g = new DataGrid(&window);
        g->setColumns(listColumns());
        QVERIFY(!grid::printPreview(g, "车辆数据明细"));
        QVERIFY(!window.findChild<QPrintPreviewDialog*>());
        QVERIFY(Dialogs::shown().isEmpty());

        g->setSource(std::make_shared<core::VectorRowSource>(listRows(30)));
        QPrintPreviewDialog* dialog = grid::printPreview(g, "车辆数据明细");
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QVERIFY(!dialog->isModal());
        // In the middle of the screen, whole.
        const QRect free = dialog->screen()->availableGeometry();
        QVERIFY(free.contains(dialog->frameGeometry()));
        // A distance of 2 allows for whole-pixel rounding of both centres, one pixel in each
        // direction.
        QVERIFY2((dialog->frameGeometry().center() - free.center()).manhattanLength() <= 2,
                 qPrintable(QString("%1,%2").arg(dialog->x()).arg(dialog->y())));
        auto* preview = dialog->findChild<QPrintPreviewWidget*>();
        QVERIFY(preview);
        grid::GridPrinter probe(*g, "车辆数据明细");
        // Paginates with the dialog's own printer, so that both counts rest on the same paper and
        // margins.
        QVERIFY(probe.paginate(dialog->printer()));
        QVERIFY(probe.pageCount() >= 1);
        // Retried while events are processed, as the preview need not have its pages as soon as
        // the dialog is shown.
        QTRY_COMPARE(preview->pageCount(), probe.pageCount());
        // Becomes null when the dialog is deleted. The parent window is still alive at that point,
        // so closing alone must have led to the deletion.
        QPointer<QPrintPreviewDialog> gone(dialog);
        dialog->close();
        QTRY_VERIFY(gone.isNull());
    }

    // A list of many pages is asked about first with its page count; a list past the preview's limit
    // gets a message instead. Neither reads a row before the answer.
    void longLists_data()
    {
        QTest::addColumn<int>("rows");
        // True when the user is expected to be asked, false when the list is refused with a
        // message.
        QTest::addColumn<bool>("asked");
        QTest::newRow("five thousand rows") << 5000 << true;
        QTest::newRow("a million rows") << 1000000 << false;
    }
    void longLists()
    {
        QFETCH(int, rows);
        QFETCH(bool, asked);
        QWidget window;
        auto* g = new DataGrid(&window);
        g->setColumns(listColumns());
        auto source = std::make_shared<GeneratedSource>(rows);
        g->setSource(source);
        // Taken after setSource(), so that reads made while the grid takes the source are not
        // charged to the preview.
        const int fetches = source->fetches;
        // An answer is set up only where a question is expected. It is a no, so both cases return
        // no dialog, and the kind of message tells them apart.
        if (asked)
            Dialogs::setNextAnswer(false);
        QVERIFY(!grid::printPreview(g, "车辆数据明细"));
        QCOMPARE(source->fetches, fetches);
        const QList<Dialogs::Shown> shown = Dialogs::shown();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().kind, asked ? Dialogs::Kind::Question : Dialogs::Kind::Information);
        // The row count must stand in the message as plain digits, 5000 or 1000000, without
        // separators.
        QVERIFY(shown.first().text.contains(QString::number(rows)));
        QVERIFY(shown.first().text.contains("页"));
        if (!asked)
            QVERIFY(shown.first().text.contains("250"));
        Dialogs::clear();
    }

private:
    std::unique_ptr<testsupport::Environment> m_env;
};

// Supplies main() with the application object that widgets and fonts need. The moc output is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestGridPrint)
#include "test_gridprint.moc"
