/*
 * Drives a data grid widget and its model through their public calls and checks what they show,
 * what they ask of their row source and what they write to disk. A fake source generates rows and
 * counts the calls made to it, so a test can compare counters around an action and tell whether
 * the grid went back for data. One shared column design feeds most tests, and the expected order
 * and width strings depend on it. Tests that click or measure show the grid and wait until it is
 * exposed, because geometry and paging depend on a laid-out view. Layout tests write real files in
 * a temporary folder and check their exact bytes, including encoding and line ends.
 */
#include "core/error.h"
#include "core/rowsource.h"
#include "grid/column.h"
#include "grid/datagrid.h"
#include "grid/gridmodel.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QScrollBar>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>
#include <stdexcept>

using grid::ColumnSpec;
using grid::DataGrid;
using grid::FooterKind;

namespace {

// A source of generated rows that counts every question the grid asks it.
class CountingSource : public core::RowSource
{
public:
    // The default sum deliberately disagrees with the generated rows. The first 100 rows add up to
    // 345 (295 from i % 7 plus 100 halves), so a footer computed from loaded rows cannot pass for
    // the source's 123456.5.
    explicit CountingSource(int rows, QVariant sumValue = QVariant(123456.5)) : m_rows(rows), m_sum(sumValue)
    {
    }
    int rowCount() override
    {
        ++countCalls;
        return m_rows;
    }
    // The end is clamped to the row count, so the last page may be short and an offset at or past
    // the end gives an empty page. With 250 rows, fetch(200, 100) returns 50. The call and its
    // offset are recorded even when nothing comes back.
    QVector<QVariantMap> fetch(int offset, int count) override
    {
        ++fetchCalls;
        offsets.append(offset);
        QVector<QVariantMap> out;
        // The plate number is zero-padded to seven digits so that text order equals numeric order.
        // With 250 rows, ID 0 gets 京A0000250 and ID 249 gets 京A0000001.
        for (int i = offset; i < std::min(m_rows, offset + count); ++i) {
            // 车牌号 runs against ID so that a sort by it reverses the order of the source.
            out.append({{"ID", i},
                        {"车牌号", QStringLiteral("京A%1").arg(m_rows - i, 7, 10, QChar('0'))},
                        {"总收费额", double(i % 7) + 0.5},
                        {"备注", QString()}});
        }
        // Counts rows delivered, not rows requested. Tests compare it with the model's row count,
        // so a page fetched twice or dropped breaks the equality.
        fetchedRows += int(out.size());
        return out;
    }
    QVariant sum(const QString& field) override
    {
        ++sumCalls;
        summed.append(field);
        return m_sum;
    }

    // The counters are never reset; a test that cares about one action keeps a copy from before it
    // and compares afterwards.
    int countCalls = 0;
    int fetchCalls = 0;
    int fetchedRows = 0;
    int sumCalls = 0;
    QList<int> offsets;
    QStringList summed;

private:
    int m_rows;
    QVariant m_sum;
};

// Tests address these columns by index: 2 carries the sum footer, 3 starts hidden and 4 refuses
// sorting. Reordering them or changing a width invalidates the expected strings, such as
// "77,77,77,55h,66".
QVector<ColumnSpec> passageColumns()
{
    // The only column here whose title differs from its field. Layout keys use "ID", which shows
    // that they are built from the field and not from the title.
    ColumnSpec id{"流水号", "ID", 77, "######000000"};
    ColumnSpec plate{"车牌号", "车牌号", 77};
    ColumnSpec total{"总收费额", "总收费额", 77};
    total.footer = FooterKind::Sum;
    ColumnSpec op{"操作员", "操作员", 55};
    op.visible = false;
    ColumnSpec note{"备注", "备注", 66};
    note.sortable = false;
    return {id, plate, total, op, note};
}

// Builds the expected file bytes. The assertion catches test text that GBK cannot hold, but only
// in builds where Q_ASSERT is active. The codec is requested by name, so the Qt build in use has
// to offer it.
QByteArray gbk(const QString& s)
{
    QStringEncoder e("GBK");
    const QByteArray b = e.encode(s);
    Q_ASSERT(!e.hasError());
    return b;
}

// A file that cannot be opened reads as empty, so callers cannot tell a missing file from an empty
// one; a comparison with non-empty expected bytes fails in both cases.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Opened without text translation, so CR LF and bare LF reach the disk exactly as given. The QFile
// destructor flushes and closes before the grid reads the path.
void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Lists fields from left to right as displayed. Hidden columns keep their place in the list.
QStringList orderOf(const DataGrid& g)
{
    QStringList fields;
    for (int c : g.displayOrder())
        fields.append(g.columns().at(c).field);
    return fields;
}

// Lists widths by design index, not by display position, so moving a column does not change this
// string. An "h" marks a hidden column, as in 55h.
QString widthsOf(const DataGrid& g)
{
    QStringList w;
    for (int c = 0; c < g.columnCount(); ++c)
        w.append(QString::number(g.columnWidth(c)) + (g.isColumnVisible(c) ? "" : "h"));
    return w.join(',');
}

// Works in header viewport coordinates, so horizontal scrolling is taken into account. Aiming at
// the middle of the section keeps the press away from the edges, where a header starts a resize
// instead of a click. The grid must already be shown.
void clickTitle(DataGrid& g, int column)
{
    QHeaderView* header = g.view()->horizontalHeader();
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                    header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// slot of the same name. Each test builds its own grid or model and source, so nothing carries
// over between them.
class TestGrid : public QObject
{
    Q_OBJECT
private slots:
    void displayFormats_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("text");
        // In this picture the zeros set a minimum of six digits and longer numbers are not cut: 12
        // gives 000012 and 1234567 stays whole. Zero is padded but null gives an empty text, and
        // text is formatted only if it parses as a number.
        QTest::newRow("serial padded") << QVariant(12) << "######000000"
                                       << "000012";
        QTest::newRow("serial zero") << QVariant(0) << "######000000"
                                     << "000000";
        QTest::newRow("serial longer") << QVariant(qlonglong(1234567)) << "######000000"
                                       << "1234567";
        QTest::newRow("serial as text") << QVariant("42") << "######000000"
                                        << "000042";
        QTest::newRow("serial null") << QVariant() << "######000000"
                                     << "";
        QTest::newRow("not a number") << QVariant("京A12345") << "######000000"
                                      << "京A12345";
        QTest::newRow("two decimals") << QVariant(15.5) << "0.00"
                                      << "15.50";
        // 2.5 is exact in binary, so this checks the rounding rule itself; rounding halves to even
        // would give 2.
        QTest::newRow("rounds half up") << QVariant(2.5) << "0"
                                        << "3";
        QTest::newRow("rounds at 2nd") << QVariant(1.236) << "0.00"
                                       << "1.24";
        QTest::newRow("int two decimals") << QVariant(7) << "0.00"
                                          << "7.00";
        // Rounding to two decimals leaves zero, and the sign has to go with the lost digits or the
        // cell would read -0.00.
        QTest::newRow("no minus zero") << QVariant(-0.001) << "0.00"
                                       << "0.00";
        QTest::newRow("negative") << QVariant(-3.5) << "0.00"
                                  << "-3.50";
        QTest::newRow("optional decimals") << QVariant(3.0) << "0.##"
                                           << "3";
        QTest::newRow("optional decimals kept") << QVariant(3.14159) << "0.##"
                                                << "3.14";
        QTest::newRow("grouping") << QVariant(1234567.5) << "#,##0.00"
                                  << "1,234,567.50";
        QTest::newRow("literal suffix") << QVariant(20) << "0 '元'"
                                        << "20 元";
        QTest::newRow("as is double") << QVariant(15.0) << ""
                                      << "15";
        // The double sum is slightly above 0.3, so printing it at full round-trip precision would
        // expose the trailing digits.
        QTest::newRow("as is fraction") << QVariant(0.1 + 0.2) << ""
                                        << "0.3";
        QTest::newRow("as is text") << QVariant(" 苏B 01 ") << ""
                                    << " 苏B 01 ";
        QTest::newRow("as is null") << QVariant() << ""
                                    << "";
        QTest::newRow("date-time") << QVariant(QDateTime(QDate(2024, 5, 1), QTime(9, 3, 2))) << ""
                                   << "2024-05-01 09:03:02";
        // A time of midnight is still printed, so a date-time value is not shortened to a bare
        // date.
        QTest::newRow("date-time midnight") << QVariant(QDateTime(QDate(2024, 5, 1), QTime(0, 0))) << ""
                                            << "2024-05-01 00:00:00";
        QTest::newRow("date-time format")
            << QVariant(QDateTime(QDate(2024, 5, 1), QTime(9, 3, 2))) << "yyyy-MM-dd"
            << "2024-05-01";
    }
    void displayFormats()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, format);
        QFETCH(QString, text);
        QCOMPARE(grid::formatValue(value, format), text);
    }

    // The object names gridView and gridFooter are what lookups through findChild depend on, so
    // renaming either child breaks this test. The window owns the grid and deletes it.
    void widgetsByObjectName()
    {
        QWidget window;
        auto* g = new DataGrid(&window);
        g->setObjectName("DBGrid2");
        g->setColumns(passageColumns());
        auto* found = window.findChild<DataGrid*>("DBGrid2");
        QCOMPARE(found, g);
        auto* view = found->findChild<QTableView*>("gridView");
        QVERIFY(view);
        QVERIFY(found->findChild<QWidget*>("gridFooter"));
        QCOMPARE(view->selectionBehavior(), QAbstractItemView::SelectRows);
        QCOMPARE(view->editTriggers(), QAbstractItemView::NoEditTriggers);
        QVERIFY(view->alternatingRowColors());
        QVERIFY(!view->isColumnHidden(0));
        QVERIFY(view->isColumnHidden(3)); // 操作员 hidden as designed
        QCOMPARE(view->horizontalHeader()->sectionSize(0), 77);
        QVERIFY(!(view->model()->flags(view->model()->index(0, 0)) & Qt::ItemIsEditable));
    }

    // A million-row source opens with one count, one sum per footer and only the pages the view shows.
    void lazyFetching()
    {
        auto source = std::make_shared<CountingSource>(1000000);
        DataGrid g;
        g.setColumns(passageColumns());
        g.resize(600, 400);
        g.show();
        QVERIFY(QTest::qWaitForWindowExposed(&g));
        g.setSource(source);
        // Lets the view finish its pending layout and paging work before the counters are read.
        QCoreApplication::processEvents();

        QCOMPARE(g.totalRowCount(), 1000000);
        QCOMPARE(source->countCalls, 1);
        // A range and not an exact number, because how many pages the view requests depends on its
        // layout. The lower bound catches a grid that loads nothing.
        QVERIFY2(source->fetchedRows > 0 && source->fetchedRows <= 300,
                 qPrintable(QString::number(source->fetchedRows)));
        QCOMPARE(g.model()->rowCount(), source->fetchedRows);
        QCOMPARE(g.displayText(0, 0), QString("000000"));
        QCOMPARE(g.currentRow().value("ID").toInt(), 0);

        // Scrolling to the end of what is loaded fetches the next page, from where the last one ended.
        const int before = source->fetchedRows;
        g.view()->scrollToBottom();
        QCoreApplication::processEvents();
        QVERIFY(source->fetchedRows > before);
        QVERIFY(source->fetchedRows <= 600);
        // Offsets must be consecutive multiples of the page size, which rules out gaps, overlaps
        // and repeated pages. With pages of 100 they run 0, 100, 200.
        for (int k = 0; k < source->offsets.size(); ++k)
            QCOMPARE(source->offsets.at(k), k * g.model()->pageSize());
        QCOMPARE(g.model()->rowCount(), source->fetchedRows);
        QCOMPARE(source->countCalls, 1);
    }

    void footerFromSource_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("text");
        QTest::newRow("sum as is") << int(FooterKind::Sum) << ""
                                   << "123456.5";
        QTest::newRow("sum with picture") << int(FooterKind::Sum) << "0.00"
                                          << "123456.50";
        // The count is the source's total of 250, although only the first page has been loaded.
        QTest::newRow("count") << int(FooterKind::Count) << ""
                               << "250";
        QTest::newRow("fixed text") << int(FooterKind::Text) << ""
                                    << "合计：";
        QTest::newRow("none") << int(FooterKind::None) << ""
                              << "";
    }
    void footerFromSource()
    {
        QFETCH(int, kind);
        QFETCH(QString, format);
        QFETCH(QString, text);
        QVector<ColumnSpec> cols = passageColumns();
        // Format and fixed text are set for every kind, so the cases also show that the text stays
        // unused unless the kind is Text.
        cols[2].footer = FooterKind(kind);
        cols[2].footerFormat = format;
        cols[2].footerText = "合计：";
        auto source = std::make_shared<CountingSource>(250);
        DataGrid g;
        g.setColumns(cols);
        g.setSource(source);
        // The sum is the source's own (123456.5), not one added up from the 100 fetched rows.
        QCOMPARE(g.footerText(2), text);
        QCOMPARE(source->sumCalls, kind == int(FooterKind::Sum) ? 1 : 0);
        if (kind == int(FooterKind::Sum))
            QCOMPARE(source->summed, QStringList{"总收费额"});
        QCOMPARE(g.footerText(0), QString());

        // Clearing removes footers that depend on data, while a fixed text belongs to the column
        // and stays.
        g.clear();
        QCOMPARE(g.footerText(2), kind == int(FooterKind::Text) ? text : QString());
        QCOMPARE(g.model()->rowCount(), 0);
        QCOMPARE(g.totalRowCount(), 0);
        QVERIFY(g.currentRow().isEmpty());
    }

    // Nulls and text that is not a number are skipped, while numeric text counts: 2, null and "3"
    // give 5. A field found in no row gives null rather than 0. Fetching past the end returns what
    // is left, so fetch(1, 10) on three rows gives two.
    void vectorSourceSums()
    {
        core::VectorRowSource ints({{{"a", 2}}, {{"a", QVariant()}}, {{"a", "3"}}});
        QCOMPARE(ints.sum("a"), QVariant(qlonglong(5)));
        core::VectorRowSource reals({{{"a", 2}}, {{"a", 0.5}}, {{"a", "x"}}});
        QCOMPARE(reals.sum("a").toDouble(), 2.5);
        QVERIFY(reals.sum("missing").isNull());
        QCOMPARE(reals.fetch(1, 10).size(), 2);
        QVERIFY(reals.fetch(5, 10).isEmpty());
    }

    // A click on a title sorts the rows already on the client; the source is not asked again.
    void localSortByTitleClick()
    {
        auto source = std::make_shared<CountingSource>(250);
        DataGrid g;
        g.setColumns(passageColumns());
        g.resize(600, 300);
        g.show();
        QVERIFY(QTest::qWaitForWindowExposed(&g));
        g.setSource(source);
        QCoreApplication::processEvents();
        const int loaded = g.model()->rowCount();
        // The checks below mean something only while part of the source is still unloaded.
        QVERIFY(loaded < 250);
        g.setCurrentRowIndex(3);
        const QVariant currentId = g.currentRow().value("ID");
        const int fetches = source->fetchCalls;
        const int sums = source->sumCalls;

        clickTitle(g, 1); // 车牌号, ascending: the reverse of the source's order
        QCOMPARE(g.sortColumn(), 1);
        QCOMPARE(g.sortOrder(), Qt::AscendingOrder);
        QCOMPARE(g.view()->horizontalHeader()->sortIndicatorSection(), 1);
        // The sort covers loaded rows only. If 100 are loaded, the smallest plate belongs to ID
        // 99, not to ID 249.
        QCOMPARE(g.model()->row(0).value("ID").toInt(), loaded - 1);
        QCOMPARE(g.model()->row(loaded - 1).value("ID").toInt(), 0);
        QCOMPARE(source->fetchCalls, fetches);
        QCOMPARE(source->sumCalls, sums);
        QCOMPARE(source->countCalls, 1);
        QCOMPARE(g.currentRow().value("ID"), currentId); // the cursor stays on its record

        // A second click on the same title flips the direction.
        clickTitle(g, 1);
        QCOMPARE(g.sortOrder(), Qt::DescendingOrder);
        QCOMPARE(g.model()->row(0).value("ID").toInt(), 0);

        clickTitle(g, 4); // 备注 is not sortable: nothing changes, the marker stays on 车牌号
        QCOMPARE(g.sortColumn(), 1);
        QCOMPARE(g.view()->horizontalHeader()->sortIndicatorSection(), 1);
        QCOMPARE(source->fetchCalls, fetches);

        // Rows fetched after the sort join the sorted order.
        g.sortByColumn(0, Qt::DescendingOrder);
        while (g.model()->canFetchMore({}))
            g.model()->fetchMore({});
        QCOMPARE(g.model()->rowCount(), 250);
        // Later pages carry higher IDs, so under a descending sort they belong above the rows
        // already present. Appending them at the end would fail here.
        for (int r = 0; r < 250; ++r)
            QCOMPARE(g.model()->row(r).value("ID").toInt(), 249 - r);
    }

    // Qt's model tester watches the model through everything a list does to it: columns, a source,
    // paging, sorts, a deleted row, another source, an empty one, clearing. It fails the test on any
    // signal or answer that breaks the model contract views rely on.
    void modelContract()
    {
        grid::GridModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setColumns(passageColumns());
        // 150 rows in pages of 40 arrive as 40, 40, 40 and 30. Sorting after the first page makes
        // the later ones insert into sorted rows while the tester watches.
        model.setPageSize(40);
        model.setSource(std::make_shared<CountingSource>(150));
        QCOMPARE(model.rowCount(), 40);
        model.sort(1, Qt::AscendingOrder);
        while (model.canFetchMore({}))
            model.fetchMore({});
        QCOMPARE(model.rowCount(), 150);
        model.sort(0, Qt::DescendingOrder);
        model.removeLoadedRow(0);
        // One row is already gone, so the last valid index is 148.
        model.removeLoadedRow(149); // beyond the rows: nothing
        QCOMPARE(model.rowCount(), 149);
        // Column -1 is Qt's way of asking for no sort column.
        model.sort(-1);
        model.setColumns(passageColumns().mid(0, 3));
        // Set before the next source, whose 75 rows exceed the page size of 40 yet must all be
        // present at once.
        model.setFetchAll(true);
        model.setSource(std::make_shared<CountingSource>(75));
        QCOMPARE(model.rowCount(), 75);
        model.setSource(std::make_shared<CountingSource>(0));
        QCOMPARE(model.rowCount(), 0);
        // An empty source must report that nothing more can be fetched, or loops like the one
        // above would not end.
        QVERIFY(!model.canFetchMore({}));
        model.setSource(std::make_shared<CountingSource>(5));
        model.clear();
        QCOMPARE(model.rowCount(), 0);
        // Clearing drops the rows but keeps the three columns.
        QCOMPARE(model.columnCount(), 3);
    }

    // The small lists load every row, so that a sort covers all of them.
    void fetchAllLoadsEveryRow()
    {
        auto source = std::make_shared<CountingSource>(1000);
        DataGrid g;
        g.setColumns(passageColumns());
        g.setFetchAll(true);
        g.setSource(source);
        QCOMPARE(g.model()->rowCount(), 1000);
        QVERIFY(!g.model()->canFetchMore({}));
        g.sortByColumn(1, Qt::AscendingOrder);
        // With every row loaded, the first row after the sort is the true minimum of the whole
        // source, ID 999.
        QCOMPARE(g.model()->row(0).value("ID").toInt(), 999);
        QCOMPARE(source->fetchedRows, 1000);

        // The operation log's grid fits its column widths to the window, keeping the proportions of the
        // widths its contents need.
        DataGrid log;
        log.setColumns({ColumnSpec("操作员", "操作员", 55), ColumnSpec("操作", "操作", 120),
                        ColumnSpec("时间", "时间", 120)});
        log.setFitColumnsToWidth(true);
        log.resize(516, 300);
        log.show();
        QVERIFY(QTest::qWaitForWindowExposed(&log));
        QHeaderView* header = log.view()->horizontalHeader();
        QCOMPARE(header->length(), log.view()->viewport()->width());
        // Compares the fitted sections with the ratio of the unfitted widths. If those are 55 and
        // 120, a first section of 100 pixels calls for about 218 in the second. The tolerance of 2
        // absorbs integer division and whole-pixel sections.
        QVERIFY(qAbs(header->sectionSize(1) -
                     header->sectionSize(0) * log.columnWidth(1) / log.columnWidth(0)) <= 2);

        // A shown grid given more columns (a result window's next statement) fits the new ones.
        log.setColumns({ColumnSpec("a", "a", 60), ColumnSpec("b", "b", 60), ColumnSpec("c", "c", 60),
                        ColumnSpec("d", "d", 60), ColumnSpec("e", "e", 60)});
        QCOMPARE(header->length(), log.view()->viewport()->width());
    }

    void doubleClickGivesTheRow()
    {
        QVector<QVariantMap> rows{{{"ID", 1}, {"车牌号", "苏A1"}, {"总收费额", 12.5}},
                                  {{"ID", 2}, {"车牌号", "苏A2"}, {"总收费额", 30}}};
        DataGrid g;
        g.setColumns(passageColumns());
        g.setSource(std::make_shared<core::VectorRowSource>(rows));
        g.resize(500, 200);
        g.show();
        QVERIFY(QTest::qWaitForWindowExposed(&g));
        QSignalSpy spy(&g, &DataGrid::rowDoubleClicked);
        QTableView* view = g.view();
        // The second row is used because the first is current by default and could not show that
        // the click moved the cursor.
        const QRect cell = view->visualRect(view->model()->index(1, 1));
        // A double-click is the press and release of a first click followed by the double-click event.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cell.center());
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toMap().value("车牌号").toString(), QString("苏A2"));
        QCOMPARE(g.currentRow().value("ID").toInt(), 2);
        QCOMPARE(g.footerText(2), QString("42.5"));
        // Removes the row with 30, the current one since the click, so the sum drops from 42.5 to
        // 12.5.
        g.removeCurrentRow();
        QCOMPARE(g.model()->rowCount(), 1);
        QCOMPARE(g.footerText(2), QString("12.5")); // the footer leaves the row out too
    }

    // The user moves 车牌号 to the front, widens 备注, hides 总收费额 and sorts; the next start shows
    // the same layout, without the sort.
    void layoutRoundTrip()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("dbgirdset.ini");
        DataGrid a;
        a.setColumns(passageColumns());
        a.setSource(std::make_shared<CountingSource>(10));
        a.moveColumn(1, 0);
        a.setColumnWidth(4, 150);
        a.setColumnVisible(2, false);
        a.sortByColumn(1, Qt::DescendingOrder);
        a.saveLayout(path, "main", "DBGrid2");

        DataGrid b;
        // The columns are set before restoring, because the saved keys refer to their fields.
        b.setColumns(passageColumns());
        QVERIFY(b.restoreLayout(path, "main", "DBGrid2"));
        QCOMPARE(orderOf(b), QStringList({"车牌号", "ID", "总收费额", "操作员", "备注"}));
        QCOMPARE(widthsOf(b), QString("77,77,77h,55h,150"));
        // The sort is written to the file but not applied on restore.
        QCOMPARE(b.sortColumn(), -1);

        // The file: GBK, CR LF, one key per column in display order, seven numbers each.
        const QByteArray bytes = readAll(path);
        // The first number is the display position, the second the width and the fourth the
        // visibility, 1 for shown and 0 for hidden. The third and fifth are non-zero only for the
        // sorted column.
        const QByteArray expected = gbk("[main]\r\n"
                                        "DBGrid2.车牌号=0,77,2,1,1,7,0\r\n"
                                        "DBGrid2.ID=1,77,0,1,0,7,0\r\n"
                                        "DBGrid2.总收费额=2,77,0,0,0,7,0\r\n"
                                        "DBGrid2.操作员=3,55,0,0,0,7,0\r\n"
                                        "DBGrid2.备注=4,150,0,1,0,7,0\r\n");
        QCOMPARE(bytes, expected);
        QVERIFY(!bytes.contains(QString("车牌号").toUtf8()));
    }

    // Saving erases the old section (keys of columns that no longer exist go) and keeps the rest.
    void saveClearsSection()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("dbgirdset.ini");
        const QByteArray other = gbk("[其他]\r\n键=值\r\n");
        // The old section is spelled in capitals while the save asks for "main". Names match
        // regardless of case, so the section is replaced, not duplicated, and ID gets its current
        // 0,77 in place of 4,10.
        writeAll(path, gbk("[MAIN]\r\nDBGrid2.旧列=9,9,0,1,0,7,0\r\nDBGrid2.ID=4,10,0,1,0,7,0\r\n") + other);
        DataGrid g;
        g.setColumns(passageColumns());
        g.saveLayout(path, "main", "DBGrid2");
        const QByteArray bytes = readAll(path);
        QVERIFY(!bytes.contains(gbk("旧列")));
        QCOMPARE(bytes.count(gbk("DBGrid2.ID=")), 1);
        QVERIFY(bytes.startsWith("[main]\r\nDBGrid2.ID=0,77,"));
        QVERIFY(bytes.endsWith(other));
        // Equal counts mean that no bare LF was written.
        QCOMPARE(bytes.count('\n'), bytes.count("\r\n"));
    }

    void saveFailures()
    {
        QTemporaryDir dir;
        DataGrid g;
        g.setColumns(passageColumns());
        // The subfolder does not exist; saving reports that as an error and does not create it.
        QVERIFY_THROWS_EXCEPTION(core::Error,
                                 g.saveLayout(dir.filePath("missing/dbgirdset.ini"), "main", "DBGrid2"));
        // A field name GBK cannot hold is reported, and the file is left as it was.
        const QString path = dir.filePath("dbgirdset.ini");
        writeAll(path, "[main]\r\nDBGrid2.ID=1,2,0,1,0,7,0\r\n");
        QVector<ColumnSpec> cols = passageColumns();
        cols[1].field = "车牌😀";
        g.setColumns(cols);
        QVERIFY_THROWS_EXCEPTION(core::Error, g.saveLayout(path, "main", "DBGrid2"));
        // The text has to be encoded before the file is replaced, otherwise a failed save would
        // destroy the old layout.
        QCOMPARE(readAll(path), QByteArray("[main]\r\nDBGrid2.ID=1,2,0,1,0,7,0\r\n"));
    }

    void restoreDamagedOrPartial_data()
    {
        QTest::addColumn<QByteArray>("file"); // empty: no file at all
        // Expected return value of restoreLayout. It is true even when the values are unusable and
        // the design stays, as in the out-of-range case.
        QTest::addColumn<bool>("read");
        QTest::addColumn<QStringList>("order");
        QTest::addColumn<QString>("widths");
        const QStringList design{"ID", "车牌号", "总收费额", "操作员", "备注"};
        const QString designWidths = "77,77,77,55h,66";
        QTest::newRow("missing file") << QByteArray() << false << design << designWidths;
        QTest::newRow("no such section")
            << gbk("[other]\r\nDBGrid2.ID=4,10,0,1,0,7,0\r\n") << false << design << designWidths;
        // The length is given because the data contains NUL bytes; without it the array would stop
        // after the first two bytes.
        QTest::newRow("binary garbage")
            << QByteArray("\xff\xfe\x00\x81\x20\x5b\x00\x01", 8) << false << design << designWidths;
        // Each number is judged on its own: the position x is ignored while the width 200 after it
        // is applied.
        QTest::newRow("numbers that do not parse")
            << gbk("[main]\r\nDBGrid2.ID=a,b,c,d\r\nDBGrid2.备注=x,200\r\n") << true << design
            << "77,77,77,55h,200";
        // The columns without a saved position fill the remaining places in design order. Numbers
        // missing from the line leave width and visibility as designed.
        QTest::newRow("position only")
            << gbk("[main]\r\nDBGrid2.备注=0\r\n") << true
            << QStringList({"备注", "ID", "车牌号", "总收费额", "操作员"}) << designWidths;
        QTest::newRow("blank separators, show hidden")
            << gbk("[main]\r\nDBGrid2.操作员=3 90 0 1 0 7 0\r\n") << true << design << "77,77,77,90,66";
        // ID takes position 1, so 车牌号 fills the free place 0. The fourth number hides ID, which
        // gives 40h.
        QTest::newRow("LF only, key case")
            << QByteArray("[main]\ndbgrid2.id=1,40,0,0,0,7,0\n") << true
            << QStringList({"车牌号", "ID", "总收费额", "操作员", "备注"}) << "40h,77,77,55h,66";
        // The claim goes to the column that comes first in the design, not first in the file. 备注
        // loses and is placed with the unpositioned columns, which puts it last again.
        QTest::newRow("two columns claim position 0")
            << gbk("[main]\r\nDBGrid2.备注=0,66,0,1,0,7,0\r\nDBGrid2.总收费额=0,66,0,1,0,7,0\r\n") << true
            << QStringList({"总收费额", "ID", "车牌号", "操作员", "备注"}) << "77,77,66,55h,66";
        // The bad bytes are joined on outside gbk(), which encodes only valid text. One
        // undecodable line must not cost the valid line after it.
        QTest::newRow("bad GBK line skipped")
            << (QByteArray("[main]\r\nDBGrid2.\x81\x20=0,1\r\n") + gbk("DBGrid2.车牌号=0,99,0,1,0,7,0\r\n"))
            << true << QStringList({"车牌号", "ID", "总收费额", "操作员", "备注"}) << "77,99,77,55h,66";
        // Positions 99 and -1 fall outside 0 to 4, and widths 0 and -5 are not positive, so the
        // designed values stay.
        QTest::newRow("out of range and zero width")
            << gbk("[main]\r\nDBGrid2.ID=99,0,0,1,0,7,0\r\nDBGrid2.车牌号=-1,-5\r\n") << true << design
            << designWidths;
    }
    void restoreDamagedOrPartial()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, read);
        QFETCH(QStringList, order);
        QFETCH(QString, widths);
        QTemporaryDir dir;
        const QString path = dir.filePath("dbgirdset.ini");
        // With no bytes to write the file is never created, which is how the missing-file case
        // arises.
        if (!file.isEmpty())
            writeAll(path, file);
        DataGrid g;
        g.setColumns(passageColumns());
        QCOMPARE(g.restoreLayout(path, "main", "DBGrid2"), read);
        QCOMPARE(orderOf(g), order);
        QCOMPARE(widthsOf(g), widths);
    }
};

// Supplies main() with a QApplication, which widgets need. The moc output is included below
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TestGrid)
#include "test_grid.moc"
