/*
 * Drives the settlement and duty records pages by clicking their buttons, then reads back grids,
 * labels, dialogs and tables. init() builds a fresh station, session and pair of pages for each
 * test and each data row, with the time set to kNow; cleanup() takes them down in reverse. Both
 * pages use the session's one list query, so a query on one empties the other's grid. Dialog
 * answers have to be queued before the click that opens the dialog.
 */
#include "environment.h"
#include "grid/datagrid.h"
#include "gridcheck.h"
#include "reports/dutyrecordspage.h"
#include "reports/settlementrecordspage.h"
#include "store/session.h"
#include "teststation.h"
#include "ui/dialogs.h"
#include "widgets.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QLabel>
#include <QPrintPreviewDialog>
#include <QPushButton>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QtTest>

using testsupport::child;

namespace {

// The expected default range follows from this day: 31 days back is 2024-04-14 and the next day is
// 2024-05-16. The rows in init() are placed around these limits, so they must move together.
const QDateTime kNow(QDate(2024, 5, 15), QTime(10, 0, 0));

// The field's cells from top to bottom as the grid displays them, so comparisons cover the row
// order and the formatting as well as the values.
QStringList column(grid::DataGrid* g, const QString& field)
{
    QStringList out;
    const int c = g->columnOf(field);
    for (int r = 0; r < g->totalRowCount(); ++r)
        out << g->displayText(r, c);
    return out;
}

// Error dialogs alone, which lets totalChange() tell a failed conversion from the ordinary
// messages.
QStringList errors()
{
    return ui::Dialogs::shownTexts(ui::Dialogs::Kind::Error);
}

} // namespace

// The settlement and duty records pages on one session, as the main window holds them.
class TestRecords : public QObject
{
    Q_OBJECT
private slots:
    // The order matters: the session needs the station's connection string, and the pages keep a
    // reference to the session.
    void init()
    {
        m_env = std::make_unique<testsupport::Environment>(kNow);
        m_station = std::make_unique<testsupport::TestStation>();
        // pagesAsShown() lists these names in the operator box, so an account added here changes
        // its expectation too.
        for (const char* name : {"张三", "李四"})
            m_station->exec("insert into 登陆表(帐号,密码,权限) values(:str1,'',:str2)", {name, "操作员"});
        // :str2 stands twice, so six values fill seven columns: a settlement's 时间 is also its 止时.
        // Number 10 gets 2024-05-14 00:00:00 for both, and 2024-05-13 16:00:00 as its 起时.
        const QString ins = QStringLiteral("insert into 结算表(编号,时间,结算员,起时,止时,收费次数,总额) "
                                           "values(:str1,:str2,:str3,:str4,:str2,:str5,:str6)");
        // Around the default range: from 2024-04-14 00:00 to 2024-05-16 00:00, both included.
        m_station->exec(ins, {4, "2024-04-13 23:59:59", "张三", "2024-04-13 08:00:00", 5, 50});
        // Exactly midnight, so a range from the 14th to the 14th finds this row but not number 11
        // at 18:00 on the same day.
        m_station->exec(ins, {10, "2024-05-14 00:00:00", "张三", "2024-05-13 16:00:00", 8, 100});
        m_station->exec(ins, {11, "2024-05-14 18:00:00", "李四", "2024-05-14 08:00:00", 9, 200.5});
        m_station->exec(ins, {12, "2024-05-15 09:00:00", "张三", "2024-05-15 01:00:00", 3, 500});
        // Exactly on the upper limit of the default range, which still includes it.
        m_station->exec(ins, {13, "2024-05-16 00:00:00", "李四", "2024-05-15 16:00:00", 1, 10});
        // One second past the upper limit, as number 4 is one second before the lower one; neither
        // may show up by default.
        m_station->exec(ins, {14, "2024-05-16 00:00:01", "李四", "2024-05-15 16:00:01", 1, 20});
        m_session = std::make_unique<store::Session>();
        // An administrator by default; totalChange() replaces the role for its clerk row.
        m_session->op = {QStringLiteral("管理员"), QString(), QStringLiteral("管理员"), QString()};
        m_session->ConnectionString = m_station->connectionString();
        m_session->pointQueriesAt(m_session->ConnectionString);
        m_settlements = std::make_unique<SettlementRecordsPage>(*m_session);
        m_duty = std::make_unique<DutyRecordsPage>(*m_session);
        // The dates are set before the operator box is filled, the order the page expects from the
        // main window.
        m_settlements->mainWindowShown();
        m_duty->mainWindowShown();
        m_settlements->loadClerkFilter();
    }
    void cleanup()
    {
        // The pages go before the session they refer to, and the session before the station it is
        // connected to. Without this, the next init() would replace the station while the old
        // pages still existed.
        m_duty.reset();
        m_settlements.reset();
        m_session.reset();
        m_station.reset();
        m_env.reset();
    }

    void pagesAsShown()
    {
        QCOMPARE(child<QDateEdit>(*m_settlements, "DateTimePicker1")->date(), QDate(2024, 4, 14));
        QCOMPARE(child<QDateEdit>(*m_settlements, "DateTimePicker2")->date(), QDate(2024, 5, 16));
        QCOMPARE(child<QDateEdit>(*m_duty, "DateTimePicker5")->date(), QDate(2024, 4, 14));
        QCOMPARE(child<QDateEdit>(*m_duty, "DateTimePicker6")->date(), QDate(2024, 5, 16));
        auto* box = child<QComboBox>(*m_settlements, "DBComboBoxEh1");
        QStringList items;
        for (int i = 0; i < box->count(); ++i)
            items << box->itemText(i);
        QCOMPARE(items, QStringList({"全部", "管理员", "张三", "李四"}));
        // The box has entries but no text, so a query needs a choice first;
        // emptyClerkBoxAsksForOne() checks the refusal.
        QCOMPARE(box->currentText(), QString());
        // Both labels keep this text until their own page has run a query, which later tests use
        // to show that the other page was not touched.
        QCOMPARE(child<QLabel>(*m_settlements, "Label22")->text(), QString("数据总数"));
        QCOMPARE(child<QLabel>(*m_duty, "Label24")->text(), QString("数据总数"));

        QStringList titles, sortable;
        for (const grid::ColumnSpec& c : m_settlements->grid()->columns()) {
            titles << c.title;
            if (c.sortable)
                sortable << c.title;
        }
        QCOMPARE(titles, QStringList({"编号", "时间", "结算员", "收费次数", "总额", "起时", "止时"}));
        QCOMPARE(sortable, QStringList({"时间", "结算员", "总额"}));
        QVERIFY(m_settlements->grid()->isFooterVisible());
        titles.clear();
        sortable.clear();
        for (const grid::ColumnSpec& c : m_duty->grid()->columns()) {
            titles << c.title;
            if (c.sortable)
                sortable << c.title;
        }
        QCOMPARE(titles, QStringList({"编号", "操作员", "上班时间", "下班时间"}));
        QCOMPARE(sortable, QStringList({"操作员"}));
        QVERIFY(!m_duty->grid()->isFooterVisible());
    }

    void settlementQuery_data()
    {
        QTest::addColumn<QString>("clerk");
        QTest::addColumn<QDate>("from"); // invalid: the default
        QTest::addColumn<QDate>("to");
        QTest::addColumn<QStringList>("numbers");
        QTest::addColumn<QString>("sum");
        // Newest first; the sum is 10 + 500 + 200.5 + 100 = 810.5.
        QTest::newRow("全部, the default range")
            << "全部" << QDate() << QDate() << QStringList{"13", "12", "11", "10"} << "810.5";
        // Numbers 12 and 10 are the ones of 张三 within the range: 500 + 100 = 600.
        QTest::newRow("one clerk") << "张三" << QDate() << QDate() << QStringList{"12", "10"} << "600";
        // The box takes free text, so an unknown name is a valid query with no rows; the footer
        // then shows 0.
        QTest::newRow("a name typed that no settlement bears")
            << "王五" << QDate() << QDate() << QStringList{} << "0";
        QTest::newRow("same day twice: midnight only")
            << "全部" << QDate(2024, 5, 14) << QDate(2024, 5, 14) << QStringList{"10"} << "100";
        // Reversed dates are not swapped; the list is simply empty and no dialog appears.
        QTest::newRow("from after to")
            << "全部" << QDate(2024, 5, 16) << QDate(2024, 5, 14) << QStringList{} << "0";
    }
    void settlementQuery()
    {
        QFETCH(QString, clerk);
        QFETCH(QDate, from);
        QFETCH(QDate, to);
        QFETCH(QStringList, numbers);
        QFETCH(QString, sum);
        // Without a valid date the pickers keep the default range that mainWindowShown() gave
        // them.
        if (from.isValid()) {
            child<QDateEdit>(*m_settlements, "DateTimePicker1")->setDate(from);
            child<QDateEdit>(*m_settlements, "DateTimePicker2")->setDate(to);
        }
        // Typed rather than picked from the list, because one data row uses a name that the list
        // does not have.
        child<QComboBox>(*m_settlements, "DBComboBoxEh1")->setEditText(clerk);
        child<QPushButton>(*m_settlements, "FlatButton18")->click();
        QCOMPARE(ui::Dialogs::shownTexts(), QStringList());
        grid::DataGrid* g = m_settlements->grid();
        QCOMPARE(column(g, "编号"), numbers);
        QCOMPARE(g->footerText(g->columnOf("总额")), sum);
        QCOMPARE(child<QLabel>(*m_settlements, "Label22")->text(),
                 QString("共 [ %1 ] 条").arg(numbers.size()));
        // The duty page's label must not change when the settlement page runs a query.
        QCOMPARE(child<QLabel>(*m_duty, "Label24")->text(), QString("数据总数"));
    }

    // On a lane of several: 全站状态 says which settlements are final station-wide (up to the highest
    // the server confirmed), nothing confirmed yet (-1) showing every one 未完整.
    void settlementStateOnALaneOfSeveral_data()
    {
        QTest::addColumn<qint64>("finalThrough");
        QTest::addColumn<QStringList>("states");
        // The states follow the rows 13, 12, 11, 10: the first two are above 11 and so not final,
        // while 11 itself counts as final.
        QTest::newRow("up to 11 final") << qint64(11) << QStringList{"未完整", "未完整", "已完整", "已完整"};
        QTest::newRow("not known yet") << qint64(-1) << QStringList{"未完整", "未完整", "未完整", "未完整"};
    }
    void settlementStateOnALaneOfSeveral()
    {
        QFETCH(qint64, finalThrough);
        QFETCH(QStringList, states);
        // Setting this function is what brings the 全站状态 column into the list. It captures by value
        // because the session keeps it beyond this statement.
        m_session->finalSettlement = [finalThrough] { return finalThrough; };
        child<QComboBox>(*m_settlements, "DBComboBoxEh1")->setEditText("全部");
        child<QPushButton>(*m_settlements, "FlatButton18")->click();
        grid::DataGrid* g = m_settlements->grid();
        QCOMPARE(column(g, "编号"), QStringList({"13", "12", "11", "10"}));
        QCOMPARE(column(g, "全站状态"), states);
        QCOMPARE(g->footerText(g->columnOf("总额")), QString("810.5"));
        // A single lane again: the column goes.
        m_session->finalSettlement = nullptr;
        // The column is checked after a new query, since the session's change alone does not tell
        // the page anything here.
        child<QPushButton>(*m_settlements, "FlatButton18")->click();
        QCOMPARE(g->columnOf("全站状态"), -1);
    }

    void emptyClerkBoxAsksForOne()
    {
        // The list is filled first, so that the refused second query can be seen to leave its 4
        // rows in place.
        auto* box = child<QComboBox>(*m_settlements, "DBComboBoxEh1");
        box->setEditText("全部");
        child<QPushButton>(*m_settlements, "FlatButton18")->click();
        QCOMPARE(m_settlements->grid()->totalRowCount(), 4);
        box->setEditText(QString());
        child<QPushButton>(*m_settlements, "FlatButton18")->click();
        QCOMPARE(ui::Dialogs::shownTexts(), QStringList({"请选择结算员"}));
        QCOMPARE(m_settlements->grid()->totalRowCount(), 4); // the list as it was
    }

    // "调整所选记录的总额" on settlement 12 (the first row of 张三's list).
    void totalChange_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("answer"); // "<cancel>": the box cancelled
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("log");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<bool>("conversionError");
        const QString done = QStringLiteral("更改成功,请稍候3-5秒钟缓冲,再查询数据.");
        // The empty first message is the input box, which is recorded with a title but no text;
        // the success message follows it.
        QTest::newRow("administrator, 600")
            << "管理员"
            << "600"
            << "600"
            << "更改结算总额 编号:12总额 500 改为 600" << QStringList{"", done} << false;
        // The stored total is the converted number, while the log keeps the answer as it was
        // typed, sign included.
        QTest::newRow("administrator, a sign before the digits")
            << "管理员"
            << "+600"
            << "600"
            << "更改结算总额 编号:12总额 500 改为 +600" << QStringList{"", done} << false;
        QTest::newRow("clerk refused, no input box") << "操作员"
                                                     << "600"
                                                     << "500"
                                                     << "" << QStringList{"抱歉,您没有权限!"} << false;
        QTest::newRow("cancelled") << "管理员"
                                   << "<cancel>"
                                   << "500"
                                   << "" << QStringList{""} << false;
        // An answer without a digit, blank or not, is dropped silently: no change, no log entry
        // and no error.
        QTest::newRow("blank answer") << "管理员"
                                      << "   "
                                      << "500"
                                      << "" << QStringList{""} << false;
        QTest::newRow("no digit") << "管理员"
                                  << "abc"
                                  << "500"
                                  << "" << QStringList{""} << false;
        // Once the answer holds a digit it must convert as a whole number; 12.5 and 6o0 both end
        // in an error dialog and leave the total at 500.
        QTest::newRow("not a whole number") << "管理员"
                                            << "12.5"
                                            << "500"
                                            << "" << QStringList{""} << true;
        QTest::newRow("a digit among letters") << "管理员"
                                               << "6o0"
                                               << "500"
                                               << "" << QStringList{""} << true;
    }
    void totalChange()
    {
        QFETCH(QString, role);
        QFETCH(QString, answer);
        QFETCH(QString, stored);
        QFETCH(QString, log);
        QFETCH(QStringList, messages);
        QFETCH(bool, conversionError);
        // Changed after the page was built, so the page has to look at the role when the button is
        // clicked.
        m_session->op.OperatorRole = role;
        child<QComboBox>(*m_settlements, "DBComboBoxEh1")->setEditText("张三");
        child<QPushButton>(*m_settlements, "FlatButton18")->click();
        // The change applies to the current row. After the query that is the first one, and of
        // 张三's settlements 12 is the newest.
        QCOMPARE(m_settlements->grid()->currentRow().value("编号").toInt(), 12);
        // A clerk is refused before the input box opens, so no answer is queued for that role.
        if (answer == "<cancel>")
            ui::Dialogs::setNextInput(QString(), false);
        else if (role == "管理员")
            ui::Dialogs::setNextInput(answer);
        child<QPushButton>(*m_settlements, "Button4")->click();

        QStringList shown = ui::Dialogs::shownTexts();
        // The conversion error is the last dialog and quotes the answer. It is checked here by its
        // content and then removed, so that `messages` holds the other dialogs alone.
        if (conversionError) {
            QCOMPARE(errors().size(), 1);
            QVERIFY2(errors().first().contains(answer), qPrintable(errors().first()));
            shown.removeLast();
        }
        QCOMPARE(shown, messages);
        if (!messages.isEmpty() && role == "管理员")
            QCOMPARE(ui::Dialogs::shown().first().title, QString("请输入新总额!"));
        QCOMPARE(m_station->scalar("select 总额 from 结算表 where 编号=12"), stored);
        // Joining all entries makes a second, unwanted log entry show up as a difference.
        QCOMPARE(m_station->scalar("select group_concat(操作, '|') from 日志表"), log);
        if (!log.isEmpty()) {
            QCOMPARE(m_station->scalar("select 操作员 from 日志表"), QString("管理员"));
            // The list was queried again at once and shows the new total.
            grid::DataGrid* g = m_settlements->grid();
            // Row 12 now has 600 and row 10 still 100, which makes the footer 700.
            QCOMPARE(column(g, "总额"), QStringList({"600", "100"}));
            QCOMPARE(g->footerText(g->columnOf("总额")), QString("700"));
        }
    }

    void totalChangeWithoutRowsDoesNothing()
    {
        // 王五 has no settlements, so there is no current row. The input box still opens, which is
        // the one empty text below, but its answer changes and logs nothing.
        child<QComboBox>(*m_settlements, "DBComboBoxEh1")->setEditText("王五");
        child<QPushButton>(*m_settlements, "FlatButton18")->click();
        ui::Dialogs::setNextInput("600");
        child<QPushButton>(*m_settlements, "Button4")->click();
        QCOMPARE(ui::Dialogs::shownTexts(), QStringList({""}));
        QCOMPARE(m_station->count("日志表"), 0);
        QCOMPARE(m_station->scalar("select count(*) from 结算表 where 总额=600"), QString("0"));
    }

    void dutyQueryListsOpenShifts()
    {
        const QString ins =
            QStringLiteral("insert into 上班表(操作员,上班时间,下班时间) values(:str1,:str2,:str3)");
        // The range applies to 上班时间: this shift starts one second too early although it ends
        // inside the range, and the fourth starts one second too late.
        m_station->exec(ins, {"张三", "2024-04-13 23:59:59", "2024-04-14 08:00:00"});
        m_station->exec(ins, {"张三", "2024-04-14 00:00:00", "2024-04-14 08:00:00"});
        // A null 下班时间 is a shift still open; it must be listed, with an empty cell.
        m_station->exec(ins, {"李四", "2024-05-15 08:00:00", QVariant()});
        m_station->exec(ins, {"李四", "2024-05-16 00:00:01", QVariant()});
        child<QPushButton>(*m_duty, "FlatButton16")->click();
        grid::DataGrid* g = m_duty->grid();
        // The numbers follow the order of insertion, and the latest start comes first.
        QCOMPARE(column(g, "编号"), QStringList({"3", "2"}));
        QCOMPARE(column(g, "下班时间"), QStringList({"", "2024-04-14 08:00:00"}));
        QCOMPARE(child<QLabel>(*m_duty, "Label24")->text(), QString("共 [ 2 ] 条"));
        QCOMPARE(child<QLabel>(*m_settlements, "Label22")->text(), QString("数据总数"));
    }

    // One list on the shared query at a time: each query empties the other page's grid, and the
    // duty records door (closing the query) empties the duty grid.
    void oneListAtATime()
    {
        m_station->exec("insert into 上班表(操作员,上班时间) values('张三',:str1)", {"2024-05-15 08:00:00"});
        int chartEmptied = 0;
        // Only the address of this variable matters: it identifies a third follower of the query
        // beside the two pages.
        int chart = 0;
        m_session->ListQuery.follow(&chart, [&] { ++chartEmptied; });
        child<QComboBox>(*m_settlements, "DBComboBoxEh1")->setEditText("全部");
        child<QPushButton>(*m_settlements, "FlatButton18")->click();
        QCOMPARE(m_settlements->grid()->totalRowCount(), 4);
        child<QPushButton>(*m_duty, "FlatButton16")->click();
        QCOMPARE(m_duty->grid()->totalRowCount(), 1);
        QCOMPARE(m_settlements->grid()->totalRowCount(), 0);
        child<QPushButton>(*m_settlements, "FlatButton18")->click();
        QCOMPARE(m_duty->grid()->totalRowCount(), 0);
        QCOMPARE(m_settlements->grid()->totalRowCount(), 4);
        // One call for each of the three queries above, as none of them was the chart's own.
        QCOMPARE(chartEmptied, 3);
        // Closing empties the grid that holds the list at that moment; the chart holds none, so
        // its count stays at 3.
        m_session->ListQuery.close();
        QCOMPARE(m_settlements->grid()->totalRowCount(), 0);
        QCOMPARE(chartEmptied, 3);
    }

    // Both record lists show their widest values whole at their default layout, footer sum included,
    // on a page as wide as the main window leaves them on a 1024 × 768 screen.
    void widestValuesShowWhole()
    {
        m_station->exec(
            "insert into 结算表(编号,时间,结算员,起时,止时,收费次数,总额) "
            "values(123456,'2024-05-15 23:59:58','欧阳明月','2024-05-15 00:00:01','2024-05-15 23:59:58',"
            "12345,1234567.5)");
        m_station->exec("insert into 上班表(操作员,上班时间,下班时间) values('欧阳明月',:str1,:str2)",
                        {"2024-05-15 08:00:00", "2024-05-15 23:59:58"});
        // Column widths depend on the laid-out size, so both pages are sized and on screen before
        // their texts are measured.
        for (QWidget* w : {static_cast<QWidget*>(m_settlements.get()), static_cast<QWidget*>(m_duty.get())}) {
            w->resize(820, 560);
            w->show();
            QVERIFY(QTest::qWaitForWindowExposed(w));
        }
        // The pages share the list query: each list is looked at while it holds it.
        child<QComboBox>(*m_settlements, "DBComboBoxEh1")->setEditText("全部");
        for (const bool settlements : {true, false}) {
            QWidget* w = settlements ? static_cast<QWidget*>(m_settlements.get()) : m_duty.get();
            child<QPushButton>(*w, settlements ? "FlatButton18" : "FlatButton16")->click();
            grid::DataGrid* g = child<grid::DataGrid>(*w, settlements ? "DBGridEh1" : "DBGridEh3");
            QVERIFY(g->totalRowCount() > 0);
            // The wide settlement falls inside the default range and adds to the usual sum: 810.5
            // + 1234567.5 = 1235378.
            if (settlements)
                QCOMPARE(g->footerText(g->columnOf("总额")), QString("1235378"));
            // The list of cut texts goes into the failure message, so a failing run names the
            // texts that do not fit.
            const QStringList cut = testsupport::cutTexts(*g);
            QVERIFY2(cut.isEmpty(), qPrintable(g->objectName() + ": " + cut.join("\n")));
        }
    }

    // "导出EXCEL" goes straight to the save dialog with the page's file name; "打印预览" opens the
    // grid's preview.
    void exportAndPreview_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("结算记录") << "settlements"
                                  << "结算记录";
        QTest::newRow("值班记录") << "duty"
                                  << "值班记录表";
    }
    void exportAndPreview()
    {
        QFETCH(QString, page);
        QFETCH(QString, fileName);
        // The first row in 上班表, hence the number 1 expected in the duty file.
        m_station->exec("insert into 上班表(操作员,上班时间) values('张三',:str1)", {"2024-05-15 08:00:00"});
        const bool settlements = page == "settlements";
        QWidget* w = settlements ? static_cast<QWidget*>(m_settlements.get()) : m_duty.get();
        if (settlements)
            child<QComboBox>(*w, "DBComboBoxEh1")->setEditText("全部");
        child<QPushButton>(*w, settlements ? "FlatButton18" : "FlatButton16")->click();
        QTemporaryDir out;
        // The name is given without an ending; the chosen csv filter adds it, as the check for
        // list.csv shows.
        ui::Dialogs::setNextFileName(out.filePath("list"));
        ui::Dialogs::setNextFilterIndex(3); // csv
        child<QPushButton>(*w, settlements ? "FlatButton20" : "FlatButton89")->click();
        // The save dialog has to be the first one recorded, which proves that no question came
        // before it.
        QCOMPARE(ui::Dialogs::shown().first().kind, ui::Dialogs::Kind::SaveFile);
        QCOMPARE(ui::Dialogs::lastSuggestedFileName(), fileName);
        // The message names the file and the rows written.
        QVERIFY(ui::Dialogs::lastText().startsWith("操作完毕，已导出 "));
        QVERIFY(ui::Dialogs::lastText().endsWith(out.filePath("list.csv")));
        QFile csv(out.filePath("list.csv"));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        // The file is GB18030 with quoted fields, semicolons between them and CRLF line ends;
        // decoding it as UTF-8 would garble the Chinese titles.
        const QString text = QStringDecoder("GB18030").decode(csv.readAll());
        const QStringList lines = text.split("\r\n");
        QCOMPARE(lines.value(0),
                 settlements ? QString("\"编号\";\"时间\";\"结算员\";\"收费次数\";\"总额\";\"起时\";\"止时\"")
                             : QString("\"编号\";\"操作员\";\"上班时间\";\"下班时间\""));
        // The first data line is the grid's top row: 13 as the newest settlement, or the single
        // shift.
        QCOMPARE(lines.value(1).section(';', 0, 0), settlements ? QString("\"13\"") : QString("\"1\""));

        child<QPushButton>(*w, settlements ? "FlatButton19" : "FlatButton15")->click();
        // The click returns while the preview is still open, so it can be looked up by its object
        // name from the page's window.
        auto* preview = w->window()->findChild<QPrintPreviewDialog*>("printPreview");
        QVERIFY(preview && preview->isVisible());
        preview->close();
    }

private:
    // Declared in the order of their dependence: members are destroyed in reverse, so the pages
    // would go first even if cleanup() had not run.
    std::unique_ptr<testsupport::Environment> m_env;
    std::unique_ptr<testsupport::TestStation> m_station;
    std::unique_ptr<store::Session> m_session;
    std::unique_ptr<SettlementRecordsPage> m_settlements;
    std::unique_ptr<DutyRecordsPage> m_duty;
};

// The class with Q_OBJECT is defined in this source file, so the moc output has to be included at
// its end.
QTEST_MAIN(TestRecords)
#include "test_records.moc"
