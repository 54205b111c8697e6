/*
 * Drives the price and owner-unit grids of the settings dialog with simulated clicks and typing,
 * then compares the grid, the state of its edit model and the rows in the station's database. Each
 * test builds its own DialogFixture, opens a page by name and acts through the page's buttons;
 * some hand the fixture a function that fills the tables. Dialogs are recorded, so errors() and
 * ui::Dialogs::shown() grow during a test, and an unchanged size means that no further error came
 * up. units() and passages() flatten a table into one string, so that a single comparison also
 * catches changes to rows the test did not touch.
 */
#include "dialogfixture.h"
#include "settings/editgrid.h"
#include "settings/edittablemodel.h"
#include "ui/dialogs.h"

#include <QAbstractItemModelTester>
#include <QtTest>

using State = settings::EditTableModel::State;

namespace {

// Joins the table into text such as "甲/x|乙/NULL", where NULL marks a missing value apart from an
// empty one. The binary collation fixes the order by character code whatever collation the columns
// have: capitals come before small letters, so "ABD/x" precedes "abc/x".
QString units(testsupport::TestStation& s)
{
    return s.scalar(
        "select group_concat(ifnull(车属单位,'NULL') || '/' || ifnull(车位信息,'NULL'), '|') from "
        "(select * from 单位表 order by 车属单位 collate binary, 车位信息 collate binary)");
}

// One "plate:日价,时价,基价,图标,车型费用,总收费额" entry per passage in ID order, with "-" for null. The two
// amounts have no ifnull, so test rows must set both: a null there makes the whole entry null, and
// group_concat skips nulls.
QString passages(testsupport::TestStation& s)
{
    return s.scalar(
        "select group_concat(车牌号 || ':' || ifnull(日价,'-') || ',' || ifnull(时价,'-') || ',' || "
        "ifnull(基价,'-') || ',' || ifnull(图标,'-') || ',' || 车型费用 || ',' || 总收费额, '|') "
        "from (select * from 数据表 order by ID)");
}

settings::EditTableModel* modelOf(settings::EditGrid* g)
{
    return g->editModel();
}

} // namespace

// The price and owner-unit lists of the settings dialog, edited in place, and the price
// synchronisation.
class TestSettingsGrids : public QObject
{
    Q_OBJECT
private slots:
    void pricesAddDeleteSaveWithARefusedPrice()
    {
        DialogFixture d;
        d.showPage("pricesPage");
        settings::EditGrid* g = d.form->priceGrid();
        // Stays attached for the rest of the test and turns a wrong model signal or index into a
        // test failure, so it has to exist before the first row is added.
        QAbstractItemModelTester tester(g->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(g->model()->rowCount(), 6);
        QCOMPARE(g->model()->headerData(0, Qt::Horizontal).toString(), QString("车辆类型"));

        d.click("FlatButton8"); // 新增: a new row at the end
        QCOMPARE(g->model()->rowCount(), 7);
        QCOMPARE(g->currentRowIndex(), 6);
        // Rows count from 0: the six stored ones are 0 to 5, so the new one is 6.
        DialogFixture::type(g, 6, 0, "拖拉机");
        DialogFixture::type(g, 6, 1, "abc");
        d.click("FlatButton11"); // 保存: the engine refuses the price
        QCOMPARE(DialogFixture::errors().size(), 1);
        QVERIFY2(DialogFixture::errors().first().contains("数据类型不匹配"),
                 qPrintable(DialogFixture::errors().first()));
        // The refused row must survive with its wrong text still in it, so that the user can
        // correct it; the table still holds six rows.
        QCOMPARE(modelOf(g)->state(), State::Insert);
        QCOMPARE(modelOf(g)->text(6, "价格"), QString("abc"));
        QCOMPARE(d.station.count("类别表"), 6);

        DialogFixture::type(g, 6, 1, "12.50");
        d.click("FlatButton11");
        // Still one error, the earlier one: the second save went through.
        QCOMPARE(DialogFixture::errors().size(), 1);
        QCOMPARE(modelOf(g)->state(), State::Browse);
        // "12.50" is stored as a number and comes back as "12.5". The grid has to show that stored
        // form too, not the text as it was typed.
        QCOMPARE(d.station.scalar("select 价格 from 类别表 where 类别='拖拉机'"), QString("12.5"));
        QCOMPARE(g->model()->index(6, 1).data().toString(), QString("12.5"));

        // A refused change of a stored row stays in edit; 刷新 drops it.
        DialogFixture::type(g, 0, 1, "十块");
        d.click("FlatButton11");
        QCOMPARE(DialogFixture::errors().size(), 2);
        QCOMPARE(modelOf(g)->state(), State::Edit);
        d.click("FlatButton12");
        QCOMPARE(modelOf(g)->state(), State::Browse);
        // Reading the list again brought back the stored 10 in place of the refused text.
        QCOMPARE(DialogFixture::columnTexts(g, 1).first(), QString("10"));
        QCOMPARE(d.station.scalar("select 价格 from 类别表 where 类别='小型客车'"), QString("10"));

        // 删除: at once, no question.
        g->setCurrentRowIndex(6);
        d.click("FlatButton10");
        QCOMPARE(d.station.count("类别表"), 6);
        QCOMPARE(d.station.scalar("select count(*) from 类别表 where 类别='拖拉机'"), QString("0"));
        QCOMPARE(g->model()->rowCount(), 6);
        for (const ui::Dialogs::Shown& s : ui::Dialogs::shown())
            QVERIFY(s.kind != ui::Dialogs::Kind::Question);
    }

    // Mouse and keyboard reach the grid by different event handlers, and both have to respect a
    // refused post.
    void leavingARefusedRowKeepsTheCursor_data()
    {
        QTest::addColumn<bool>("byMouse");
        QTest::newRow("click on another row") << true;
        QTest::newRow("arrow key") << false;
    }
    void leavingARefusedRowKeepsTheCursor()
    {
        QFETCH(bool, byMouse);
        DialogFixture d;
        d.showPage("pricesPage");
        settings::EditGrid* g = d.form->priceGrid();
        // Tries to move from row 0 to row 1. The click goes to the viewport, because that is where
        // an item view receives its mouse events and what visualRect() measures against; the key
        // goes to the grid itself.
        const auto leave = [&] {
            if (byMouse)
                QTest::mouseClick(g->viewport(), Qt::LeftButton, {},
                                  g->visualRect(g->model()->index(1, 0)).center());
            else
                QTest::keyClick(g, Qt::Key_Down);
        };
        DialogFixture::type(g, 0, 1, "abc");
        leave();
        // The move tried to post "abc" and was refused: one error, the cursor back on row 0, that
        // row still pending and the stored price untouched.
        QCOMPARE(DialogFixture::errors().size(), 1);
        QCOMPARE(g->currentRowIndex(), 0);
        QCOMPARE(modelOf(g)->pendingRow(), 0);
        QCOMPARE(d.station.scalar("select 价格 from 类别表 where 类别='小型客车'"), QString("10"));

        DialogFixture::type(g, 0, 1, "11");
        leave();
        // With a valid price the same move posts the row, adds no error and lets the cursor
        // through to row 1.
        QCOMPARE(DialogFixture::errors().size(), 1);
        QCOMPARE(g->currentRowIndex(), 1);
        QCOMPARE(modelOf(g)->state(), State::Browse);
        QCOMPARE(d.station.scalar("select 价格 from 类别表 where 类别='小型客车'"), QString("11"));
    }

    void unitsNewRowAtTheCursor()
    {
        DialogFixture d;
        d.showPage("unitsPage");
        settings::EditGrid* g = d.form->unitGrid();
        QAbstractItemModelTester tester(g->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(DialogFixture::columnTexts(g, 0), QStringList({"码头管理处", "港航运输公司"}));
        // With the cursor on row 1 the new row takes index 1 and pushes 港航运输公司 down to 2.
        g->setCurrentRowIndex(1);
        d.click("FlatButton13"); // 新增: before the cursor's row
        QCOMPARE(DialogFixture::columnTexts(g, 0), QStringList({"码头管理处", "", "港航运输公司"}));
        QCOMPARE(g->currentRowIndex(), 1);
        DialogFixture::type(g, 1, 0, "渡口车队");
        DialogFixture::type(g, 1, 1, "C区");
        d.click("FlatButton15");
        // units() sorts by character code, so this order says nothing about where the row stands
        // in the grid.
        QCOMPARE(units(d.station), QString("渡口车队/C区|港航运输公司/B区|码头管理处/A区"));

        // A new row left without typing goes away; nothing is written.
        d.click("FlatButton13");
        QCOMPARE(g->model()->rowCount(), 4);
        // Moving to the last row drops the untouched row above it: four rows become three, and the
        // target slides from index 3 to 2.
        g->setCurrentRowIndex(3);
        QCOMPARE(g->model()->rowCount(), 3);
        QCOMPARE(g->currentRowIndex(), 2);
        QCOMPARE(d.station.count("单位表"), 3);
        // 保存 on a new row posts it even empty.
        d.click("FlatButton13");
        d.click("FlatButton15");
        QCOMPARE(d.station.count("单位表"), 4);
        d.click("FlatButton16"); // 刷新: the database's order
        QCOMPARE(DialogFixture::columnTexts(g, 0),
                 QStringList({"码头管理处", "港航运输公司", "渡口车队", ""}));
    }

    // Cases where finding the row by its values could hit the wrong number of rows. "rows" lists
    // the "unit/place" pairs to store, "row" is the grid row to act on, and "after" is the table
    // in the order of units().
    void onlyTheRowEditedChanges_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("newName"); // empty: delete the row
        QTest::addColumn<QString>("after");
        QTest::newRow("delete one of two equal rows") << QStringList{"甲/x", "甲/x", "乙/y"} << 1 << ""
                                                      << "乙/y|甲/x";
        // Editing row 0 must turn one 甲/x into 丙/x and leave its twin; an update matching on
        // values alone would change both.
        QTest::newRow("edit one of two equal rows") << QStringList{"甲/x", "甲/x", "乙/y"} << 0 << "丙"
                                                    << "丙/x|乙/y|甲/x";
        // A comparison that ignores case would take abc and ABC for the same unit.
        QTest::newRow("letter case differs, edit") << QStringList{"abc/x", "ABC/x"} << 1 << "ABD"
                                                   << "ABD/x|abc/x";
        QTest::newRow("letter case differs, delete") << QStringList{"abc/x", "ABC/x"} << 0 << ""
                                                     << "ABC/x";
        // In SQL null = null is not true, so a plain equality test would find neither row, while
        // one that treats nulls as equal would find both.
        QTest::newRow("empty rows, delete") << QStringList{"NULL/NULL", "NULL/NULL"} << 0 << ""
                                            << "NULL/NULL";
        // The place is not typed, so it has to stay null and not become an empty text.
        QTest::newRow("single row, edit") << QStringList{"甲/NULL", "乙/y"} << 0 << "丁"
                                          << "丁/NULL|乙/y";
    }
    void onlyTheRowEditedChanges()
    {
        QFETCH(QStringList, rows);
        QFETCH(int, row);
        QFETCH(QString, newName);
        QFETCH(QString, after);
        DialogFixture d([&](testsupport::TestStation& s) {
            s.exec("delete from 单位表");
            for (const QString& r : rows) {
                const QStringList v = r.split('/');
                // A null unit is stored with a null place whatever follows the slash, so a case
                // such as "NULL/x" would need a branch of its own.
                if (v[0] == "NULL")
                    s.exec("insert into 单位表(车属单位,车位信息) values(null,null)");
                else if (v[1] == "NULL")
                    s.exec("insert into 单位表(车属单位) values(:str1)", {v[0]});
                else
                    s.exec("insert into 单位表(车属单位,车位信息) values(:str1,:str2)", {v[0], v[1]});
            }
        });
        d.showPage("unitsPage");
        settings::EditGrid* g = d.form->unitGrid();
        g->setCurrentRowIndex(row);
        if (newName.isEmpty()) {
            d.click("FlatButton14");
        } else {
            DialogFixture::type(g, row, 0, newName);
            d.click("FlatButton15");
        }
        QCOMPARE(DialogFixture::errors(), QStringList());
        QCOMPARE(units(d.station), after);
        // The grid has to agree with the table: one row fewer after a delete, the same number
        // after an edit.
        QCOMPARE(g->model()->rowCount(), rows.size() - (newName.isEmpty() ? 1 : 0));
    }

    void synchronisationCopiesTheTypePrices_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("yes") << true;
        QTest::newRow("no") << false;
    }
    void synchronisationCopiesTheTypePrices()
    {
        QFETCH(bool, yes);
        DialogFixture d([](testsupport::TestStation& s) {
            s.exec("delete from 类别表");
            const QString type = "insert into 类别表(类别,价格,图标,日价,时价,基价) "
                                 "values(:str1,:str2,:str3,:str4,:str5,:str6)";
            // 价格 is 99 here, unlike the other prices, so it would stand out if it were copied into
            // a passage.
            s.exec(type, {"甲型", "99", "甲", "10", "2.5", "12"});
            s.exec(type, {"乙型", "5", "乙", "20", "0.5", "30.5"}); // 基价 of 数据表 is a whole number
            s.exec(type, {"无车型", "1", "无", "1", "1", "1"});
            const QString passage = "insert into 数据表(车牌号,车辆类型,车型费用,总收费额,图标) "
                                    "values(:str1,:str2,:str3,:str4,'旧')";
            s.exec(passage, {"A1", "甲型", "7", "8"});
            s.exec(passage, {"B1", "乙型", "3", "3"});
            s.exec(passage, {"A2", "甲型", "7", "7"});
            // 丙型 is missing from the price list, so this passage has to keep its null prices and
            // the icon 旧.
            s.exec(passage, {"C1", "丙型", "4", "4"});
        });
        d.showPage("pricesPage");
        const QString before = passages(d.station);
        // Moves the cursor off the first row, so that the check for row 0 at the end proves
        // something.
        d.form->priceGrid()->setCurrentRowIndex(2);
        // The answer must be waiting before the click, since the question is asked and answered
        // inside it.
        ui::Dialogs::setNextAnswer(yes);
        d.click("FlatButton18");
        const ui::Dialogs::Shown asked = ui::Dialogs::shown().first();
        QCOMPARE(asked.kind, ui::Dialogs::Kind::Question);
        QCOMPARE(asked.title, QString("提示"));
        QCOMPARE(asked.text,
                 QString("确定要把数据总表里面的日价，时价全部改为最新的吗?已收费的不会再重新计算总额。"));
        if (!yes) {
            QCOMPARE(ui::Dialogs::shown().size(), 1);
            QCOMPARE(passages(d.station), before);
            return;
        }
        QCOMPARE(ui::Dialogs::lastText(), QString("操作完毕！"));
        // The type's 价格 is not copied and no amount is recomputed; a type not listed is left alone.
        QCOMPARE(passages(d.station), QString("A1:10,2.5,12,甲,7.0,8.0|B1:20,0.5,30,乙,3.0,3.0|"
                                              "A2:10,2.5,12,甲,7.0,7.0|C1:-,-,-,旧,4.0,4.0"));
        // After a successful run the handler puts the cursor back on the first row.
        QCOMPARE(d.form->priceGrid()->currentRowIndex(), 0);
    }

    // Nothing stops the update of 甲型, but the trigger aborts that of 乙型. The passages can equal
    // their earlier text only if no part of the run is kept.
    void synchronisationRefusedLeavesEveryPassage()
    {
        DialogFixture d([](testsupport::TestStation& s) {
            s.exec("delete from 类别表");
            const QString type = "insert into 类别表(类别,价格,图标,日价,时价,基价) "
                                 "values(:str1,:str2,:str3,:str4,:str5,:str6)";
            s.exec(type, {"甲型", "99", "甲", "10", "2.5", "12"});
            s.exec(type, {"乙型", "5", "乙", "20", "0.5", "30"});
            const QString passage = "insert into 数据表(车牌号,车辆类型,车型费用,总收费额,图标) "
                                    "values(:str1,:str2,:str3,:str4,'旧')";
            s.exec(passage, {"A1", "甲型", "7", "8"});
            s.exec(passage, {"B1", "乙型", "3", "3"});
            // The second type's passages refuse any new price.
            s.exec("create trigger refuse before update of 日价 on 数据表 when old.车辆类型='乙型' "
                   "begin select raise(abort, 'refused'); end");
        });
        d.showPage("pricesPage");
        const QString before = passages(d.station);
        ui::Dialogs::setNextAnswer(true);
        d.click("FlatButton18");
        QCOMPARE(DialogFixture::errors().size(), 1);
        // The failure must also skip the closing message, which comes after the update in the
        // handler.
        QVERIFY(!ui::Dialogs::shownTexts().contains("操作完毕！"));
        QCOMPARE(passages(d.station), before);
    }
};

// Runs the private slots as tests, pairing each with its _data slot. The moc file is included
// below because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestSettingsGrids)
#include "test_settingsgrids.moc"
