/*
 * Drives the monthly card window through its widgets, as a clerk would, and checks what it shows
 * and what lands in the database. A test builds a Desk, seeds rows through it, calls open(), fills
 * fields and clicks buttons by object name, then compares dialog texts, list texts and table rows.
 * Dialogs are answered in advance and recorded in ui::Dialogs, which is shared state: a test that
 * wants to see only the later ones clears it first. The clock stands at kNow until a test advances
 * it, so times can be compared exactly.
 */
#include "cards/columnchoicedialog.h"
#include "cards/tmemberform.h"
#include "environment.h"
#include "exportreaders.h"
#include "gridcheck.h"
#include "mockclock.h"

#include "core/clock.h"
#include "grid/datagrid.h"
#include "grid/export.h"
#include "jet/database.h"
#include "jet/query.h"
#include "store/monthlycards.h"
#include "store/session.h"
#include "teststation.h"
#include "ui/dialogs.h"
#include "widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

using testsupport::child;

namespace {

// Expected dates and times follow from this moment: five seconds on is 14:07:14, and the pickers'
// default of 2024-06-02 is thirty days on, not the same day of the next month.
const QDateTime kNow(QDate(2024, 5, 3), QTime(14, 7, 9));

// A station, the main window's session for a logged-in clerk, and the card window on it, shown as
// the main window shows it after its own show has filled the type list.
struct Desk
{
    // Members are destroyed in reverse order, so the form goes before the session it was built
    // with, and the session before the station's database.
    testsupport::TestStation station;
    store::Session session;
    std::unique_ptr<TMemberForm> form;

    Desk()
    {
        // The connection string is kept in the session and also handed to its queries. The
        // operator's name set here is the one the tests expect in the payment records.
        session.ConnectionString = station.connectionString();
        session.pointQueriesAt(station.connectionString());
        session.op.OperatorName = QStringLiteral("张三");
        session.op.OperatorRole = QStringLiteral("操作员");
    }
    TMemberForm& open()
    {
        // Seed rows before calling this if the lists are to hold them; rows added later show up
        // after a close and a new show.
        form = std::make_unique<TMemberForm>(session);
        form->loadTypes();
        form->show();
        return *form;
    }
    QLineEdit* edit(const char* name) const { return child<QLineEdit>(*form, name); }
    QComboBox* combo(const char* name) const { return child<QComboBox>(*form, name); }
    QDateEdit* date(const char* name) const { return child<QDateEdit>(*form, name); }
    QCheckBox* temporary() const { return child<QCheckBox>(*form, "CheckBox1"); }
    // click() does nothing on a disabled button, so a test would then fail at its next check and
    // not here.
    void click(const char* button) const { child<QPushButton>(*form, button)->click(); }
    QString front() const
    {
        return child<QStackedWidget>(*form, "PageControl1")->currentWidget()->objectName();
    }
    // Seeds a card past the window, with the type 货车 and without telephone, payment time or
    // registration time. It writes no payment record, so the count of records still starts at
    // zero.
    void addCard(const QString& number, const QString& plate, const QString& owner, const QString& fee,
                 const QString& expiry)
    {
        station.exec(QStringLiteral("insert into 月卡表(卡号,车牌号,车辆类型,车主名,月费,到期时间) "
                                    "values(:str1,:str2,'货车',:str3,:str4,:str5)"),
                     {number, plate, owner, fee, expiry});
    }
    // Plate, operator and payment time are the same in each record, so records differ only by
    // card, fee and the order they were added. Owner and type stay empty, as the export test
    // shows.
    void addPayment(const QString& number, const QString& fee)
    {
        station.exec(QStringLiteral("insert into 缴费记录表(卡号,车牌号,月费,操作员,缴费时间) "
                                    "values(:str1,'粤X',:str2,'管理员','2024-01-01 08:00:00')"),
                     {number, fee});
    }
    // Every row of a select, each as its columns' texts joined by '|'.
    QStringList rows(const QString& sql)
    {
        // A query of its own, so reading leaves the session's queries where they stand. An empty
        // table gives an empty list, and an empty field an empty cell, as in "|2024-05-01".
        jet::Query q(station.connectionString());
        q.setSql(sql);
        QStringList out;
        for (q.open(); !q.eof(); q.next()) {
            QStringList cells;
            for (const QString& name : q.fieldNames())
                cells << q.field(name).asString();
            out << cells.join(u'|');
        }
        return out;
    }
    int cards() { return station.count(QStringLiteral("月卡表")); }
    int payments() { return station.count(QStringLiteral("缴费记录表")); }
    // Type, owner and telephone are fixed, so tests that read the row back can expect them. The
    // type is typed into the editable list, not picked; the expiry picker and the temporary box
    // are left alone.
    void fillNewCard(const QString& number, const QString& plate, const QString& fee)
    {
        edit("FlatEdit21")->setText(number);
        edit("FlatEdit2")->setText(plate);
        combo("FlatComboBox1")->setEditText(QStringLiteral("中型客车"));
        edit("FlatEdit1")->setText(QStringLiteral("李四"));
        edit("FlatEdit10")->setText(QStringLiteral("13800000000"));
        edit("FlatEdit3")->setText(fee);
    }
};

// The texts a column shows, row by row, in the list's order.
QStringList gridColumn(grid::DataGrid* g, const QString& field)
{
    // Compares the text as displayed rather than the stored value. Rows are taken as listed, so a
    // sort changes the order of the result.
    QStringList out;
    const int c = g->columnOf(field);
    for (int r = 0; r < g->view()->model()->rowCount(); ++r)
        out << g->displayText(r, c);
    return out;
}

QStringList gridTitles(grid::DataGrid* g)
{
    QStringList out;
    for (const grid::ColumnSpec& c : g->columns())
        out << c.title;
    return out;
}

void pressEnter(QWidget* w)
{
    QTest::keyClick(w, Qt::Key_Return);
}

QStringList errors()
{
    // Only dialogs of the error kind, whereas shownTexts() without a kind takes in messages and
    // questions too. The tests use this to tell a refusal by the form from a failure of the
    // engine.
    return ui::Dialogs::shownTexts(ui::Dialogs::Kind::Error);
}

} // namespace

class TestCards : public QObject
{
    Q_OBJECT
private slots:
    // QtTest calls init() and cleanup() around each test function and each of its data rows, so
    // each starts with a fresh environment and the clock at kNow. A Desk is local to the test, so
    // it is gone before cleanup() takes the environment away.
    void init() { m_env = std::make_unique<testsupport::Environment>(kNow); }
    void cleanup() { m_env.reset(); }

    void windowAsShown();
    void issueChecks_data();
    void issueChecks();
    void issueWritesTheCardAndItsFirstRecord_data();
    void issueWritesTheCardAndItsFirstRecord();
    void issueFailingAtTheRecordLeavesNeitherRow();
    void issueWhileAnotherListIsBeingRead();
    void temporaryCardPicker();
    void paymentExtendsTheCard();
    void paymentRefusals_data();
    void paymentRefusals();
    void cardSearches_data();
    void cardSearches();
    void paymentSearches();
    void deletions();
    void doubleClickOpensThePaymentPage();
    void sortAndFooters();
    void exportAsksForColumnsThenTheFile();
    void widestValuesShowWhole();

private:
    std::unique_ptr<testsupport::Environment> m_env;
};

// Goes over the window's fixed parts once, then over a close and a new show. The card seeded
// before opening proves that the list is read as the window appears.
void TestCards::windowAsShown()
{
    Desk d;
    d.addCard(QStringLiteral("A1"), QStringLiteral("粤A1"), QStringLiteral("王五"), QStringLiteral("100"),
              QStringLiteral("2024-06-01"));
    TMemberForm& f = d.open();
    QCOMPARE(f.objectName(), QString("MemberForm"));
    QCOMPARE(f.windowTitle(), QString("月卡管理"));
    QVERIFY(f.isWindow());
    QCOMPARE(child<QLabel>(f, "headerBand")->text(), QString("月卡管理↓"));
    const QList<QLabel*> status = child<QStatusBar>(f, "StatusBar1")->findChildren<QLabel*>();
    QCOMPARE(status.size(), 1);
    QCOMPARE(status.first()->text(), QString("提醒：缴费操作后系统需要稍候3-5秒钟数据才会更新"));

    // The tree: the root and its four pages; the root changes nothing.
    auto* tree = child<QTreeWidget>(f, "TreeView1");
    QTreeWidgetItem* root = tree->topLevelItem(0);
    QCOMPARE(root->text(0), QString("控制总台"));
    QVERIFY(root->isExpanded());
    const QStringList nodes{"月卡总表", "发行新卡", "月卡缴费", "缴费记录"};
    const QStringList pages{"Panel2", "Panel4", "Panel6", "Panel7"};
    const QStringList titles{"〖月卡总表〗", "〖发行新卡〗", "〖月卡缴费〗", "〖缴费记录〗"};
    QCOMPARE(d.front(), QString("Panel2"));
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(root->child(i)->text(0), nodes[i]);
        // A real click at the item's place in the viewport, which needs the node to be visible;
        // hence the check above that the root is expanded.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                          tree->visualItemRect(root->child(i)).center());
        QCOMPARE(d.front(), pages[i]);
        QCOMPARE(child<QLabel>(f, qPrintable(pages[i] + "Title"))->text(), titles[i]);
    }
    // The loop ended on the fourth page, so that page must still be in front.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(root).center());
    QCOMPARE(d.front(), QString("Panel7"));

    // Pages as designed.
    QCOMPARE(child<QGroupBox>(f, "newCardGroup")->title(), QString("请填写下列资料"));
    QCOMPARE(child<QGroupBox>(f, "paymentGroup")->title(), QString("请输入卡号"));
    QCOMPARE(d.edit("FlatEdit3")->text(), QString("0"));
    QCOMPARE(d.temporary()->text(), QString("临时卡"));
    // These fields and the box below take plate, owner and type from the card lookup on the
    // payment page, so the clerk cannot type in them.
    for (const char* name : {"FlatEdit4", "FlatEdit5"})
        QVERIFY(!d.edit(name)->isEnabled());
    QVERIFY(!d.combo("FlatComboBox2")->isEnabled());
    QCOMPARE(d.edit("FlatEdit6")->toolTip(), QString("全部"));
    QCOMPARE(d.edit("FlatEdit9")->toolTip(), QString("全部"));
    QCOMPARE(child<QLabel>(f, "recordCaption")->text(), QString("卡号 = "));
    QCOMPARE(child<QLabel>(f, "recordCaption")->buddy(), d.edit("FlatEdit9"));
    const QStringList columnBox{"卡号", "车牌号", "车主名"};
    QStringList items;
    for (int i = 0; i < d.combo("FlatComboBox3")->count(); ++i)
        items << d.combo("FlatComboBox3")->itemText(i);
    QCOMPARE(items, columnBox);
    QCOMPARE(d.combo("FlatComboBox3")->currentText(), QString("卡号"));
    QVERIFY(!d.combo("FlatComboBox3")->isEditable());

    // The type list holds every type in table order and takes typed text.
    QStringList types;
    for (int i = 0; i < d.combo("FlatComboBox1")->count(); ++i)
        types << d.combo("FlatComboBox1")->itemText(i);
    QCOMPARE(types, QStringList({"小型客车", "中型客车", "大型客车", "货车", "货车(超长)", "摩托车"}));
    QVERIFY(d.combo("FlatComboBox1")->isEditable());
    QCOMPARE(d.combo("FlatComboBox1")->currentText(), QString());

    // Both lists open, both pickers a month ahead.
    QCOMPARE(gridTitles(f.cardGrid()), QStringList({"卡号", "车牌号", "车主名", "车辆类型", "电话", "月费",
                                                    "缴费时间", "到期时间", "注册时间"}));
    QCOMPARE(gridTitles(f.paymentGrid()),
             QStringList({"卡号", "车牌号", "车主名", "车辆类型", "月费", "缴费时间"}));
    QCOMPARE(f.cardGrid()->toolTip(), QString("双击记录可以进行月卡缴费操作。"));
    QCOMPARE(gridColumn(f.cardGrid(), "卡号"), QStringList{"A1"});
    QCOMPARE(gridColumn(f.cardGrid(), "到期时间"), QStringList{"2024-06-01"});
    // Thirty days after 2024-05-03: 28 days to the end of May and two more. The listed card's own
    // expiry, 2024-06-01, plays no part.
    QCOMPARE(d.date("RzDateTimeEdit1")->date(), QDate(2024, 6, 2));
    QCOMPARE(d.date("RzDateTimeEdit2")->date(), QDate(2024, 6, 2));

    // Closing hides the window; the next show opens the lists anew and the card list in front.
    f.close();
    QVERIFY(!f.isVisible());
    // Added while the window is hidden, so the list can only show it by reading the table again.
    // Owner and expiry are empty, which must not keep the card out.
    d.addCard(QStringLiteral("A2"), QStringLiteral("粤A2"), QString(), QStringLiteral("50"), QString());
    f.show();
    QCOMPARE(d.front(), QString("Panel2"));
    QCOMPARE(tree->currentItem()->text(0), QString("月卡总表"));
    QCOMPARE(gridColumn(f.cardGrid(), "卡号"), QStringList({"A1", "A2"}));
    // Opening, changing pages, closing and showing again raise no dialog at all.
    QVERIFY(ui::Dialogs::shown().isEmpty());
}

void TestCards::issueChecks_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("plate");
    QTest::addColumn<QString>("fee");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("cardsAdded");
    // On file: card "A1" with plate "粤A1", card "A2" with plate "粤A2". The checks run in this order.
    QTest::newRow("no card number, no fee") << ""
                                            << "粤B1"
                                            << ""
                                            << "卡号不能为空" << 0;
    QTest::newRow("no fee") << "B1"
                            << "粤B1"
                            << ""
                            << "月费必须为数字!" << 0;
    QTest::newRow("fee without a digit") << "B1"
                                         << "粤B1"
                                         << "abc"
                                         << "月费必须为数字!" << 0;
    // The number belongs to card A1 and the plate to card A2, so both checks would fail; the
    // number's message must win.
    QTest::newRow("card on file, its plate on file too") << "A1"
                                                         << "粤A2"
                                                         << "100"
                                                         << "该卡号已存在!" << 0;
    // The search for an existing number ignores the case of letters: a1 finds A1.
    QTest::newRow("card on file in other letters") << "a1"
                                                   << "粤B1"
                                                   << "100"
                                                   << "该卡号已存在!" << 0;
    QTest::newRow("plate of another card") << "B1"
                                           << "粤A2"
                                           << "100"
                                           << "该车牌号已存在!" << 0;
    QTest::newRow("new card") << "B1"
                              << "粤B1"
                              << "100"
                              << "操作成功!" << 1;
    // Only an empty number is refused; three blanks pass as a number.
    QTest::newRow("card number of blanks") << "   "
                                           << "粤B1"
                                           << "100"
                                           << "操作成功!" << 1;
    // Trailing blanks count in the comparison, so "A1 " is a new number beside A1.
    QTest::newRow("card number with a trailing blank") << "A1 "
                                                       << "粤B1"
                                                       << "100"
                                                       << "操作成功!" << 1;
    QTest::newRow("decimal fee") << "B1"
                                 << "粤B1"
                                 << "99.5"
                                 << "操作成功!" << 1;
}

// Runs one row of the table above against two cards on file. The row's message must be the only
// dialog, so the checks stop at the first one that fails.
void TestCards::issueChecks()
{
    QFETCH(QString, number);
    QFETCH(QString, plate);
    QFETCH(QString, fee);
    QFETCH(QString, message);
    QFETCH(int, cardsAdded);
    Desk d;
    d.addCard(QStringLiteral("A1"), QStringLiteral("粤A1"), QString(), QStringLiteral("100"),
              QStringLiteral("2024-06-01"));
    d.addCard(QStringLiteral("A2"), QStringLiteral("粤A2"), QString(), QStringLiteral("100"),
              QStringLiteral("2024-06-01"));
    d.open();
    d.fillNewCard(number, plate, fee);
    d.click("FlatButton2");
    QCOMPARE(ui::Dialogs::shownTexts(), QStringList{message});
    // Two seeded cards plus the one issued, if any. addCard() leaves no payment record, so the
    // records must equal the cards issued: a card never goes in without its record.
    QCOMPARE(d.cards(), 2 + cardsAdded);
    QCOMPARE(d.payments(), cardsAdded);
    if (cardsAdded == 0) {
        // The fields keep what was typed.
        QCOMPARE(d.edit("FlatEdit21")->text(), number);
        QCOMPARE(d.edit("FlatEdit3")->text(), fee);
    }
}

void TestCards::issueWritesTheCardAndItsFirstRecord_data()
{
    QTest::addColumn<bool>("temporary");
    QTest::addColumn<QString>("expiry");
    QTest::newRow("card for a month") << false << "2024-06-02 00:00:00";
    // Ticking the temporary box sets the picker to this date, and the card is stored with it.
    QTest::newRow("temporary card") << true << "2001-01-01 00:00:00";
}

void TestCards::issueWritesTheCardAndItsFirstRecord()
{
    QFETCH(bool, temporary);
    QFETCH(QString, expiry);
    Desk d;
    d.open();
    d.fillNewCard(QStringLiteral("C7"), QStringLiteral("粤C7"), QStringLiteral("120"));
    d.temporary()->click();
    if (!temporary)
        d.temporary()->click(); // ticked and unticked again: today, then a date picked by hand
    if (!temporary)
        d.date("RzDateTimeEdit1")->setDate(QDate(2024, 6, 2));
    // Moves the clock after the window has opened, so 14:07:14 in the rows proves that the times
    // are taken when the card is issued and not when the page was shown.
    m_env->clock().advanceSeconds(5);
    d.click("FlatButton2");
    QCOMPARE(ui::Dialogs::shownTexts(), QStringList{"操作成功!"});
    // A time at midnight reads back as the date alone, so the expiry is compared by its first ten
    // characters, while the registration and payment times keep their clock part.
    QCOMPARE(d.rows("select 卡号,车牌号,车辆类型,车主名,电话,月费,注册时间,缴费时间,到期时间 from 月卡表"),
             QStringList{"C7|粤C7|中型客车|李四|13800000000|120|2024-05-03 14:07:14|2024-05-03 14:07:14|" +
                         expiry.left(10)});
    QCOMPARE(d.station.scalar("select 到期时间 from 月卡表"), expiry.left(10));
    QCOMPARE(d.rows("select 卡号,车牌号,车辆类型,车主名,月费,操作员,缴费时间,到期时间 from 缴费记录表"),
             QStringList{"C7|粤C7|中型客车|李四|120|张三|2024-05-03 14:07:14|" + expiry.left(10)});
    // Stored as the date at midnight.
    QCOMPARE(d.station.scalar("select 到期时间 || '' from 缴费记录表"), expiry);

    // The page is cleared for the next card; the picker and the box keep their state.
    for (const char* name : {"FlatEdit21", "FlatEdit2", "FlatEdit1", "FlatEdit10"})
        QCOMPARE(d.edit(name)->text(), QString());
    QCOMPARE(d.combo("FlatComboBox1")->currentText(), QString());
    QCOMPARE(d.edit("FlatEdit3")->text(), QString("0"));
    QCOMPARE(d.temporary()->isChecked(), temporary);
    QCOMPARE(d.date("RzDateTimeEdit1")->date(), QDate::fromString(expiry.left(10), Qt::ISODate));
    // The lists are not reloaded after an issue.
    QCOMPARE(d.form->cardGrid()->totalRowCount(), 0);
}

// A card and its first record go in together or not at all. The record is made to fail, both
// tables must be empty, and a second try must succeed.
void TestCards::issueFailingAtTheRecordLeavesNeitherRow()
{
    Desk d;
    d.open();
    // The engine refuses the payment record, after the card went in.
    jet::Database::runScript(d.station.databasePath(),
                             QStringLiteral("CREATE TRIGGER refuse_record BEFORE INSERT ON 缴费记录表 "
                                            "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END;"));
    d.fillNewCard(QStringLiteral("C7"), QStringLiteral("粤C7"), QStringLiteral("120"));
    d.click("FlatButton2");
    // The engine's text must reach the clerk in one error dialog, with no message of success
    // beside it.
    QCOMPARE(errors().size(), 1);
    QVERIFY2(errors().first().contains("disk I/O error"), qPrintable(errors().first()));
    QVERIFY(!ui::Dialogs::shownTexts().contains("操作成功!"));
    QCOMPARE(d.cards(), 0);
    QCOMPARE(d.payments(), 0);
    // Nothing was taken: the clerk may try again.
    QCOMPARE(d.edit("FlatEdit21")->text(), QString("C7"));

    // Once the fault is gone the same card goes in with its record, on the same connection.
    jet::Database::runScript(d.station.databasePath(), QStringLiteral("DROP TRIGGER refuse_record;"));
    // Forgets the error, so the comparison below sees only the dialogs of the second try.
    ui::Dialogs::clear();
    // The fields are still filled from the first try. A transaction left open by the failure would
    // make this attempt fail or leave wrong counts.
    d.click("FlatButton2");
    QCOMPARE(ui::Dialogs::shownTexts(), QStringList{"操作成功!"});
    QCOMPARE(d.cards(), 1);
    QCOMPARE(d.payments(), 1);
}

// The main window's data list reads its rows as they are shown, on the same database: a card and its
// record still go in together, and the list reads on afterwards.
void TestCards::issueWhileAnotherListIsBeingRead()
{
    Desk d;
    // Plates run from 粤A0 to 粤A199 in the order added, so in the list by descending ID, row n
    // holds 粤A(199-n).
    for (int i = 0; i < 200; ++i)
        d.station.exec(QStringLiteral("insert into 数据表(车牌号) values(:str1)"),
                       {QStringLiteral("粤A%1").arg(i)});
    // The engine will refuse the record of card C8.
    jet::Database::runScript(
        d.station.databasePath(),
        QStringLiteral("CREATE TRIGGER refuse_record BEFORE INSERT ON 缴费记录表 "
                       "WHEN NEW.卡号 = 'C8' BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END;"));
    // Opened before the card window and kept open through both issues. Neither the commit for C7
    // nor the rollback for C8 may end the reading of this list.
    jet::Query& list = d.session.ADOQuery1;
    list.setSql(QStringLiteral("select * from 数据表 order by ID DESC"));
    list.open();
    QCOMPARE(list.field(QStringLiteral("车牌号")).asString(), QString("粤A199"));
    d.open();
    d.fillNewCard(QStringLiteral("C7"), QStringLiteral("粤C7"), QStringLiteral("120"));
    d.click("FlatButton2");
    QCOMPARE(ui::Dialogs::shownTexts(), QStringList{"操作成功!"});
    QCOMPARE(d.cards(), 1);
    QCOMPARE(d.payments(), 1);
    // Rows count from 0, so row 100 holds 199 - 100 = 99.
    QVERIFY(list.seek(100));
    QCOMPARE(list.field(QStringLiteral("车牌号")).asString(), QString("粤A99"));

    // A card whose record fails leaves neither row, and the list still reads on.
    ui::Dialogs::clear();
    d.fillNewCard(QStringLiteral("C8"), QStringLiteral("粤C8"), QStringLiteral("120"));
    d.click("FlatButton2");
    QCOMPARE(errors().size(), 1);
    QCOMPARE(d.cards(), 1);
    // The last row, this time after a failed issue: 199 - 199 gives 粤A0.
    QVERIFY(list.seek(199));
    QCOMPARE(list.field(QStringLiteral("车牌号")).asString(), QString("粤A0"));
}

// Follows the expiry picker through the states of the temporary box: open, ticked, unticked, then
// closed while ticked and shown again.
void TestCards::temporaryCardPicker()
{
    Desk d;
    TMemberForm& f = d.open();
    QCOMPARE(d.date("RzDateTimeEdit1")->date(), QDate(2024, 6, 2));
    d.temporary()->click();
    QCOMPARE(d.date("RzDateTimeEdit1")->date(), QDate(2001, 1, 1));
    d.temporary()->click();
    QCOMPARE(d.date("RzDateTimeEdit1")->date(), QDate(2024, 5, 3)); // today, not a month ahead
    // Ticked once more, so that closing has a tick to take away.
    d.temporary()->click();
    // Closing unticks the box, which sets the picker to today; showing again sets it a month ahead.
    f.close();
    QVERIFY(!d.temporary()->isChecked());
    QCOMPARE(d.date("RzDateTimeEdit1")->date(), QDate(2024, 5, 3));
    f.show();
    QCOMPARE(d.date("RzDateTimeEdit1")->date(), QDate(2024, 6, 2));
}

// Follows one payment from start to end: look up the card, change fee and date, pay, then check
// the card, the new record, the cleared page and the card's validity.
void TestCards::paymentExtendsTheCard()
{
    Desk d;
    d.addCard(QStringLiteral("A1"), QStringLiteral("粤A1"), QStringLiteral("王五"), QStringLiteral("100"),
              QStringLiteral("2024-05-01"));
    d.open();
    // Asked before and after the payment through the same object, so the payment alone accounts
    // for the changed answer.
    store::MonthlyCards cards(d.session.TempADO);
    QVERIFY(!cards.validByNumber(QStringLiteral("A1"))); // expired two days ago

    // Enter in the card box looks the card up; the expiry picker keeps its date.
    d.edit("FlatEdit7")->setText(QStringLiteral("A1"));
    pressEnter(d.edit("FlatEdit7"));
    QCOMPARE(d.edit("FlatEdit4")->text(), QString("粤A1"));
    QCOMPARE(d.combo("FlatComboBox2")->currentText(), QString("货车"));
    QCOMPARE(d.edit("FlatEdit5")->text(), QString("王五"));
    QCOMPARE(d.edit("FlatEdit8")->text(), QString("100"));
    // Still the default from opening, not the card's own expiry of 2024-05-01.
    QCOMPARE(d.date("RzDateTimeEdit2")->date(), QDate(2024, 6, 2));
    // A number that is no card changes nothing and says nothing.
    d.edit("FlatEdit7")->setText(QStringLiteral("Z9"));
    pressEnter(d.edit("FlatEdit7"));
    QCOMPARE(d.edit("FlatEdit4")->text(), QString("粤A1"));
    // Put back, since the payment goes by the number in this box and Z9 would be refused as
    // unknown.
    d.edit("FlatEdit7")->setText(QStringLiteral("A1"));

    // Differs from the card's fee of 100, so the checks can tell the two apart: the record must
    // hold 90 and the card still 100.
    d.edit("FlatEdit8")->setText(QStringLiteral("90"));
    d.date("RzDateTimeEdit2")->setDate(QDate(2024, 7, 31));
    // Sixty seconds on from 14:07:09 gives the expected payment time, 14:08:09.
    m_env->clock().advanceSeconds(60);
    d.click("FlatButton5");
    QCOMPARE(ui::Dialogs::shownTexts(), QStringList{"操作成功!"});
    // The new expiry is the picked date, the payment time the engine's now(); the card's fee stays.
    QCOMPARE(d.rows("select 月费,缴费时间,到期时间 from 月卡表"),
             QStringList{"100|2024-05-03 14:08:09|2024-07-31"});
    QCOMPARE(d.rows("select 卡号,车牌号,车辆类型,车主名,月费,操作员,缴费时间,到期时间 from 缴费记录表"),
             QStringList{"A1|粤A1|货车|王五|90|张三|2024-05-03 14:08:09|2024-07-31"});
    // The fee box is emptied here, whereas on the page for new cards it goes back to 0.
    for (const char* name : {"FlatEdit7", "FlatEdit4", "FlatEdit5", "FlatEdit8"})
        QCOMPARE(d.edit(name)->text(), QString());
    QCOMPARE(d.combo("FlatComboBox2")->currentText(), QString());
    QCOMPARE(d.date("RzDateTimeEdit2")->date(), QDate(2024, 7, 31));
    // What the entry page asks at the confirmation: a card valid today.
    QVERIFY(cards.validByNumber(QStringLiteral("A1")));
}

void TestCards::paymentRefusals_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("fee");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("engineError");
    // On file: card "A1" expiring 2024-05-01.
    QTest::newRow("no card number") << ""
                                    << ""
                                    << "卡号不能为空" << false;
    QTest::newRow("no fee") << "A1"
                            << ""
                            << "月费不能为空" << false;
    QTest::newRow("card not on file") << "Z9"
                                      << "90"
                                      << "该卡号不存在!" << false;
    // Blanks are not taken as empty, so this number passes the first check and fails at the
    // lookup.
    QTest::newRow("card number of blanks, not on file") << "  "
                                                        << "90"
                                                        << "该卡号不存在!" << false;
    // No numeric test here: the engine refuses a fee that is no number.
    QTest::newRow("fee that is no number") << "A1"
                                           << "abc"
                                           << "月费" << true;
}

// Each row tries one payment on a page filled by hand. Whatever the reason for the refusal,
// exactly one dialog may appear and both tables must stay as they were.
void TestCards::paymentRefusals()
{
    QFETCH(QString, number);
    QFETCH(QString, fee);
    QFETCH(QString, message);
    QFETCH(bool, engineError);
    Desk d;
    d.addCard(QStringLiteral("A1"), QStringLiteral("粤A1"), QString(), QStringLiteral("100"),
              QStringLiteral("2024-05-01"));
    d.open();
    d.edit("FlatEdit7")->setText(number);
    d.edit("FlatEdit8")->setText(fee);
    // Set directly because no lookup is made in this test; setText() works on a disabled field
    // too.
    d.edit("FlatEdit4")->setText(QStringLiteral("粤A1"));
    d.click("FlatButton5");
    const QStringList shown = ui::Dialogs::shownTexts();
    QCOMPARE(shown.size(), 1);
    // An engine failure must show as an error and is matched by a part of its text; a refusal by
    // the form is matched whole.
    if (engineError) {
        QCOMPARE(errors().size(), 1);
        QVERIFY2(shown.first().contains(message), qPrintable(shown.first()));
    } else {
        QCOMPARE(shown.first(), message);
    }
    // Nothing is written: the card keeps its dates and no record is left.
    QCOMPARE(d.rows("select 缴费时间,到期时间 from 月卡表"), QStringList{"|2024-05-01"});
    QCOMPARE(d.payments(), 0);
    QCOMPARE(d.edit("FlatEdit7")->text(), number);
}

void TestCards::cardSearches_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("found");
    // The first value is the index in the box of columns: 0 for 卡号, 1 for 车牌号, 2 for 车主名.
    QTest::newRow("card number") << 0 << "A2" << QStringList{"A2"};
    QTest::newRow("card number with a blank is another text") << 0 << "A2 " << QStringList();
    QTest::newRow("card number part is no match") << 0 << "A" << QStringList();
    QTest::newRow("plate") << 1 << "粤A3" << QStringList{"A3"};
    // Two cards share this owner, so a search can return several rows, in the order they were
    // added.
    QTest::newRow("owner") << 2 << "王五" << QStringList({"A1", "A3"});
    // Blanks alone count as no search text, while a blank beside other text is part of it, as "A2
    // " above shows.
    QTest::newRow("blanks list every card") << 2 << "   " << QStringList({"A1", "A2", "A3"});
    QTest::newRow("empty lists every card") << 1 << "" << QStringList({"A1", "A2", "A3"});
    // Pasted into the statement, this text would make the condition true for each row and list all
    // three cards. Taken as a value it matches no owner.
    QTest::newRow("quote is a text like any other") << 2 << "王' or '1'='1" << QStringList();
}

void TestCards::cardSearches()
{
    QFETCH(int, column);
    QFETCH(QString, text);
    QFETCH(QStringList, found);
    Desk d;
    d.addCard(QStringLiteral("A1"), QStringLiteral("粤A1"), QStringLiteral("王五"), QStringLiteral("100"),
              QString());
    d.addCard(QStringLiteral("A2"), QStringLiteral("粤A2"), QStringLiteral("赵六"), QStringLiteral("100"),
              QString());
    d.addCard(QStringLiteral("A3"), QStringLiteral("粤A3"), QStringLiteral("王五"), QStringLiteral("100"),
              QString());
    TMemberForm& f = d.open();
    d.combo("FlatComboBox3")->setCurrentIndex(column);
    d.edit("FlatEdit6")->setText(text);
    d.click("FlatButton1");
    QCOMPARE(gridColumn(f.cardGrid(), "卡号"), found);
    // Enter in the search box searches as well.
    d.edit("FlatEdit6")->setText(QStringLiteral("A1"));
    // Back to the card number, or A1 would be looked for among the plates or owners of the earlier
    // search.
    d.combo("FlatComboBox3")->setCurrentIndex(0);
    pressEnter(d.edit("FlatEdit6"));
    QCOMPARE(gridColumn(f.cardGrid(), "卡号"), QStringList{"A1"});
    QVERIFY(ui::Dialogs::shown().isEmpty());
}

// Shows the two orders of the payment list: reversed when the window opens, as added after a
// search.
void TestCards::paymentSearches()
{
    Desk d;
    d.addPayment(QStringLiteral("A1"), QStringLiteral("10"));
    d.addPayment(QStringLiteral("A2"), QStringLiteral("20"));
    d.addPayment(QStringLiteral("A1"), QStringLiteral("30"));
    TMemberForm& f = d.open();
    // As the window opens: newest first.
    QCOMPARE(gridColumn(f.paymentGrid(), "月费"), QStringList({"30", "20", "10"}));
    d.edit("FlatEdit9")->setText(QStringLiteral("A1"));
    d.click("FlatButton8");
    // Both records of A1 and not the one of A2, now in the order added.
    QCOMPARE(gridColumn(f.paymentGrid(), "月费"), QStringList({"10", "30"}));
    d.edit("FlatEdit9")->setText(QStringLiteral("A1 "));
    d.click("FlatButton8");
    // A blank at the end makes it another number here too, so nothing is found.
    QCOMPARE(gridColumn(f.paymentGrid(), "月费"), QStringList());
    // A search of every record has no order of its own: the table's.
    d.edit("FlatEdit9")->setText(QStringLiteral("  "));
    d.click("FlatButton8");
    QCOMPARE(gridColumn(f.paymentGrid(), "月费"), QStringList({"10", "20", "30"}));
}

void TestCards::deletions()
{
    Desk d;
    d.addCard(QStringLiteral("A1"), QStringLiteral("粤A1"), QString(), QStringLiteral("100"), QString());
    d.addCard(QStringLiteral("A2"), QStringLiteral("粤A2"), QString(), QStringLiteral("100"), QString());
    d.addPayment(QStringLiteral("A2"), QStringLiteral("10"));
    d.addPayment(QStringLiteral("A2"), QStringLiteral("20"));
    TMemberForm& f = d.open();
    // Row 1 is card A2, the only one with payment records, so the test can also check that the
    // records outlive the card.
    f.cardGrid()->setCurrentRowIndex(1);

    // No: nothing changes.
    ui::Dialogs::setNextAnswer(false);
    d.click("FlatButton4");
    QCOMPARE(ui::Dialogs::shown().size(), 1);
    QCOMPARE(ui::Dialogs::shown().first().kind, ui::Dialogs::Kind::Question);
    QCOMPARE(ui::Dialogs::shown().first().title, QString("提示"));
    QCOMPARE(ui::Dialogs::shown().first().text, QString("真的要将该卡[A2]删除吗？"));
    QCOMPARE(d.cards(), 2);

    // Yes: that one card goes, from the table and from the list; its records stay.
    ui::Dialogs::clear();
    ui::Dialogs::setNextAnswer(true);
    d.click("FlatButton4");
    QCOMPARE(d.rows("select 卡号 from 月卡表"), QStringList{"A1"});
    QCOMPARE(gridColumn(f.cardGrid(), "卡号"), QStringList{"A1"});
    QCOMPARE(d.payments(), 2);

    // One record of the two of that card.
    f.paymentGrid()->setCurrentRowIndex(1); // newest first: the record of 10
    ui::Dialogs::clear();
    ui::Dialogs::setNextAnswer(true);
    d.click("FlatButton9");
    QCOMPARE(ui::Dialogs::shownTexts(), QStringList{"真的要把卡号[A2]的缴费记录删除吗？"});
    // Both records belong to A2, so deleting by card number would leave none. That 20 remains
    // shows that only the selected record went.
    QCOMPARE(d.rows("select 月费 from 缴费记录表"), QStringList{"20"});
    QCOMPARE(gridColumn(f.paymentGrid(), "月费"), QStringList{"20"});
    QCOMPARE(d.cards(), 1);

    // An empty list asks nothing.
    d.edit("FlatEdit6")->setText(QStringLiteral("none"));
    d.click("FlatButton1");
    ui::Dialogs::clear();
    d.click("FlatButton4");
    QVERIFY(ui::Dialogs::shown().isEmpty());
    QCOMPARE(d.cards(), 1);
}

void TestCards::doubleClickOpensThePaymentPage()
{
    Desk d;
    d.addCard(QStringLiteral("A1"), QStringLiteral("粤A1"), QStringLiteral("王五"), QStringLiteral("100"),
              QString());
    d.addCard(QStringLiteral("A2"), QStringLiteral("粤A2"), QStringLiteral("赵六"), QStringLiteral("80"),
              QString());
    TMemberForm& f = d.open();
    QTableView* view = f.cardGrid()->view();
    // Row 1 is A2. A page filled from the first row instead of the clicked one would show A1 and
    // fail below.
    const QRect cell = view->visualRect(view->model()->index(1, 2));
    // A double click by hand begins with a single one, which makes the cell current.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(d.front(), QString("Panel6"));
    QCOMPARE(child<QTreeWidget>(f, "TreeView1")->currentItem()->text(0), QString("月卡缴费"));
    QCOMPARE(d.edit("FlatEdit7")->text(), QString("A2"));
    QCOMPARE(d.edit("FlatEdit4")->text(), QString("粤A2"));
    QCOMPARE(d.edit("FlatEdit5")->text(), QString("赵六"));
    QCOMPARE(d.edit("FlatEdit8")->text(), QString("80"));
}

void TestCards::sortAndFooters()
{
    Desk d;
    // By fee the cards run A3, A1, A2, which is neither the order added nor the order of the
    // numbers, so a passing check proves a sort by fee.
    d.addCard(QStringLiteral("A1"), QStringLiteral("粤A1"), QString(), QStringLiteral("100"), QString());
    d.addCard(QStringLiteral("A3"), QStringLiteral("粤A3"), QString(), QStringLiteral("80.5"), QString());
    d.addCard(QStringLiteral("A2"), QStringLiteral("粤A2"), QString(), QStringLiteral("120"), QString());
    d.addPayment(QStringLiteral("A1"), QStringLiteral("10"));
    d.addPayment(QStringLiteral("A2"), QStringLiteral("2.5"));
    TMemberForm& f = d.open();
    grid::DataGrid* cards = f.cardGrid();
    // The caption stands in the column just before the fee, 电话 here and 车辆类型 in the payment list.
    // The sums are 100 + 80.5 + 120 = 300.5 and 10 + 2.5 = 12.5.
    QCOMPARE(cards->footerText(cards->columnOf("电话")), QString("小计："));
    QCOMPARE(cards->footerText(cards->columnOf("月费")), QString("300.5"));
    grid::DataGrid* payments = f.paymentGrid();
    QCOMPARE(payments->footerText(payments->columnOf("车辆类型")), QString("小计："));
    QCOMPARE(payments->footerText(payments->columnOf("月费")), QString("12.5"));

    // A title click sorts the list here; a second click the other way round.
    QHeaderView* header = cards->view()->horizontalHeader();
    const int fee = cards->columnOf("月费");
    // Five pixels inside the section, since a press right at its edge could start a resize instead
    // of a sort.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(fee) + 5, header->height() / 2));
    // Sorted as numbers: 80.5, 100, 120. Sorted as text, 80.5 would come last and the list would
    // read A1, A2, A3.
    QCOMPARE(gridColumn(cards, "卡号"), QStringList({"A3", "A1", "A2"}));
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(fee) + 5, header->height() / 2));
    QCOMPARE(gridColumn(cards, "卡号"), QStringList({"A2", "A1", "A3"}));
}

void TestCards::exportAsksForColumnsThenTheFile()
{
    Desk d;
    d.addCard(QStringLiteral("A1"), QStringLiteral("粤A1"), QStringLiteral("王五"), QStringLiteral("100"),
              QStringLiteral("2024-06-01"));
    d.addCard(QStringLiteral("A2"), QStringLiteral("粤A2"), QStringLiteral("赵\"六'"), QStringLiteral("80.5"),
              QString());
    TMemberForm& f = d.open();
    // One column is hidden and one moved, so the titles offered can be told from the default
    // layout: 电话 must be missing and 月费 must come first.
    f.cardGrid()->setColumnVisible(f.cardGrid()->columnOf("电话"), false);
    f.cardGrid()->moveColumn(f.cardGrid()->columnOf("月费"), 0);
    QTemporaryDir dir;

    // Cancelled at the column choice: no file is asked for.
    cards::ColumnChoiceDialog::setNextChoice(std::nullopt);
    d.click("Button4");
    QCOMPARE(
        cards::ColumnChoiceDialog::lastOffered(),
        QStringList({"月费", "卡号", "车牌号", "车主名", "车辆类型", "缴费时间", "到期时间", "注册时间"}));
    QVERIFY(ui::Dialogs::shown().isEmpty());

    // Cancelled at the file.
    cards::ColumnChoiceDialog::setNextChoice(QStringList({"卡号", "月费"}));
    // An empty name stands for a cancel in the file dialog, after which no message may follow.
    ui::Dialogs::setNextFileName(QString());
    d.click("Button4");
    QCOMPARE(ui::Dialogs::shown().size(), 1);
    QCOMPARE(ui::Dialogs::shown().first().kind, ui::Dialogs::Kind::SaveFile);
    QCOMPARE(ui::Dialogs::shown().first().title, QString("保存为"));

    // The ticked columns in the list's order, the rows the list holds and the footer; the default
    // extension goes on a name without one.
    ui::Dialogs::clear();
    // 卡号 is named first here, yet the sheet begins with 月费: these titles only say what to tick,
    // and the order comes from the grid.
    cards::ColumnChoiceDialog::setNextChoice(QStringList({"卡号", "月费", "车主名", "到期时间"}));
    ui::Dialogs::setNextFileName(dir.filePath(QStringLiteral("月卡总表")));
    d.click("Button4");
    // The file dialog, then the message naming the file and the rows written.
    QCOMPARE(ui::Dialogs::shown().size(), 2);
    // The count of 2 is for the cards alone, without the title row and the footer.
    QCOMPARE(ui::Dialogs::lastText(),
             grid::exportDoneMessage(dir.filePath(QStringLiteral("月卡总表.xls")), 2));
    exportreaders::Sheet sheet = exportreaders::readXls(dir.filePath("月卡总表.xls"));
    QCOMPARE(sheet.error, QString());
    // The footer holds 100 + 80.5 = 180.5 but no caption, since that belongs to the hidden 电话
    // column. Quotes in a name come through unchanged, and a missing expiry gives an empty cell.
    QCOMPARE(sheet.rows, exportreaders::Rows({{"月费", "卡号", "车主名", "到期时间"},
                                              {"100", "A1", "王五", "2024-06-01"},
                                              {"80.5", "A2", "赵\"六'", ""},
                                              {"180.5", "", "", ""}}));

    // The payment list, newest first as it is listed, with its own footer.
    d.addPayment(QStringLiteral("A1"), QStringLiteral("10"));
    d.addPayment(QStringLiteral("A2"), QStringLiteral("20"));
    // The records were added after the window opened, so it is closed and shown again to read
    // them.
    f.close();
    f.show();
    cards::ColumnChoiceDialog::setNextChoice(QStringList({"卡号", "车辆类型", "月费"}));
    // An extension in capitals counts as one: the file is read back below under this very name.
    ui::Dialogs::setNextFileName(dir.filePath(QStringLiteral("缴费记录.XLS")));
    d.click("FlatButton7");
    QCOMPARE(cards::ColumnChoiceDialog::lastOffered(),
             QStringList({"卡号", "车牌号", "车主名", "车辆类型", "月费", "缴费时间"}));
    sheet = exportreaders::readXls(dir.filePath("缴费记录.XLS"));
    QCOMPARE(sheet.error, QString());
    // 车辆类型 is ticked this time, so the caption appears in the footer beside 20 + 10 = 30. The
    // types are empty because addPayment() sets none.
    QCOMPARE(sheet.rows,
             exportreaders::Rows(
                 {{"卡号", "车辆类型", "月费"}, {"A2", "", "20"}, {"A1", "", "10"}, {"", "小计：", "30"}}));

    // A name that cannot be replaced (a folder of that name: even the administrator's account cannot
    // write it as a file) is left alone.
    const QString taken = dir.filePath(QStringLiteral("taken.xls"));
    // The inner folder lets the test see afterwards that the outer one was not removed or
    // replaced.
    QVERIFY(QDir().mkpath(taken + QStringLiteral("/inside")));
    ui::Dialogs::clear();
    cards::ColumnChoiceDialog::setNextChoice(QStringList({"卡号"}));
    ui::Dialogs::setNextFileName(taken);
    d.click("FlatButton7");
    QCOMPARE(ui::Dialogs::lastText(), QString("文件正在使用中,不能覆盖文件!"));
    QVERIFY(QFileInfo(taken + QStringLiteral("/inside")).isDir());
    // The refusal is shown as a plain message and not as an error.
    QVERIFY(errors().isEmpty());
}

// Both lists show their widest values whole at their default layout: card numbers, plates, owners,
// telephone numbers, fees, the payment and registration times in full, and the footer's sums.
void TestCards::widestValuesShowWhole()
{
    Desk d;
    // Written directly, because addCard() takes no type, telephone or times. With the second
    // card's 100 the footer has to show 12100.5.
    d.station.exec(
        QStringLiteral("insert into 月卡表(卡号,车牌号,车辆类型,车主名,电话,月费,缴费时间,到期时间,注册时间) "
                       "values(:str1,:str2,:str3,:str4,:str5,:str6,:str7,:str8,:str9)"),
        {"0099000001", "粤BD66666", "特大型集装箱车", "欧阳明月", "13800138000", "12000.5",
         "2024-05-03 14:07:09", "2024-12-31 00:00:00", "2024-05-03 14:07:09"});
    d.addCard(QStringLiteral("A1"), QStringLiteral("粤A1"), QStringLiteral("王五"), QStringLiteral("100"),
              QStringLiteral("2024-06-01"));
    d.station.exec(
        QStringLiteral("insert into 缴费记录表(卡号,车牌号,车主名,车辆类型,月费,操作员,缴费时间) "
                       "values(:str1,:str2,:str3,:str4,:str5,'管理员',:str6)"),
        {"0099000001", "粤BD66666", "欧阳明月", "特大型集装箱车", "12000.5", "2024-05-03 14:07:09"});
    TMemberForm& f = d.open();
    f.resize(1024, 700);
    // The texts are measured against the column widths, so the window must be on screen at its
    // final size first.
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    QStringList cut = testsupport::cutTexts(*f.cardGrid());
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join("\n")));
    // Brings the payment page to the front before its list is measured.
    child<QStackedWidget>(f, "PageControl1")->setCurrentWidget(child<QWidget>(f, "Panel7"));
    cut = testsupport::cutTexts(*f.paymentGrid());
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join("\n")));
    QCOMPARE(f.paymentGrid()->footerText(f.paymentGrid()->columnOf("月费")), QString("12000.5"));
}

// Supplies main() with a QApplication, which the widgets need. The moc include must follow because
// the Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(TestCards)
#include "test_cards.moc"
