/*
 * Drives the whole program through its main window, with the clock standing at one fixed moment,
 * and checks two things after a change: the month and day counters, and the newest row of the log
 * table. Station fills a test database, starts the application and logs in as the administrator; a
 * test then triggers an action and reads the result from the window, the database and the dialogs
 * shown. Answers to dialogs are queued before the action that asks for them. The environment is
 * made in init() before any Station exists and is dropped in cleanup(), after the test's own
 * Station has gone.
 */
#include "cards/tmemberform.h"
#include "environment.h"
#include "firstlogin.h"
#include "grid/datagrid.h"
#include "shell/application.h"
#include "shell/tform1.h"
#include "shell/tloginform.h"
#include "teststation.h"
#include "ui/dialogs.h"
#include "widgets.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QtTest>

using testsupport::child;

namespace {

// Expected counts and dates hang on this moment: 2024-05-02 is yesterday, 2024-05-03 is today, and
// both fall in the current month.
const QDateTime kNow(QDate(2024, 5, 3), QTime(14, 7, 9));

// The whole program on a test station, logged in as the administrator, with a monthly card, one
// passage of yesterday and one of this morning.
struct Station
{
    // Declared before app, so the database exists when the application is constructed and is
    // destroyed only after it.
    testsupport::TestStation station;
    shell::Application app;
    // The rows go in before app.start(), so the first counts already include them: two passages in
    // May, one of them today. Passages are numbered in the order of insertion, which is why the
    // tests expect 粤A1 under ID 1.
    Station()
    {
        station.exec(
            "insert into 月卡表(卡号,车牌号,车辆类型,月费,到期时间) values(:str1,:str2,:str3,:str4,:str5)",
            {"8001", "粤B8001", "小型客车", "100", "2024-06-30"});
        station.exec("insert into 数据表(车牌号,车辆类型,总收费额,进入时间) values(:str1,:str2,:str3,:str4)",
                     {"粤A1", "小型客车", "20", "2024-05-02 10:00:00"});
        station.exec("insert into 数据表(车牌号,车辆类型,总收费额,进入时间) values(:str1,:str2,:str3,:str4)",
                     {"粤A2", "小型客车", "20", "2024-05-03 09:00:00"});
        app.start();
        TLoginForm* login = app.loginForm();
        login->findChild<QComboBox*>("Edit1")->setEditText(QStringLiteral("管理员"));
        // The administrator of a new station has no password yet, so the click below leads to
        // input boxes. Their answers must be waiting before the click and are withdrawn after it,
        // or a later input box could take them.
        testsupport::answerFirstPassword(QStringLiteral("管理员"));
        QTest::mouseClick(login->findChild<QPushButton*>("Button1"), Qt::LeftButton);
        testsupport::forgetFirstPassword();
        // Forgets the dialogs of the login, so that the checks on shown errors see only those of
        // the test's own action.
        ui::Dialogs::clear();
    }
    TForm1* main() { return app.mainForm(); }
    QAction* action(const char* name) { return main()->findChild<QAction*>(name); }
    // The window is looked up only after the tool button was triggered, the way the clerk opens
    // it. The cast gives null if the window under that name is of another class.
    TMemberForm* cards()
    {
        action("ToolButton7")->trigger();
        return qobject_cast<TMemberForm*>(app.window(QStringLiteral("MemberForm")));
    }
    // The data list of every passage, on the row of the passage with that plate.
    void listOn(const QString& plate)
    {
        // Walks the rows by making them current in turn, and stops with the wanted row still
        // current. The menu actions that follow work on that row.
        action("ToolButton1")->trigger();
        grid::DataGrid* g = child<grid::DataGrid>(*main(), "DBGrid2");
        for (int row = 0; row < g->totalRowCount(); ++row) {
            g->setCurrentRowIndex(row);
            if (g->currentRow().value(QStringLiteral("车牌号")).toString() == plate)
                return;
        }
        QFAIL("no such plate in the list");
    }
    void key(int k, const QString& text = QString())
    {
        // The key goes to the widget that has the focus, as from a keyboard, and to the main
        // window when none has it. Without an active window Qt reports no focus widget.
        QApplication::setActiveWindow(main());
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : main();
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, text);
        QCoreApplication::sendEvent(target, &press);
    }
    // Descending ID puts the newest row first. Operator and action are joined by a slash, for
    // example 管理员/保存系统设置.
    QString lastLog() { return station.scalar("select 操作员 || '/' || 操作 from 日志表 order by ID desc"); }
    int logRows() { return station.count("日志表"); }
};

} // namespace

// The main window keeps up with what the clerk does, and the log keeps a record of it.
class TestKeepingRecord : public QObject
{
    Q_OBJECT
private slots:
    void init() { m_env = std::make_unique<testsupport::Environment>(kNow); }
    void cleanup() { m_env.reset(); }

    // The counters are counted again after every passage stored, corrected or deleted. A passage
    // written behind the program's back just before shows that they were counted anew.
    void countersFollowEveryChange_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("month");
        QTest::addColumn<int>("today");
        // The counts begin at 2 for the month and 1 for today, and the passage of 粤A3 written
        // directly makes them 3 and 2. F9 and the swipe store one more of today: 4 and 3. The
        // correction and the changed total add none: 3 and 2. Deleting yesterday's passage lowers
        // only the month: 2 and 2.
        QTest::newRow("passage confirmed with F9") << "F9" << 4 << 3;
        QTest::newRow("card swipe") << "swipe" << 4 << 3;
        QTest::newRow("record view correction") << "correction" << 3 << 2;
        QTest::newRow("data list total changed") << "total" << 3 << 2;
        QTest::newRow("data list deletion of yesterday's passage") << "deletion" << 2 << 2;
    }
    void countersFollowEveryChange()
    {
        QFETCH(QString, action);
        QFETCH(int, month);
        QFETCH(int, today);
        Station s;
        // Checked before the direct insert, so that the final figures prove a new count and not
        // just a first one.
        QCOMPARE(s.main()->monthCounterText(), QString("本月进出车辆总数：2"));
        QCOMPARE(s.main()->todayCounterText(), QString("今天进入车辆总数：1"));
        s.station.exec("insert into 数据表(车牌号,进入时间) values(:str1,:str2)",
                       {"粤A3", "2024-05-03 12:00:00"});
        if (action == "F9") {
            s.key(Qt::Key_F9);
        } else if (action == "swipe") {
            // The card number arrives as single key presses that carry only text (key code 0), and
            // Return ends it. 8001 is the monthly card inserted by Station.
            for (const QChar c : QStringLiteral("8001"))
                s.key(0, QString(c));
            s.key(Qt::Key_Return, QStringLiteral("\r"));
        } else if (action == "correction") {
            s.listOn(QStringLiteral("粤A2"));
            grid::DataGrid* list = child<grid::DataGrid>(*s.main(), "DBGrid2");
            QTableView* view = list->view();
            // visualRect() is in the coordinates of the viewport, so the mouse events below must
            // go to view->viewport() and not to the view.
            const QRect cell = view->visualRect(view->model()->index(list->currentRowIndex(), 2));
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
            QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cell.center());
            QWidget* page = s.main()->findChild<QStackedWidget*>("PageControl1")->currentWidget();
            // The double click must have brought the record page to the front; the fields below
            // are looked up on that page.
            QCOMPARE(page->objectName(), QString("Panel1"));
            child<QLineEdit>(*page, "FlatEdit4")->setText(QStringLiteral("改过"));
            QTest::mouseClick(child<QPushButton>(*page, "FlatButton2"), Qt::LeftButton);
            QCOMPARE(s.station.scalar("select 备注 from 数据表 where 车牌号='粤A2'"), QString("改过"));
        } else if (action == "total") {
            s.listOn(QStringLiteral("粤A2"));
            // Queued first, because the action asks for the new total while trigger() is still
            // running.
            ui::Dialogs::setNextInput(QStringLiteral("30"));
            s.action("N23")->trigger();
        } else if (action == "deletion") {
            s.listOn(QStringLiteral("粤A1"));
            ui::Dialogs::setNextAnswer(true);
            s.action("N14")->trigger();
            // Three passages less one: 粤A2 and the directly written 粤A3 remain.
            QCOMPARE(s.station.count("数据表"), 2);
        }
        QCOMPARE(ui::Dialogs::shownTexts(ui::Dialogs::Kind::Error), QStringList());
        // Both texts are compared as one string, so they have to be right at the same time. The
        // comparison is repeated until it holds or times out, since the counters may follow a
        // moment after the action.
        QTRY_COMPARE(s.main()->monthCounterText() + s.main()->todayCounterText(),
                     QString("本月进出车辆总数：%1今天进入车辆总数：%2").arg(month).arg(today));
    }

    // What the administrator and the clerk change is on record, with who did it.
    void actionsOnRecord_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<QString>("check"); // a statement whose answer shows the change was made
        QTest::addColumn<QString>("changed");
        // Issuing a card also stores its first payment, so the check looks for one row of card
        // 8002 in the payment table.
        QTest::newRow("card issued") << "issue"
                                     << "管理员/发放月卡 卡号:8002 车牌号:粤B8002"
                                     << "select count(*) from 缴费记录表 where 卡号='8002'"
                                     << "1";
        QTest::newRow("card paid") << "pay"
                                   << "管理员/月卡缴费 卡号:8001 月费:100 到期时间:2024-07-31"
                                   << "select 到期时间 from 月卡表 where 卡号='8001'"
                                   << "2024-07-31";
        QTest::newRow("card deleted") << "deleteCard"
                                      << "管理员/删除月卡 卡号:8001"
                                      << "select count(*) from 月卡表"
                                      << "0";
        QTest::newRow("passage deleted") << "deletePassage"
                                         << "管理员/删除记录:车牌号粤A1，流水号：1"
                                         << "select count(*) from 数据表"
                                         << "1";
        QTest::newRow("total changed") << "total"
                                       << "管理员/更改收费总额 流水号:1 改为 35"
                                       << "select 总额 from 数据表 where ID=1"
                                       << "35";
        // Row 23 of 设置表 holds the station's name.
        QTest::newRow("settings saved") << "settings"
                                        << "管理员/保存系统设置"
                                        << "select 值 from 设置表 where ID=23"
                                        << "新码头";
        // The %1 is filled in by the test, once the path is known. The check only shows that both
        // passages are still there; that the file was written is verified in the test itself.
        QTest::newRow("exported") << "export"
                                  << "管理员/导出文件 %1，共 2 行"
                                  << "select count(*) from 数据表"
                                  << "2";
    }
    void actionsOnRecord()
    {
        QFETCH(QString, action);
        QFETCH(QString, logged);
        QFETCH(QString, check);
        QFETCH(QString, changed);
        Station s;
        const QString exported = s.station.file("list.csv");
        if (action == "issue" || action == "pay" || action == "deleteCard") {
            TMemberForm* f = s.cards();
            if (action == "issue") {
                child<QLineEdit>(*f, "FlatEdit21")->setText("8002");
                child<QLineEdit>(*f, "FlatEdit2")->setText("粤B8002");
                child<QLineEdit>(*f, "FlatEdit3")->setText("100");
                QTest::mouseClick(child<QPushButton>(*f, "FlatButton2"), Qt::LeftButton);
            } else if (action == "pay") {
                child<QLineEdit>(*f, "FlatEdit7")->setText("8001");
                // Return comes before the date and the payment button. No fee is typed here: the
                // 100 in the expected log text is the 月费 stored with card 8001.
                QTest::keyClick(child<QLineEdit>(*f, "FlatEdit7"), Qt::Key_Return);
                child<QDateEdit>(*f, "RzDateTimeEdit2")->setDate(QDate(2024, 7, 31));
                QTest::mouseClick(child<QPushButton>(*f, "FlatButton5"), Qt::LeftButton);
            } else {
                // Row 0 is card 8001, the only one at this station.
                f->cardGrid()->setCurrentRowIndex(0);
                ui::Dialogs::setNextAnswer(true);
                QTest::mouseClick(child<QPushButton>(*f, "FlatButton4"), Qt::LeftButton);
            }
        } else if (action == "deletePassage" || action == "total") {
            s.listOn(QStringLiteral("粤A1"));
            if (action == "total") {
                ui::Dialogs::setNextInput(QStringLiteral("35"));
                s.action("N23")->trigger();
            } else {
                ui::Dialogs::setNextAnswer(true);
                s.action("N14")->trigger();
            }
        } else if (action == "settings") {
            s.action("ToolButton3")->trigger();
            QWidget* settings = s.app.window(QStringLiteral("SetForm"));
            child<QLineEdit>(*settings, "FlatEdit9")->setText(QStringLiteral("新码头"));
            QTest::mouseClick(child<QPushButton>(*settings, "FlatButton9"), Qt::LeftButton);
        } else if (action == "export") {
            s.listOn(QStringLiteral("粤A1"));
            // Three answers wait for the one action: yes to a question, the file name and the
            // index of the file filter.
            ui::Dialogs::setNextAnswer(true);
            ui::Dialogs::setNextFileName(exported);
            ui::Dialogs::setNextFilterIndex(3);
            s.action("N6")->trigger();
            QVERIFY(QFile::exists(exported));
            // The log shows the path with the platform's own separators. The text also speaks of 2
            // rows: the whole list is exported, not only the current row 粤A1.
            logged = logged.arg(QDir::toNativeSeparators(exported));
        }
        QCOMPARE(ui::Dialogs::shownTexts(ui::Dialogs::Kind::Error), QStringList());
        QCOMPARE(s.station.scalar(check), changed);
        // Only the newest row is looked at, so the action's own entry must be the last one
        // written.
        QCOMPARE(s.lastLog(), logged);
    }

    // The change and its log row are one: a payment the database refuses leaves neither.
    void refusedChangeLeavesNoRecord()
    {
        Station s;
        // Taken after the login, so rows logged before this point do not matter.
        const int before = s.logRows();
        TMemberForm* f = s.cards();
        child<QLineEdit>(*f, "FlatEdit7")->setText("8001");
        QTest::keyClick(child<QLineEdit>(*f, "FlatEdit7"), Qt::Key_Return);
        // Typed over the fee after Return has been handled. The words 一百 are no number, and that
        // makes the payment fail.
        child<QLineEdit>(*f, "FlatEdit8")->setText("一百");
        child<QDateEdit>(*f, "RzDateTimeEdit2")->setDate(QDate(2024, 7, 31));
        QTest::mouseClick(child<QPushButton>(*f, "FlatButton5"), Qt::LeftButton);
        QCOMPARE(ui::Dialogs::shownTexts(ui::Dialogs::Kind::Error).size(), 1);
        // The card keeps the expiry date it was created with, and neither a payment nor a log row
        // is left behind: the three writes succeed or fail together.
        QCOMPARE(s.station.scalar("select 到期时间 from 月卡表 where 卡号='8001'"), QString("2024-06-30"));
        QCOMPARE(s.station.count("缴费记录表"), 0);
        QCOMPARE(s.logRows(), before);
    }

private:
    // Made anew for a test function and, where there is a table of data, for each row of it, so no
    // clock or setting carries over.
    std::unique_ptr<testsupport::Environment> m_env;
};

QTEST_MAIN(TestKeepingRecord)
#include "test_keepingrecord.moc"
