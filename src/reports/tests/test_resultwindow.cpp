/*
 * Runs the date-range dialog and the result window against a local station holding five passages,
 * with the clock held at 10:00 on 2024-05-15. Both windows are built on one Session and neither is
 * handed the other, so a press of the dialog's button has to reach the result window by itself.
 * The tests set dates, title, grouping or statement first, then start the query and read back the
 * grid, its footer, the status label and the message boxes. init() builds everything afresh for
 * each test, so a test may change rows, lane or dates without undoing it.
 */
#include "environment.h"
#include "grid/datagrid.h"
#include "gridcheck.h"
#include "mockclock.h"
#include "reports/tpubdatesearch.h"
#include "reports/tshowsqltable.h"
#include "store/passages.h"
#include "store/session.h"
#include "teststation.h"
#include "ui/dialogs.h"
#include "widgets.h"

#include <QDateEdit>
#include <QLabel>
#include <QPushButton>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QtTest>

using testsupport::child;

namespace {

// At this time the dialog proposes 2024-05-01 to 2024-05-16, the month's first day up to tomorrow;
// the passages below are placed around those two midnights.
const QDateTime kNow(QDate(2024, 5, 15), QTime(10, 0, 0));

// Passages around the boundaries of May 2024 up to tomorrow's midnight.
void addPassages(testsupport::TestStation& s)
{
    const QString ins =
        QStringLiteral("insert into 数据表(ID卡号,车牌号,车辆类型,车型费用,超重费用,总收费额,进入时间) "
                       "values(:str1,:str2,:str3,:str4,:str5,:str6,:str7)");
    // One second before the range: it must stay out of the default query.
    s.exec(ins, {"000001", "粤A1", "货车", "10", "0", "10", "2024-04-30 23:59:59"});
    // Exactly on the start, so it must be listed. Its 1.5 is the only overweight charge that is
    // not zero.
    s.exec(ins, {"000002", "粤A2", "货车", "20", "1.5", "21.5", "2024-05-01 00:00:00"});
    s.exec(ins, {"000003", "粤A3", "客车", "30", "0", "30", "2024-05-15 23:00:00"});
    // Exactly on the end, which still counts as inside, while the next passage, one second later,
    // is out. The totals in range are 21.5 + 30 + 40 = 91.5; all five give 151.5.
    s.exec(ins, {"000004", "粤A4", "客车", "40", "0", "40", "2024-05-16 00:00:00"});
    s.exec(ins, {"000005", "粤A5", "客车", "50", "0", "50", "2024-05-16 00:00:01"});
}

// Reads the text the grid displays rather than the stored value, so formatting such as the
// six-digit serial is part of what gets compared. A grid without rows gives an empty list.
QStringList column(grid::DataGrid* g, int c)
{
    QStringList out;
    for (int r = 0; r < g->totalRowCount(); ++r)
        out << g->displayText(r, c);
    return out;
}

} // namespace

// The result window and the date-range query through their real windows.
class TestResultWindow : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        m_env = std::make_unique<testsupport::Environment>();
        // The clock is set and installed before the dialog exists, because the dialog's proposed
        // dates follow from it.
        m_clock.setTime(kNow);
        core::Clock::setInstance(&m_clock);
        m_station = std::make_unique<testsupport::TestStation>();
        addPassages(*m_station);
        // Both windows work on this one session: a later change to it, such as a new Lane, shows
        // in the next query without rebuilding them.
        m_session = std::make_unique<store::Session>();
        m_session->ConnectionString = m_station->connectionString();
        m_result = std::make_unique<TShowSQLTable>(*m_session);
        m_dialog = std::make_unique<TPubDateSearch>(*m_session);
    }
    // Tears down in the reverse order of init(): the windows go before the session they were built
    // on, and the clock is uninstalled before the environment goes.
    void cleanup()
    {
        m_dialog.reset();
        m_result.reset();
        m_session.reset();
        m_station.reset();
        core::Clock::setInstance(nullptr);
        m_env.reset();
    }

    void dateRangeListsMayUpToTomorrowsMidnight()
    {
        m_dialog->show();
        QCOMPARE(child<QDateEdit>(*m_dialog, "RzDateTimeEdit1")->date(), QDate(2024, 5, 1));
        QCOMPARE(child<QDateEdit>(*m_dialog, "RzDateTimeEdit2")->date(), QDate(2024, 5, 16));
        child<QPushButton>(*m_dialog, "FlatButton89")->click();

        QVERIFY(m_result->isVisible());
        // The dialog stays open behind the result, so the dates can be changed and the query
        // started again.
        QVERIFY(m_dialog->isVisible());
        grid::DataGrid* g = m_result->grid();
        QCOMPARE(g->columnCount(), 9);
        QCOMPARE(g->columns().first().title, QString("流水号"));
        QCOMPARE(column(g, 2), (QStringList{"粤A2", "粤A3", "粤A4"}));
        // The serial number as the data list shows it, six digits.
        QCOMPARE(column(g, 0), (QStringList{"000002", "000003", "000004"}));
        QCOMPARE(child<QLabel>(*m_result, "StatusPanel0")->text(), QString("记录总数：3"));
        QCOMPARE(g->footerText(0), QString("合计："));
        // 21.5 + 30 + 40 from the three listed rows; the footer sums what is shown, not the whole
        // table.
        QCOMPARE(g->footerText(g->columnOf("总收费额")), QString("91.5"));
        QCOMPARE(g->footerText(g->columnOf("超重费用")), QString("1.5"));
        // Columns of text or times get an empty footer, not a 0.
        QCOMPARE(g->footerText(g->columnOf("车牌号")), QString());
        QCOMPARE(g->footerText(g->columnOf("进入时间")), QString());
        QVERIFY(ui::Dialogs::shown().isEmpty());

        // On a lane of several the serial carries its lane.
        m_session->Lane = 2;
        child<QPushButton>(*m_dialog, "FlatButton89")->click();
        QCOMPARE(column(m_result->grid(), 0), (QStringList{"2-000002", "2-000003", "2-000004"}));
    }

    // "收费统计表" and "月份统计表" group the passages of the dates by clerk and by vehicle type,
    // on the entry time and the total each passage stores; the result says what it shows.
    void groupedResults_data()
    {
        // The figures come from passages 2, 3 and 4. By clerk: 张三 has 21.5 + 40 = 61.5 and 李四 30.
        // By type: 客车 has 30 + 40 = 70 and 货车 21.5. The title ends on 2024-05-15 although the end
        // field holds 2024-05-16, whose midnight closes that day.
        QTest::addColumn<bool>("byClerk");
        QTest::addColumn<QStringList>("columns");
        QTest::addColumn<QStringList>("groups");
        QTest::addColumn<QStringList>("counts");
        QTest::addColumn<QStringList>("sums");
        QTest::addColumn<QString>("title");
        QTest::newRow("by clerk") << true << QStringList{"收费员", "收费车数", "金额"}
                                  << QStringList{"张三", "李四"} << QStringList{"2", "1"}
                                  << QStringList{"61.5", "30"}
                                  << " 收费统计表（进入时间 2024-05-01 至 2024-05-15）";
        QTest::newRow("by vehicle type")
            << false << QStringList{"车辆类型", "收费车数", "金额"} << QStringList{"客车", "货车"}
            << QStringList{"2", "1"} << QStringList{"70", "21.5"}
            << " 车型统计表（进入时间 2024-05-01 至 2024-05-15）";
    }
    void groupedResults()
    {
        QFETCH(bool, byClerk);
        QFETCH(QStringList, columns);
        QFETCH(QStringList, groups);
        QFETCH(QStringList, counts);
        QFETCH(QStringList, sums);
        QFETCH(QString, title);
        // Relies on the passages having got the IDs 1 to 5 in the order they were inserted.
        // Passages 1 and 5 also go to 张三 but lie outside the dates, so a query that ignored the
        // range would count 4 for him instead of 2.
        m_station->exec("UPDATE 数据表 SET 操作员=:str1 where ID in (1,2,4,5)", {"张三"});
        m_station->exec("UPDATE 数据表 SET 操作员=:str1 where ID=3", {"李四"});
        const store::GroupedStatement g =
            byClerk ? store::Passages::chargeStatistics() : store::Passages::typeStatistics();
        m_dialog->setTitle(byClerk ? QStringLiteral("收费统计表") : QStringLiteral("车型统计表"));
        // The statement is handed over in pieces, the select, the date column and the group by, so
        // that the condition on the dates can stand between them.
        m_dialog->setGrouping(g.select, g.dateColumn, g.groupBy);
        m_dialog->show();
        child<QPushButton>(*m_dialog, "FlatButton89")->click();
        QVERIFY(ui::Dialogs::shown().isEmpty());
        grid::DataGrid* grid = m_result->grid();
        QStringList titles;
        for (const grid::ColumnSpec& c : grid->columns())
            titles << c.title;
        QCOMPARE(titles, columns);
        QCOMPARE(column(grid, 0), groups);
        QCOMPARE(column(grid, 1), counts);
        QCOMPARE(column(grid, 2), sums);
        QCOMPARE(grid->footerText(0), QString("合计："));
        // Counts are added up like amounts: 2 + 1 = 3 passages in either grouping.
        QCOMPARE(grid->footerText(1), QString("3"));
        QCOMPARE(grid->footerText(2), QString("91.5"));
        QCOMPARE(m_result->title(), title);
    }

    void secondStartReplacesTheRows()
    {
        m_dialog->show();
        child<QPushButton>(*m_dialog, "FlatButton89")->click();
        // The first range ended on this midnight and the second starts on it. Both ends are
        // inclusive, so 粤A4 appears in both results, and the earlier rows must be gone.
        child<QDateEdit>(*m_dialog, "RzDateTimeEdit1")->setDate(QDate(2024, 5, 16));
        child<QDateEdit>(*m_dialog, "RzDateTimeEdit2")->setDate(QDate(2024, 5, 17));
        child<QPushButton>(*m_dialog, "FlatButton89")->click();
        QCOMPARE(column(m_result->grid(), 2), (QStringList{"粤A4", "粤A5"}));
        QCOMPARE(child<QLabel>(*m_result, "StatusPanel0")->text(), QString("记录总数：2"));
    }

    void startAfterEndGivesNoRowsAndZeroSums()
    {
        m_dialog->show();
        // The end stays at 2024-05-16, so the range is reversed. That is answered as an empty
        // result, with no message box.
        child<QDateEdit>(*m_dialog, "RzDateTimeEdit1")->setDate(QDate(2024, 6, 1));
        child<QPushButton>(*m_dialog, "FlatButton89")->click();
        grid::DataGrid* g = m_result->grid();
        QCOMPARE(g->totalRowCount(), 0);
        QCOMPARE(child<QLabel>(*m_result, "StatusPanel0")->text(), QString("记录总数：0"));
        QCOMPARE(g->footerText(0), QString("合计："));
        // With no rows an amount column still shows a sum of 0, unlike a text column, whose footer
        // is empty.
        QCOMPARE(g->footerText(g->columnOf("总收费额")), QString("0"));
        QVERIFY(ui::Dialogs::shown().isEmpty());
    }

    void escClosesTheResultWindowOnly()
    {
        m_dialog->show();
        child<QPushButton>(*m_dialog, "FlatButton89")->click();
        // The key goes to the result window itself, and the dialog must not close along with it.
        QTest::keyClick(m_result.get(), Qt::Key_Escape);
        QVERIFY(!m_result->isVisible());
        QVERIFY(m_dialog->isVisible());
    }

    // Enter in a date field starts the query as the button does.
    void enterStartsTheQuery()
    {
        m_dialog->show();
        QTest::keyClick(child<QDateEdit>(*m_dialog, "RzDateTimeEdit2"), Qt::Key_Return);
        QVERIFY(m_result->isVisible());
        QCOMPARE(column(m_result->grid(), 2), (QStringList{"粤A2", "粤A3", "粤A4"}));
        QVERIFY(m_dialog->isVisible());
    }

    void titleKeptAcrossClosing()
    {
        m_dialog->setTitle(QStringLiteral("收费统计表"));
        m_dialog->setGrouping(QStringLiteral("select 放行员 as 收费员 from 数据表 where "),
                              QStringLiteral(" 离开时间"), QStringLiteral(" group by 放行员 "));
        m_dialog->show();
        m_dialog->close();
        // Closing drops the grouping but keeps the title, so whoever opens the dialog for a
        // grouped result has to call setGrouping() again each time.
        QVERIFY(m_dialog->groupingSelect().isEmpty());
        m_dialog->show();
        QCOMPARE(m_dialog->title(), QString("收费统计表"));
    }

    void callersStatementAndValues_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("card"); // bound as :card when given
        QTest::addColumn<QStringList>("plates");
        // The colons inside the #...# literal must not be taken for named values like :card, since
        // no values are given here. From 22:59:59 on 15 May the passages 3, 4 and 5 remain.
        QTest::newRow("colon in a date literal, no values")
            << "select 车牌号,总收费额 from 数据表 where 进入时间>=#2024-05-15 22:59:59# order by ID"
            << "" << QStringList{"粤A3", "粤A4", "粤A5"};
        QTest::newRow("value bound by name") << "select 车牌号,总收费额 from 数据表 where ID卡号=:card"
                                             << "000002" << QStringList{"粤A2"};
    }
    void callersStatementAndValues()
    {
        QFETCH(QString, sql);
        QFETCH(QString, card);
        QFETCH(QStringList, plates);
        m_result->setTitle(QStringLiteral(" 交班收费明细 "));
        m_result->SQLText = sql;
        // SQLValues is left empty for the first row, so the statement runs with nothing bound.
        if (!card.isEmpty())
            m_result->SQLValues = {{QStringLiteral("card"), card}};
        m_result->showResult();
        QCOMPARE(column(m_result->grid(), 0), plates);
        QCOMPARE(m_result->title(), QString(" 交班收费明细 "));
    }

    // The result window sizes its columns by what a statement gives: plates, date-times, amounts and
    // the footer's sums whole.
    void widestValuesShowWhole()
    {
        // A sixth passage with wide values in each shown column. It also raises the total to 151.5
        // + 1000000.25 = 1000151.75, which the footer has to show whole.
        m_station->exec(
            "insert into 数据表(ID卡号,车牌号,车辆类型,总收费额,进入时间,操作员) "
            "values('440301199012312345','粤AD12345','特大型集装箱车',1000000.25,'2024-05-08 23:59:58',"
            "'欧阳明月')");
        m_result->SQLText =
            QStringLiteral("select ID卡号,车牌号,车辆类型,总收费额,进入时间,操作员 from 数据表 order by ID");
        m_result->resize(1024, 600);
        m_result->show();
        // The window is really on screen at its size before the rows arrive, so the column widths
        // are worked out against a true layout.
        QVERIFY(QTest::qWaitForWindowExposed(m_result.get()));
        m_result->showResult();
        const QStringList cut = testsupport::cutTexts(*m_result->grid());
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join("\n")));
    }

    void computedNumberColumnsAreSummed()
    {
        // The count and the sum are computed under an alias and are not columns of the table, yet
        // the footer must recognise them as numbers: 3 + 2 = 5 passages and 151.5 in total.
        m_result->SQLText =
            QStringLiteral("select 车辆类型,count(车牌号) as 收费车数,sum(总收费额) as 金额 from 数据表 "
                           "group by 车辆类型");
        m_result->showResult();
        grid::DataGrid* g = m_result->grid();
        QCOMPARE(g->footerText(0), QString("合计："));
        QCOMPARE(g->footerText(1), QString("5"));
        QCOMPARE(g->footerText(2), QString("151.5"));
    }

    void exportUsesTheTitleAndEveryRow()
    {
        m_result->setTitle(QStringLiteral("交班收费明细"));
        m_result->SQLText = QStringLiteral("select 车牌号,总收费额 from 数据表 order by ID");
        m_result->showResult();
        QTemporaryDir out;
        // The file dialog is answered in advance with a name that has no extension; the csv filter
        // has to add it, which gives 明细.csv.
        ui::Dialogs::setNextFileName(out.filePath(QStringLiteral("明细")));
        ui::Dialogs::setNextFilterIndex(3); // csv
        child<QPushButton>(*m_result, "FlatButton89")->click();
        QCOMPARE(ui::Dialogs::lastSuggestedFileName(), QString("交班收费明细"));
        // The message names the file and the rows written.
        QVERIFY(ui::Dialogs::lastText().startsWith("操作完毕，已导出 "));
        QVERIFY(ui::Dialogs::lastText().endsWith(out.filePath(QStringLiteral("明细.csv"))));
        QFile csv(out.filePath(QStringLiteral("明细.csv")));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        // The csv is written in GB18030, so it is decoded before the search; finding the first and
        // the last plate shows that the rows were written through to the end.
        const QString text = QStringDecoder("GB18030").decode(csv.readAll());
        QVERIFY2(text.contains(QStringLiteral("粤A1")) && text.contains(QStringLiteral("粤A5")),
                 qPrintable(text));
    }

    void rejectedStatementShowsErrorAndNoRows()
    {
        // A good statement fills five rows first; otherwise the 0 after the rejected one would
        // prove nothing about clearing the grid.
        m_result->SQLText = QStringLiteral("select 车牌号 from 数据表");
        m_result->showResult();
        QCOMPARE(m_result->grid()->totalRowCount(), 5);
        m_result->SQLText = QStringLiteral("select 没有的列 from 数据表");
        m_result->showResult();
        QCOMPARE(ui::Dialogs::shown().size(), 1);
        QCOMPARE(ui::Dialogs::shown().first().kind, ui::Dialogs::Kind::Error);
        QCOMPARE(m_result->grid()->totalRowCount(), 0);
    }

private:
    std::unique_ptr<testsupport::Environment> m_env;
    // A plain member that outlives the single tests, so init() sets its time again each time.
    testsupport::MockClock m_clock{kNow};
    std::unique_ptr<testsupport::TestStation> m_station;
    std::unique_ptr<store::Session> m_session;
    std::unique_ptr<TShowSQLTable> m_result;
    std::unique_ptr<TPubDateSearch> m_dialog;
};

QTEST_MAIN(TestResultWindow)
#include "test_resultwindow.moc"
