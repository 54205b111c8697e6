/*
 * Tests the data list page through its own controls against a database of 56 passages with known
 * IDs. setCriterion() fills in the criterion, the search text and the dates, runQuery() clicks the
 * button, and the tests then read the grid, the count label, the recorded dialogs and, after a
 * correction, the database itself. The page and the date range dialog share one session and its
 * list query, so the session has to outlive both. The clock stands still at one moment, which
 * fixes the default dates and the times in the log. Answers to dialogs are set before the action
 * that opens them.
 */
#include "environment.h"
#include "grid/datagrid.h"
#include "gridcheck.h"
#include "jet/query.h"
#include "mockclock.h"
#include "reports/datalistpage.h"
#include "reports/tpubdatesearch.h"
#include "store/passages.h"
#include "store/session.h"
#include "teststation.h"
#include "ui/dialogs.h"
#include "widgets.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPrintPreviewDialog>
#include <QPushButton>
#include <QStringDecoder>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

using testsupport::child;
using IdList = QList<qint64>;

namespace {

const QDateTime kNow(QDate(2024, 5, 15), QTime(10, 0, 0)); // pickers: 2024-04-14 to 2024-05-16
const QString kNoRight = QStringLiteral("抱歉,您没有权限!");
const QString kChanged = QStringLiteral("更改成功,请稍候3-5秒钟缓冲,再查询数据.");
// The 15 passages written out below and 41 fillers. The total has to stay above 50, or the
// criterion that lists the top 50 would have nothing to cut off.
constexpr int kPassages = 56;

// The fields are QVariant so that NULL and an empty text stay apart: row 5 has no plate at all,
// row 6 an empty one. Amounts are given as text, but the 30 of row 3 reads back as 30.0.
struct Passage
{
    QVariant card, plate, type, total, entered, left, amount;
};

// Fifteen passages that tell the criteria apart, then fillers from March up to 56 rows in all.
// IDs follow the order of insertion.
void addPassages(testsupport::TestStation& s)
{
    const QVariant null;
    // Rows around the default dates stand a second apart. Row 1 enters one second before 14 April,
    // row 2 at its midnight; row 10 enters at midnight of 16 May, row 11 one second later. For the
    // time of leaving, rows 12, 4 and 11 mark the same edges. The comments with numbers are the
    // IDs the tests rely on, so new rows belong at the end, before the fillers.
    const QList<Passage> rows{
        /* 1 */ {"000001", "粤A10001", "小型客车", "10", "2024-04-13 23:59:59", "2024-04-14 08:00:00", null},
        /* 2 */ {"000002", "粤A10002", "大型客车", "30", "2024-04-14 00:00:00", null, null},
        /* 3 */ {"000003", "粤B20003", "货车", "40", "2024-05-01 08:00:00", "2024-05-01 09:00:00", "30"},
        /* 4 */ {"8001", "粤B8001", "小型客车", "0", "2024-05-10 12:00:00", "2024-05-16 00:00:00", null},
        /* 5 */ {"000005", null, "小型客车", "10", "2024-05-12 10:00:00", null, null},
        /* 6 */ {"000006", "", "小型客车", "10", "2024-05-13 10:00:00", null, null},
        /* 7 */ {"000007", "粤A 77", "大型客车", "30", "2024-05-14 10:00:00", null, null},
        /* 8 */ {"000008", "粤A77", "大型客车", "30", "2024-05-14 11:00:00", null, null},
        /* 9 */ {"000009", "粤C12ab", "货车", "40", "2024-05-15 00:00:00", null, null},
        /* 10 */ {"000010", "粤E10010", "货车", "40", "2024-05-16 00:00:00", null, null},
        /* 11 */ {"000011", "粤E10011", "货车", "40", "2024-05-16 00:00:01", "2024-05-16 00:00:01", null},
        /* 12 */ {"100012", "粤F10012", "小型客车", "10", "2024-04-13 20:00:00", "2024-04-13 23:59:59", null},
        /* 13 */ {"000013", "粤G10013", "小型客车", "10.5", "2024-05-05 09:00:00", null, "15"},
        /* 14 */ {"000014", "粤G10014", "小型客车", "10", "2024-05-06 09:00:00", null, "150"},
        /* 15 */ {"000015", "粤G10015", "小型客车", "10", "2024-05-07 09:00:00", null, "5"},
    };
    const QString ins =
        QStringLiteral("insert into 数据表(ID卡号,车牌号,车辆类型,总收费额,进入时间,离开时间,总额,操作员) "
                       "values(:str1,:str2,:str3,:str4,:str5,:str6,:str7,:str8)");
    for (const Passage& p : rows)
        s.exec(ins, {p.card, p.plate, p.type, p.total, p.entered, p.left, p.amount, "管理员"});
    // Fillers such as card F0016 with plate 闽D00016. They enter in March, before the default
    // dates, and their plates contain neither A nor B, so they stay out of the searches by plate
    // and by period. At 5 apiece they add 41 × 5 = 205 to the sum of charges.
    for (int id = int(rows.size()) + 1; id <= kPassages; ++id)
        s.exec(ins, {QString("F%1").arg(id, 4, 10, QChar('0')), QString("闽D%1").arg(id, 5, 10, QChar('0')),
                     "摩托车", "5", "2024-03-01 10:00:00", null, null, "管理员"});
    // The columns that the entry of a passage leaves empty.
    s.exec("UPDATE 数据表 SET 放行员=:str1 where ID=1", {"李四"});
    s.exec("UPDATE 数据表 SET 放行员=:str1 where ID=3", {"王五"});
    // Rows 13 and 14 share parts of their values, such as 张三 in 张三丰 or 区1 in both parking places,
    // so one search finds both. 港务公司 and 港务局 differ, so the full name finds row 13 alone.
    s.exec("UPDATE 数据表 SET 车主名字=:str1,车主证件=:str2,车主电话=:str3,车位信息=:str4,车属单位=:str5,"
           "放行员=:str6,录入员=:str7 where ID=13",
           {"张三", "440101199001011234", "13800138000", "A区12", "港务公司", "李四", "赵六"});
    s.exec("UPDATE 数据表 SET 车主名字=:str1,车位信息=:str2,车属单位=:str3 where ID=14",
           {"张三丰", "B区1", "港务局"});
}

// IDs from `high` down to `low`, leaving out those given.
IdList down(qint64 high, qint64 low, const IdList& without = {})
{
    // For example, down(4, 1, {2}) gives 4, 3, 1. If high is below low the list is empty.
    IdList out;
    for (qint64 id = high; id >= low; --id)
        if (!without.contains(id))
            out << id;
    return out;
}

IdList listedIds(grid::DataGrid* g)
{
    IdList out;
    // Takes the IDs from the model as numbers, in row order, so the zero-padded display of the
    // serial does not matter.
    for (int r = 0; r < g->model()->rowCount(); ++r)
        out << g->model()->row(r).value("ID").toLongLong();
    return out;
}

QStringList menuTexts(const QMenu* menu)
{
    QStringList out;
    // Separators become "-", so the groups of the menu are compared along with the texts.
    for (QAction* a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}


#if defined(__SANITIZE_THREAD__)
// Painting a large window has Qt Gui convert its images in parts on threads of its own pool, which Qt
// orders in its library where ThreadSanitizer cannot see (and whose frames it cannot name for a
// suppression). Nothing of ours runs there; these tests run in every other build.
constexpr char kPaintsUnderTsan[] = "paints through Qt Gui's image threads, unseen by ThreadSanitizer";
#endif
} // namespace

// The data list page on a station of 56 passages, driven through its own controls.
class TestDataList : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        m_env = std::make_unique<testsupport::Environment>();
        // An earlier test may have left the clock elsewhere, so the time is set anew. The mock
        // becomes the application's clock before the page exists, because the page's date pickers
        // start from the current date.
        m_clock.setTime(kNow);
        core::Clock::setInstance(&m_clock);
        m_station = std::make_unique<testsupport::TestStation>();
        addPassages(*m_station);
        m_session = std::make_unique<store::Session>();
        m_session->ConnectionString = m_station->connectionString();
        m_session->pointQueriesAt(m_session->ConnectionString);
        // Administrator by default, so that the corrections are permitted; the test of the roles
        // sets its own operator.
        m_session->op.OperatorName = QStringLiteral("管理员");
        m_session->op.OperatorRole = QStringLiteral("管理员");
        m_page = std::make_unique<DataListPage>(*m_session);
        // Stands in for the main window's show, at which the page reads its layout file; the page
        // itself is not made visible here.
        m_page->mainWindowShown();
        // The tests hand the page no pointer to the dialog. Its buttons still open it, and the two
        // are given nothing in common but the session.
        m_dialog = std::make_unique<TPubDateSearch>(*m_session);
    }
    void cleanup()
    {
        // Dialog and page go before the session they were built with. The mock clock is taken out
        // before the environment goes, after everything that might still ask it for the time.
        m_dialog.reset();
        m_page.reset();
        m_session.reset();
        m_station.reset();
        core::Clock::setInstance(nullptr);
        m_env.reset();
    }

    void controlsAsDesigned()
    {
        QCOMPARE(m_page->objectName(), QString("Panel12"));
        QCOMPARE(child<QLabel>(*m_page, "Panel12Title")->text(), QString("  数据列表↓"));
        // This starting text has a colon that the text written after a query lacks; compare
        // criteria().
        QCOMPARE(label()->text(), QString("记录总数：[ 0 ]"));
        QCOMPARE(child<QDateEdit>(*m_page, "DateTimePicker3")->date(), QDate(2024, 4, 14));
        QCOMPARE(child<QDateEdit>(*m_page, "DateTimePicker4")->date(), QDate(2024, 5, 16));
        QCOMPARE(child<QPushButton>(*m_page, "SpeedButton2")->text(), QString(" 开始查询"));
        QCOMPARE(child<QPushButton>(*m_page, "FlatButton14")->text(), QString("综合查询"));

        QComboBox* criteria = criterion();
        QStringList items;
        for (int i = 0; i < criteria->count(); ++i)
            items << criteria->itemText(i);
        QCOMPARE(items, QStringList({"流水号", "车牌号", "ID卡号", "所有数据", "已离开车辆", "最近放行的车辆",
                                     "在场车辆", "期间的数据", "车辆类型", "车主名字", "车主证件", "车主电话",
                                     "车位信息", "车属单位", "总额", "放行员", "录入员"}));
        QCOMPARE(criteria->currentText(), QString("车牌号"));
        QVERIFY(!criteria->isEditable());
        QVERIFY(searchBox()->isEditable());
        QCOMPARE(searchBox()->count(), 0);

        grid::DataGrid* g = grid();
        QStringList titles, fields;
        QList<int> widths;
        for (const grid::ColumnSpec& c : g->columns()) {
            titles << c.title;
            fields << c.field;
            widths << c.width;
        }
        QCOMPARE(titles, QStringList({"流水号", "ID卡号", "车牌号", "车辆类型", "车型费用", "超重额度",
                                      "超重费用", "总收费额", "进入时间", "操作员", "备注"}));
        QCOMPARE(fields, QStringList({"ID", "ID卡号", "车牌号", "车辆类型", "车型费用", "超重额度",
                                      "超重费用", "总收费额", "进入时间", "操作员", "备注"}));
        QCOMPARE(widths, QList<int>({77, 66, 77, 77, 77, 77, 77, 77, 122, 55, 66}));
        // The operator column belongs to the layout but is hidden, which is why the exported file
        // further down has ten titles and not eleven.
        QVERIFY(!g->isColumnVisible(g->columnOf("操作员")));
        QVERIFY(!g->columns().at(g->columnOf("备注")).sortable);
        QVERIFY(g->columns().at(g->columnOf("车牌号")).sortable);
        QVERIFY(g->view()->alternatingRowColors());
        QCOMPARE(g->view()->selectionBehavior(), QAbstractItemView::SelectRows);

        QCOMPARE(menuTexts(child<QMenu>(*m_page, "PopupMenu1")),
                 QStringList({"刷新数据", "-", "删除所选数据", "修改收费总额", "修改免收总额", "修改车主电话",
                              "-", "导出到EXCEL", "打印预览", "-", "收费统计表", "月份统计表", "-", "取消"}));
    }

    // One table of criterion, search text and dates against the passages listed, in order.
    void criteria_data()
    {
        QTest::addColumn<QString>("criterion");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDate>("from");
        QTest::addColumn<QDate>("to");
        QTest::addColumn<IdList>("ids");
        QTest::addColumn<int>("count"); // rows of the whole list; -1: those of ids
        // The default dates of the two pickers. Rows that pass them the other way round, d2 before
        // d1, show that their criterion ignores the dates.
        const QDate d1(2024, 4, 14), d2(2024, 5, 16);
        // The passages with a leaving time; the other 51 are still on the site.
        const IdList left{1, 3, 4, 11, 12};
        // clang-format off
        QTest::newRow("流水号 12, whatever the dates")   << "流水号" << "12" << d2 << d1 << IdList{12} << -1;
        // The text is read as a number, so blanks in front and leading zeros do not matter: "
        // 007" is ID 7.
        QTest::newRow("流水号 with blanks before it")   << "流水号" << "  007" << d1 << d2 << IdList{7} << -1;
        QTest::newRow("流水号 of no passage")           << "流水号" << "99" << d1 << d2 << IdList{} << -1;
        // An empty text matches any plate that is there, the empty one of row 6 included. The NULL
        // of row 5 matches no pattern and stays out.
        QTest::newRow("车牌号 empty: all but NULL")      << "车牌号" << "" << d1 << d2 << down(kPassages, 1, {5}) << -1;
        QTest::newRow("车牌号 inside the plate")         << "车牌号" << "A1000" << d1 << d2 << IdList{2, 1} << -1;
        // Blanks at the ends are cut off but one in the middle is part of the search: "  A77 "
        // finds 粤A77 (ID 8), "A 77" finds 粤A 77 (ID 7), and neither finds the other.
        QTest::newRow("车牌号 blanks around trimmed")    << "车牌号" << "  A77 " << d1 << d2 << IdList{8} << -1;
        QTest::newRow("车牌号 blank inside kept")        << "车牌号" << "A 77" << d1 << d2 << IdList{7} << -1;
        QTest::newRow("车牌号 any letter case")          << "车牌号" << "AB" << d1 << d2 << IdList{9} << -1;
        QTest::newRow("车牌号 no match")                 << "车牌号" << "粤Z" << d1 << d2 << IdList{} << -1;
        QTest::newRow("ID卡号")                          << "ID卡号" << "8001" << d1 << d2 << IdList{4} << -1;
        QTest::newRow("所有数据 ignores text and dates")  << "所有数据" << "粤A" << d2 << d1 << down(kPassages, 1) << -1;
        // The period applies to the time of leaving, with both bounds at midnight and included. ID
        // 4, which left at 00:00:00 on 16 May, is listed; ID 11, one second later, and ID 12, one
        // second before 14 April, are not.
        QTest::newRow("已离开车辆 default dates")         << "已离开车辆" << "" << d1 << d2 << IdList{4, 3, 1} << -1;
        // With the end moved on by a day, ID 11 comes in as well, and the latest one to leave
        // stands first.
        QTest::newRow("已离开车辆 from the last day")     << "已离开车辆" << "" << d2 << QDate(2024, 5, 17) << IdList{11, 4} << -1;
        // The five that left come first, latest first, whatever the dates: ID 12 is listed here
        // although it left before 14 April. Passages still on the site fill the list up to 50 of
        // the 56, and the order of those is not checked.
        QTest::newRow("最近放行的车辆: top 50, left first") << "最近放行的车辆" << "x" << d1 << d2 << IdList{11, 4, 3, 1, 12} << 50;
        // The only list here that runs upwards: down() gives the 51 IDs without a leaving time,
        // and the lambda turns them round.
        QTest::newRow("在场车辆 in the table's order")    << "在场车辆" << "x" << d2 << d1 << [&] { IdList l = down(kPassages, 1, left); std::reverse(l.begin(), l.end()); return l; }() << -1;
        // Here the period applies to the entry time. ID 2 at midnight of 14 April and ID 10 at
        // midnight of 16 May are in; ID 1, a second before, and ID 11, a second after, are out.
        QTest::newRow("期间的数据 default dates")         << "期间的数据" << "" << d1 << d2 << IdList{15, 14, 13, 10, 9, 8, 7, 6, 5, 4, 3, 2} << -1;
        // With the same day at both ends the period is a single moment, midnight, so of that day's
        // passages only one entered at 00:00:00 is listed.
        QTest::newRow("期间的数据 today only: midnight")  << "期间的数据" << "" << kNow.date() << kNow.date() << IdList{9} << -1;
        QTest::newRow("期间的数据 start after end")       << "期间的数据" << "" << d2 << d1 << IdList{} << -1;
        QTest::newRow("车辆类型")                        << "车辆类型" << "大型" << d1 << d2 << IdList{8, 7, 2} << -1;
        QTest::newRow("车主名字")                        << "车主名字" << "张三" << d1 << d2 << IdList{14, 13} << -1;
        QTest::newRow("车主证件")                        << "车主证件" << "1990" << d1 << d2 << IdList{13} << -1;
        QTest::newRow("车主电话")                        << "车主电话" << " 138 " << d1 << d2 << IdList{13} << -1;
        QTest::newRow("车位信息")                        << "车位信息" << "区1" << d1 << d2 << IdList{14, 13} << -1;
        QTest::newRow("车属单位")                        << "车属单位" << "港务公司" << d1 << d2 << IdList{13} << -1;
        // The amount is searched as text: 15 is part of 15 (ID 13) and of 150 (ID 14), but not of
        // 5 (ID 15).
        QTest::newRow("总额 as text")                    << "总额" << "15" << d1 << d2 << IdList{14, 13} << -1;
        QTest::newRow("放行员")                          << "放行员" << "李四" << d1 << d2 << IdList{13, 1} << -1;
        QTest::newRow("录入员")                          << "录入员" << "赵六" << d1 << d2 << IdList{13} << -1;
        // clang-format on
    }
    void criteria()
    {
        QFETCH(QString, criterion);
        QFETCH(QString, text);
        QFETCH(QDate, from);
        QFETCH(QDate, to);
        QFETCH(IdList, ids);
        QFETCH(int, count);
        // For most rows the expected IDs are the whole list, so the count follows from them. The
        // top 50 list names only its first five and gives its count itself.
        if (count < 0)
            count = int(ids.size());
        setCriterion(criterion, text, from, to);
        QTest::mouseClick(child<QPushButton>(*m_page, "SpeedButton2"), Qt::LeftButton);
        QCOMPARE(ui::Dialogs::shownTexts(), QStringList());
        QCOMPARE(grid()->totalRowCount(), count);
        // Compares just the leading IDs, as many as the row names; the count above covers the
        // rest.
        QCOMPARE(listedIds(grid()).mid(0, ids.size()), ids);
        QCOMPARE(label()->text(), QString("记录总数[ %1 ]").arg(count));
        // After its query the page is the holder of the shared list query, which lets another
        // user's takeover reach it.
        QVERIFY(m_session->ListQuery.heldBy(m_page.get()));
    }

    void listShowsSerialsAndTheSumOfTotals()
    {
        setCriterion("车牌号", "粤G", {}, {});
        runQuery();
        grid::DataGrid* g = grid();
        QCOMPARE(g->displayText(0, g->columnOf("ID")), QString("000015"));
        // 10.5 + 10 + 10 for the three plates with 粤G.
        QCOMPARE(g->footerText(g->columnOf("总收费额")), QString("30.5"));
        // The count and the sum cover the whole list, also rows not fetched yet.
        setCriterion("所有数据", "", {}, {});
        // Set before the query, so that the list arrives in parts and the checks below meet rows
        // not yet loaded.
        g->setPageSize(10);
        runQuery();
        QVERIFY(g->model()->loadedRowCount() < kPassages);
        // 320.5 from the 15 passages written out and 205 from the fillers. A sum over the loaded
        // rows alone would come out smaller.
        QCOMPARE(g->footerText(g->columnOf("总收费额")), QString("525.5"));
        QCOMPARE(label()->text(), QString("记录总数[ %1 ]").arg(kPassages));
    }

    void failedQueryLeavesTheListEmptyAndTheButtonUsable_data()
    {
        QTest::addColumn<QString>("criterion");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error"); // empty: check only that there is one
        // These three texts fail when they are turned into a number, and the message quotes the
        // text as typed. The last row fails in the database instead, whose wording is not checked.
        QTest::newRow("流水号 abc") << "流水号"
                                    << "abc"
                                    << "'abc'不是有效的整数";
        QTest::newRow("流水号 empty") << "流水号"
                                      << ""
                                      << "''不是有效的整数";
        QTest::newRow("流水号 12a") << "流水号"
                                    << "12a"
                                    << "'12a'不是有效的整数";
        QTest::newRow("column the database lacks") << "车位信息"
                                                   << "A"
                                                   << "";
    }
    void failedQueryLeavesTheListEmptyAndTheButtonUsable()
    {
        QFETCH(QString, criterion);
        QFETCH(QString, text);
        QFETCH(QString, error);
        // Makes the criterion 车位信息 fail. The list of all passages still works without the column.
        m_station->exec("ALTER TABLE 数据表 DROP COLUMN 车位信息");
        // A good list of 56 comes first, so that an empty grid after the failure means the old
        // list was dropped.
        setCriterion("所有数据", "", {}, {});
        runQuery();
        QCOMPARE(grid()->totalRowCount(), kPassages);
        setCriterion(criterion, text, {}, {});
        runQuery();
        const QList<ui::Dialogs::Shown> shown = ui::Dialogs::shown();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().kind, ui::Dialogs::Kind::Error);
        if (!error.isEmpty())
            QCOMPARE(shown.first().text, error);
        QCOMPARE(grid()->totalRowCount(), 0);
        // The failure must leave nothing half done: the query is closed, the button works again
        // and no wait cursor stays behind.
        QVERIFY(!m_session->ADOQuery1.active());
        QVERIFY(child<QPushButton>(*m_page, "SpeedButton2")->isEnabled());
        QVERIFY(!QApplication::overrideCursor());
        // The label keeps the count of the last list shown.
        QCOMPARE(label()->text(), QString("记录总数[ %1 ]").arg(kPassages));
    }

    // The shared list query: another user taking it over, or its closing (the entry page's serial
    // step, the duty records door), empties this list; the next query fills it again.
    void sharedListQuery()
    {
        setCriterion("所有数据", "", {}, {});
        runQuery();
        // Only the address of this int matters: it stands for another user of the query. Its
        // callback notes when the page takes the query back.
        int other = 0;
        bool otherEmptied = false;
        m_session->ListQuery.takeOver(&other, [&] { otherEmptied = true; });
        QCOMPARE(grid()->totalRowCount(), 0);
        // Both directions are covered: the takeover above emptied the page's list, and the page's
        // own query now runs the other user's callback.
        runQuery();
        QVERIFY(otherEmptied);
        QCOMPARE(grid()->totalRowCount(), kPassages);
        // close() empties the list like a takeover but leaves no holder. The refresh below then
        // repeats the last search and takes the query again.
        m_session->ListQuery.close();
        QCOMPARE(grid()->totalRowCount(), 0);
        QVERIFY(!m_session->ListQuery.heldBy(m_page.get()));
        trigger("N1"); // 刷新数据
        QCOMPARE(grid()->totalRowCount(), kPassages);
    }

    void enterInTheSearchBoxRunsTheQuery()
    {
        setCriterion("车牌号", "", {}, {});
        QComboBox* box = searchBox();
        box->setFocus();
        // The letter goes to the combo box itself and must end up in its edit field. Typing alone
        // starts no query, so the grid is still empty before Return.
        QKeyEvent a(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "A");
        QCoreApplication::sendEvent(box, &a);
        QCOMPARE(box->currentText(), QString("A"));
        QCOMPARE(grid()->totalRowCount(), 0);
        QTest::keyClick(box, Qt::Key_Return);
        // Every plate with an "A" in it, in either case.
        QCOMPARE(listedIds(grid()), (IdList{9, 8, 7, 2, 1}));
        QCOMPARE(label()->text(), QString("记录总数[ 5 ]"));
        // An editable QComboBox by default adds the typed text to its items on Return; this box
        // must not.
        QCOMPARE(box->count(), 0); // the text is not put into the box's list
        QCOMPARE(box->currentText(), QString("A"));
    }

    // Who may do what from the pop-up menu, and the log rows each writes.
    void correctionsByRole_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("caption"); // of the input box, or the question
        QTest::addColumn<QString>("log");     // empty: refused, nothing written
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("stored"); // the row's column afterwards, as text
        // clang-format off
        QTest::newRow("admin deletes")        << "管理员" << "N14" << "" << "确认要删除该数据记录吗？车牌号：粤B20003"
                                              << "删除记录:车牌号粤B20003，流水号：3" << "ID" << "";
        QTest::newRow("admin changes 总额")   << "管理员" << "N23" << "15" << "请输入新的总额，原来的为：30"
                                              << "更改收费总额 流水号:3 改为 15" << "总额" << "15.0";
        // A blank before the number is accepted and the amount is stored as 16.0, while the log
        // keeps the answer as typed, hence the two blanks in its text. A blank after the number is
        // an error, see answersThatChangeNothing_data().
        QTest::newRow("admin 总额 with blanks before") << "管理员" << "N23" << " 16" << "请输入新的总额，原来的为：30"
                                              << "更改收费总额 流水号:3 改为  16" << "总额" << "16.0";
        QTest::newRow("admin changes 免收金额") << "管理员" << "N25" << "20" << "请输入新的免收金额，原来的为："
                                              << "更改免收金额 流水号:3 改为 20" << "免收金额" << "20.0";
        // A phone number is text, so the blanks at its ends are stored and logged untouched.
        QTest::newRow("admin changes phone")  << "管理员" << "N28" << " 139 0000 " << "请输入车主电话:"
                                              << "修改车主电话 流水号:3 改为  139 0000 " << "车主电话" << " 139 0000 ";
        // A clerk may not delete or change either amount, so the stored values stay as they were:
        // ID 3, 30.0 and nothing. The phone number is the one correction open to both roles.
        QTest::newRow("clerk deletes")        << "操作员" << "N14" << "" << "" << "" << "ID" << "3";
        QTest::newRow("clerk changes 总额")   << "操作员" << "N23" << "15" << "" << "" << "总额" << "30.0";
        QTest::newRow("clerk changes 免收金额") << "操作员" << "N25" << "20" << "" << "" << "免收金额" << "";
        QTest::newRow("clerk changes phone")  << "操作员" << "N28" << "13900000000" << "请输入车主电话:"
                                              << "修改车主电话 流水号:3 改为 13900000000" << "车主电话" << "13900000000";
        // clang-format on
    }
    void correctionsByRole()
    {
        QFETCH(QString, role);
        QFETCH(QString, item);
        QFETCH(QString, answer);
        QFETCH(QString, caption);
        QFETCH(QString, log);
        QFETCH(QString, column);
        QFETCH(QString, stored);
        // The operator is set before the action, since both the permission and the name in the log
        // row come from the session.
        m_session->op.OperatorName = role == "管理员" ? "管理员" : "张三";
        m_session->op.OperatorRole = role;
        listPlatesOfB();
        const QString plate = grid()->currentRow().value("车牌号").toString();
        QCOMPARE(plate, QString("粤B20003"));
        // An empty file in the place of the plate's photo. It is there to show at the end that
        // deleting the record leaves the picture alone.
        QFile photo(m_station->file("images/粤B20003.jpg"));
        QVERIFY(photo.open(QIODevice::WriteOnly));
        photo.close();

        const bool asked = !log.isEmpty(); // a refusal comes before any question or input box
        // A deletion is answered with yes or no, the other corrections with a text. Nothing is set
        // for a refusal, as no dialog asks for an answer then.
        if (asked && item == "N14")
            ui::Dialogs::setNextAnswer(true);
        else if (asked)
            ui::Dialogs::setNextInput(answer);
        trigger(item);

        const QList<ui::Dialogs::Shown> shown = ui::Dialogs::shown();
        if (log.isEmpty()) {
            QCOMPARE(ui::Dialogs::shownTexts(), QStringList{kNoRight});
            QCOMPARE(m_station->count("日志表"), 0);
        } else {
            // A deletion shows its question and nothing afterwards. A change shows the input box
            // and then the message that it is done.
            QCOMPARE(shown.size(), item == "N14" ? 1 : 2);
            if (item == "N14") {
                QCOMPARE(shown.first().kind, ui::Dialogs::Kind::Question);
                QCOMPARE(shown.first().title, QString("提示"));
                QCOMPARE(shown.first().text, caption);
            } else {
                QCOMPARE(shown.first().kind, ui::Dialogs::Kind::Input);
                QCOMPARE(shown.first().title, caption);
                QCOMPARE(shown.first().text, QString()); // an empty prompt line
                QCOMPARE(shown.last().text, kChanged);
            }
            QCOMPARE(m_station->count("日志表"), 1);
            // Joins the three log columns into one text for a single comparison. The time is the
            // mock clock's, so it is known to the second.
            QCOMPARE(m_station->scalar("select 操作员 || '/' || 操作 || '/' || 时间 from 日志表"),
                     QString("%1/%2/2024-05-15 10:00:00").arg(m_session->op.OperatorName, log));
        }
        // The || '' turns a number into text, so an amount of 15 reads 15.0, and ifnull makes NULL
        // an empty text.
        QCOMPARE(m_station->scalar("select ifnull(" + column + ",'') || '' from 数据表 where ID=3"), stored);
        QCOMPARE(m_station->count("数据表"), item == "N14" && !log.isEmpty() ? kPassages - 1 : kPassages);

        // The list is not queried again; a deletion takes the row out, the count label keeps its number.
        const bool deleted = item == "N14" && !log.isEmpty();
        QCOMPARE(listedIds(grid()), (deleted ? IdList{4} : IdList{4, 3}));
        QCOMPARE(label()->text(), QString("记录总数[ 2 ]"));
        const int total = grid()->columnOf("总收费额");
        if (!deleted) {
            QCOMPARE(grid()->displayText(1, total), QString("40"));
            // The sum of the two listed charges, 0 + 40. The corrected amounts are in other
            // columns, so it does not move.
            QCOMPARE(grid()->footerText(total), QString("40"));
        } else {
            QCOMPARE(grid()->footerText(total), grid()->displayText(0, total)); // the sum leaves it out
        }
        // Holds for a deletion as much as for a change or a refusal.
        QVERIFY(photo.exists());
    }

    // Answers that change nothing: Cancel and blanks stop without a word, no digit stops without a
    // word, a text with digits that is no whole number is the conversion error.
    void answersThatChangeNothing_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("error");
        // All three input boxes treat these answers alike, the phone number included: without a
        // single digit the answer is dropped silently.
        for (const char* item : {"N23", "N25", "N28"}) {
            QTest::addRow("%s cancel", item) << item << "" << false << "";
            QTest::addRow("%s blanks", item) << item << "   " << true << "";
            QTest::addRow("%s no digit", item) << item << "abc" << true << "";
        }
        // An answer that contains a digit passes the first check and then has to be a whole
        // number. So 12a, 1.5 and a 15 with a blank after it bring an error, not silence.
        QTest::newRow("N23 12a") << "N23"
                                 << "12a" << true << "'12a'不是有效的整数";
        QTest::newRow("N25 1.5") << "N25"
                                 << "1.5" << true << "'1.5'不是有效的整数";
        QTest::newRow("N23 15 with a blank after") << "N23"
                                                   << "15 " << true << "'15 '不是有效的整数";
    }
    void answersThatChangeNothing()
    {
        QFETCH(QString, item);
        QFETCH(QString, answer);
        QFETCH(bool, accepted);
        QFETCH(QString, error);
        listPlatesOfB();
        ui::Dialogs::setNextInput(answer, accepted);
        trigger(item);
        // The input box is recorded with its empty prompt, so even a cancelled answer leaves one
        // empty text in the list.
        QStringList expected{QString()}; // the input box's empty prompt line
        if (!error.isEmpty())
            expected << error;
        QCOMPARE(ui::Dialogs::shownTexts(), expected);
        if (!error.isEmpty())
            QCOMPARE(ui::Dialogs::shown().last().kind, ui::Dialogs::Kind::Error);
        QCOMPARE(m_station->count("日志表"), 0);
        // Reads the three columns that the corrections can change, joined with slashes: 30.0 as
        // inserted, then two that are still empty.
        QCOMPARE(m_station->scalar("select ifnull(总额,'') || '/' || ifnull(免收金额,'') || '/' || "
                                   "ifnull(车主电话,'') from 数据表 where ID=3"),
                 QString("30.0//"));
    }

    void deletionAnsweredNo()
    {
        listPlatesOfB();
        // Answering no leaves just the question on record: no message follows, and table, log and
        // list stay as they were.
        ui::Dialogs::setNextAnswer(false);
        trigger("N14");
        QCOMPARE(ui::Dialogs::shown().size(), 1);
        QCOMPARE(m_station->count("数据表"), kPassages);
        QCOMPARE(m_station->count("日志表"), 0);
        QCOMPARE(listedIds(grid()), (IdList{4, 3}));
    }

    // With no row in the list (an empty result, or the list closed by the entry page) every
    // correction reports an error and writes nothing.
    void correctionsOnAnEmptyList_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<bool>("closed");
        // There are two ways to have no current row: a query that found nothing, and a list that
        // had rows until its query was closed. Both must end in the same error.
        for (const char* item : {"N14", "N23", "N25", "N28"}) {
            QTest::addRow("%s empty result", item) << item << false;
            QTest::addRow("%s list closed", item) << item << true;
        }
    }
    void correctionsOnAnEmptyList()
    {
        QFETCH(QString, item);
        QFETCH(bool, closed);
        if (closed) {
            listPlatesOfB();
            m_session->ListQuery.close();
        } else {
            // No plate contains 粤Z, so the query succeeds with no rows and shows no dialog that
            // would disturb the count below.
            setCriterion("车牌号", "粤Z", {}, {});
            runQuery();
        }
        trigger(item); // the error comes before any question or input box
        const QList<ui::Dialogs::Shown> shown = ui::Dialogs::shown();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().kind, ui::Dialogs::Kind::Error);
        QCOMPARE(shown.first().text, QString("列表中没有数据记录，无法执行此操作。"));
        QCOMPARE(m_station->count("日志表"), 0);
        QCOMPARE(m_station->count("数据表"), kPassages);
    }

    void doubleClickAsksForTheRecordView()
    {
#if defined(__SANITIZE_THREAD__)
        QSKIP(kPaintsUnderTsan);
#endif
        listPlatesOfB();
        // The page only emits the ID of the passage; opening the record is left to whoever is
        // connected.
        QSignalSpy asked(m_page.get(), &DataListPage::recordRequested);
        QTableView* view = grid()->view();
        m_page->resize(900, 500);
        m_page->show();
        // The window has to be on screen before visualRect() can give the place where the cell is
        // really drawn.
        QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
        // Row 0 is made current first, so that the double click on row 1 also has to move the
        // current row.
        grid()->setCurrentRowIndex(0);
        const QRect cell = view->visualRect(grid()->model()->index(1, grid()->columnOf("车牌号")));
        // The press and release of a first click, then the double-click event.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
        // One request for the whole sequence, so the single click at its start asks for nothing.
        QCOMPARE(asked.size(), 1);
        QCOMPARE(asked.first().first().toLongLong(), qint64(3));
        QCOMPARE(grid()->currentRow().value("车牌号").toString(), QString("粤B20003"));
    }

    void dateRangeOpeners()
    {
        QVERIFY(!m_dialog->isVisible());
        QTest::mouseClick(child<QPushButton>(*m_page, "FlatButton14"), Qt::LeftButton);
        // The click returns with the dialog still open, so it does not block the page, and the
        // test can go on to use the menu beside it.
        QVERIFY(m_dialog->isVisible());
        QCOMPARE(m_dialog->title(), QString("综 合 查 询"));
        QVERIFY(m_dialog->groupingSelect().isEmpty());
        m_dialog->close();

        // The same dialog serves the statistics: the menu item gives it another title and a
        // grouping select. An empty select means that it lists the passages themselves.
        trigger("N19");
        QVERIFY(m_dialog->isVisible());
        QCOMPARE(m_dialog->title(), QString("收费统计表"));
        QCOMPARE(m_dialog->groupingSelect(), store::Passages::chargeStatistics().select);
        trigger("N22");
        QCOMPARE(m_dialog->title(), QString("车型统计表"));
        QCOMPARE(m_dialog->groupingSelect(), store::Passages::typeStatistics().select);
        // "综合查询" lists the passages, under its own title, even with the dialog still open.
        QTest::mouseClick(child<QPushButton>(*m_page, "FlatButton14"), Qt::LeftButton);
        QCOMPARE(m_dialog->title(), QString("综 合 查 询"));
        QVERIFY(m_dialog->groupingSelect().isEmpty());
        QVERIFY(ui::Dialogs::shown().isEmpty());
    }

    void exportAsksFirst_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("yes: the list to a file") << true;
        QTest::newRow("no: nothing more") << false;
    }
    void exportAsksFirst()
    {
        QFETCH(bool, yes);
        listPlatesOfB();
        QTemporaryDir out;
        // The yes or no is for the question before the export. A file name is set only for yes,
        // since after no the save dialog must not come up.
        ui::Dialogs::setNextAnswer(yes);
        if (yes) {
            ui::Dialogs::setNextFileName(out.filePath(QStringLiteral("list")));
            // The chosen filter decides the format and the extension: the name "list" becomes
            // list.csv.
            ui::Dialogs::setNextFilterIndex(3); // csv
        }
        trigger("N6");
        const QList<ui::Dialogs::Shown> shown = ui::Dialogs::shown();
        QCOMPARE(shown.first().kind, ui::Dialogs::Kind::Question);
        QCOMPARE(shown.first().title, QString("提示"));
        QCOMPARE(shown.first().text, QString("是否真的要另存为EXCEL?"));
        if (!yes) {
            QCOMPARE(shown.size(), 1);
            return;
        }
        // The name the save dialog offered, recorded apart from the name the test chose.
        QCOMPARE(ui::Dialogs::lastSuggestedFileName(), QString("车辆明细表"));
        // The message names the file and the rows written.
        QVERIFY(ui::Dialogs::lastText().startsWith("操作完毕，已导出 "));
        QVERIFY(ui::Dialogs::lastText().endsWith(out.filePath(QStringLiteral("list.csv"))));
        QFile csv(out.filePath(QStringLiteral("list.csv")));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        // The file is in GB18030, so it has to be decoded before its Chinese titles can be
        // compared. Fields are quoted and separated by semicolons, lines end in CR LF.
        const QString text = QStringDecoder("GB18030").decode(csv.readAll());
        const QStringList lines = text.split("\r\n");
        // The titles of the visible columns; the hidden operator column is not exported.
        QCOMPARE(lines.value(0),
                 QString("\"流水号\";\"ID卡号\";\"车牌号\";\"车辆类型\";\"车型费用\";\"超重额度\";"
                         "\"超重费用\";\"总收费额\";\"进入时间\";\"备注\""));
        // The rows follow the order of the grid, ID 4 and then ID 3, with the serial written in
        // its six-digit form.
        QVERIFY2(lines.value(1).startsWith("\"000004\";\"8001\";\"粤B8001\""), qPrintable(lines.value(1)));
        QVERIFY2(lines.value(2).startsWith("\"000003\";\"000003\";\"粤B20003\""), qPrintable(lines.value(2)));
        QVERIFY2(lines.value(3).contains("\"40\""), qPrintable(lines.value(3))); // the footer's sum
    }

    void printPreviewOfTheList()
    {
        listPlatesOfB();
        trigger("N18");
        // The preview is a child of the page under this name. It stays open without blocking, as
        // the trigger has returned and the test finds it visible.
        auto* preview = m_page->findChild<QPrintPreviewDialog*>("printPreview");
        QVERIFY(preview);
        QVERIFY(preview->isVisible());
        preview->close();
        // A closed list has nothing to preview.
        m_session->ListQuery.close();
        trigger("N18");
        // Keeps the event loop running while it waits, so that the preview closed above can be
        // deleted; one still there after the wait would fail the test.
        QTRY_VERIFY(!m_page->findChild<QPrintPreviewDialog*>("printPreview"));
        QVERIFY(ui::Dialogs::shown().isEmpty());
    }

    // Every column shows what it holds whole at its default layout: the widest values a station keeps
    // (an 18-digit ID number, a new-energy plate, a long type name, large amounts, a remark) and the
    // footer's sum, in the fonts of the list; a width the user chose stays as chosen.
    void widestValuesShowWhole()
    {
#if defined(__SANITIZE_THREAD__)
        QSKIP(kPaintsUnderTsan);
#endif
        const QString ins = QStringLiteral(
            "insert into "
            "数据表(ID卡号,车牌号,车辆类型,车型费用,超重额度,超重费用,总收费额,进入时间,操作员,备注) "
            "values(:str1,:str2,:str3,:str4,:str5,:str6,:str7,:str8,:str9,:str10)");
        // These two rows follow the 56 and become part of the list of all passages. The remark of
        // the second one is NULL, so an empty cell is covered as well.
        m_station->exec(ins,
                        {"440301199012312345", "粤AD12345", "特大型集装箱车", "12345.5", "99.99", "9999.99",
                         "1000000.25", "2024-05-08 23:59:58", "管理员", "车主要求开具发票，已登记"});
        m_station->exec(ins, {"0099000001", "WJ粤12345", "小型客车", "10", "0", "0", "10",
                              "2024-05-09 08:00:00", "管理员", QVariant()});
        setCriterion("所有数据", "", {}, {});
        // Text is measured in the fonts of a shown window, so the page is on screen before the
        // query fills the columns.
        m_page->resize(1024, 600);
        m_page->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
        runQuery();
        grid::DataGrid* g = grid();
        QCOMPARE(g->totalRowCount(), kPassages + 2);
        // 525.5 from the usual 56 passages, 1000000.25 and 10 from the two added here.
        QCOMPARE(g->footerText(g->columnOf("总收费额")), QString("1000535.75"));
        // Returns the texts that do not fit their cells, and a failure prints them one to a line.
        const QStringList cut = testsupport::cutTexts(*g);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join("\n")));

        // A width the user chose is kept when the next query runs, and goes to the layout file; the
        // columns fitted by the grid go there with their design widths, and are fitted again.
        const int plate = g->columnOf("车牌号");
        // 60 is narrower than the design width of 77. Fitting the column to its plates again would
        // widen it, so an unchanged 60 shows that the chosen width wins.
        g->setColumnWidth(plate, 60);
        runQuery();
        QCOMPARE(g->columnWidth(plate), 60);
        m_page->saveLayout();
        // A second page on the same session reads the file just written, as the program would at
        // its next start. It is local and goes before the session does.
        auto again = std::make_unique<DataListPage>(*m_session);
        again->mainWindowShown();
        auto* restored = child<grid::DataGrid>(*again, "DBGrid2");
        QVERIFY(restored->isColumnWidthChosen(restored->columnOf("车牌号")));
        QCOMPARE(restored->columnWidth(restored->columnOf("车牌号")), 60);
        // The first page had fitted this column to its contents. In the file that must not look
        // like a width the user chose, or the column would never be fitted again.
        QVERIFY(!restored->isColumnWidthChosen(restored->columnOf("ID卡号")));
    }

    // The grid's layout comes from dbgirdset.ini in the program folder at the main window's show and
    // goes back there when it closes.
    void layoutFileRoundTrip()
    {
        grid::DataGrid* g = grid();
        // Changes one position and one width, so that both kinds of setting have to survive the
        // file.
        g->moveColumn(g->columnOf("车牌号"), 0);
        g->setColumnWidth(g->columnOf("备注"), 150);
        m_page->saveLayout();
        QVERIFY(QFile::exists(m_station->file("dbgirdset.ini")));

        // The new page starts from the design layout, and mainWindowShown() then lays the saved
        // one over it.
        auto again = std::make_unique<DataListPage>(*m_session);
        again->mainWindowShown();
        auto* restored = child<grid::DataGrid>(*again, "DBGrid2");
        // columnOf() names the column, displayOrder() its place on the screen: 车牌号 now comes
        // first.
        QCOMPARE(restored->displayOrder().first(), restored->columnOf("车牌号"));
        QCOMPARE(restored->columnWidth(restored->columnOf("备注")), 150);
        // A column hidden by design stays hidden after a layout has been read.
        QVERIFY(!restored->isColumnVisible(restored->columnOf("操作员")));
    }

private:
    // The controls are looked up by object name on each call, so no pointer outlives the page that
    // init() builds anew.
    grid::DataGrid* grid() const { return child<grid::DataGrid>(*m_page, "DBGrid2"); }
    QLabel* label() const { return child<QLabel>(*m_page, "Label30"); }
    QComboBox* criterion() const { return child<QComboBox>(*m_page, "ComboBox3"); }
    QComboBox* searchBox() const { return child<QComboBox>(*m_page, "ComboBox1"); }
    // An invalid date leaves its picker as it is, so passing {} twice keeps the dates already
    // there.
    void setCriterion(const QString& c, const QString& text, const QDate& from, const QDate& to)
    {
        criterion()->setCurrentIndex(criterion()->findText(c));
        // A criterion that is not in the box gives index -1 and an empty text, caught here. A
        // failing QCOMPARE leaves this helper but not the test that called it, so later failures
        // in the same test may only follow from this one.
        QCOMPARE(criterion()->currentText(), c);
        searchBox()->setEditText(text);
        if (from.isValid())
            child<QDateEdit>(*m_page, "DateTimePicker3")->setDate(from);
        if (to.isValid())
            child<QDateEdit>(*m_page, "DateTimePicker4")->setDate(to);
    }
    // A mouse event on the button itself, so a disabled button would start no query.
    void runQuery() { QTest::mouseClick(child<QPushButton>(*m_page, "SpeedButton2"), Qt::LeftButton); }
    // Finds a pop-up menu action by its object name anywhere below the page and runs it without
    // opening the menu.
    void trigger(const QString& item) { child<QAction>(*m_page, qPrintable(item))->trigger(); }
    // 粤B8001 (ID 4) and 粤B20003 (ID 3), the latter current.
    void listPlatesOfB()
    {
        setCriterion("车牌号", "粤B", {}, {});
        runQuery();
        // Checks the starting point, because the tests of the corrections expect row 1 to be ID 3.
        QCOMPARE(listedIds(grid()), (IdList{4, 3}));
        grid()->setCurrentRowIndex(1);
        // Drops the dialogs recorded so far, so that a test counts only those of its own action.
        // Tests set their answers after this call.
        ui::Dialogs::clear();
    }

    std::unique_ptr<testsupport::Environment> m_env;
    // Held by value, so it exists for as long as the test object; init() puts it in as the
    // application's clock and cleanup() takes it out again.
    testsupport::MockClock m_clock{kNow};
    std::unique_ptr<testsupport::TestStation> m_station;
    std::unique_ptr<store::Session> m_session;
    std::unique_ptr<DataListPage> m_page;
    std::unique_ptr<TPubDateSearch> m_dialog;
};

// Creates the QApplication that the page, the dialog and the preview need, then runs the slots one
// after another on a single test object.
QTEST_MAIN(TestDataList)
#include "test_datalist.moc"
