#include "devices/shellopen.h"
#include "environment.h"
#include "grid/datagrid.h"
#include "jet/backgroundcopy.h"
#include "jet/database.h"
#include "shell/application.h"
#include "shell/tform1.h"
#include "shell/tlogform.h"
#include "shell/tloginform.h"
#include "teststation.h"
#include "ui/dialogs.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QtTest>

namespace {
const QString kNoRight = QStringLiteral("抱歉,您没有权限!");

// The whole program on a test station, logged in as the given account.
struct LoggedIn
{
    shell::Application app;
    explicit LoggedIn(const QString& name = QStringLiteral("管理员"), const QString& database = QString())
    {
        app.start();
        TLoginForm* login = app.loginForm();
        if (!database.isEmpty())
            login->findChild<QLineEdit*>("RzButtonEdit1")->setText(database);
        login->findChild<QComboBox*>("Edit1")->setEditText(name);
        QTest::mouseClick(login->findChild<QPushButton*>("Button1"), Qt::LeftButton);
    }
    TForm1* main() { return app.mainForm(); }
    QAction* action(const char* name) { return main()->findChild<QAction*>(name); }
    QWidget* currentPage() { return main()->findChild<QStackedWidget*>("PageControl1")->currentWidget(); }
};
} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void init() { m_env = std::make_unique<testsupport::Environment>(); }
    void cleanup() { m_env.reset(); }

    void loginShowsTheMainWindow()
    {
        testsupport::TestStation station;
        LoggedIn p;
        TForm1* w = p.main();
        QVERIFY(w->isVisible());
        QCOMPARE(w->size(), QSize(1004, 700));
        QCOMPARE(w->windowTitle(), station.scalar("select 值 from 设置表 where ID=23"));
        QCOMPARE(w->welcomeText(), QString("欢迎您登陆 管理员,权限：管理员 您上次登陆时间为：2000-01-01"));
        QCOMPARE(station.scalar("select 操作员 || '/' || 操作 || '/' || 时间 from 日志表"),
                 QString("管理员/登陆系统/2024-05-03 14:07:09"));
        QCOMPARE(
            station.scalar("select 操作员 || '/' || 上班时间 || '/' || ifnull(下班时间,'open') from 上班表"),
            QString("管理员/2024-05-03 14:07:09/open"));
        QVERIFY(w->session().ShiftOpen);
        QVERIFY(p.action("MenuItem2")->isChecked());
        QVERIFY(!p.action("MenuItem2")->isEnabled());
        // The dated copy is made in the background while the clerk works.
        QTRY_VERIFY(QFile::exists(station.file("BakData/2024-05-03.mdb")));
        QCOMPARE(jet::BackgroundCopy::running(), 0);
        QCOMPARE(p.currentPage()->objectName(), QString("Panel27"));
        QCOMPARE(w->monthCounterText(), QString("本月进出车辆总数：0"));
        QCOMPARE(w->todayCounterText(), QString("今天进入车辆总数：0"));
        QVERIFY(w->findChild<QLabel*>("StatusPanel1")->text().startsWith("现在时间是：2024-05-03 14:07:09"));
        QVERIFY(ui::Dialogs::shown().isEmpty());
    }

    void menusAndTree()
    {
        testsupport::TestStation station;
        LoggedIn p;
        QStringList menus;
        for (QAction* a : p.main()->menuBar()->actions())
            menus << a->text();
        QCOMPARE(menus, QStringList({"登录操作(&A)", "帮助信息(&B)"}));
        QStringList items;
        for (QAction* a : p.main()->menuBar()->actions().first()->menu()->actions())
            items << (a->isSeparator() ? "-" : a->text());
        QCOMPARE(items, QStringList({"已登记上班", "下班结算", "-", "备份数据库", "dbrestore库", "-",
                                     "修改密码", "-", "退出"}));
        auto* tree = p.main()->findChild<QTreeWidget*>("TreeView1");
        QCOMPARE(tree->topLevelItem(0)->text(0), QString("控制总台"));
        QCOMPARE(tree->topLevelItem(0)->childCount(), 6);
        QVERIFY(tree->topLevelItem(0)->isExpanded());
        const QStringList pages{"数据总表", "车辆进入", "数据统计", "下班结算", "结算记录", "值班记录"};
        const QStringList names{"Panel12", "Panel27", "Panel4", "Panel32", "Panel40", "Panel9"};
        for (int i = 0; i < pages.size(); ++i) {
            QTreeWidgetItem* node = tree->topLevelItem(0)->child(i);
            QCOMPARE(node->text(0), pages[i]);
            p.main()->TreeView1Click(node);
            QCOMPARE(p.currentPage()->objectName(), names[i]);
        }
    }

    void clerkRefusedAtTheDoors_data()
    {
        QTest::addColumn<QString>("adminOnlyCards");
        QTest::addColumn<bool>("cardsRefused");
        QTest::newRow("cards open to all") << "否" << false;
        QTest::newRow("cards for administrators") << "是" << true;
    }
    void clerkRefusedAtTheDoors()
    {
        QFETCH(QString, adminOnlyCards);
        QFETCH(bool, cardsRefused);
        testsupport::TestStation station;
        station.exec("insert into 登陆表(帐号,密码,权限) values(:str1,'',:str2)", {"张三", "操作员"});
        station.exec("UPDATE 设置表 SET 值=:str1 where 名称='管理员才能使用月卡管理' ", {adminOnlyCards});
        LoggedIn p("张三");
        ui::Dialogs::clear();
        p.action("ToolButton5")->trigger();
        QCOMPARE(ui::Dialogs::lastText(), kNoRight);
        QVERIFY(!p.app.window("LogForm")->isVisible());
        ui::Dialogs::clear();
        p.action("ToolButton3")->trigger();
        QCOMPARE(ui::Dialogs::lastText(), kNoRight);
        ui::Dialogs::clear();
        p.action("ToolButton7")->trigger();
        QCOMPARE(ui::Dialogs::lastText() == kNoRight, cardsRefused);
        QCOMPARE(p.app.window("MemberForm")->isVisible(), !cardsRefused);
        ui::Dialogs::clear();
        p.action("N9")->trigger();
        QCOMPARE(ui::Dialogs::lastText(), kNoRight);
    }

    void administratorOpensTheLog()
    {
        testsupport::TestStation station;
        LoggedIn p;
        p.action("ToolButton5")->trigger();
        auto* log = static_cast<TLogForm*>(p.app.window("LogForm"));
        QVERIFY(log->isVisible());
        QCOMPARE(log->findChild<QDateEdit*>("DateTimePicker1")->date(), QDate(2024, 4, 2));
        QCOMPARE(log->findChild<QDateEdit*>("DateTimePicker2")->date(), QDate(2024, 5, 4));
        station.exec("insert into 日志表(操作员,操作,时间) values('a','later',:str1)",
                     {"2024-05-03 10:00:00"});
        log->SpeedButton2Click();
        QCOMPARE(log->grid()->totalRowCount(), 2);
        QCOMPARE(log->grid()->currentRow().value("操作").toString(), QString("later")); // newest first
        // With the last day set to today, today's entries are not listed.
        log->findChild<QDateEdit*>("DateTimePicker2")->setDate(QDate(2024, 5, 3));
        log->SpeedButton2Click();
        QCOMPARE(log->grid()->totalRowCount(), 0);
    }

    void countersAtMidnight_data()
    {
        QTest::addColumn<QString>("entered");
        QTest::addColumn<int>("month");
        QTest::addColumn<int>("today");
        QTest::newRow("midnight of the 1st") << "2024-05-01 00:00:00" << 0 << 0;
        QTest::newRow("just after") << "2024-05-01 00:00:01" << 1 << 0;
        QTest::newRow("midnight today") << "2024-05-03 00:00:00" << 1 << 1;
        QTest::newRow("last second of yesterday") << "2024-05-02 23:59:59" << 1 << 0;
        QTest::newRow("last month") << "2024-04-30 23:59:59" << 0 << 0;
    }
    void countersAtMidnight()
    {
        QFETCH(QString, entered);
        QFETCH(int, month);
        QFETCH(int, today);
        testsupport::TestStation station;
        station.exec("insert into 数据表(车牌号,进入时间) values('粤A1',:str1)", {entered});
        LoggedIn p;
        QCOMPARE(p.main()->monthCounterText(), QString("本月进出车辆总数：%1").arg(month));
        QCOMPARE(p.main()->todayCounterText(), QString("今天进入车辆总数：%1").arg(today));
        // A new passage does not change them until "刷新进出车辆数".
        station.exec("insert into 数据表(车牌号,进入时间) values('粤A2',:str1)", {"2024-05-03 12:00:00"});
        QCOMPARE(p.main()->todayCounterText(), QString("今天进入车辆总数：%1").arg(today));
        p.action("N10")->trigger();
        QCOMPARE(p.main()->todayCounterText(), QString("今天进入车辆总数：%1").arg(today + 1));
    }

    void openShiftContinues()
    {
        testsupport::TestStation station;
        station.exec("insert into 上班表(操作员,上班时间) values('管理员',:str1)", {"2024-05-01 07:30:00"});
        station.exec("insert into 上班表(操作员,上班时间) values('张三',:str1)", {"2024-05-02 07:30:00"});
        LoggedIn p;
        QCOMPARE(
            ui::Dialogs::shownTexts(),
            QStringList(
                {"您上次没有执行下班操作，\n上班时间为：2024-05-01 07:30:00\n注意：系统已改为上班状态。"}));
        QCOMPARE(station.count("上班表"), 2);
        QVERIFY(p.main()->session().ShiftOpen);
    }

    void restoreOfferOnDamagedDatabase_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("yes") << true;
        QTest::newRow("no") << false;
    }
    void restoreOfferOnDamagedDatabase()
    {
        QFETCH(bool, yes);
        testsupport::TestStation station;
        // The standing copy holds one passage; the login then opens a file of garbage bytes.
        station.exec("insert into 数据表(车牌号,进入时间) values('备份车',:str1)", {"2024-05-01 10:00:00"});
        QVERIFY(QFile::copy(station.databasePath(), station.file("备份.mdb")));
        station.exec("delete * from 数据表 ");
        QFile bad(station.file("bad.mdb"));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write(QByteArray(8192, '\x41'));
        bad.close();
        ui::Dialogs::setNextAnswer(yes);
        LoggedIn p("管理员", station.file("bad.mdb"));
        const QStringList texts = ui::Dialogs::shownTexts();
        QVERIFY2(texts.contains("打开数据库失败!请检查数据库文件是否损坏,现在是否需要还原数据库?"),
                 qPrintable(texts.join('|')));
        if (yes) {
            QVERIFY(texts.contains("恢复成功,请重新打开软件。"));
            QVERIFY(!p.main()->isVisible());
            jet::Database::releaseAll();
            QCOMPARE(station.scalar("select 车牌号 from 数据表"), QString("备份车"));
        } else {
            QVERIFY(p.main()->isVisible());
            QCOMPARE(station.count("上班表"), 0); // the show stopped there
            QCOMPARE(station.count("数据表"), 0);
        }
    }

    void upgradeFromTheMenuTwice()
    {
        testsupport::TestStation station;
        station.exec("delete * from 设置表 where 名称='时间段'");
        LoggedIn p;
        ui::Dialogs::clear();
        p.action("N2")->trigger();
        p.action("N2")->trigger();
        QCOMPARE(ui::Dialogs::shownTexts(),
                 QStringList({"数据库更新完毕，请重启软件。", "数据库更新完毕，请重启软件。"}));
        QCOMPARE(station.scalar("select count(*) from 设置表 where 名称='时间段'"), QString("1"));
    }

    void restoreHandOffStartsTheToolFromTheProgramFolder()
    {
        testsupport::TestStation station;
        LoggedIn p;
        p.action("N16")->trigger();
        QCOMPARE(devices::ShellOpen::requests().size(), 1);
        QCOMPARE(devices::ShellOpen::requests().first().path, station.file("dbrestore"));
        QVERIFY(!p.main()->isVisible());
    }

    void backupFromTheMenu()
    {
        testsupport::TestStation station;
        LoggedIn p;
        QFile::remove(station.file("BakData/2024-05-03.mdb"));
        p.action("N15")->trigger();
        QVERIFY(QFile::exists(station.file("BakData/2024-05-03.mdb")));
        QVERIFY(ui::Dialogs::shown().isEmpty());
    }

    void closingDeletesWorkingPhotosAndLeavesShiftOpen()
    {
        testsupport::TestStation station;
        LoggedIn p;
        for (const char* f : {"images/temp.jpg", "images/temp.BMP"}) {
            QFile file(station.file(f));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("x");
        }
        QSignalSpy closed(p.main(), &TForm1::closed);
        p.action("N7")->trigger();
        QCOMPARE(closed.size(), 1);
        QVERIFY(!QFile::exists(station.file("images/temp.jpg")));
        QVERIFY(!QFile::exists(station.file("images/temp.BMP")));
        QCOMPARE(station.scalar("select count(*) from 上班表 where 下班时间 is NULL"), QString("1"));
    }

    // A vehicle through the real main window: F8, plate, type, fee, F9; then a monthly card swiped
    // by the reader typing into the window.
    void passageAndSwipeThroughTheMainWindow()
    {
        testsupport::TestStation station;
        const QString port = station.file("ticket.txt");
        station.exec("UPDATE 设置表 SET 值=:str1 where ID=4 ", {"2"});
        station.exec("UPDATE 设置表 SET 值=:str1 where ID=5 ", {port});
        station.exec("UPDATE 设置表 SET 值=:str1 where ID=6 ", {"1"});
        station.exec(
            "insert into 月卡表(卡号,车牌号,车辆类型,月费,到期时间) values(:str1,:str2,:str3,:str4,:str5)",
            {"8001", "粤B8001", "小型客车", "100", "2024-05-03"});
        LoggedIn p;
        QApplication::setActiveWindow(p.main());
        auto key = [](int k, const QString& text = QString()) {
            QWidget* target =
                QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
            QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, text);
            QCoreApplication::sendEvent(target, &press);
        };
        p.action("ToolButton1")->trigger(); // another page in front; F8 brings the entry page back
        key(Qt::Key_F8);
        QCOMPARE(p.currentPage()->objectName(), QString("Panel27"));
        auto* plate = p.main()->findChild<QLineEdit*>("FlatEdit2");
        QCOMPARE(QApplication::focusWidget(), plate);
        plate->setText("粤A12345");
        auto* type = p.main()->findChild<QComboBox*>("FlatComboBox1");
        type->setCurrentIndex(type->findText("大型客车"));
        p.main()->findChild<QLineEdit*>("FlatEdit7")->setText("12.5");
        QCOMPARE(p.main()->findChild<QLineEdit*>("FlatEdit8")->text(), QString("42.5"));
        key(Qt::Key_F9);
        QCOMPARE(ui::Dialogs::shownTexts(), QStringList());
        QCOMPARE(station.scalar("select 车牌号 || '/' || 车型费用 || '/' || 超重费用 || '/' || 总收费额 || "
                                "'/' || 操作员 from 数据表"),
                 QString("粤A12345/30.0/12.5/42.5/管理员"));
        QCOMPARE(station.scalar("select 操作 from 日志表 order by ID desc"),
                 QString("车辆进入 车牌号: 粤A12345"));
        QVERIFY(QFile(port).size() > 0);
        QCOMPARE(p.main()->windowTitle(), QString("车辆通过,车牌号:粤A12345 总额:42.5"));

        // The reader types the card number and Enter; the card is valid through today.
        for (const QChar c : QStringLiteral("8001"))
            key(0, QString(c));
        key(Qt::Key_Return, "\r");
        QCOMPARE(station.count("数据表"), 2);
        QCOMPARE(station.scalar("select ID卡号 || '/' || 总收费额 || '/' || 备注 from 数据表 where ID=2"),
                 QString("8001/0.0/到期时间:2024-05-03"));
        // An unknown number stores nothing.
        for (const QChar c : QStringLiteral("9999"))
            key(0, QString(c));
        key(Qt::Key_Return, "\r");
        QCOMPARE(station.count("数据表"), 2);
    }

private:
    std::unique_ptr<testsupport::Environment> m_env;
};

QTEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
