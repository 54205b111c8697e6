/*
 * Drives the users page and the change-password dialog by clicking named buttons and typing into
 * cells, then checks the account table, the log, the session and the messages shown. Each test
 * builds its own DialogFixture, whose station accounts() fills with three accounts before anything
 * is read. A test in which the operator's own password is to be accepted first calls
 * loggedInAs管理员, because the dialog compares with the hash in the session and not with the table.
 * ui::Dialogs records the boxes and answers questions from a value set beforehand.
 */
#include "dialogfixture.h"
#include "settings/editgrid.h"
#include "settings/edittablemodel.h"
#include "settings/listwriters.h"
#include "settings/tchangepwsform.h"
#include "store/accounts.h"
#include "store/config.h"
#include "store/passwords.h"
#include "ui/dialogs.h"
#include "widgets.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QtTest>

using testsupport::child;

namespace {

// Chinese characters, a quote and ASCII together, so that hashing and the searches for clear text
// run on more than plain letters.
const QString kLoginPassword = QStringLiteral("管理'pw1");

// Two administrators and a clerk; 管理员 is logged in with kLoginPassword.
void accounts(testsupport::TestStation& s)
{
    // The fresh station already has the account 管理员, so it is updated while the other two are
    // inserted. 张三 gets an empty password, which stands for no password.
    s.exec("update 登陆表 set 密码=:str1 where 帐号='管理员'", {store::Passwords::hash(kLoginPassword)});
    s.exec("insert into 登陆表(帐号,密码,权限) values('老王',:str1,'管理员')", {store::Passwords::hash("w")});
    s.exec("insert into 登陆表(帐号,密码,权限) values('张三','','操作员')");
}

void loggedInAs管理员(DialogFixture& d)
{
    // Sets the session's hash only; the operator's name and role stay as the fixture left them.
    d.session.op.OperatorPassword = store::Passwords::hash(kLoginPassword);
}

QString passwordOf(testsupport::TestStation& s, const QString& name)
{
    // NULL and the empty string both read as empty here, since either means that the account has
    // no password.
    return s.scalar("select ifnull(密码,'') from 登陆表 where 帐号=:str1", {name});
}

int rowOf(settings::EditGrid* g, const QString& name)
{
    // Gives -1 for a name the grid does not show. Rows move when accounts are added or removed, so
    // the tests look the row up just before using it.
    return DialogFixture::columnTexts(g, 0).indexOf(name);
}

// Every value the station has written: the tables that could hold a password.
QString everythingStored(testsupport::TestStation& s)
{
    // group_concat leaves out NULL, so an account without a password does not blank the whole
    // result.
    return s.scalar("select group_concat(x, '|') from (select 密码 as x from 登陆表 union all "
                    "select 操作 from 日志表 union all select 值 from 设置表)");
}

} // namespace

// Accounts on the users page, the password reset and the operator's own password change.
class TestAccounts : public QObject
{
    Q_OBJECT
private slots:
    // The model has two columns, name and role, so there is no cell in which a password could be
    // shown or typed. The second half adds an account through the grid and renames it.
    void usersGridNeverHoldsThePassword()
    {
        DialogFixture d(accounts);
        settings::EditGrid* g = d.form->userGrid();
        QCOMPARE(g->model()->columnCount(), 2);
        QCOMPARE(g->model()->headerData(0, Qt::Horizontal).toString(), QString("帐号"));
        QCOMPARE(g->model()->headerData(1, Qt::Horizontal).toString(), QString("权限"));
        // The station's own account comes first, then the two in the order in which accounts()
        // inserted them.
        QCOMPARE(DialogFixture::columnTexts(g, 0), QStringList({"管理员", "老王", "张三"}));
        QCOMPARE(d.form->userGrid()->editModel()->columns()[1].pickList, QStringList({"管理员", "操作员"}));

        // A new account: name and role typed, no password until it is reset or changed.
        d.showPage("usersPage");
        // FlatButton4 inserts before the selected row: with row 1 selected the new row becomes row
        // 1 and 老王 moves down to row 2.
        g->setCurrentRowIndex(1);
        d.click("FlatButton4");
        QCOMPARE(g->currentRowIndex(), 1);
        DialogFixture::type(g, 1, 0, "李'四");
        DialogFixture::type(g, 1, 1, "操作员");
        d.click("FlatButton6");
        QCOMPARE(DialogFixture::errors(), QStringList());
        // ifnull tells NULL from an empty string: a new account must have NULL and read
        // "操作员/none", while an empty password would read "操作员/". The quote in the name also has to
        // survive the insert.
        QCOMPARE(
            d.station.scalar("select 权限 || '/' || ifnull(密码,'none') from 登陆表 where 帐号='李''四'"),
            QString("操作员/none"));
        // Renaming it afterwards changes that row, found by its key.
        DialogFixture::type(g, 1, 0, "李四");
        d.click("FlatButton6");
        QCOMPARE(d.station.scalar("select count(*) from 登陆表 where 帐号='李四'"), QString("1"));
        // Three seeded accounts and the new one; a rename that inserted a row instead of updating
        // would make five.
        QCOMPARE(d.station.count("登陆表"), 4);
    }

    void reset_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("configured"); // ResetPassword in wharftoll.ini; empty: the default
        QTest::addColumn<bool>("yes");
        QTest::newRow("a clerk, default") << "张三"
                                          << "" << true;
        // The quote in the configured password must come through the ini file, the messages and
        // the hash unchanged.
        QTest::newRow("a clerk, configured") << "张三"
                                             << "5'88" << true;
        // The reset replaces the hash in the table even for the operator at work, while the
        // session keeps the old one.
        QTest::newRow("the account logged in") << "管理员"
                                               << "" << true;
        QTest::newRow("answered no") << "张三"
                                     << "" << false;
    }
    // Resets one account from the users page, then changes the operator's own password to show
    // what the reset left alone in the session.
    void reset()
    {
        QFETCH(QString, account);
        QFETCH(QString, configured);
        QFETCH(bool, yes);
        DialogFixture d(accounts);
        loggedInAs管理员(d);
        if (!configured.isEmpty()) {
            // The block ends before the click so that QSettings is destroyed, and with that has
            // written the file, by the time the reset password is asked for.
            QSettings ini(store::Config::filePath(), QSettings::IniFormat);
            ini.setValue("security/ResetPassword", configured);
        }
        const QString resetTo = configured.isEmpty() ? QString("947") : configured;
        const QString before = passwordOf(d.station, account);
        const QString sessionBefore = d.session.op.OperatorPassword;
        settings::EditGrid* g = d.form->userGrid();
        d.showPage("usersPage");
        g->setCurrentRowIndex(rowOf(g, account));
        // Set before the click, because the question comes up inside the click handler and nobody
        // is there to answer it.
        ui::Dialogs::setNextAnswer(yes);
        d.click("FlatButton17");
        QCOMPARE(ui::Dialogs::shown().first().text,
                 "确认将[" + account + "]的密码重置为[" + resetTo + "]吗？");
        QCOMPARE(ui::Dialogs::shown().first().title, QString("提示"));
        const QString stored = passwordOf(d.station, account);
        if (!yes) {
            // The question is the only box: a "no" ends the handler without a message of success.
            QCOMPARE(ui::Dialogs::shown().size(), 1);
            QCOMPARE(stored, before);
            return;
        }
        QCOMPARE(ui::Dialogs::lastText(), "重置密码为" + resetTo + "成功！");
        QVERIFY(stored.startsWith("$argon2id$"));
        // The hash is salted, so the stored text cannot be compared with a freshly made one;
        // matches() has to check it.
        QVERIFY(store::Passwords::matches(stored, resetTo));
        // On record, with who did it.
        QCOMPARE(d.station.scalar("select 操作员 || '/' || 操作 from 日志表"),
                 "管理员/重置密码 帐号:" + account);
        // The logged-in operator's dialog still expects the password typed at login.
        QCOMPARE(d.session.op.OperatorPassword, sessionBefore);
        // In the row of the account logged in, the table now holds the hash of "947", yet the
        // password typed at login is still accepted, because run() looks at the session. In the
        // clerk rows the operator's account was not reset at all.
        TChangePWSForm change(d.session);
        change.show();
        child<QLineEdit>(change, "Edit1")->setText(kLoginPassword);
        child<QLineEdit>(change, "Edit2")->setText("n");
        child<QLineEdit>(change, "Edit3")->setText("n");
        // Drops the boxes of the reset, so that the text checked below can only come from the
        // change.
        ui::Dialogs::clear();
        child<QPushButton>(change, "FlatButton1")->click();
        QCOMPARE(ui::Dialogs::lastText(), QString("密码修改成功!"));
    }

    void change_data()
    {
        QTest::addColumn<QString>("old");
        QTest::addColumn<QString>("new1");
        QTest::addColumn<QString>("new2");
        QTest::addColumn<QString>("message");
        QTest::newRow("changed") << kLoginPassword << "新'密码"
                                 << "新'密码"
                                 << "密码修改成功!";
        // An empty new password is allowed and is stored as empty, not as the hash of an empty
        // text.
        QTest::newRow("empty new password") << kLoginPassword << ""
                                            << ""
                                            << "密码修改成功!";
        // Both mistakes at once: the old password is wrong and the new ones differ. The expected
        // message fixes the order of the checks, old password first.
        QTest::newRow("wrong old password") << "管理"
                                            << "x"
                                            << "y"
                                            << "原密码不对！，请重新输入。";
        // An empty box must not pass for an account that has a password.
        QTest::newRow("wrong old, new ones equal") << ""
                                                   << "x"
                                                   << "x"
                                                   << "原密码不对！，请重新输入。";
        // The two differ only in case, so the comparison has to be case sensitive.
        QTest::newRow("new ones differ") << kLoginPassword << "x"
                                         << "X"
                                         << "两个新密码不一样，请重新输入。";
    }
    // One attempt per data row on a new dialog. The expected message also decides which half of
    // the checks applies: nothing changed anywhere, or table, session and log all changed.
    void change()
    {
        QFETCH(QString, old);
        QFETCH(QString, new1);
        QFETCH(QString, new2);
        QFETCH(QString, message);
        // The settings dialog stays hidden; only the station and the session are needed here.
        DialogFixture d(accounts, false);
        loggedInAs管理员(d);
        const QString before = passwordOf(d.station, "管理员");
        TChangePWSForm w(d.session);
        QCOMPARE(w.windowTitle(), QString("修改密码"));
        QVERIFY(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        w.show();
        for (const char* box : {"Edit1", "Edit2", "Edit3"})
            QCOMPARE(child<QLineEdit>(w, box)->echoMode(), QLineEdit::Password);
        child<QLineEdit>(w, "Edit1")->setText(old);
        child<QLineEdit>(w, "Edit2")->setText(new1);
        child<QLineEdit>(w, "Edit3")->setText(new2);
        child<QPushButton>(w, "FlatButton1")->click();
        // Exactly one box in either case, so a refusal is never followed by a second message.
        QCOMPARE(ui::Dialogs::shownTexts(), QStringList{message});
        const bool changed = message == "密码修改成功!";
        const QString stored = passwordOf(d.station, "管理员");
        // Success closes the window, a refusal leaves it open for another try.
        QCOMPARE(w.isVisible(), !changed);
        if (!changed) {
            QCOMPARE(stored, before);
            QCOMPARE(child<QLineEdit>(w, "Edit1")->text(), old); // kept as typed
            QCOMPARE(child<QLineEdit>(w, "Edit3")->text(), new2);
            // A refused attempt leaves no row in the operation log.
            QCOMPARE(d.station.count("日志表"), 0);
            return;
        }
        for (const char* box : {"Edit1", "Edit2", "Edit3"})
            QVERIFY(child<QLineEdit>(w, box)->text().isEmpty());
        QCOMPARE(d.station.scalar("select 操作员 || '/' || 操作 from 日志表"), QString("管理员/修改密码"));
        // Empty in, empty out: the stored password is empty exactly when the new one was.
        QCOMPARE(stored.isEmpty(), new1.isEmpty());
        QVERIFY(store::Passwords::matches(stored, new1));
        // The session must follow the table, or the next change would still ask for the old
        // password.
        QVERIFY(store::Passwords::matches(d.session.op.OperatorPassword, new1));
        // No clear text anywhere: not in the database, not in the session.
        if (!new1.isEmpty()) {
            // Not checked for an empty password, since every string contains the empty string.
            QVERIFY(stored.startsWith("$argon2id$"));
            QVERIFY(!everythingStored(d.station).contains(new1));
            QVERIFY(!d.session.op.OperatorPassword.contains(new1));
        }
        // The old password must not turn up either, for instance in the text of the log row.
        QVERIFY(!everythingStored(d.station).contains(kLoginPassword));
    }

    // Shows that the session's hash moves with each change, using one window for three attempts:
    // login password to 第一 succeeds, the login password again is refused, 第一 to 第二 succeeds.
    void twoChangesInARow()
    {
        DialogFixture d(accounts, false);
        loggedInAs管理员(d);
        TChangePWSForm w(d.session);
        const auto changeTo = [&](const QString& old, const QString& next) {
            // Needed each time, because a successful change has closed the window. The boxes are
            // overwritten, as a refusal leaves the earlier text in them.
            w.show();
            child<QLineEdit>(w, "Edit1")->setText(old);
            child<QLineEdit>(w, "Edit2")->setText(next);
            child<QLineEdit>(w, "Edit3")->setText(next);
            ui::Dialogs::clear();
            child<QPushButton>(w, "FlatButton1")->click();
            return ui::Dialogs::lastText();
        };
        QCOMPARE(changeTo(kLoginPassword, "第一"), QString("密码修改成功!"));
        // The session now holds the hash of 第一, so the password of the login no longer counts.
        QCOMPARE(changeTo(kLoginPassword, "第二"), QString("原密码不对！，请重新输入。"));
        QCOMPARE(changeTo("第一", "第二"), QString("密码修改成功!"));
        QVERIFY(store::Passwords::matches(passwordOf(d.station, "管理员"), "第二"));
        // Three attempts but two rows: the refused one in the middle was not logged.
        QCOMPARE(d.station.count("日志表"), 2);
    }

    // FlatButton2 only closes the window. The object lives on, so the same text is there when it
    // is shown again, and no message appears.
    void cancelKeepsWhatWasTyped()
    {
        DialogFixture d(accounts, false);
        TChangePWSForm w(d.session);
        w.show();
        child<QLineEdit>(w, "Edit1")->setText("abc");
        child<QLineEdit>(w, "Edit2")->setText("def");
        child<QPushButton>(w, "FlatButton2")->click();
        QVERIFY(!w.isVisible());
        w.show();
        QCOMPARE(child<QLineEdit>(w, "Edit1")->text(), QString("abc"));
        QCOMPARE(child<QLineEdit>(w, "Edit2")->text(), QString("def"));
        QVERIFY(ui::Dialogs::shown().isEmpty());
    }

    void lastAdministratorIsKept_data()
    {
        QTest::addColumn<bool>("twoAdministrators");
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("newRole"); // empty: delete
        QTest::addColumn<QString>("refusal");
        // The refusals are taken from AccountRows itself, so a changed wording needs no change
        // here.
        const QString deleted = settings::AccountRows::kLastAdministratorDeleted;
        const QString demoted = settings::AccountRows::kLastAdministratorDemoted;
        QTest::newRow("delete the last") << false << "管理员"
                                         << "" << deleted;
        QTest::newRow("demote the last") << false << "管理员"
                                         << "操作员" << demoted;
        // 管理 is not in the pick list and is not the administrator's role; any text other than 管理员
        // takes the role away and must be refused for the last one.
        QTest::newRow("give the last another text") << false << "管理员"
                                                    << "管理" << demoted;
        QTest::newRow("delete one of two") << true << "管理员"
                                           << ""
                                           << "";
        // Here the other administrator is changed, and 管理员 remains as the one who can open the
        // settings.
        QTest::newRow("demote one of two") << true << "老王"
                                           << "操作员"
                                           << "";
        QTest::newRow("delete a clerk") << false << "张三"
                                        << ""
                                        << "";
        // Adding an administrator can never leave the station without one, so it passes even while
        // there is only one.
        QTest::newRow("promote a clerk") << false << "张三"
                                         << "管理员"
                                         << "";
    }
    // Deletes the account or gives it another role through the grid, then compares the whole table
    // with its state before. The fixture is on a single lane, so only the rule about the last
    // administrator can refuse.
    void lastAdministratorIsKept()
    {
        QFETCH(bool, twoAdministrators);
        QFETCH(QString, account);
        QFETCH(QString, newRole);
        QFETCH(QString, refusal);
        // Runs before the dialog reads anything. Turning 老王 into a clerk leaves 管理员 as the only
        // administrator.
        DialogFixture d([&](testsupport::TestStation& s) {
            accounts(s);
            if (!twoAdministrators)
                s.exec("update 登陆表 set 权限='操作员' where 帐号='老王'");
        });
        d.showPage("usersPage");
        settings::EditGrid* g = d.form->userGrid();
        const int row = rowOf(g, account);
        g->setCurrentRowIndex(row);
        // Names and roles of all accounts in one string, so a change to any row shows, not only to
        // the one under test.
        const QString before = d.station.scalar("select group_concat(帐号 || '/' || 权限, '|') from 登陆表");
        if (newRole.isEmpty()) {
            d.click("FlatButton5");
        } else {
            DialogFixture::type(g, row, 1, newRole);
            d.click("FlatButton6");
        }
        if (refusal.isEmpty()) {
            QCOMPARE(DialogFixture::errors(), QStringList());
            // Checks only that something changed; the point of these rows is that no refusal came.
            QVERIFY(d.station.scalar("select group_concat(帐号 || '/' || 权限, '|') from 登陆表") != before);
            return;
        }
        QCOMPARE(DialogFixture::errors(), QStringList{refusal});
        QCOMPARE(d.station.scalar("select group_concat(帐号 || '/' || 权限, '|') from 登陆表"), before);
        // A refused deletion must not take the row out of the grid or move it.
        QCOMPARE(DialogFixture::columnTexts(g, 0).indexOf(account), row);
        // A refused change stays in edit as typed; 刷新 shows the table again.
        if (!newRole.isEmpty()) {
            QCOMPARE(g->editModel()->state(), settings::EditTableModel::State::Edit);
            QCOMPARE(g->editModel()->text(row, "权限"), newRole);
        }
        d.click("FlatButton7");
        // Holds for the deletion too, as every refused data row is about an administrator whose
        // role must still stand.
        QCOMPARE(g->editModel()->text(row, "权限"), QString("管理员"));
    }

    // On a lane of several the administrators' accounts are the station server's: the lane refuses,
    // up front and with the same message, every change of one; clerks' accounts and a single lane
    // are as always.
    void administratorsOfSeveralLanes_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("severalLanes");
        QTest::addColumn<bool>("refused");
        const QStringList actions = {"add admin",    "clerk to admin", "admin to clerk",
                                     "rename admin", "delete admin",   "reset admin password",
                                     "own password", "add clerk",      "reset clerk password"};
        // Nine actions, each on several lanes and on a single one, make 18 rows; seven of them,
        // the administrator actions on several lanes, expect a refusal.
        for (const QString& a : actions) {
            // "clerk to admin" counts as an administrator's action although it starts from a
            // clerk, because the result would be an administrator's account.
            const bool clerk = a.contains("clerk password") || a == "add clerk";
            QTest::addRow("%s, several lanes", qPrintable(a)) << a << true << !clerk;
            QTest::addRow("%s, single lane", qPrintable(a)) << a << false << false;
        }
    }
    // Performs one action as the operator would and compares the accounts before and after. The
    // own password goes through TChangePWSForm, everything else through the users page.
    void administratorsOfSeveralLanes()
    {
        QFETCH(QString, action);
        QFETCH(bool, severalLanes);
        QFETCH(bool, refused);
        DialogFixture d(accounts);
        loggedInAs管理员(d);
        if (severalLanes) {
            // Written with the dialog already open and before any action; the block ends so that
            // the file is saved by then.
            QSettings ini(store::Config::filePath(), QSettings::IniFormat);
            ini.setValue("server/Lane", 2);
        }
        // Includes the password, because a reset or a change of password alters nothing else in
        // the row.
        const auto stored = [&] {
            return d.station.scalar(
                "select group_concat(帐号 || '/' || 权限 || '/' || ifnull(密码,''), '|') from 登陆表");
        };
        const QString before = stored();
        settings::EditGrid* g = d.form->userGrid();
        d.showPage("usersPage");
        // Looks up the row, types into one cell and posts with FlatButton6. The editor is still
        // open at the click, so posting also has to take in its text.
        const auto edit = [&](const QString& account, int column, const QString& text) {
            const int row = rowOf(g, account);
            g->setCurrentRowIndex(row);
            DialogFixture::type(g, row, column, text);
            d.click("FlatButton6");
        };
        const auto reset = [&](const QString& account) {
            g->setCurrentRowIndex(rowOf(g, account));
            if (!refused) // refused before the question is asked
                ui::Dialogs::setNextAnswer(true);
            d.click("FlatButton17");
        };
        if (action == "add admin" || action == "add clerk") {
            // With row 0 selected the new row is inserted at 0, which is why the cells typed into
            // are those of row 0.
            g->setCurrentRowIndex(0);
            d.click("FlatButton4");
            DialogFixture::type(g, 0, 0, "新帐号");
            DialogFixture::type(g, 0, 1, action == "add admin" ? "管理员" : "操作员");
            d.click("FlatButton6");
        } else if (action == "clerk to admin") {
            edit("张三", 1, "管理员");
        } else if (action == "admin to clerk") {
            edit("老王", 1, "操作员");
        } else if (action == "rename admin") {
            edit("老王", 0, "老李");
        } else if (action == "delete admin") {
            g->setCurrentRowIndex(rowOf(g, "老王"));
            d.click("FlatButton5");
        } else if (action == "reset admin password") {
            reset("老王");
        } else if (action == "reset clerk password") {
            reset("张三");
        } else {
            // The operator logged in is an administrator, so on several lanes run() refuses before
            // it looks at the old password.
            TChangePWSForm w(d.session);
            w.show();
            child<QLineEdit>(w, "Edit1")->setText(kLoginPassword);
            child<QLineEdit>(w, "Edit2")->setText("n");
            child<QLineEdit>(w, "Edit3")->setText("n");
            child<QPushButton>(w, "FlatButton1")->click();
        }
        const QString message = store::Accounts::kAdministratorsOnServer;
        // Searched among all boxes and not just the error boxes, since the password reset and the
        // password dialog show this text as information. On a single lane it must not appear at
        // all.
        QCOMPARE(ui::Dialogs::shownTexts().contains(message), refused);
        if (refused) {
            QCOMPARE(stored(), before);
            QCOMPARE(d.station.count("日志表"), 0);
        } else {
            QCOMPARE(DialogFixture::errors(), QStringList());
            // True for the clerk's reset as well: the empty password becomes a hash.
            QVERIFY(stored() != before);
        }
    }
};

// The class with Q_OBJECT stands in this source file, so its moc output has to be included after
// it.
QTEST_MAIN(TestAccounts)
#include "test_accounts.moc"
