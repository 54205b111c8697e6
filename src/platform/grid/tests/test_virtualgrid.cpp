// The grid over a source that sorts and finds its own rows (a virtual list), and the find dialog
// over both kinds of list.
#include "core/error.h"
#include "core/rowsource.h"
#include "grid/column.h"
#include "grid/datagrid.h"
#include "grid/gridmodel.h"
#include "ui/dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QtTest>
#include <numeric>

using grid::ColumnSpec;
using grid::DataGrid;
using grid::FooterKind;

namespace {

// Generated passages that the source orders and searches itself, as the database does. Row ID i has
// the plate 京A + (rows - i), so that a sort by plate reverses the ID order. It records what the
// grid asks.
class SortingSource : public core::RowSource
{
public:
    // `m_ids` maps each list position to a row ID. `m_rows` keeps the starting count for the plate
    // numbers, even after rows are removed.
    explicit SortingSource(int rows) : m_rows(rows), m_ids(size_t(rows)) { base(); }

    int rowCount() override { return int(m_ids.size()); }
    QVector<QVariantMap> fetch(int offset, int count) override
    {
        // Throws before the offset is recorded, so `offsets` holds successful reads only.
        if (failing)
            throw core::Error("数据库文件不见了。");
        offsets.append(offset);
        QVector<QVariantMap> out;
        // The range is cut at the end of the list: a page that starts near the end comes back
        // short, and one that starts past it comes back empty.
        for (int i = offset; i < std::min(rowCount(), offset + count); ++i)
            out.append(rowOf(m_ids[size_t(i)]));
        return out;
    }
    // A fixed total that ignores the field, so a footer showing it must have taken it from the
    // source and not added up loaded rows.
    QVariant sum(const QString&) override { return 4242.5; }
    bool canSort() const override { return true; }
    void sort(const QString& field, Qt::SortOrder order) override
    {
        sorts.append({field, order});
        // Each sort starts again from ID order, so the result does not depend on the sort before
        // it. An empty field stops here and gives the unsorted list.
        base();
        // Plates fall as IDs rise, so plate ascending (true == true) and any other field
        // descending (false == false) reverse the ID order; the other two cases keep it.
        const bool reverse = (field == "车牌号") == (order == Qt::AscendingOrder);
        if (!field.isEmpty() && reverse)
            std::reverse(m_ids.begin(), m_ids.end());
    }
    bool canFind() const override { return true; }
    // Searches from `fromRow` itself, so the caller must already have stepped past the current
    // row. Returns a position in the present order, not an ID, or -1 when the walk leaves the
    // list.
    int find(const core::FindRequest& r) override
    {
        finds.append(r);
        for (int i = r.fromRow; r.forward ? i < rowCount() : i >= 0; i += r.forward ? 1 : -1) {
            // The loop condition checks only the end it moves towards; this stops a start outside
            // the other end, such as an upward search from a row past the last.
            if (i < 0 || i >= rowCount())
                break;
            const QVariantMap row = rowOf(m_ids[size_t(i)]);
            // Compares the raw value as text, without the column's display format; the first
            // matching field decides the row.
            for (const QString& f : r.fields)
                if (r.matches(row.value(f).toString()))
                    return i;
        }
        return -1;
    }
    // `row` is a position in the present order. Later rows move up by one, and `rowCount()`
    // shrinks with `m_ids`.
    void rowRemoved(int row) override
    {
        removed.append(row);
        m_ids.erase(m_ids.begin() + row);
    }

    // Builds a row from its ID alone, so the tests can work out any value: with 250 rows, ID 1 has
    // plate 京A0000249 (250 - 1, padded to seven digits), total 1.5 and operator 张伟, as for every
    // odd ID.
    QVariantMap rowOf(int id) const
    {
        return {{"ID", id},
                {"车牌号", QStringLiteral("京A%1").arg(m_rows - id, 7, 10, QChar('0'))},
                {"总收费额", double(id % 7) + 0.5},
                {"操作员", id % 2 ? "张伟" : "李娜"},
                {"备注", QString()}};
    }

    QList<int> offsets;
    QList<std::pair<QString, Qt::SortOrder>> sorts;
    QList<core::FindRequest> finds;
    QList<int> removed;
    bool failing = false;

private:
    void base() { std::iota(m_ids.begin(), m_ids.end(), 0); }

    int m_rows;
    std::vector<int> m_ids;
};

// The tests address these columns by index: 0 the ID, 1 the plate, 2 the total with a sum footer,
// 3 the hidden operator, 4 the note that cannot be sorted. Changing the order changes what they
// click and read.
QVector<ColumnSpec> passageColumns()
{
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

// Sends a real mouse click to the header. The middle of the section is used because a press near
// its edge could start a column resize instead.
void clickTitle(DataGrid& g, int column)
{
    QHeaderView* header = g.view()->horizontalHeader();
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                    header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
}

// The rows the view shows now.
QPair<int, int> shownRows(const DataGrid& g)
{
    QTableView* v = g.view();
    // `repaint()` paints at once, so any page the visible rows need has been requested before the
    // caller looks at the source.
    v->viewport()->repaint();
    // `rowAt()` gives -1 where no row lies, so the second value is a real row only if the list
    // fills the viewport.
    return {v->rowAt(0), v->rowAt(v->viewport()->height() - 1)};
}

// Opens the dialog by its shortcut, with the grid active and the view focused first so that the
// key reaches it. Returns null if the dialog is absent or hidden, which callers must check.
QDialog* openFind(DataGrid& g)
{
    QApplication::setActiveWindow(&g);
    g.view()->setFocus();
    QTest::keyClick(g.view(), Qt::Key_F, Qt::ControlModifier);
    auto* d = g.findChild<QDialog*>("gridFindDialog");
    return d && d->isVisible() ? d : nullptr;
}

// Fills in the dialog and presses its find button. An empty scope keeps the column the dialog
// chose itself; match and case options must be set before this call.
void findWith(QDialog* d, const QString& text, int direction = 1, const QString& scope = QString())
{
    d->findChild<QLineEdit*>("findText")->setText(text);
    d->findChild<QComboBox*>("findDirection")->setCurrentIndex(direction);
    if (!scope.isEmpty()) {
        auto* s = d->findChild<QComboBox*>("findScope");
        s->setCurrentIndex(s->findText(scope));
    }
    d->findChild<QPushButton*>("findNext")->click();
}

} // namespace

// Each test builds its own source and grid, acts through the grid, then checks both the grid's
// state and what the source recorded. The message log in `ui::Dialogs` is shared between tests.
class TestVirtualGrid : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this before every test function and every data row, so a message left by one
    // case is not counted in the next.
    void init()
    {
        ui::Dialogs::setTestMode(true);
        ui::Dialogs::clear();
    }
    void cleanup() { ui::Dialogs::clear(); }

    // A million rows: the model has them all, reads only the pages shown and keeps a few of them; the
    // end of the list is one page away.
    void millionRowsReadAsShown()
    {
        auto source = std::make_shared<SortingSource>(1000000);
        DataGrid g;
        g.setColumns(passageColumns());
        g.resize(600, 300);
        g.show();
        QVERIFY(QTest::qWaitForWindowExposed(&g));
        // Attached only once the window is exposed, so the reads counted below come from a view
        // that has its real size.
        g.setSource(source);
        QVERIFY(g.model()->isVirtual());
        QVERIFY(!g.model()->canFetchMore({}));
        QCOMPARE(g.model()->rowCount(), 1000000);
        QCOMPARE(g.footerText(2), QString("4242.5"));
        QCOMPARE(shownRows(g).first, 0);
        QCOMPARE(source->offsets, QList<int>{0});

        QScrollBar* bar = g.view()->verticalScrollBar();
        bar->setValue(bar->maximum());
        const auto [first, last] = shownRows(g);
        QCOMPARE(last, 999999);
        QCOMPARE(g.displayText(last, 0), QString("999999"));
        QCOMPARE(g.model()->row(first).value("ID").toInt(), first);
        // The first page, plus at most two more if the last visible rows straddle a page boundary.
        QVERIFY(source->offsets.size() <= 3);
        QVERIFY(source->offsets.last() >= 999800);

        // Scrolling through many pages keeps only the last ones.
        for (int r = 0; r < 5000; r += 37)
            (void)g.model()->row(r);
        // The loop touched rows spread over 5000, so a model that never dropped pages would hold
        // more than this.
        QVERIFY(g.model()->loadedRowCount() <= 2000);
        QCOMPARE(g.model()->row(4999).value("ID").toInt(), 4999);
    }

    // A title click sorts every row in the source; the marker shows and the first row becomes current.
    void titleClickSortsInTheSource()
    {
        auto source = std::make_shared<SortingSource>(5000);
        DataGrid g;
        g.setColumns(passageColumns());
        g.resize(600, 300);
        g.show();
        QVERIFY(QTest::qWaitForWindowExposed(&g));
        g.setSource(source);
        // Starts away from the top, so that row 0 after the click shows the sort moved the current
        // row.
        g.setCurrentRowIndex(40);

        clickTitle(g, 1);
        QCOMPARE(source->sorts.size(), 1);
        QCOMPARE(source->sorts.last(), std::make_pair(QString("车牌号"), Qt::AscendingOrder));
        QCOMPARE(g.view()->horizontalHeader()->sortIndicatorSection(), 1);
        QCOMPARE(g.view()->horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
        QCOMPARE(g.currentRowIndex(), 0);
        // ID 4999 has the lowest plate, 5000 - 4999 = 1, so it leads the ascending order and ID 0
        // ends it.
        QCOMPARE(g.currentRow().value("ID").toInt(), 4999);
        QCOMPARE(g.model()->row(4999).value("ID").toInt(), 0);

        clickTitle(g, 1);
        QCOMPARE(source->sorts.last(), std::make_pair(QString("车牌号"), Qt::DescendingOrder));
        QCOMPARE(g.currentRow().value("ID").toInt(), 0);

        clickTitle(g, 4); // 备注 is not sortable
        // Still two sorts and the marker still on the plate: the click on the unsortable title
        // changed nothing.
        QCOMPARE(source->sorts.size(), 2);
        QCOMPARE(g.view()->horizontalHeader()->sortIndicatorSection(), 1);

        // New columns undo the sort, in the source too.
        g.setColumns(passageColumns());
        // The empty field is how the grid asks the source for its unsorted order.
        QCOMPARE(source->sorts.last().first, QString());
        QCOMPARE(g.sortColumn(), -1);
    }

    // A deleted passage leaves the list and the source is told which row it was.
    void removedRowTellsTheSource()
    {
        auto source = std::make_shared<SortingSource>(300);
        DataGrid g;
        g.setColumns(passageColumns());
        g.setSource(source);
        g.setCurrentRowIndex(150);
        g.removeCurrentRow();
        QCOMPARE(source->removed, QList<int>{150});
        QCOMPARE(g.model()->rowCount(), 299);
        // ID 151 has moved up into the gap, so the model agrees with the source on every position
        // after the removed one.
        QCOMPARE(g.model()->row(150).value("ID").toInt(), 151);
    }

    // A page that cannot be read shows empty rows and the engine's message once, after the paint.
    void pageThatFailsIsReported()
    {
        auto source = std::make_shared<SortingSource>(3000);
        DataGrid g;
        g.setColumns(passageColumns());
        g.resize(600, 300);
        g.show();
        QVERIFY(QTest::qWaitForWindowExposed(&g));
        g.setSource(source);
        // Set after the source is attached, so the failure comes from the scroll to the end.
        source->failing = true;
        g.view()->verticalScrollBar()->setValue(g.view()->verticalScrollBar()->maximum());
        shownRows(g);
        QVERIFY(g.model()->row(2999).isEmpty());
        // No message yet: the model returned an empty row without throwing, and the report waits
        // for the event loop, which `processEvents()` runs next.
        QVERIFY(ui::Dialogs::shownTexts().isEmpty());
        QCoreApplication::processEvents();
        QCOMPARE(ui::Dialogs::shownTexts(), QStringList{"数据库文件不见了。"});
        // Painting the failed rows again must not bring up a second message.
        shownRows(g);
        QCoreApplication::processEvents();
        QCOMPARE(ui::Dialogs::shownTexts().size(), 1);
    }

    // Ctrl+F opens the find dialog on the current column; "查找下一个" asks the source from the row
    // after the current one and moves there; the dialog stays open.
    void findDialogInAVirtualList()
    {
        auto source = std::make_shared<SortingSource>(5000);
        DataGrid g;
        g.setColumns(passageColumns());
        g.resize(600, 300);
        g.show();
        QVERIFY(QTest::qWaitForWindowExposed(&g));
        g.setSource(source);
        // The current cell sets both expectations below: column 1 is the preselected scope, and
        // row 10 makes the search start at row 11.
        g.view()->setCurrentIndex(g.model()->index(10, 1));
        QDialog* d = openFind(g);
        QVERIFY(d);
        // Its buttons show their captions whole.
        for (QPushButton* b : d->findChildren<QPushButton*>()) {
            // The `&` marks the shortcut letter and is not drawn as such, so it is left out of the
            // measured width.
            const QString caption = QString(b->text()).remove(u'&');
            QVERIFY2(b->width() >= QFontMetrics(b->font()).horizontalAdvance(caption) + 8,
                     qPrintable(caption));
        }
        auto* scope = d->findChild<QComboBox*>("findScope");
        QCOMPARE(scope->currentText(), QString("车牌号"));
        QStringList titles;
        for (int i = 0; i < scope->count(); ++i)
            titles << scope->itemText(i);
        QCOMPARE(titles, QStringList({"全部列", "流水号", "车牌号", "总收费额", "备注"})); // 操作员 is hidden

        findWith(d, "京A00012");
        QCOMPARE(source->finds.size(), 1);
        QCOMPARE(source->finds.last().fields, QStringList{"车牌号"});
        QCOMPARE(source->finds.last().fromRow, 11);
        QVERIFY(source->finds.last().forward);
        QCOMPARE(g.currentRowIndex(), 3701); // 京A0001299, the first of 京A0001200 .. 京A0001299 below row 10
        QVERIFY(d->isVisible());
    }

    void findDialogOptions_data()
    {
        QTest::addColumn<bool>("virtualList");
        QTest::addColumn<int>("current");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("direction"); // 0 all, 1 down, 2 up
        QTest::addColumn<QString>("scope");
        // 0 accepts the text anywhere in a value; 2 wants it at the start, so "0000100" fails
        // there because plates begin with 京A.
        QTest::addColumn<int>("match"); // index of the match box
        QTest::addColumn<bool>("caseSensitive");
        QTest::addColumn<int>("found"); // -1: reported as not found, the current row unchanged
        // Every case runs over both kinds of list with the same expected row, so the source's own
        // search and the grid's search must agree.
        for (bool v : {true, false}) {
            const QByteArray kind = v ? "virtual: " : "read on: ";
            // Plates 京A0000250 .. : row i has 京A + (250 - i).
            QTest::newRow(kind + "down, beyond the rows read")
                << v << 0 << "A0000010" << 1 << "车牌号" << 0 << false << 240;
            // The search starts at row 244, whose plate is 京A0000006 (250 - 244), so the first row
            // tried matches.
            QTest::newRow(kind + "up") << v << 245 << "A00000" << 2 << "车牌号" << 0 << false << 244;
            QTest::newRow(kind + "all goes on from the top")
                << v << 200 << "京A0000249" << 0 << "全部列" << 1 << false << 1;
            // That plate is in row 1, above the current row 200, and a downward search does not
            // wrap round.
            QTest::newRow(kind + "down stops at the end")
                << v << 200 << "京A0000249" << 1 << "全部列" << 1 << false << -1;
            QTest::newRow(kind + "letter case") << v << 0 << "a0000100" << 1 << "车牌号" << 0 << true << -1;
            // Row 150 has plate number 250 - 150 = 100.
            QTest::newRow(kind + "any case") << v << 0 << "a0000100" << 1 << "车牌号" << 0 << false << 150;
            QTest::newRow(kind + "from the start")
                << v << 0 << "0000100" << 1 << "车牌号" << 2 << false << -1;
            // Every odd row holds 张伟, so a hit would mean that the scope for all columns takes in
            // the hidden one.
            QTest::newRow(kind + "a hidden column is not searched")
                << v << 0 << "张伟" << 1 << "全部列" << 0 << false << -1;
            // Row 3 is the first with this total: 3 % 7 + 0.5 = 3.5.
            QTest::newRow(kind + "number as shown") << v << 0 << "3.5" << 1 << "总收费额" << 1 << false << 3;
        }
    }
    void findDialogOptions()
    {
        QFETCH(bool, virtualList);
        QFETCH(int, current);
        QFETCH(QString, text);
        QFETCH(int, direction);
        QFETCH(QString, scope);
        QFETCH(int, match);
        QFETCH(bool, caseSensitive);
        QFETCH(int, found);
        std::shared_ptr<core::RowSource> source;
        if (virtualList) {
            source = std::make_shared<SortingSource>(250);
        } else {
            QVector<QVariantMap> rows;
            // Used only to make rows, so that the plain list holds exactly what the virtual one
            // does.
            SortingSource generator(250);
            for (int i = 0; i < 250; ++i)
                rows.append(generator.rowOf(i));
            source = std::make_shared<core::VectorRowSource>(rows);
        }
        DataGrid g;
        g.setColumns(passageColumns());
        g.resize(600, 300);
        g.show();
        QVERIFY(QTest::qWaitForWindowExposed(&g));
        g.setSource(source);
        QCOMPARE(g.model()->isVirtual(), virtualList);
        // A list that reads on may not have reached the starting row yet, such as 245; reading
        // everything first makes it selectable. A virtual list reports all 250 rows at once and
        // skips this.
        if (current >= g.model()->rowCount())
            g.model()->setFetchAll(true);
        g.setCurrentRowIndex(current);
        QDialog* d = openFind(g);
        QVERIFY(d);
        d->findChild<QComboBox*>("findMatch")->setCurrentIndex(match);
        d->findChild<QCheckBox*>("findCase")->setChecked(caseSensitive);
        findWith(d, text, direction, scope);
        QCOMPARE(g.currentRowIndex(), found < 0 ? current : found);
        // Compares the whole log: a failed search gives exactly one message naming the text, a
        // successful one gives none.
        QCOMPARE(ui::Dialogs::shownTexts(),
                 found < 0 ? QStringList{QString("找不到“%1”。").arg(text)} : QStringList());
    }
};

// Supplies `main()` with the `QApplication` that widgets need. The moc file is included below
// because the `Q_OBJECT` class is defined in a .cpp file.
QTEST_MAIN(TestVirtualGrid)
#include "test_virtualgrid.moc"
