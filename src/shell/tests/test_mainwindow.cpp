/*
 * Runs the whole program through its main window: login, menus, secondary windows, backup and
 * restore, and the passage of a vehicle. A test builds a TestStation, prepares its database and
 * files, and then in most cases constructs LoggedIn, which starts the application and presses the
 * login button, so rows meant to affect the login must be written before that. Results are read
 * back from widgets found by object name, from the station's database and folder, and from the
 * message boxes recorded by ui::Dialogs. That record is shared by the whole program, so a test
 * clears it when only the boxes of a later step matter. The expected dates rest on a clock
 * standing at 2024-05-03 14:07:09.
 */
#include "core/clock.h"
#include "damage.h"
#include "devices/shellopen.h"
#include "environment.h"
#include "firstlogin.h"
#include "grid/datagrid.h"
#include "gridcheck.h"
#include "jet/backgroundcopy.h"
#include "jet/database.h"
#include "shell/application.h"
#include "shell/tform1.h"
#include "shell/tlogform.h"
#include "shell/tloginform.h"
#include "store/accounts.h"
#include "store/backup.h"
#include "store/config.h"
#include "store/passwords.h"
#include "teststation.h"
#include "ui/dialogs.h"
#include "widgets.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QWindow>
#include <QtTest>
#include <csignal>
#include <sys/resource.h>

namespace {
// Compared for equality with the box the program shows, so the two must agree to the last
// character, punctuation included.
const QString kNoRight = QStringLiteral("抱歉,您没有权限!");

// Picks the error boxes out of the record in the order they were shown. Questions and plain
// messages are left out, so a test can demand exactly one error even when a restore question was
// asked before it.
QStringList errorTexts()
{
    QStringList out;
    for (const ui::Dialogs::Shown& s : ui::Dialogs::shown())
        if (s.kind == ui::Dialogs::Kind::Error)
            out << s.text;
    return out;
}

// The whole program on a test station, logged in as the given account.
struct LoggedIn
{
    // Held by value, so the program lives exactly as long as this object. The tests declare it
    // after their TestStation, and since locals are destroyed in reverse order, the program is
    // gone before the station is.
    shell::Application app;
    // With no arguments this logs in the administrator with an empty password. Any failure during
    // login or the show is left for the test to find in the dialogs and the windows, since nothing
    // is checked here.
    explicit LoggedIn(const QString& name = QStringLiteral("管理员"), const QString& database = QString(),
                      const QString& password = QString())
    {
        app.start();
        TLoginForm* login = app.loginForm();
        // An empty path leaves the field as the login form filled it. Only the damaged-file test
        // passes one, to open a file other than the station's own.
        if (!database.isEmpty())
            login->findChild<QLineEdit*>("RzButtonEdit1")->setText(database);
        // The name is set as text rather than picked by index, so the position of an account in
        // the list does not matter.
        login->findChild<QComboBox*>("Edit1")->setEditText(name);
        login->findChild<QLineEdit*>("Edit2")->setText(password);
        // The answer must be in place before the click, because mouseClick returns only after the
        // button's handler has run. It is withdrawn afterwards so that it cannot reach a later
        // login.
        testsupport::answerFirstPassword(name);
        QTest::mouseClick(login->findChild<QPushButton*>("Button1"), Qt::LeftButton);
        testsupport::forgetFirstPassword();
    }
    TForm1* main() { return app.mainForm(); }
    // findChild gives null for a name that no QAction carries, and the tests use the result
    // directly, so the names passed here must follow the object names in the main window.
    QAction* action(const char* name) { return main()->findChild<QAction*>(name); }
    QWidget* currentPage() { return main()->findChild<QStackedWidget*>("PageControl1")->currentWidget(); }
};

// Counts the focus-out events a widget receives.
struct FocusOutCounter : QObject
{
    int count = 0;
    // The filter sees an event before the widget does. Qt drops it by itself when the counter is
    // destroyed, so the counter may go before the widget.
    explicit FocusOutCounter(QWidget* w) { w->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::FocusOut)
            ++count;
        // False passes the event on, so the widget handles its loss of focus just as it would
        // without the counter.
        return false;
    }
};
} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data supplies the rows for the slot
// of the same name without that ending, and init and cleanup run around every row, so rows do not
// share an Environment.
class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void init() { m_env = std::make_unique<testsupport::Environment>(); }
    // Destroyed here rather than left to the next init, where the new Environment would be built
    // before the assignment removed the old one, and the two would overlap for a moment.
    void cleanup() { m_env.reset(); }

    // The reference case of a normal first login: what is shown, what is written to the log and
    // shift tables, and which page is in front. Other tests change one condition and check only
    // what differs.
    void loginShowsTheMainWindow()
    {
        testsupport::TestStation station;
        LoggedIn p;
        TForm1* w = p.main();
        QVERIFY(w->isVisible());
        // 1004 × 700, or as much of it as the screen's free area holds, and on the screen whole.
        const QRect free = w->screen()->availableGeometry();
        QVERIFY(w->width() <= 1004 && w->height() <= 700);
        // On a wide screen the window itself is 1004 wide. On a narrow one the frame fills the
        // free width: with 800 free, the frame must be 800 and the window inside it a little less
        // or the same.
        QVERIFY(w->width() == 1004 || w->frameGeometry().width() == free.width());
        QVERIFY(free.contains(w->frameGeometry()));
        QCOMPARE(w->windowTitle(), station.scalar("select 值 from 设置表 where ID=23"));
        QCOMPARE(w->welcomeText(), QString("欢迎您登陆 管理员,权限：管理员 您上次登陆时间为：2000-01-01"));
        // Joining the columns with || lets a single scalar compare the whole row at once.
        QCOMPARE(station.scalar("select 操作员 || '/' || 操作 || '/' || 时间 from 日志表"),
                 QString("管理员/登陆系统/2024-05-03 14:07:09"));
        // In SQL a null operand makes the whole || expression null, so the missing end time of a
        // running shift is replaced by the word open before joining.
        QCOMPARE(
            station.scalar("select 操作员 || '/' || 上班时间 || '/' || ifnull(下班时间,'open') from 上班表"),
            QString("管理员/2024-05-03 14:07:09/open"));
        QVERIFY(w->session().ShiftOpen);
        QVERIFY(p.action("MenuItem2")->isChecked());
        QVERIFY(!p.action("MenuItem2")->isEnabled());
        // The dated copy is made in the background while the clerk works.
        QTRY_VERIFY(QFile::exists(station.file("BakData/2024-05-03.mdb")));
        // Checked without waiting: once the dated file exists under its final name, no copy may
        // still count as running.
        QCOMPARE(jet::BackgroundCopy::running(), 0);
        QCOMPARE(p.currentPage()->objectName(), QString("Panel27"));
        QCOMPARE(w->monthCounterText(), QString("本月进出车辆总数：0"));
        QCOMPARE(w->todayCounterText(), QString("今天进入车辆总数：0"));
        QVERIFY(w->findChild<QLabel*>("StatusPanel1")->text().startsWith("现在时间是：2024-05-03 14:07:09"));
        // A normal login shows no box of any kind, neither error nor question nor message.
        QVERIFY(ui::Dialogs::shown().isEmpty());
    }

    // The welcome line is never cut: a long name and a last login with its time still fit.
    void welcomeLineShownWhole()
    {
        testsupport::TestStation station;
        // The time column supplies the last login shown in the welcome line. Here it has hours and
        // seconds, which makes the line longer than the bare date of the administrator's first
        // login.
        station.exec("insert into 登陆表(帐号,密码,权限,时间) "
                     "values('值班主任甲乙丙','','操作员','2024-05-02 23:55:38')");
        LoggedIn p("值班主任甲乙丙");
        auto* label = p.main()->findChild<QLabel*>("StatusPanel0");
        QCOMPARE(label->text(),
                 QString("欢迎您登陆 值班主任甲乙丙,权限：操作员 您上次登陆时间为：2024-05-02 23:55:38"));
        // Retried, because the layout may give the label its final width only after further
        // events. The text's advance is measured in the label's own font, and the label's width is
        // printed on failure.
        QTRY_VERIFY2(label->contentsRect().width() >= label->fontMetrics().horizontalAdvance(label->text()),
                     qPrintable(QString::number(label->width())));
    }

    // Closing the main window ends the program: the login's copy still running goes, and no part
    // file or journal stays in BakData.
    void endOfProgramDuringTheLoginsCopy()
    {
        testsupport::TestStation station;
        // hex doubles its input, so 6000000 random bytes become 12000000 characters in one row.
        // The database is then large enough for the copy to be caught still running after the
        // login returns.
        jet::Database::runScript(station.databasePath(),
                                 "insert into 数据表(车牌号,备注) values('大', hex(randomblob(6000000)));");
        LoggedIn p;
        // This must hold straight after the login. Were the copy already finished, the rest of the
        // test would prove nothing about ending one halfway.
        QCOMPARE(jet::BackgroundCopy::running(), 1);
        QCoreApplication::processEvents();
        QVERIFY(!QDir(station.file("BakData")).entryList({"*.part"}, QDir::Files).isEmpty());
        p.main()->close();
        // No waiting here either: close itself has to end the copy before it returns.
        QCOMPARE(jet::BackgroundCopy::running(), 0);
        // Hidden files are listed too, so no leftover escapes the check. The list is empty, so the
        // interrupted copy did not appear under its final name either.
        QCOMPARE(QDir(station.file("BakData")).entryList(QDir::Files | QDir::Hidden), QStringList());
    }

    // A damaged page that the login's statements do not read: the login's copy finds it, keeps the
    // day's good copy and the main window offers the standing copy.
    void damagedDatabaseFoundByTheLoginsCopy_data()
    {
        QTest::addColumn<bool>("restore");
        QTest::newRow("declined") << false;
        QTest::newRow("restored") << true;
    }
    // Order matters: the standing copy and the dated copy are both taken while the database is
    // still whole, and only then is a page damaged. The login on the same day then tries to
    // replace the dated copy and must leave it alone.
    void damagedDatabaseFoundByTheLoginsCopy()
    {
        QFETCH(bool, restore);
        testsupport::TestStation station;
        // The recursive query counts x from 1 to 3000, giving the plates 浙A1 to 浙A3000, so the
        // table spans many pages and one of its leaf pages can be damaged.
        station.exec("insert into 数据表(车牌号,总收费额,进入时间) with recursive c(x) as "
                     "(select 1 union all select x+1 from c where x<3000) "
                     "select '浙A' || x, 10, '2024-05-03 09:00:00' from c");
        QVERIFY(QFile::copy(station.databasePath(), station.file("备份.mdb")));
        QCOMPARE(store::Backup::makeDated(station.databasePath()), store::Backup::Outcome::Made);
        QFile dated(station.file("BakData/2024-05-03.mdb"));
        QVERIFY(dated.open(QIODevice::ReadOnly));
        // The bytes are kept to compare with the file after the login's copy has failed. An equal
        // row count would not show that the file was left untouched.
        const QByteArray good = dated.readAll();
        dated.close();
        QVERIFY(testsupport::damageLeafPage(station, "数据表"));

        // Set before the login, because the question comes up from the background copy at a moment
        // the test does not control.
        ui::Dialogs::setNextAnswer(restore);
        LoggedIn p;
        QVERIFY(p.main()->isVisible());
        // The copy and its check run in the background, so the test waits up to 20 seconds for the
        // first box.
        QTRY_VERIFY_WITH_TIMEOUT(!ui::Dialogs::shown().isEmpty(), 20000);
        // Taken by value, since a restore adds a second box to the record after this one.
        const ui::Dialogs::Shown asked = ui::Dialogs::shown().first();
        QCOMPARE(asked.kind, ui::Dialogs::Kind::Question);
        QCOMPARE(asked.title, QString("提示"));
        QCOMPARE(
            asked.text,
            QStringLiteral("备份时检查发现数据库文件“%1”已损坏，本次备份没有保存，原有的备份文件保持不变。"
                           "\n现在是否需要还原数据库？")
                .arg(QDir::toNativeSeparators(station.databasePath())));
        QVERIFY(dated.open(QIODevice::ReadOnly));
        QCOMPARE(dated.readAll(), good);
        // The trailing star also matches a journal that belongs to a part file.
        QCOMPARE(QDir(station.file("BakData")).entryList({"*.part*"}, QDir::Files), QStringList());
        if (restore) {
            QCOMPARE(ui::Dialogs::lastText(), QString("恢复成功,请重新打开软件。"));
            // After a restore the window is gone, in line with the message asking for the program
            // to be opened again. If declined, work goes on in the same window and the question
            // stays the only box.
            QVERIFY(!p.main()->isVisible());
        } else {
            QCOMPARE(ui::Dialogs::shown().size(), 1);
            QVERIFY(p.main()->isVisible());
        }
    }

    // Menu texts and tree nodes are compared in order, so adding, moving or renaming an entry in
    // the program means changing these lists too.
    void menusAndTree()
    {
        testsupport::TestStation station;
        LoggedIn p;
        QStringList menus;
        for (QAction* a : p.main()->menuBar()->actions())
            menus << a->text();
        QCOMPARE(menus, QStringList({"登录操作(&A)", "帮助信息(&B)"}));
        QStringList items;
        // (what a single lane shows: 冲突与拒收处理 only on a lane of several)
        for (QAction* a : p.main()->menuBar()->actions().first()->menu()->actions())
            if (a->isVisible())
                items << (a->isSeparator() ? "-" : a->text());
        QCOMPARE(items, QStringList({"已登记上班", "下班结算", "-", "备份数据库", "dbrestore库", "-",
                                     "修改密码", "-", "退出"}));
        auto* tree = p.main()->findChild<QTreeWidget*>("TreeView1");
        QCOMPARE(tree->topLevelItem(0)->text(0), QString("控制总台"));
        QCOMPARE(tree->topLevelItem(0)->childCount(), 6);
        QVERIFY(tree->topLevelItem(0)->isExpanded());
        const QStringList pages{"数据总表", "车辆进入", "数据统计", "下班结算", "结算记录", "值班记录"};
        const QStringList names{"Panel12", "Panel27", "Panel4", "Panel32", "Panel40", "Panel9"};
        const QStringList titles{"  数据列表↓",  "〖车辆进入〗", " 数据统计↓",
                                 "〖下班结算〗", "〖结算记录〗", "〖值班记录〗"};
        // The three lists run in parallel by tree position. For i = 1 the node 车辆进入 must bring
        // Panel27 to the front, and the label Panel27Title on it must read 〖车辆进入〗.
        for (int i = 0; i < pages.size(); ++i) {
            QTreeWidgetItem* node = tree->topLevelItem(0)->child(i);
            QCOMPARE(node->text(0), pages[i]);
            // The handler is called directly with the node, which spares the test from finding the
            // node's place on the screen.
            p.main()->TreeView1Click(node);
            QCOMPARE(p.currentPage()->objectName(), names[i]);
            QCOMPARE(testsupport::child<QLabel>(*p.currentPage(), qPrintable(names[i] + "Title"))->text(),
                     titles[i]);
        }
        // The record view is reached from the data list only.
        QCOMPARE(testsupport::child<QLabel>(*p.main(), "Panel1Title")->text(), QString("〖查看数据〗"));
    }

    void clerkRefusedAtTheDoors_data()
    {
        QTest::addColumn<QString>("adminOnlyCards");
        QTest::addColumn<bool>("cardsRefused");
        QTest::newRow("cards open to all") << "否" << false;
        QTest::newRow("cards for administrators") << "是" << true;
    }
    // Tries four doors as a clerk. Three are refused whatever the settings; the card door depends
    // on the setting written here before the login.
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
        // Cleared before each door. Otherwise the refusal from the previous one would still be the
        // last text and would hide a door that opened.
        ui::Dialogs::clear();
        p.action("ToolButton3")->trigger();
        QCOMPARE(ui::Dialogs::lastText(), kNoRight);
        ui::Dialogs::clear();
        p.action("ToolButton7")->trigger();
        // Both outcomes in one line: with 否 the last text must not be the refusal and the card
        // window must be visible, with 是 the refusal must show and the window must stay hidden.
        QCOMPARE(ui::Dialogs::lastText() == kNoRight, cardsRefused);
        QCOMPARE(p.app.window("MemberForm")->isVisible(), !cardsRefused);
        ui::Dialogs::clear();
        p.action("N9")->trigger();
        QCOMPARE(ui::Dialogs::lastText(), kNoRight);
    }

    // 冲突与拒收处理 is on the menu of a lane of several only, and its door is for administrators.
    void conflictWindowOnALaneOfSeveral_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<bool>("opens");
        QTest::newRow("a clerk is refused") << "张三" << false;
        QTest::newRow("an administrator") << "管理员" << true;
    }
    // Both rows use the same station with a server configured, so the account alone decides
    // whether the window opens.
    void conflictWindowOnALaneOfSeveral()
    {
        QFETCH(QString, account);
        QFETCH(bool, opens);
        testsupport::TestStation station;
        station.exec("insert into 登陆表(帐号,密码,权限) values(:str1,'',:str2)", {"张三", "操作员"});
        // On a lane of several the administrator's password comes from the server (set-account).
        station.exec("update 登陆表 set 密码=:str1 where 帐号='管理员'", {store::Passwords::hash("站长pw")});
        // A server nobody listens on: the lane works on and its uploader waits.
        QFile ini(store::Config::filePath());
        QVERIFY(ini.open(QIODevice::Append));
        // The leading line break keeps the section header on its own line even if the existing
        // settings do not end with one. The file must be complete before LoggedIn starts the
        // program. Lane=3 is what the status text 3号车道 comes from.
        ini.write("\n[server]\nLane=3\nHost=127.0.0.1\nPort=9\nDatabase=wharftoll\n");
        ini.close();
        // The administrator needs the password whose hash was stored above, while the clerk's
        // stored password is empty.
        LoggedIn p(account, QString(), account == "管理员" ? QStringLiteral("站长pw") : QString());
        QVERIFY(p.action("N29")->isVisible());
        ui::Dialogs::clear();
        p.action("N29")->trigger();
        // The whole list is compared, so an opened window must come without any box and a refusal
        // with exactly one.
        QCOMPARE(ui::Dialogs::shownTexts(), opens ? QStringList() : QStringList{kNoRight});
        QCOMPARE(p.app.window("ConflictForm")->isVisible(), opens);
        QVERIFY(p.main()->syncStatusText().startsWith(QStringLiteral("3号车道")));
        // 修改密码: a clerk's own password is changed here; an administrator's is the server's.
        ui::Dialogs::clear();
        p.action("N26")->trigger();
        // The two accounts swap roles here: the administrator gets the message and no dialog, the
        // clerk gets the dialog and no message.
        QCOMPARE(ui::Dialogs::shownTexts(),
                 opens ? QStringList{store::Accounts::kAdministratorsOnServer} : QStringList());
        QCOMPARE(p.app.window("ChangePWSForm")->isVisible(), !opens);
    }

    void doorsOpenTheirWindows_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("window");
        QTest::newRow("操作日志") << "ToolButton5"
                                  << "LogForm";
        QTest::newRow("系统设置") << "ToolButton3"
                                  << "SetForm";
        QTest::newRow("月卡管理") << "ToolButton7"
                                  << "MemberForm";
        QTest::newRow("修改密码") << "N26"
                                  << "ChangePWSForm";
        // In this row and the next, both columns hold the same name. That marks a window without a
        // door, and the test shows it directly instead of triggering an action.
        QTest::newRow("综合查询") << "PubDateSearch"
                                  << "PubDateSearch";
        QTest::newRow("查询结果") << "ShowSQLTable"
                                  << "ShowSQLTable";
    }
    void doorsOpenTheirWindows()
    {
        QFETCH(QString, action);
        QFETCH(QString, window);
        testsupport::TestStation station;
        LoggedIn p;
        // The window exists before it is first opened: the main window and the application hand
        // out the same object, and it is still hidden.
        QWidget* w = p.main()->secondaryWindow(window);
        QVERIFY(w);
        QCOMPARE(w, p.app.window(window));
        QVERIFY(!w->isVisible());
        if (action == window)
            w->show(); // opened by a page, not by a door of the main window
        else
            p.action(qPrintable(action))->trigger();
        QVERIFY(w->isVisible());
        QVERIFY(p.main()->isVisible()); // modeless: the main window stays usable behind it
        // It stays above the main window, fits the screen, and Esc closes it.
        QCOMPARE(w->windowHandle()->transientParent(), p.main()->windowHandle());
        QVERIFY(w->screen()->availableGeometry().contains(w->geometry().topLeft()));
        QTest::keyClick(w, Qt::Key_Escape);
        QVERIFY(!w->isVisible());
        QVERIFY(p.main()->isVisible());
    }

    // The rows changed before the login must reach the dialog, while the one changed after it must
    // not: setting 7 reads COM1 in the field although the table already says COM9.
    void settingsDialogShowsTheValuesLoadedAtLogin()
    {
        testsupport::TestStation station;
        station.exec("update 设置表 set 值='LPT2' where ID=5");
        station.exec("update 设置表 set 值='COM1' where ID=7");
        station.exec("update 设置表 set 值='粤Z' where 名称='默认车牌号'");
        LoggedIn p;
        // Changed after the show: the dialog keeps what the main window loaded.
        station.exec("update 设置表 set 值='COM9' where ID=7");
        p.action("ToolButton3")->trigger();
        QWidget* set = p.app.window("SetForm");
        QVERIFY(set->isVisible());
        QCOMPARE(testsupport::child<QLineEdit>(*set, "FlatEdit1")->text(), QString("LPT2"));
        QCOMPARE(testsupport::child<QLineEdit>(*set, "FlatEdit11")->text(), QString("粤Z"));
        QCOMPARE(testsupport::child<QLineEdit>(*set, "FlatEdit2")->text(), QString("COM1"));
        // This field repeats the window title, which is itself a setting, the row with ID 23.
        QCOMPARE(testsupport::child<QLineEdit>(*set, "FlatEdit9")->text(), p.main()->windowTitle());
    }

    void passwordChangedAfterLogin()
    {
        // The new station's administrator set a password at the first login; the dialog checks the
        // old one against it, and the session never holds it as text.
        testsupport::TestStation station;
        LoggedIn p;
        // The session holds a hash, so the plain password is checked through matches and could not
        // be compared as text.
        QVERIFY(
            store::Passwords::matches(p.main()->session().op.OperatorPassword, testsupport::kFirstPassword));
        p.action("N26")->trigger();
        QWidget* w = p.app.window("ChangePWSForm");
        testsupport::child<QLineEdit>(*w, "Edit1")->setText(testsupport::kFirstPassword);
        testsupport::child<QLineEdit>(*w, "Edit2")->setText("新密码");
        testsupport::child<QLineEdit>(*w, "Edit3")->setText("新密码");
        // Enter in the repeated password submits the change.
        QTest::keyClick(testsupport::child<QLineEdit>(*w, "Edit3"), Qt::Key_Return);
        QCOMPARE(ui::Dialogs::lastText(), QString("密码修改成功!"));
        const QString stored = station.scalar("select 密码 from 登陆表 where 帐号='管理员'");
        QVERIFY(stored.startsWith("$argon2id$"));
        // The session has to take over the new hash along with the table. With the old one kept,
        // another change in the same session would be checked against a password that no longer
        // applies.
        QCOMPARE(p.main()->session().op.OperatorPassword, stored);
    }

    void administratorOpensTheLog()
    {
        testsupport::TestStation station;
        LoggedIn p;
        p.action("ToolButton5")->trigger();
        // The cast is unchecked and relies on LogForm being the name of a TLogForm.
        auto* log = static_cast<TLogForm*>(p.app.window("LogForm"));
        QVERIFY(log->isVisible());
        // The default range runs from 31 days before today to the day after: from 2024-05-03 that
        // is 2024-04-02 to 2024-05-04.
        QCOMPARE(log->findChild<QDateEdit*>("DateTimePicker1")->date(), QDate(2024, 4, 2));
        QCOMPARE(log->findChild<QDateEdit*>("DateTimePicker2")->date(), QDate(2024, 5, 4));
        station.exec("insert into 日志表(操作员,操作,时间) values('欧阳明月',:str1,:str2)",
                     {"月卡缴费：0099000001 粤BD66666 12000.5元", "2024-05-03 09:59:58"});
        station.exec("insert into 日志表(操作员,操作,时间) values('a','later',:str1)",
                     {"2024-05-03 10:00:00"});
        // Enter in a date field lists the days, as the button does.
        QTest::keyClick(log->findChild<QDateEdit*>("DateTimePicker2"), Qt::Key_Return);
        // Three entries: the two inserted above and the one the login itself wrote.
        QCOMPARE(log->grid()->totalRowCount(), 3);
        // The order follows storing, not the time column: the login's entry carries 14:07:09, yet
        // the entry of 10:00:00 comes before it because it was stored last.
        QCOMPARE(log->grid()->currentRow().value("操作").toString(), QString("later")); // newest first
        // Operators, what they did and when, whole.
        const QStringList cut = testsupport::cutTexts(*log->grid());
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join("\n")));
        // With the last day set to today, today's entries are not listed.
        log->findChild<QDateEdit*>("DateTimePicker2")->setDate(QDate(2024, 5, 3));
        log->SpeedButton2Click();
        QCOMPARE(log->grid()->totalRowCount(), 0);
    }

    // The two counters treat their lower bound differently. The month starts just after midnight
    // of the 1st, so 2024-05-01 00:00:00 counts as 0 and one second later as 1; the day includes
    // its midnight, so 2024-05-03 00:00:00 counts in both.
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
        // The second passage, at noon today, adds exactly one to the row's number: a row expecting
        // 0 now shows 1, and the row at midnight today goes from 1 to 2.
        QCOMPARE(p.main()->todayCounterText(), QString("今天进入车辆总数：%1").arg(today + 1));
    }

    // Two shifts are open, and the other operator's is the later one. The message must name the
    // administrator's own start time, and the count staying at 2 shows that the old shift was
    // taken up and no new one added.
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
        // The live table is emptied after the copy is made, so a passage found in it later can
        // only have come from the standing copy.
        station.exec("delete * from 数据表 ");
        QFile bad(station.file("bad.mdb"));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        // 8192 bytes of the letter A: a file of plausible size without a valid database header.
        bad.write(QByteArray(8192, '\x41'));
        bad.close();
        // The answer has to be set before LoggedIn, because the question is asked while its
        // constructor runs.
        ui::Dialogs::setNextAnswer(yes);
        LoggedIn p("管理员", station.file("bad.mdb"));
        // The offer comes first, before any message of the engine.
        const QList<ui::Dialogs::Shown> shown = ui::Dialogs::shown();
        QVERIFY(!shown.isEmpty());
        QCOMPARE(shown.first().kind, ui::Dialogs::Kind::Question);
        QCOMPARE(shown.first().text,
                 QString("打开数据库失败!请检查数据库文件是否损坏,现在是否需要还原数据库?"));
        if (yes) {
            QCOMPARE(ui::Dialogs::shownTexts(),
                     QStringList({shown.first().text, "恢复成功,请重新打开软件。"}));
            QVERIFY(!p.main()->isVisible());
            // Releases the databases the program opened before the station looks into the restored
            // file.
            jet::Database::releaseAll();
            QCOMPARE(station.scalar("select 车牌号 from 数据表"), QString("备份车"));
        } else {
            // Declined, the show goes on; the next statement fails on the damaged file and ends it,
            // with one error box.
            QCOMPARE(errorTexts().size(), 1);
            // The question and the one error make up the whole record, so no further statement was
            // tried with a box of its own.
            QCOMPARE(shown.size(), 2);
            QVERIFY(p.main()->isVisible());
            QVERIFY(!p.main()->session().ShiftOpen);
            // These counts are read from the station's own database, which shows that declining
            // restored nothing and that no shift was written there.
            QCOMPARE(station.count("上班表"), 0);
            QCOMPARE(station.count("数据表"), 0);
        }
    }

    // A step of the show that fails ends the show with one error box: nothing after it runs, and
    // the log does not say that the clerk logged in.
    void failedStepEndsTheShow()
    {
        testsupport::TestStation station;
        // Dropped before the login, so the show meets the missing table while the window is coming
        // up. The error must name the table, and the empty log, shift table and welcome text show
        // that the later steps did not run.
        station.exec("drop table 类别表");
        LoggedIn p;
        QVERIFY(p.main()->isVisible());
        const QStringList errors = errorTexts();
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().contains("类别表"), qPrintable(errors.first()));
        QCOMPARE(ui::Dialogs::shown().size(), 1);
        QCOMPARE(station.count("日志表"), 0);
        QCOMPARE(station.count("上班表"), 0);
        QVERIFY(!p.main()->session().ShiftOpen);
        QVERIFY(p.main()->welcomeText().isEmpty());
    }

    // The missing setting makes the first run add a row. The second finds it present and must
    // report success again without adding another, hence the count of 1.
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

    // The about box says where the station folder and its diagnostics log are.
    void aboutNamesTheStationFolderAndTheLog()
    {
        testsupport::TestStation station;
        LoggedIn p;
        ui::Dialogs::clear();
        p.action("N8")->trigger();
        const QString text = ui::Dialogs::lastText();
        // QDir::absolutePath gives the folder without a closing slash, so the slash is appended
        // here to match the text in the box.
        QVERIFY2(text.contains("站点文件夹：" + QDir(station.dir()).absolutePath() + "/"), qPrintable(text));
        QVERIFY2(text.contains("诊断日志：" + QDir(station.dir()).absolutePath() + "/logs/wharftoll.log"),
                 qPrintable(text));
    }

    void restoreHandOffStartsTheToolFromTheProgramFolder()
    {
        testsupport::TestStation station;
        LoggedIn p;
        p.action("N16")->trigger();
        // The request is recorded rather than carried out, so the test can read the path that
        // would be started. The main window must be gone as well, since the program hands over to
        // the tool.
        QCOMPARE(devices::ShellOpen::requests().size(), 1);
        QCOMPARE(devices::ShellOpen::requests().first().path, station.file("dbrestore"));
        QVERIFY(!p.main()->isVisible());
    }

    // A dated copy that a killed program left half-written goes at the next start, before any login;
    // finished copies and other files stay.
    void partFilesOfAKilledBackupGoAtTheNextStart()
    {
        testsupport::TestStation station;
        const QStringList leftovers = {"2024-05-02.mdb.aB3dE9.part", "2024-05-02.mdb.aB3dE9.part-journal"};
        const QStringList kept = {"2024-05-01.mdb", "notes.txt"};
        // Leftovers and files to keep are created alike, so only their names can decide which of
        // them go.
        for (const QString& name : leftovers + kept) {
            QFile f(station.file("BakData/" + name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("x");
        }
        // The application is started without a login on purpose: a login would add the day's own
        // copy to the folder and blur the comparison.
        shell::Application app;
        app.start();
        QStringList expected = kept;
        // Sorted to match QDir::Name, which orders the listing by file name.
        expected.sort();
        QCOMPARE(QDir(station.file("BakData")).entryList(QDir::Files | QDir::Hidden, QDir::Name), expected);
    }

    // "备份数据库" says where the copy is, or that it failed and why; a failed copy leaves the day's
    // earlier one as it was.
    void backupFromTheMenu_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("message"); // %1 the station folder
        QTest::newRow("made") << ""
                              << "数据库已备份为“%1BakData/2024-05-03.mdb”。";
        QTest::newRow("no BakData folder") << "no BakData"
                                           << "备份数据库失败：备份文件夹“%1BakData”不存在。";
        QTest::newRow("disk refuses the copy") << "size limit"
                                               << "备份数据库失败：无法写入数据库文件“%1BakData/"
                                                  "2024-05-03.mdb”：文件超出了磁盘或系统允许的大小（";
    }
    // The day's file is first given known contents, then the menu item is triggered under one of
    // three conditions. An empty cause means nothing is in the way and the copy must succeed.
    void backupFromTheMenu()
    {
        QFETCH(QString, cause);
        QFETCH(QString, message);
        testsupport::TestStation station;
        LoggedIn p;
        // The login starts a copy of its own to the same file. It has to finish first, or it could
        // overwrite the contents planted below.
        QTRY_COMPARE_WITH_TIMEOUT(jet::BackgroundCopy::running(), 0, 20000);
        const QString dated = station.file("BakData/2024-05-03.mdb");
        QFile previous(dated);
        QVERIFY(previous.open(QIODevice::WriteOnly | QIODevice::Truncate));
        previous.write("the morning's copy");
        previous.close();
        ui::Dialogs::clear();
        if (cause == "no BakData")
            QVERIFY(QDir(station.file("BakData")).removeRecursively());
        rlimit old{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        // Going over the file size limit raises SIGXFSZ, which ends the process by default.
        // Ignored, it lets the write fail with an error that the program can report.
        auto* handler = std::signal(SIGXFSZ, SIG_IGN);
        if (cause == "size limit") {
            rlimit small = old;
            // Only the soft limit is lowered, to 16384 bytes, because a process may raise that
            // again up to the hard limit. It applies to every file the process writes, so it is in
            // force only around the backup.
            small.rlim_cur = 16 * 1024;
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        }
        p.action("N15")->trigger();
        // Limit and signal handler are put back before the checks, since a failing check returns
        // from the function at once and would leave them changed for the tests that follow.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, handler);
        QCOMPARE(ui::Dialogs::shownTexts().size(), 1);
        const QString shown = ui::Dialogs::shownTexts().first();
        // Only the beginning is compared: the message for the refused write breaks off at an
        // opening bracket, and what follows it is left open. The station folder ends in a slash,
        // so %1BakData needs none.
        QVERIFY2(shown.startsWith(message.arg(station.dir())), qPrintable(shown));
        if (cause.isEmpty()) {
            // Equal row counts in the settings table show that the planted text was replaced by a
            // real database.
            QCOMPARE(testsupport::TestStation::countIn(dated, "设置表"), station.count("设置表"));
        } else if (cause == "size limit") {
            QVERIFY(previous.open(QIODevice::ReadOnly));
            QCOMPARE(previous.readAll(), QByteArray("the morning's copy"));
            // The earlier file must be the only one left, so the failed attempt has cleared away
            // its part file and journal.
            QCOMPARE(QDir(station.file("BakData")).entryList(QDir::Files | QDir::Hidden),
                     QStringList({"2024-05-03.mdb"}));
        }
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
        // The spy is connected before the action, as the signal is sent while trigger runs.
        QSignalSpy closed(p.main(), &TForm1::closed);
        p.action("N7")->trigger();
        QCOMPARE(closed.size(), 1);
        QVERIFY(!QFile::exists(station.file("images/temp.jpg")));
        QVERIFY(!QFile::exists(station.file("images/temp.BMP")));
        // A null end time means the shift is still open, so closing the program is not the end of
        // a shift.
        QCOMPARE(station.scalar("select count(*) from 上班表 where 下班时间 is NULL"), QString("1"));
    }

    // A vehicle through the real main window: F8, plate, type, fee, F9; then a monthly card swiped
    // by the reader typing into the window.
    void passageAndSwipeThroughTheMainWindow()
    {
        testsupport::TestStation station;
        const QString port = station.file("ticket.txt");
        station.exec("UPDATE 设置表 SET 值=:str1 where ID=4 ", {"2"});
        // The port setting is given the path of a plain file, so the ticket output ends up where
        // the test can see that something was written.
        station.exec("UPDATE 设置表 SET 值=:str1 where ID=5 ", {port});
        station.exec("UPDATE 设置表 SET 值=:str1 where ID=6 ", {"1"});
        station.exec(
            "insert into 月卡表(卡号,车牌号,车辆类型,月费,到期时间) values(:str1,:str2,:str3,:str4,:str5)",
            {"8001", "粤B8001", "小型客车", "100", "2024-05-03"});
        LoggedIn p;
        QApplication::setActiveWindow(p.main());
        // Sends a bare key press to whatever has the focus at that moment, as a keyboard or card
        // reader would. The target is looked up anew for each key because F8 and F9 may move the
        // focus; with no focus widget the active window receives it.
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
        // The total is the fee of the vehicle type plus the overweight fee: 30.0 for 大型客车 and 12.5
        // typed give 42.5.
        QCOMPARE(p.main()->findChild<QLineEdit*>("FlatEdit8")->text(), QString("42.5"));
        key(Qt::Key_F9);
        QCOMPARE(ui::Dialogs::shownTexts(), QStringList());
        QCOMPARE(station.scalar("select 车牌号 || '/' || 车型费用 || '/' || 超重费用 || '/' || 总收费额 || "
                                "'/' || 操作员 from 数据表"),
                 QString("粤A12345/30.0/12.5/42.5/管理员"));
        // Ordering by ID descending puts the latest entry first, ahead of the login's entry.
        QCOMPARE(station.scalar("select 操作 from 日志表 order by ID desc"),
                 QString("车辆进入 车牌号: 粤A12345"));
        QVERIFY(QFile(port).size() > 0);
        QCOMPARE(p.main()->windowTitle(), QString("车辆通过,车牌号:粤A12345 总额:42.5"));

        // The reader types the card number and Enter; the card is valid through today.
        for (const QChar c : QStringLiteral("8001"))
            key(0, QString(c));
        key(Qt::Key_Return, "\r");
        QCOMPARE(station.count("数据表"), 2);
        // The swipe is the second passage. A valid monthly card costs nothing, so the total is
        // 0.0, and the card expiring on 2024-05-03 is still accepted on that day.
        QCOMPARE(station.scalar("select ID卡号 || '/' || 总收费额 || '/' || 备注 from 数据表 where ID=2"),
                 QString("8001/0.0/到期时间:2024-05-03"));
        // An unknown number stores nothing.
        for (const QChar c : QStringLiteral("9999"))
            key(0, QString(c));
        key(Qt::Key_Return, "\r");
        QCOMPARE(station.count("数据表"), 2);
    }

    // Menus, pop-ups and another window taking the activation are no leaving of the plate field:
    // the charges typed for the vehicle survive them and are stored. Moving to another field is.
    void menusAndPopupsKeepTheCharges_data()
    {
        QTest::addColumn<QString>("interruption");
        QTest::addColumn<QString>("total");
        QTest::newRow("Alt opens the menu bar, Esc closes it") << "alt"
                                                               << "42.5";
        QTest::newRow("a pop-up menu opens and closes") << "popup"
                                                        << "42.5";
        QTest::newRow("another window is active for a moment") << "window"
                                                               << "42.5";
        QTest::newRow("a click into the card field leaves the plate") << "card"
                                                                      << "0";
    }
    // Enters a vehicle by keyboard, returns to the plate field, interrupts it in one of four ways,
    // and then compares the charges both on the page and in the stored row.
    void menusAndPopupsKeepTheCharges()
    {
        QFETCH(QString, interruption);
        QFETCH(QString, total);
        testsupport::TestStation station;
        LoggedIn p;
        TForm1* w = p.main();
        w->activateWindow();
        // Real focus changes need an active window, so the test goes no further until the window
        // system has granted it.
        QVERIFY(QTest::qWaitForWindowActive(w));
        auto* plate = w->findChild<QLineEdit*>("FlatEdit2");
        auto* fee = w->findChild<QLineEdit*>("FlatEdit7");
        auto* type = w->findChild<QComboBox*>("FlatComboBox1");
        QCOMPARE(QApplication::focusWidget(), plate);

        plate->setText("粤A12345");
        QTest::keyClick(plate, Qt::Key_Return); // plate check, on to the type box
        type->setCurrentIndex(type->findText("大型客车"));
        QTest::keyClick(type, Qt::Key_Return); // on to the tonnage
        auto* tonnage = w->findChild<QLineEdit*>("FlatEdit1");
        QCOMPARE(QApplication::focusWidget(), tonnage);
        tonnage->clear();
        QTest::keyClicks(tonnage, "1.5");
        QTest::keyClick(tonnage, Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), fee);
        fee->clear();
        QTest::keyClicks(fee, "12.5");
        // The type's 30 and the fee of 12.5 make 42.5; the tonnage of 1.5 adds nothing to it.
        QCOMPARE(w->findChild<QLineEdit*>("FlatEdit8")->text(), QString("42.5"));
        QTest::mouseClick(plate, Qt::LeftButton); // back to the plate, as a clerk checks it
        QCOMPARE(QApplication::focusWidget(), plate);
        // Installed only now, so the focus changes made while filling in the fields are not
        // counted.
        FocusOutCounter left(plate);

        if (interruption == "alt") {
            QTest::keyClick(plate, Qt::Key_Alt);
            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w->menuBar()));
            QTest::keyClick(w->menuBar(), Qt::Key_Escape);
        } else if (interruption == "popup") {
            QMenu menu;
            menu.addAction("复制");
            menu.popup(plate->mapToGlobal(QPoint(4, 4)));
            QVERIFY(QTest::qWaitForWindowExposed(&menu));
            QCOMPARE(QApplication::activePopupWidget(), &menu);
            QTest::keyClick(&menu, Qt::Key_Escape);
            QTRY_VERIFY(menu.isHidden());
        } else if (interruption == "window") {
            QWidget other;
            // A separate top-level window, so activating it takes the focus from the main window
            // without any click inside that window.
            other.resize(200, 100);
            other.show();
            other.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&other));
            w->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(w));
        } else {
            QTest::mouseClick(w->findChild<QLineEdit*>("FlatEdit21"), Qt::LeftButton);
        }
        // Exactly one loss is expected in every row, including the three where the charges must
        // survive. Without it, an interruption that never took the focus would pass unnoticed.
        QCOMPARE(left.count, 1); // the plate field really lost the focus
        // Retried, because the focus may come back only after more events. After the click into
        // the card field it stays there, so that row is left out.
        if (interruption != "card")
            QTRY_COMPARE(QApplication::focusWidget(), plate);
        QCOMPARE(fee->text(), total == "0" ? QString("0") : QString("12.5"));
        QCOMPARE(w->findChild<QLineEdit*>("FlatEdit8")->text(), total);

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F9);
        QCOMPARE(ui::Dialogs::shownTexts(), QStringList());
        // The page shows a cleared total as 0, but the database gives the number back as 0.0, so
        // the expected text is adjusted; 42.5 reads the same in both.
        QCOMPARE(station.scalar("select 车牌号 || '/' || 总收费额 from 数据表"),
                 QString("粤A12345/%1").arg(total == "0" ? "0.0" : total));
    }

    // The digits typed into the tonnage and fee fields are no card number: the first swipe after the
    // page is confirmed or reset finds its card.
    void swipeRightAfterConfirmationOrReset_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<int>("passages"); // before the swipe
        QTest::newRow("F9") << "F9" << 1;
        QTest::newRow("the button 确认(F9键)") << "button" << 1;
        QTest::newRow("F8 resets the page") << "F8" << 0;
    }
    // Types many digits into two fields, ends the page in one of three ways, and then swipes a
    // card. If the earlier digits were still held, the number would arrive as something like
    // 88001238001 and match no card.
    void swipeRightAfterConfirmationOrReset()
    {
        QFETCH(QString, step);
        QFETCH(int, passages);
        testsupport::TestStation station;
        station.exec(
            "insert into 月卡表(卡号,车牌号,车辆类型,月费,到期时间) values(:str1,:str2,:str3,:str4,:str5)",
            {"8001", "粤B8001", "小型客车", "100", "2024-06-01"});
        LoggedIn p;
        TForm1* w = p.main();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        auto* tonnage = w->findChild<QLineEdit*>("FlatEdit1");
        auto* fee = w->findChild<QLineEdit*>("FlatEdit7");
        w->findChild<QLineEdit*>("FlatEdit2")->setText("粤A12345");
        tonnage->setFocus();
        tonnage->clear();
        QTest::keyClicks(tonnage, "3012.5");
        fee->setFocus();
        fee->clear();
        QTest::keyClicks(fee, "8800123");
        if (step == "F9")
            QTest::keyClick(fee, Qt::Key_F9);
        else if (step == "button")
            QTest::mouseClick(w->findChild<QPushButton*>("FlatButton3"), Qt::LeftButton);
        else
            QTest::keyClick(fee, Qt::Key_F8);
        // F9 and the button store the vehicle, while F8 discards it, so the count before the swipe
        // is 1 or 0.
        QCOMPARE(station.count("数据表"), passages);

        // Looked up after the step, since confirming or resetting may move the focus. The swipe
        // goes to that one widget, as the reader types wherever the focus is.
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClicks(focus, "8001");
        QTest::keyClick(focus, Qt::Key_Return);
        QCOMPARE(ui::Dialogs::shownTexts(), QStringList());
        QCOMPARE(station.count("数据表"), passages + 1);
        QCOMPARE(station.scalar("select ID卡号 || '/' || 总收费额 from 数据表 order by ID desc"),
                 QString("8001/0.0"));
        // The card digits must not stay behind in the plate field, where they would become part of
        // the next vehicle's plate.
        QVERIFY(!w->findChild<QLineEdit*>("FlatEdit2")->text().contains("8001"));
    }

private:
    // A pointer rather than a plain member, because the one test object serves all tests while the
    // Environment has to be renewed for each.
    std::unique_ptr<testsupport::Environment> m_env;
};

// Supplies main with a QApplication, which must exist before any widget is made. The moc file is
// included below because a class with Q_OBJECT in a source file needs its generated code in the
// same unit.
QTEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
