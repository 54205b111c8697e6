/*
 * Drives the end-of-shift settlement by logging a clerk into the real application, pressing its
 * widgets and then reading back dialogs, database rows and slip files. Station prepares the
 * database and Program wraps the running application, so a test fills the station first, builds
 * Program, opens the page to compute the figures and then settles. Dialog answers are queued
 * before the click that asks, and shown texts are compared in order. The clock is fixed and shared
 * through the environment, which is what makes exact times in rows and slips predictable. Further
 * tests cover refusals, failing ports, changed figures and the detail lists.
 */
#include "core/clock.h"
#include "environment.h"
#include "firstlogin.h"
#include "grid/datagrid.h"
#include "report/renderer.h"
#include "reports/tshowsqltable.h"
#include "shell/application.h"
#include "shell/settlementslip.h"
#include "shell/tform1.h"
#include "shell/tloginform.h"
#include "teststation.h"
#include "ui/dialogs.h"
#include "widgets.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

using testsupport::child;

namespace {

const QDateTime kNow(QDate(2024, 5, 3), QTime(18, 0, 0));
const QString kNoShift = QStringLiteral("您还没有进行上班登记，无法执行下班操作。");
const QString kAsk = QStringLiteral("确定要进行下班结算操作吗？结算后程序将退出。");
const QString kDone = QStringLiteral("下班登记完成，程序将退出。");
const QString kDonePrinting = QStringLiteral("下班登记完成。打印结算小票后程序将退出。");

// A station where 张三 and 李四 work; 张三's shift began at `start` and is still open.
struct Station : testsupport::TestStation
{
    // An empty start adds no shift row at all. Both clerks are stored with an empty password,
    // which is why Program has to answer the first-password step at login.
    explicit Station(const QString& start = QStringLiteral("2024-05-03 07:00:00"))
    {
        for (const char* name : {"张三", "李四"})
            exec("insert into 登陆表(帐号,密码,权限) values(:str1,'',:str2)", {name, "操作员"});
        if (!start.isEmpty())
            exec("insert into 上班表(操作员,上班时间) values(:str1,:str2)", {"张三", start});
    }
    // The plate is built from the hour and minute, so 2024-05-03 08:30:00 gives 粤A0830. The time
    // must therefore be in the full form with two-digit fields.
    void passage(const QString& clerk, const QString& time, const QString& total)
    {
        exec("insert into 数据表(车牌号,车辆类型,超重费用,总收费额,操作员,进入时间) "
             "values(:str1,'货车','0',:str2,:str3,:str4)",
             {"粤A" + time.mid(11, 2) + time.mid(14, 2), total, clerk, time});
    }
    // The card and plate are the same for all payments; clerk, time and fee alone decide whether
    // one is counted.
    void payment(const QString& clerk, const QString& time, const QString& fee)
    {
        exec("insert into 缴费记录表(卡号,车牌号,月费,操作员,缴费时间) "
             "values('8001','粤B8001',:str1,:str2,:str3)",
             {fee, clerk, time});
    }
    // The tests here use ID 1 for the slip's heading, 4 for the kind of slip ("1" template, "2"
    // text to a port), 5 for the port or file path and 6 for automatic printing.
    void setting(int id, const QString& value)
    {
        exec("UPDATE 设置表 SET 值=:str1 where ID=:str2", {value, id});
    }
    // Joins the row into one string so that a single comparison covers all six columns. In SQL, ||
    // with a NULL operand yields NULL, so a column left unset spoils the whole string and the
    // comparison fails.
    QString settlementRow()
    {
        return scalar(
            "select 结算员 || '/' || 时间 || '/' || 起时 || '/' || 止时 || '/' || 收费次数 || '/' || 总额 "
            "from 结算表");
    }
    // An unfinished shift has a NULL end time, which is turned into the word "open" so that tests
    // can compare it as text.
    QString shiftEnd() { return scalar("select ifnull(下班时间,'open') from 上班表 where 操作员='张三'"); }
};

// The program logged in as 张三, with the settlement page's widgets.
struct Program
{
    shell::Application app;
    QSignalSpy* closed = nullptr;
    // Logs in through the login form as a user would. The first-password answer must be in place
    // before the click and is withdrawn after it. The spy is created once the main form can be
    // asked for, and the dialog log is cleared so that tests see only the messages they cause
    // themselves.
    explicit Program(const QString& name = QStringLiteral("张三"))
    {
        app.start();
        TLoginForm* login = app.loginForm();
        login->findChild<QComboBox*>("Edit1")->setEditText(name);
        testsupport::answerFirstPassword(name);
        QTest::mouseClick(login->findChild<QPushButton*>("Button1"), Qt::LeftButton);
        testsupport::forgetFirstPassword();
        closed = new QSignalSpy(main(), &TForm1::closed);
        ui::Dialogs::clear();
    }
    // The destructor body runs before the members are destroyed, so the spy goes while the form it
    // watches still exists.
    ~Program() { delete closed; }
    TForm1* main() { return app.mainForm(); }
    QWidget* page() { return main()->findChild<QStackedWidget*>("PageControl1")->currentWidget(); }
    QString box(const char* name) { return child<QLineEdit>(*main(), name)->text(); }
    // The order is clerk, shift start, number of charges and total, which the expected lists in
    // the tests follow.
    QStringList boxes() { return {box("FlatEdit23"), box("FlatEdit22"), box("FlatEdit5"), box("FlatEdit6")}; }
    QCheckBox* printSlip() { return child<QCheckBox>(*main(), "CheckBox3"); }
    void click(const char* name) { QTest::mouseClick(child<QPushButton>(*main(), name), Qt::LeftButton); }
    // "下班结算" of the navigation tree.
    void openPage()
    {
        auto* tree = child<QTreeWidget>(*main(), "TreeView1");
        // value(0) yields a null pointer when no node matches, so a renamed entry fails at the
        // check below instead of reading past the list.
        QTreeWidgetItem* node = tree->findItems("下班结算", Qt::MatchExactly | Qt::MatchRecursive).value(0);
        QVERIFY(node);
        // Sends the tree's own signal directly, so the node need not be expanded or scrolled into
        // view.
        emit tree->itemClicked(node, 0);
    }
    // The answer is queued before the click because the question is asked while the click is being
    // handled.
    void settle(bool yes = true)
    {
        ui::Dialogs::setNextAnswer(yes);
        click("FlatButton9");
    }
    TShowSQLTable* result() { return static_cast<TShowSQLTable*>(app.window("ShowSQLTable")); }
};

QStringList errors()
{
    return ui::Dialogs::shownTexts(ui::Dialogs::Kind::Error);
}

// The marker text keeps a file that cannot be opened apart from one that is empty.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Has pdftotext write to standard output, with "-" as the target file. A timeout after 30 seconds
// or a non-zero exit code gives an empty string, so the caller's search for expected text fails.
QString pdfText(const QString& pdf)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Reads the text as the grid displays it, not the raw field value, for the rows in their current
// order.
QStringList column(grid::DataGrid* g, const QString& field)
{
    QStringList out;
    const int c = g->columnOf(field);
    for (int r = 0; r < g->totalRowCount(); ++r)
        out << g->displayText(r, c);
    return out;
}

} // namespace

// The shift settlement through the real main window after 张三's login.
class TestSettlement : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls init() before each data row too, so a clock moved forward by one test starts
    // again at kNow in the next.
    void init() { m_env = std::make_unique<testsupport::Environment>(kNow); }
    void cleanup() { m_env.reset(); }

    // Passages and card payments as "clerk|time|amount"; only 张三's since the start are counted.
    void figures_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QStringList>("passages");
        QTest::addColumn<QStringList>("payments");
        QTest::addColumn<QString>("charges");
        QTest::addColumn<QString>("total");
        // The start itself is included: the passage at 06:59:59 is left out and the one at
        // 07:00:00 counts. With 李四's entries and the payment of the day before also dropped, 12.5
        // + 30 + 100 = 142.5 from three charges.
        QTest::newRow("two clerks, card payments, a decimal fee")
            << "2024-05-03 07:00:00"
            << QStringList{"张三|2024-05-03 06:59:59|99", "张三|2024-05-03 07:00:00|12.5",
                           "李四|2024-05-03 08:30:00|20", "张三|2024-05-03 09:00:00|30"}
            << QStringList{"张三|2024-05-03 10:00:00|100", "李四|2024-05-03 10:00:00|100",
                           "张三|2024-05-02 10:00:00|100"}
            << "3"
            << "142.5";
        QTest::newRow("nothing to settle")
            << "2024-05-03 07:00:00" << QStringList{"李四|2024-05-03 08:00:00|20"} << QStringList{} << "0"
            << "0";
        // Added as plain doubles these give 30.299999999999997, which must reach neither the box
        // nor the stored row.
        QTest::newRow("no binary noise: 10.1 + 20.2")
            << "2024-05-03 07:00:00" << QStringList{"张三|2024-05-03 08:00:00|10.1"}
            << QStringList{"张三|2024-05-03 09:00:00|20.2"} << "2"
            << "30.3";
        // The shift start is the limit, not the calendar day: the passage one second before it is
        // dropped, and 10 + 20 + 30 + 150 = 210 from four charges.
        QTest::newRow("a shift left open over several days")
            << "2024-04-28 22:00:00"
            << QStringList{"张三|2024-04-28 21:59:59|5", "张三|2024-04-28 23:00:00|10",
                           "张三|2024-05-01 12:00:00|20", "张三|2024-05-03 17:59:00|30"}
            << QStringList{"张三|2024-04-30 09:00:00|150"} << "4"
            << "210";
        QTest::newRow("a shift begun at midnight")
            << "2024-05-03 00:00:00" << QStringList{"张三|2024-05-03 00:00:00|8"} << QStringList{} << "1"
            << "8";
    }
    void figures()
    {
        QFETCH(QString, start);
        QFETCH(QStringList, passages);
        QFETCH(QStringList, payments);
        QFETCH(QString, charges);
        QFETCH(QString, total);
        Station station(start);
        for (const QString& p : passages)
            station.passage(p.section('|', 0, 0), p.section('|', 1, 1), p.section('|', 2, 2));
        for (const QString& p : payments)
            station.payment(p.section('|', 0, 0), p.section('|', 1, 1), p.section('|', 2, 2));
        Program p;
        // Empty until the figures are computed once.
        QCOMPARE(p.boxes(), QStringList({"", "", "", ""}));
        p.openPage();
        QCOMPARE(p.page()->objectName(), QString("Panel32"));
        QCOMPARE(ui::Dialogs::shownTexts(), QStringList());
        // The system's date-time form shows a start at midnight as the date alone.
        const QString shown = start.endsWith("00:00:00") ? start.left(10) : start;
        // A start of 2024-05-03 00:00:00 is expected here as 2024-05-03, while the stored row
        // checked further down keeps the full time.
        QCOMPARE(p.boxes(), QStringList({"张三", shown, charges, total}));
        for (const char* name : {"FlatEdit23", "FlatEdit22", "FlatEdit5", "FlatEdit6"})
            QVERIFY(child<QLineEdit>(*p.main(), name)->isReadOnly());

        p.settle();
        QCOMPARE(ui::Dialogs::shownTexts(), QStringList({kAsk, kDone}));
        // Settlement time and shift end are both the fixed clock. The total is a real number that
        // SQL turns into text, so "0" is expected as "0.0" and "8" as "8.0", while "142.5" stays
        // as it is.
        QCOMPARE(station.settlementRow(), QString("张三/2024-05-03 18:00:00/%1/2024-05-03 18:00:00/%2/%3")
                                              .arg(start, charges,
                                                   total == "0"          ? "0.0"
                                                   : total.contains('.') ? total
                                                                         : total + ".0"));
        QCOMPARE(station.shiftEnd(), QString("2024-05-03 18:00:00"));
        // After a successful settlement the flag in memory must agree with the closed row, and the
        // form must report its closing exactly once.
        QVERIFY(!p.main()->session().ShiftOpen);
        QCOMPARE(p.closed->size(), 1);
        QVERIFY(!p.main()->isVisible());
    }

    // Each refusal shows its message, leaves the database as it was and the page in front with its
    // boxes as they were.
    void refusals_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("message");
        QTest::newRow("no shift registered in this run") << "flag"
                                                         << "请先点击[登录操作]->[开始上班]菜单";
        QTest::newRow("no open shift row") << "row" << kNoShift;
        QTest::newRow("shift row without a start") << "start"
                                                   << "读取上班时间失败！";
    }
    void refusals()
    {
        QFETCH(QString, state);
        QFETCH(QString, message);
        Station station;
        Program p;
        p.main()->findChild<QAction*>("ToolButton1")->trigger();
        // The first case clears just the flag in memory and leaves the open row in place; the
        // other two keep the flag and damage the row. Both sources are therefore checked
        // separately.
        if (state == "flag")
            p.main()->session().ShiftOpen = false;
        else if (state == "row")
            station.exec("delete * from 上班表 ");
        else
            station.exec("UPDATE 上班表 SET 上班时间=NULL");
        // Row count and latest end time together form a snapshot: one open shift gives "1/-" and
        // an empty table "0/-".
        const QString before =
            station.scalar("select count(*) || '/' || ifnull(max(下班时间),'-') from 上班表");
        p.main()->findChild<QAction*>("N3")->trigger(); // the menu item
        QCOMPARE(ui::Dialogs::shownTexts(), QStringList({message}));
        QCOMPARE(p.page()->objectName(), QString("Panel32"));
        QCOMPARE(p.boxes(), QStringList({"", "", "", ""}));
        QCOMPARE(station.scalar("select count(*) || '/' || ifnull(max(下班时间),'-') from 上班表"), before);
        // Settling afterwards does nothing at all: the figures were never computed.
        ui::Dialogs::clear();
        p.click("FlatButton9");
        QCOMPARE(ui::Dialogs::shownTexts(), QStringList());
        QCOMPARE(station.count("结算表"), 0);
        QVERIFY(p.main()->isVisible());
    }

    // Computing the figures closes the shared list query: the list pages go empty.
    void computingEmptiesTheListPages()
    {
        Station station;
        // One settlement by another clerk gives the list a row to lose; without it an empty grid
        // would prove nothing.
        station.exec("insert into 结算表(时间,结算员,总额) values(:str1,'李四',100)",
                     {"2024-05-02 18:00:00"});
        Program p;
        child<QComboBox>(*p.main(), "DBComboBoxEh1")->setEditText("全部");
        p.click("FlatButton18");
        auto* records = child<grid::DataGrid>(*p.main(), "DBGridEh1");
        QCOMPARE(records->totalRowCount(), 1);
        // Opening the page is the only step between the two row counts, so the emptied grid can be
        // put down to the computation.
        p.openPage();
        QCOMPARE(records->totalRowCount(), 0);
        QVERIFY(!p.main()->session().ADOQuery1.active());
    }

    void settleBeforeComputingDoesNothing()
    {
        Station station;
        station.passage("张三", "2024-05-03 08:00:00", "10");
        Program p;
        // A passage is waiting and the shift is open, so the missing computation is the only
        // reason for the click to have no effect. Not even the question may appear.
        p.click("FlatButton9");
        QCOMPARE(ui::Dialogs::shownTexts(), QStringList());
        QCOMPARE(station.count("结算表"), 0);
        QCOMPARE(station.shiftEnd(), QString("open"));
        QVERIFY(p.main()->session().ShiftOpen);
        QCOMPARE(p.closed->size(), 0);
    }

    void answeringNoChangesNothing()
    {
        Station station;
        // Printing is switched on and aimed at a file, so the absence of that file shows that a
        // refusal also stops the slip.
        station.setting(6, "1");
        station.setting(4, "2");
        station.setting(5, station.file("slip.txt"));
        Program p;
        p.openPage();
        p.settle(false);
        QCOMPARE(ui::Dialogs::shownTexts(), QStringList({kAsk}));
        QCOMPARE(ui::Dialogs::shown().first().kind, ui::Dialogs::Kind::Question);
        QCOMPARE(ui::Dialogs::shown().first().title, QString("提示"));
        QCOMPARE(station.count("结算表"), 0);
        QCOMPARE(station.shiftEnd(), QString("open"));
        QVERIFY(!QFile::exists(station.file("slip.txt")));
        QCOMPARE(p.closed->size(), 0);
    }

    // "打印小票" follows 自动打印 at each computation; the clerk may change it before settling.
    void printBoxFollowsAutoPrint_data()
    {
        QTest::addColumn<QString>("autoPrint");
        QTest::addColumn<bool>("uncheck");
        QTest::addColumn<bool>("printed");
        QTest::newRow("automatic printing") << "1" << false << true;
        QTest::newRow("automatic printing, unchecked by the clerk") << "1" << true << false;
        QTest::newRow("no automatic printing") << "0" << false << false;
    }
    void printBoxFollowsAutoPrint()
    {
        QFETCH(QString, autoPrint);
        QFETCH(bool, uncheck);
        QFETCH(bool, printed);
        Station station;
        station.setting(6, autoPrint);
        station.setting(4, "2");
        station.setting(5, station.file("slip.txt"));
        Program p;
        // The box is first set to the opposite of what is expected. With automatic printing "1" it
        // starts unchecked, so the computation has to change it for the test to pass.
        p.printSlip()->setChecked(autoPrint != "1");
        p.openPage();
        QCOMPARE(p.printSlip()->isChecked(), autoPrint == "1");
        // This has to come after openPage(), since the computation sets the box again.
        if (uncheck)
            p.printSlip()->setChecked(false);
        p.settle();
        QCOMPARE(QFile::exists(station.file("slip.txt")), printed);
        QCOMPARE(p.closed->size(), 1); // the program ends, printed or not
    }

    // The text slip: sixteen GBK lines with CR LF, the first ticket header twice.
    void textSlip()
    {
        Station station;
        station.passage("张三", "2024-05-03 08:00:00", "12.5");
        station.payment("张三", "2024-05-03 09:00:00", "100");
        station.setting(1, "欢迎乘坐轮渡");
        station.setting(4, "2");
        station.setting(5, station.file("slip.txt"));
        station.setting(6, "1");
        Program p;
        p.openPage();
        m_env->clock().setTime(kNow.addSecs(65)); // the slip shows the moment of printing
        p.settle();
        QCOMPARE(ui::Dialogs::shownTexts(), QStringList({kAsk, kDonePrinting}));
        // The comparison is byte for byte, so trailing blanks count, as after 实收总额. The two
        // charges are 12.5 + 100 = 112.5, and 18:00:00 plus 65 seconds gives the end time
        // 18:01:05.
        const QStringList lines{"欢迎乘坐轮渡",
                                "欢迎乘坐轮渡",
                                "       收费结算清单    ",
                                "=========================",
                                "操作员:张三",
                                "收费笔数:2",
                                "上班时间:2024-05-03 07:00:00",
                                "下班时间:2024-05-03 18:01:05",
                                "收费总额:112.5",
                                "实收总额: ",
                                "签名确认: ",
                                "=========================",
                                " ",
                                " ",
                                " ",
                                " "};
        QStringEncoder gbk("GBK");
        QByteArray expected;
        for (const QString& line : lines)
            expected += QByteArray(gbk.encode(line)) + "\r\n";
        QCOMPARE(readAll(station.file("slip.txt")), expected);
        QCOMPARE(p.closed->size(), 1);
    }

    // On a lane of several with rows still waiting for the server, the slip says so after the total;
    // with none waiting it is the single lane's slip.
    void textSlipOfALaneWithRowsPending()
    {
        // The values are given in the order clerk, start, number of charges, total and note. No
        // station or program is needed, because the lines are built from these alone.
        shell::SlipValues v{QStringLiteral("张三"), QStringLiteral("2024-05-03 07:00:00"),
                            QStringLiteral("2"), QStringLiteral("112.5"),
                            QStringLiteral("尚有 3 条记录未上传站点服务器，全部上传后本结算在全站生效。")};
        const QStringList pending = shell::SettlementSlip::textLines(QStringLiteral("欢迎乘坐轮渡"), v);
        QCOMPARE(pending.size(), 17);
        // The total is the ninth line, index 8, after two headings, title, rule, clerk, count,
        // start and end. The note is inserted directly behind it, which makes 17 lines out of 16.
        QCOMPARE(pending[8], QStringLiteral("收费总额:112.5"));
        QCOMPARE(pending[9], v.syncNote);
        QCOMPARE(v.value(QStringLiteral("同步状态")), v.syncNote);
        // An empty note removes its line altogether instead of leaving a blank one.
        v.syncNote.clear();
        QCOMPARE(shell::SettlementSlip::textLines(QStringLiteral("欢迎乘坐轮渡"), v).size(), 16);
    }

    // A port that fails: the settlement is stored, the program stays open with the shift flag set,
    // and a second settling finds no open shift.
    void portFailure_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("systemError");
        // The folder does not exist, so opening fails and the system's own error is shown.
        // /dev/full in the next row can be opened but refuses written data, which leads to the
        // program's port message instead.
        QTest::newRow("port cannot be opened") << "no/such/folder/slip.txt" << true;
        QTest::newRow("first line cannot be written") << "/dev/full" << false;
    }
    void portFailure()
    {
        QFETCH(QString, port);
        QFETCH(bool, systemError);
        if (port.startsWith("/dev/") && !QFile::exists(port))
            QSKIP("no such device here");
        Station station;
        station.passage("张三", "2024-05-03 08:00:00", "10");
        station.setting(4, "2");
        // Absolute device paths are used as they are; the relative one is placed under the
        // station's folder so that nothing outside it is touched.
        station.setting(5, port.startsWith('/') ? port : station.file(port));
        station.setting(6, "1");
        Program p;
        p.openPage();
        p.settle();
        if (systemError) {
            // The third text is the system's error, whose wording can differ between machines, so
            // it is checked only for the path it names.
            QCOMPARE(ui::Dialogs::shownTexts().mid(0, 2), QStringList({kAsk, kDonePrinting}));
            QCOMPARE(errors().size(), 1);
            QVERIFY2(errors().first().contains("no/such/folder"), qPrintable(errors().first()));
        } else {
            QCOMPARE(ui::Dialogs::shownTexts(),
                     QStringList({kAsk, kDonePrinting, "端口错误，无法打印小票!"}));
        }
        QCOMPARE(station.settlementRow(),
                 QString("张三/2024-05-03 18:00:00/2024-05-03 07:00:00/2024-05-03 18:00:00/1/10.0"));
        QCOMPARE(station.shiftEnd(), QString("2024-05-03 18:00:00"));
        // The database row is closed while the flag in memory is still set. That is why the second
        // settling gets as far as the question and is then refused for want of an open shift,
        // leaving one settlement row.
        QVERIFY(p.main()->session().ShiftOpen);
        QVERIFY(p.main()->isVisible());
        QCOMPARE(p.closed->size(), 0);

        ui::Dialogs::clear();
        p.settle();
        QCOMPARE(ui::Dialogs::shownTexts(), QStringList({kAsk, kNoShift}));
        QCOMPARE(station.count("结算表"), 1);
        QCOMPARE(p.closed->size(), 0);
    }

    // The template slip printed to a PDF and read back; the template's printer dialog is switched off.
    void templateSlip()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
            QSKIP("pdftotext (poppler-utils) is not installed");
        Station station;
        station.passage("张三", "2024-05-03 08:00:00", "12.5");
        station.passage("张三", "2024-05-03 09:00:00", "30");
        station.setting(4, "1");
        station.setting(6, "1");
        const QString tplPath = station.file("结算小票.fr3");
        QByteArray xml = readAll(tplPath);
        // Makes sure the replacement below finds something to change; otherwise a reworded
        // template would let the test pass without testing the dialog.
        QVERIFY(xml.contains("dialog=\"false\""));
        xml.replace("dialog=\"false\"", "dialog=\"true\"");
        QFile tpl(tplPath);
        QVERIFY(tpl.open(QIODevice::WriteOnly | QIODevice::Truncate));
        tpl.write(xml);
        // Closing writes out buffered data, so the program reads the complete changed template.
        tpl.close();
        QTemporaryDir out;
        const QString pdf = out.filePath("slip.pdf");
        // The print job goes to a file, so no printer is needed and the result can be read back as
        // text.
        report::Renderer::setPrintRedirect(pdf);
        Program p;
        p.openPage();
        m_env->clock().setTime(kNow.addSecs(30));
        p.settle();
        QCOMPARE(ui::Dialogs::shownTexts(), QStringList({kAsk, kDonePrinting}));
        QVERIFY(report::Renderer::lastPrintJob().printed);
        QVERIFY(!report::Renderer::lastPrintJob().dialogShown);
        QCOMPARE(m_env->printDialogs(), 0);
        const QString text = pdfText(pdf);
        // The total is 12.5 + 30 = 42.5, and the end time is the clock at printing, 18:00:30. The
        // template uses full-width colons, unlike the text slip.
        for (const char* expected :
             {"收费结算清单", "操作员：张三", "收费笔数：2", "上班时间：2024-05-03 07:00:00",
              "下班时间：2024-05-03 18:00:30", "收费总额：42.5 元"})
            QVERIFY2(text.contains(QString::fromUtf8(expected)), expected);
        QCOMPARE(p.closed->size(), 1);
    }

    // Without the template file nothing is printed and the settlement still ends the program.
    void missingTemplatePrintsNothing()
    {
        Station station;
        station.setting(4, "1");
        station.setting(6, "1");
        // The check on remove() also confirms that the station came with a template, so its
        // absence is really caused here.
        QVERIFY(QFile::remove(station.file("结算小票.fr3")));
        QTemporaryDir out;
        report::Renderer::setPrintRedirect(out.filePath("slip.pdf"));
        Program p;
        p.openPage();
        p.settle();
        // The message announcing the slip still appears, so it cannot be taken as a sign that
        // something was printed.
        QCOMPARE(ui::Dialogs::shownTexts(), QStringList({kAsk, kDonePrinting}));
        QVERIFY(!QFile::exists(out.filePath("slip.pdf")));
        QCOMPARE(station.count("结算表"), 1);
        QCOMPARE(p.closed->size(), 1);
    }

    // A passage and a card payment registered after the page was computed belong to this settlement:
    // the new figures are shown before the question and stored.
    void chargesAfterThePageWasComputed()
    {
        Station station;
        station.passage("张三", "2024-05-03 08:00:00", "10");
        Program p;
        p.openPage();
        QCOMPARE(p.boxes(), QStringList({"张三", "2024-05-03 07:00:00", "1", "10"}));
        // These arrive between computing and settling. 10 + 20.5 + 100 = 130.5 from three charges;
        // 李四's 40 must not enter the sum.
        station.passage("张三", "2024-05-03 17:59:00", "20.5");
        station.payment("张三", "2024-05-03 17:59:30", "100");
        station.passage("李四", "2024-05-03 17:59:40", "40");
        p.settle();
        QCOMPARE(ui::Dialogs::shownTexts(),
                 QStringList({"收费数据已有变化，已重新计算：\n收费次数：3\n共计收款：130.5", kAsk, kDone}));
        // The boxes have to follow the recalculation too, so that the page, the message and the
        // stored row agree.
        QCOMPARE(p.boxes(), QStringList({"张三", "2024-05-03 07:00:00", "3", "130.5"}));
        QCOMPARE(station.settlementRow(),
                 QString("张三/2024-05-03 18:00:00/2024-05-03 07:00:00/2024-05-03 18:00:00/3/130.5"));
    }

    // The settlement row cannot be written: the shift stays open, nothing is stored, the program
    // stays open and the error is shown.
    void failureWhileSettlingLeavesTheDatabaseAsItWas()
    {
        Station station;
        station.passage("张三", "2024-05-03 08:00:00", "10");
        Program p;
        p.openPage();
        // The trigger makes the insert fail inside the database. In SQLite, ABORT undoes just the
        // failing statement, so a shift end already written in the same settlement would remain
        // unless it were rolled back; the shiftEnd() check below covers that.
        station.exec(
            "CREATE TRIGGER 结算表_满 BEFORE INSERT ON 结算表 BEGIN SELECT RAISE(ABORT, '磁盘已满'); END");
        p.settle();
        QCOMPARE(errors().size(), 1);
        QVERIFY2(errors().first().contains("磁盘已满"), qPrintable(errors().first()));
        QVERIFY(!ui::Dialogs::shownTexts().contains(kDone));
        QCOMPARE(station.shiftEnd(), QString("open"));
        QCOMPARE(station.count("结算表"), 0);
        QVERIFY(p.main()->session().ShiftOpen);
        QCOMPARE(p.closed->size(), 0);
        // Once the cause is gone the same page settles.
        station.exec("DROP TRIGGER 结算表_满");
        ui::Dialogs::clear();
        // The page is not opened again, so the figures computed earlier must have survived the
        // failed attempt.
        p.settle();
        QCOMPARE(ui::Dialogs::shownTexts(), QStringList({kAsk, kDone}));
        QCOMPARE(station.count("结算表"), 1);
        QCOMPARE(station.shiftEnd(), QString("2024-05-03 18:00:00"));
    }

    // "显示收费明细" lists every clerk's passages since the shift start; "显示缴费明细" the clerk's own
    // card payments, with the name and the start bound, never pasted.
    void shiftListsInTheResultWindow()
    {
        Station station;
        // The quote in the name would break any SQL text it was pasted into. The account and the
        // shift row must carry the same name before the login, or the clerk would have no shift.
        station.exec("UPDATE 登陆表 SET 帐号=:str1 where 帐号='张三'", {"张'三"});
        station.exec("UPDATE 上班表 SET 操作员=:str1", {"张'三"});
        station.passage("张'三", "2024-05-03 06:00:00", "5");
        station.passage("张'三", "2024-05-03 08:00:00", "12.5");
        station.passage("李四", "2024-05-03 09:00:00", "20");
        station.payment("张'三", "2024-05-03 06:59:59", "100");
        station.payment("张'三", "2024-05-03 07:00:00", "150");
        station.payment("李四", "2024-05-03 10:00:00", "100");
        Program p("张'三");
        // One window serves both lists: the same pointer is used after each button, so title, SQL
        // and bound values must be replaced by the second click.
        TShowSQLTable* result = p.result();
        p.click("FlatButton11");
        QVERIFY(result->isVisible());
        QCOMPARE(result->title(), QString(" 交班收费明细 "));
        QVERIFY(result->SQLValues.isEmpty());
        // Both clerks are expected, and the passage at 06:00:00 is missing because it lies before
        // the start at 07:00:00.
        QCOMPARE(column(result->grid(), "操作员"), QStringList({"张'三", "李四"}));
        QCOMPARE(column(result->grid(), "总收费额"), QStringList({"12.5", "20"}));
        QCOMPARE(result->grid()->columns().first().field, QString("流水号"));

        p.click("FlatButton13");
        QCOMPARE(result->title(), QString(" 交班缴费明细 "));
        // Neither the name nor the year may show up in the SQL text; the two bound values carry
        // them instead.
        QVERIFY(!result->SQLText.contains("张"));
        QVERIFY(!result->SQLText.contains("2024"));
        QCOMPARE(result->SQLValues.size(), 2);
        // The payment at 06:59:59 is one second too early and the one by 李四 belongs to someone
        // else, so only the 150 at exactly 07:00:00 remains.
        QCOMPARE(column(result->grid(), "月费"), QStringList({"150"}));
        QCOMPARE(ui::Dialogs::shownTexts(), QStringList());

        // With the shift row gone there is no start to list from, so both buttons must answer with
        // the same message.
        station.exec("delete * from 上班表 ");
        for (const char* button : {"FlatButton11", "FlatButton13"}) {
            ui::Dialogs::clear();
            p.click(button);
            QCOMPARE(ui::Dialogs::shownTexts(), QStringList({"您还没有进行上班登记。"}));
        }
    }

private:
    // Station and Program are locals of each test and are destroyed before cleanup() runs, so the
    // environment outlives both.
    std::unique_ptr<testsupport::Environment> m_env;
};

QTEST_MAIN(TestSettlement)
#include "test_settlement.moc"
