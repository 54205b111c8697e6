/*
 * Drives the real login and main windows against a throw-away station directory and judges the
 * result by dialogs shown, window visibility, stored rows and raw file bytes. The usual path is to
 * prepare the station's database and Path.INI, build the windows, show the login window, then log
 * in with a click. Showing the window is the step that reads the start-up file and fills in
 * accounts and station name, so changes to the station come before it. Answers to dialogs are
 * queued in advance, because a dialog takes its answer at the moment it opens. The environment,
 * which holds the clock, clock setter and time service, is rebuilt around every test.
 */
#include "devices/clocksetter.h"
#include "environment.h"
#include "firstlogin.h"
#include "jet/backgroundcopy.h"
#include "jet/connection.h"
#include "jet/database.h"
#include "shell/application.h"
#include "shell/firstpassword.h"
#include "shell/tform1.h"
#include "shell/tloginform.h"
#include "sntpserver.h"
#include "store/config.h"
#include "store/passwords.h"
#include "store/pathini.h"
#include "teststation.h"
#include "ui/dialogs.h"
#include "ui/windows.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStringEncoder>
#include <QtTest>
#include <sys/stat.h>

namespace {
// One text serves a wrong password, an unknown name and an empty name alike, so a refusal does not
// tell the clerk which of the two entries was wrong.
const QString kRefused = QStringLiteral("密码或用户名错误！新增帐号的不需输入密码，也就是密码为空。");

// Gives an empty array when the file cannot be opened. A check that something is absent from the
// bytes therefore needs a separate check that the file was read at all.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Writes the two-line form of Path.INI: a section header, then the database path alone on the
// second line, in GBK with CRLF ends. It must return void, because QVERIFY leaves the enclosing
// function with a plain return.
void writeIni(const QString& path, const QString& line)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // GBK is not among the converter's built-in encodings, so it is looked up by name.
    QStringEncoder gbk("GBK");
    f.write(gbk(QStringLiteral("[数据库路径]\r\n") + line + QStringLiteral("\r\n")));
}

// The login window and the main window, as the program creates them.
struct Windows
{
    // Declared before the login window because that one takes its address. Members are built in
    // this order and destroyed in reverse, so the login window never outlives the main window it
    // points to.
    TForm1 main;
    TLoginForm login{&main};
    // The lookups go by Qt object name. Renaming a widget in the form makes findChild return null,
    // and the tests then fail at run time, not when compiled.
    QComboBox* name() { return login.findChild<QComboBox*>("Edit1"); }
    QLineEdit* password() { return login.findChild<QLineEdit*>("Edit2"); }
    QLineEdit* database() { return login.findChild<QLineEdit*>("RzButtonEdit1"); }
    QPushButton* button() { return login.findChild<QPushButton*>("Button1"); }
    QLabel* title() { return login.findChild<QLabel*>("Label1"); }
    void show() { login.show(); }
    // Runs one complete attempt: the click handler has finished, dialogs included, when this
    // returns, so callers check the outcome at once. The first-password answers must be in place
    // before the click, since an administrator without a password is asked during it. They are
    // withdrawn afterwards so that an attempt that did not need them leaves nothing behind for the
    // next dialog.
    void loginAs(const QString& user, const QString& pw)
    {
        name()->setEditText(user);
        password()->setText(pw);
        testsupport::answerFirstPassword(user);
        QTest::mouseClick(button(), Qt::LeftButton);
        testsupport::forgetFirstPassword();
    }
};
} // namespace

// Qt Test runs each private slot as a test, apart from the set-up and clean-up slots and those
// ending in _data, which supply the rows for the slot of the same name.
class TestLogin : public QObject
{
    Q_OBJECT
private slots:
    // The import command that reads old files in a child process, from the build.
    void initTestCase() { qputenv("WHARFTOLL_IMPORT_PROGRAM", WHARFTOLL_IMPORT_TOOL); }
    // A fresh environment for each test and each data row, so recorded clock calls and changed
    // settings do not carry over. The test's own station and windows are locals and are gone
    // before cleanup destroys the environment.
    void init() { m_env = std::make_unique<testsupport::Environment>(); }
    void cleanup() { m_env.reset(); }

    void windowShowsStationAndAccounts()
    {
        testsupport::TestStation station;
        station.exec("insert into 登陆表(帐号,密码,权限,时间) values(:str1,'',:str2,:str3)",
                     {"张三", "操作员", "2024-05-02 08:00:00"});
        station.exec("UPDATE 设置表 SET 值=:str1 where ID=23 ", {"乌石渡口收费站"});
        Windows w;
        // Before show() nothing has been read: the button is disabled and the box holds its
        // prompt. The same two widgets are checked again after show() to prove that showing does
        // the loading.
        QCOMPARE(w.button()->isEnabled(), false);
        QCOMPARE(w.database()->text(), QString("请选择一个套账数据库。"));
        w.show();
        QCOMPARE(w.login.size(), QSize(359, 250));
        QCOMPARE(w.login.windowTitle(), QString("登录->"));
        QVERIFY(w.login.windowFlags() & Qt::WindowStaysOnTopHint);
        QCOMPARE(w.title()->text(), QString("乌石渡口收费站"));
        QCOMPARE(w.main.windowTitle(), QString("乌石渡口收费站"));
        // The station name is the application's title for message boxes, never Qt's display name,
        // which the desktop appends to every window title.
        QCOMPARE(ui::applicationTitle(), QString("乌石渡口收费站"));
        QVERIFY(QGuiApplication::applicationDisplayName() != QString("乌石渡口收费站"));
        QCOMPARE(w.database()->text(), QString("ProjData.mdb"));
        QCOMPARE(w.name()->currentText(), QString("张三")); // most recent login first
        // The administrator that a new station already has, and the clerk inserted above.
        QCOMPARE(w.name()->count(), 2);
        QVERIFY(w.button()->isEnabled());
        QVERIFY(ui::Dialogs::shown().isEmpty());
    }

    void refusals_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        // The typed password is the beginning of the stored one, so a comparison that stopped at
        // the shorter text would let it in. The quotes in name and password would also break any
        // SQL put together from text.
        QTest::newRow("wrong password") << "li'si"
                                        << "o'neil";
        // The password is right here and only the case of the name differs, so this row fails if
        // names are ever matched without regard to case.
        QTest::newRow("name in other letter case") << "LI'SI"
                                                   << "o'neil\"pw";
        QTest::newRow("unknown name") << "王五"
                                      << "";
        QTest::newRow("empty name") << ""
                                    << "";
        // An empty stored password matches empty input only; it does not mean that anything typed
        // is accepted.
        QTest::newRow("password for an account without one") << "张三"
                                                             << "x";
    }
    void refusals()
    {
        QFETCH(QString, name);
        QFETCH(QString, password);
        testsupport::TestStation station;
        station.exec("insert into 登陆表(帐号,密码,权限) values(:str1,:str2,:str3)",
                     {"li'si", "o'neil\"pw", "操作员"});
        station.exec("insert into 登陆表(帐号,密码,权限) values(:str1,'',:str2)", {"张三", "操作员"});
        const QByteArray ini = readAll(station.file("Path.INI"));
        Windows w;
        w.show();
        w.loginAs(name, password);
        QCOMPARE(ui::Dialogs::lastText(), kRefused);
        QVERIFY(w.login.isVisible());
        QVERIFY(!w.main.isVisible());
        // Path.INI is rewritten by a successful login only, so a refused one must leave it byte
        // for byte as it was.
        QCOMPARE(readAll(station.file("Path.INI")), ini);
        // May try again at once.
        w.loginAs("张三", "");
        QVERIFY(w.main.isVisible());
    }

    // Follows one login through everything it changes: the session, the account's row, the stored
    // password and Path.INI. The account starts with a clear-text password, as older files have.
    void successfulLogin()
    {
        testsupport::TestStation station;
        station.exec("insert into 登陆表(帐号,密码,权限,时间) values(:str1,:str2,:str3,:str4)",
                     {"li'si", "o'neil\"pw", "操作员", "2024-05-01 07:00:00"});
        station.exec("insert into 登陆表(帐号,密码,权限,时间) values(:str1,'',:str2,:str3)",
                     {"张三", "操作员", "2024-05-02 08:30:00"});
        Windows w;
        w.show();
        w.loginAs("li'si", "o'neil\"pw");
        QVERIFY(ui::Dialogs::shown().isEmpty());
        QVERIFY(!w.login.isVisible());
        QVERIFY(w.main.isVisible());
        const store::OperatorContext& op = w.main.session().op;
        QCOMPARE(op.OperatorName, QString("li'si"));
        // The session keeps the hash of what was typed, never the text.
        QVERIFY(op.OperatorPassword.startsWith("$argon2id$"));
        QVERIFY(store::Passwords::matches(op.OperatorPassword, "o'neil\"pw"));
        QCOMPARE(op.OperatorRole, QString("操作员"));
        // The value is the latest time over all accounts, read before this login writes its own.
        // The account's own time is 05-01 07:00 and the other clerk's 05-02 08:30, so 05-02 08:30
        // is expected. Reading it after the update would give 05-03 14:07:09.
        QCOMPARE(op.LastLoginTime, QString("2024-05-02 08:30:00")); // another account's, the latest before
        QCOMPARE(w.main.session().ConnectionString,
                 jet::buildConnectionString("tindrawopx", station.file("ProjData.mdb")));
        // The test environment's clock stands at this moment, which is why an exact time can be
        // expected here and in the names of dated files.
        QCOMPARE(station.scalar("select 时间 from 登陆表 where 帐号=:str1", {"li'si"}),
                 QString("2024-05-03 14:07:09"));
        // The clear text of an older file is replaced by its hash at this login.
        const QString stored = station.scalar("select 密码 from 登陆表 where 帐号=:str1", {"li'si"});
        QVERIFY(stored.startsWith("$argon2id$"));
        QVERIFY(store::Passwords::matches(stored, "o'neil\"pw"));
        // The whole file is compared, so the header, the encoding and the line ends are fixed too.
        // The path stays the bare file name for a database in the station's own directory.
        QCOMPARE(readAll(station.file("Path.INI")),
                 QStringEncoder("GBK")(QStringLiteral("[数据库路径]\r\nProjData.mdb\r\n")));
        // And the hashed password still logs in.
        Windows again;
        again.show();
        again.loginAs("li'si", "o'neil\"pw");
        QVERIFY(again.main.isVisible());
    }

    // An older file's accounts kept their clear text until each of them logged in, in the file
    // and in every dated copy. The first login replaces them all, before the login's copy.
    void firstLoginHashesEveryClearTextPassword()
    {
        testsupport::TestStation station;
        // Some clerks of a station, none of whom has logged in since the file was made.
        const QStringList names = {"张三", "李四", "王五"};
        QStringList clear;
        for (const QString& name : names) {
            // Each password is distinct and unlike anything else in the database, for example
            // "Qx7-张三-明文", so finding its bytes in a file can only mean that the clear text is
            // still there.
            clear << QStringLiteral("Qx7-%1-明文").arg(name);
            station.exec("insert into 登陆表(帐号,密码,权限) values(:str1,:str2,:str3)",
                         {name, clear.last(), "操作员"});
        }
        {
            // The inner block destroys the windows before the files are read as raw bytes below.
            Windows w;
            w.show();
            w.loginAs("张三", clear[0]);
            QVERIFY(w.main.isVisible());
            // Counts passwords that are neither empty nor a hash. The prefix "$argon2id$" is ten
            // characters long, hence substr(…,1,10). The administrator's empty password is left
            // out by the first condition.
            QCOMPARE(station.scalar("select count(*) from 登陆表 where 密码<>'' and substr(密码,1,10)<>:str1",
                                    {"$argon2id$"}),
                     QString("0"));
            // The login starts the day's copy in the background. Without this wait the copy might
            // be missing or half written when it is searched.
            QTRY_COMPARE_WITH_TIMEOUT(jet::BackgroundCopy::running(), 0, 20000);
        }
        // Not even in the pages' free space of the file and of the day's copy.
        jet::Database::releaseAll();
        for (const QString& file : {station.databasePath(), station.file("BakData/2024-05-03.mdb")}) {
            const QByteArray bytes = readAll(file);
            // Proves that a real database was read. A missing file would give an empty array, in
            // which no password is found, and the search below would pass for nothing.
            QVERIFY2(bytes.startsWith("SQLite format 3"), qPrintable(file));
            for (const QString& pw : clear)
                QVERIFY2(!bytes.contains(pw.toUtf8()), qPrintable(file));
        }
        // The account that has not logged in yet keeps its password.
        Windows again;
        again.show();
        // This account's hash was made during another clerk's login, so its owner must still get
        // in with the old text.
        again.loginAs(names.last(), clear.last());
        QVERIFY(again.main.isVisible());
        QVERIFY(ui::Dialogs::shown().isEmpty());
    }

    // A new station's administrator has no password: one is set, twice alike and not empty, before
    // the main window opens, and there is no way past it. A clerk without a password is not asked.
    void firstPasswordOfTheAdministrator_data()
    {
        // Each row gives the answers typed and every text then expected, prompts and messages
        // together in the order they appear.
        QTest::addColumn<QString>("account");
        QTest::addColumn<QStringList>("answers"); // the input boxes' answers; "<cancel>" cancels
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QString>("password"); // what is stored afterwards; empty: nothing
        const QString ask = "管理员“管理员”还没有密码，请先设置新密码：";
        const QString again = "请再输入一次新密码：";
        const QString refused = "管理员必须先设置密码，才能进入系统。";
        QTest::newRow("set") << "管理员" << QStringList{"码头1", "码头1"} << QStringList{ask, again}
                             << "码头1";
        // 码头1 and 码头2 differ, so the message appears and both questions start again from the
        // first; 码头3 given twice is then stored. The earlier answers are not kept for comparison.
        QTest::newRow("two that differ, then set")
            << "管理员" << QStringList{"码头1", "码头2", "码头3", "码头3"}
            << QStringList{ask, again, "两次输入的新密码不一样，请重新设置。", ask, again} << "码头3";
        // An empty answer is turned down at the first question, without asking for it a second
        // time. Cancelling then ends the login with the refusal.
        QTest::newRow("empty, then cancelled") << "管理员" << QStringList{"", "<cancel>"}
                                               << QStringList{ask, "新密码不能为空。", ask, refused} << "";
        QTest::newRow("cancelled at the second")
            << "管理员" << QStringList{"码头1", "<cancel>"} << QStringList{ask, again, refused} << "";
        QTest::newRow("a clerk") << "张三" << QStringList() << QStringList() << "";
    }
    // Presses the button itself instead of using loginAs, which would supply its own answers to
    // the password questions.
    void firstPasswordOfTheAdministrator()
    {
        QFETCH(QString, account);
        QFETCH(QStringList, answers);
        QFETCH(QStringList, messages);
        QFETCH(QString, password);
        testsupport::TestStation station;
        station.exec("insert into 登陆表(帐号,密码,权限) values(:str1,'',:str2)", {"张三", "操作员"});
        Windows w;
        w.show();
        // Queued in the order of the questions and before the click, which runs through all of
        // them. A false second argument stands for Cancel, which keeps it apart from an empty text
        // confirmed with OK.
        for (const QString& a : answers)
            ui::Dialogs::setNextInput(a == "<cancel>" ? QString() : a, a != "<cancel>");
        w.name()->setEditText(account);
        QTest::mouseClick(w.button(), Qt::LeftButton);
        QCOMPARE(ui::Dialogs::shownTexts(), messages);
        const QString stored = station.scalar("select 密码 from 登陆表 where 帐号=:str1", {account});
        // A clerk gets in with nothing stored; the administrator only once a password is set. For
        // the cancelled rows this gives false, for the clerk's row true.
        const bool entered = account != "管理员" || !password.isEmpty();
        QCOMPARE(w.main.isVisible(), entered);
        QCOMPARE(w.login.isVisible(), !entered);
        if (password.isEmpty()) {
            QCOMPARE(stored, QString());
            return;
        }
        QVERIFY(store::Passwords::matches(stored, password));
        // Argon2 hashes are salted, so hashing the same text twice gives two different strings.
        // Equality shows that the session holds the very hash that was stored.
        QCOMPARE(w.main.session().op.OperatorPassword, stored);
        // The next login takes the new password, and asks for none (the open shift is told of).
        ui::Dialogs::clear();
        w.main.close();
        Windows next;
        next.show();
        next.loginAs("管理员", password);
        QVERIFY2(next.main.isVisible(), qPrintable(ui::Dialogs::shownTexts().join('|')));
        QCOMPARE(ui::Dialogs::shownTexts(ui::Dialogs::Kind::Input), QStringList());
    }

    // On a lane of several an administrator's password is the station server's: the lane asks for
    // none, says where it is set, and lets nobody in on the empty one.
    void firstPasswordOnALaneOfSeveralIsTheServers()
    {
        testsupport::TestStation station;
        {
            // QSettings writes the file at the latest when it is destroyed, so the block has to
            // end before the windows read the configuration.
            QSettings ini(store::Config::filePath(), QSettings::IniFormat);
            ini.setValue("server/Lane", 2);
        }
        Windows w;
        w.show();
        w.name()->setEditText("管理员");
        QTest::mouseClick(w.button(), Qt::LeftButton);
        QCOMPARE(ui::Dialogs::shownTexts(), QStringList{shell::FirstPassword::kSetOnServer.arg("管理员")});
        // Checked as literal text besides the constant, so that rewording the constant cannot drop
        // the command the administrator has to run.
        QVERIFY(ui::Dialogs::shownTexts().first().contains("wharftoll-server set-account 管理员 管理员"));
        QVERIFY(!w.main.isVisible());
        QVERIFY(w.login.isVisible());
        // ifnull lets a null and an empty password both count as not set.
        QCOMPARE(station.scalar("select ifnull(密码,'') from 登陆表 where 帐号='管理员'"), QString());
    }

    void enterInPasswordBoxLogsIn()
    {
        testsupport::TestStation station;
        Windows w;
        w.show();
        w.name()->setEditText("管理员");
        // A new station's administrator has no password yet, so the key press leads to the
        // password questions, and their answers must already be waiting.
        testsupport::answerFirstPassword("管理员");
        QTest::keyClick(w.password(), Qt::Key_Return);
        QVERIFY(w.main.isVisible());
        QCOMPARE(w.main.session().op.OperatorRole, QString("管理员"));
    }

    void startupFileMustBeASmallRegularFile_data()
    {
        // The kind picks what is put in place of Path.INI; the reason is the part of the message
        // that must explain the refusal.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason"); // empty: read as usual
        QTest::newRow("link to /dev/zero, an endless file") << "zero"
                                                            << "不是普通文件";
        QTest::newRow("named pipe") << "fifo"
                                    << "不是普通文件";
        QTest::newRow("folder") << "folder"
                                << "不是普通文件";
        QTest::newRow("larger than 8 KB") << "large"
                                          << "超过 8 KB";
        QTest::newRow("link to a start-up file") << "link"
                                                 << "";
    }
    // Path.INI is read only when it is a regular file of a start-up file's size; anything else is
    // refused at once with a message that says why, and the program ends.
    void startupFileMustBeASmallRegularFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        testsupport::TestStation station;
        const QString ini = station.file("Path.INI");
        QFile::remove(ini);
        if (kind == "zero") {
            // A device reports no useful size, so a size limit alone would not stop a reader here.
            // The file type has to be checked as well.
            QVERIFY(QFile::link("/dev/zero", ini));
        } else if (kind == "fifo") {
            // Opening a pipe for reading normally blocks until someone writes to it. A reader that
            // opens first and checks afterwards would hang the test at this row.
            QCOMPARE(::mkfifo(QFile::encodeName(ini).constData(), 0600), 0);
        } else if (kind == "folder") {
            QVERIFY(QDir().mkpath(ini));
        } else if (kind == "large") {
            writeIni(ini, "ProjData.mdb");
            QFile f(ini);
            QVERIFY(f.open(QIODevice::Append));
            // The file already holds a valid header and path of 28 bytes in GBK, so it ends at
            // 8220 bytes, just over 8192. As its beginning is valid, only the size can be the
            // reason for the refusal.
            f.write(QByteArray(8192, 'x'));
        } else {
            // A link is judged by what it leads to: one to a small regular file is read as usual.
            writeIni(station.file("start.ini"), "ProjData.mdb");
            QVERIFY(QFile::link(station.file("start.ini"), ini));
        }
        Windows w;
        w.show();
        if (reason.isEmpty()) {
            QCOMPARE(ui::Dialogs::shownTexts(), QStringList());
            QVERIFY(w.login.isVisible());
            QCOMPARE(w.database()->text(), QString("ProjData.mdb"));
            return;
        }
        // Exactly one message, and the login window does not stay open behind it.
        QCOMPARE(ui::Dialogs::shownTexts().size(), 1);
        const QString message = ui::Dialogs::lastText();
        QVERIFY2(message.startsWith("读取[Path.INI]文件出错"), qPrintable(message));
        QVERIFY2(message.contains(reason), qPrintable(message));
        QVERIFY2(message.contains(ini), qPrintable(message));
        QVERIFY(!w.login.isVisible());
        QVERIFY(!w.button()->isEnabled());
    }

    void missingOrShortStartupFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("exists");
        QTest::newRow("missing") << QByteArray() << false;
        // The path is expected on the second line, so a header alone counts as no path.
        QTest::newRow("one line") << QByteArray("[x]\r\n") << true;
    }
    void missingOrShortStartupFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, exists);
        testsupport::TestStation station;
        QFile::remove(station.file("Path.INI"));
        if (exists) {
            QFile f(station.file("Path.INI"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        Windows w;
        w.show();
        // Compared in full: a missing or short file gets the bare message, without the reason and
        // path that a file of the wrong kind gets.
        QCOMPARE(ui::Dialogs::lastText(), QString("读取[Path.INI]文件出错"));
        QVERIFY(!w.login.isVisible());
        QVERIFY(!w.button()->isEnabled());
    }

    void unreadableDatabaseKeepsLoginDisabled()
    {
        testsupport::TestStation station;
        QFile garbage(station.file("bad.mdb"));
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        // Without the SQLite signature this cannot open as a database. It must not be empty
        // either, since SQLite takes a file of no bytes for a new, empty database.
        garbage.write(QByteArray(2048, '\x33'));
        garbage.close();
        writeIni(station.file("Path.INI"), station.file("bad.mdb"));
        const QByteArray ini = readAll(station.file("Path.INI"));
        Windows w;
        w.show();
        QCOMPARE(ui::Dialogs::shown().size(), 1);
        QCOMPARE(ui::Dialogs::shown().first().kind, ui::Dialogs::Kind::Error);
        QVERIFY(ui::Dialogs::lastText().contains(station.file("bad.mdb")));
        QVERIFY(!w.button()->isEnabled());
        // Choosing another file does not enable it; closing leaves Path.INI as it was.
        w.database()->setText(station.file("ProjData.mdb"));
        QVERIFY(!w.button()->isEnabled());
        w.login.close();
        QCOMPARE(readAll(station.file("Path.INI")), ini);
    }

    // The Access database of an older installation: the login offers to import it.
    void accessDatabase_data()
    {
        QTest::addColumn<bool>("importIt");
        QTest::addColumn<int>(
            "lacksTable"); // 0 a whole file, 1 without 单位表 and confirmed, 2 not confirmed
        QTest::newRow("imported") << true << 0;
        QTest::newRow("declined") << false << 0;
        QTest::newRow("a table missing, imported after the second question") << true << 1;
        QTest::newRow("a table missing, second question declined") << true << 2;
    }
    // Puts an Access file where the start-up file expects the database, then checks four outcomes
    // of the offer to import it. In each the old bytes must survive, either in place or under the
    // dated name.
    void accessDatabase()
    {
        QFETCH(bool, importIt);
        QFETCH(int, lacksTable);
        testsupport::TestStation station;
        const QString path = station.databasePath();
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::copy(QStringLiteral(WHARFTOLL_FIXTURES "/older-station-jet4.mdb"), path));
        // QFile::copy carries the permissions over, so a read-only fixture would give a copy that
        // cannot be rewritten below.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        if (lacksTable) {
            // The catalogue names the units table otherwise: the file lacks 单位表.
            QByteArray bytes = readAll(path);
            // Access files of this format keep names as UTF-16, low byte first, which is also how
            // QString holds them on a little-endian machine. Two bytes are taken per code unit.
            const auto utf16 = [](const QString& t) {
                return QByteArray(reinterpret_cast<const char*>(t.utf16()), t.size() * 2);
            };
            // Both names are three characters, six bytes, so nothing after them moves and the rest
            // of the file stays readable.
            bytes.replace(utf16("单位表"), utf16("单位旧"));
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes);
        }
        // Read after the catalogue change, so later comparisons are with the file the login really
        // found.
        const QByteArray old = readAll(path);
        // Both questions come up inside show(), so the answers are queued before it and in that
        // order: first whether to import, then whether to go on without the table.
        ui::Dialogs::setNextAnswer(importIt);
        if (lacksTable)
            ui::Dialogs::setNextAnswer(lacksTable == 1);
        Windows w;
        w.show();
        QList<ui::Dialogs::Shown> shown = ui::Dialogs::shown();
        if (lacksTable) {
            QCOMPARE(shown.size(), 3);
            QCOMPARE(shown[1].kind, ui::Dialogs::Kind::Question);
            QVERIFY2(shown[1].text.contains(QStringLiteral("中没有表“单位表”。收费站的数据库都有这十个表")),
                     qPrintable(shown[1].text));
            // With the second question taken out, the list has the same shape as for a whole file:
            // the offer at 0 and the outcome at 1. The checks below then serve both cases.
            shown.removeAt(1);
            if (lacksTable == 2) {
                QCOMPARE(shown[1].kind, ui::Dialogs::Kind::Error);
                QVERIFY(shown[1].text.contains(QStringLiteral("的目录中没有表“单位表”")));
                QCOMPARE(readAll(path), old);
                // The trailing star also catches side files such as a journal, so a declined
                // import may leave neither a partial database nor a renamed original.
                QCOMPARE(QDir(station.dir()).entryList({"*.mdb*"}, QDir::Files),
                         QStringList({"ProjData.mdb"}));
                return;
            }
        }
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown[0].kind, ui::Dialogs::Kind::Question);
        QCOMPARE(shown[0].title, QString("提示"));
        QVERIFY(shown[0].text.contains(QStringLiteral("数据库文件“%1”是旧版 Access 格式").arg(path)));
        QVERIFY(shown[0].text.contains(QStringLiteral("是否导入？")));
        // The name carries the test clock's time: 2024-05-03 14:07:09 becomes 20240503-140709.
        const QString kept = station.file("ProjData-access-20240503-140709.mdb");
        if (!importIt) {
            // The engine's refusal, as without the offer; nothing changed.
            QCOMPARE(shown[1].kind, ui::Dialogs::Kind::Error);
            QVERIFY(shown[1].text.contains(QStringLiteral("旧版 Access 格式，本系统不能直接打开它")));
            QVERIFY(!w.button()->isEnabled());
            QCOMPARE(readAll(path), old);
            QVERIFY(!QFile::exists(kept));
            return;
        }
        QCOMPARE(shown[1].kind, ui::Dialogs::Kind::Information);
        // Without the two units when the file lacks their table.
        QVERIFY2(shown[1].text.startsWith(
                     QStringLiteral("导入完成，共导入 %1 行数据，核对无误。").arg(lacksTable ? 416 : 418)),
                 qPrintable(shown[1].text));
        QVERIFY(shown[1].text.contains(kept));
        // Compares two truth values: the note about the missing table must appear when the clerk
        // chose to go on without it, and must be absent for a whole file.
        QCOMPARE(shown[1].text.contains(QStringLiteral("按您的选择导入：旧数据库中没有表“单位表”")),
                 lacksTable == 1);
        QCOMPARE(readAll(kept), old);
        // The new database opens in its place, with the old station's name and accounts.
        QCOMPARE(w.title()->text(), QString("乌石渡口收费站"));
        QCOMPARE(w.name()->count(), 3);
        QVERIFY(w.button()->isEnabled());
        w.loginAs("li'si", "o'neil\"pw");
        QVERIFY(w.main.isVisible());
        // The imported database takes over the old path, so the start-up file needs no change.
        QCOMPARE(w.main.session().ConnectionString, jet::buildConnectionString("tindrawopx", path));
        QCOMPARE(station.count("数据表"), 300);
    }

    void otherAccountSetIsCheckedAgainstTheFirst()
    {
        testsupport::TestStation station;
        // A second database in which 管理员 has a password: the check still uses the first one.
        QVERIFY(QFile::copy(station.databasePath(), station.file("second.mdb")));
        jet::Query q(jet::buildConnectionString("", station.file("second.mdb")));
        q.setSql("UPDATE 登陆表 SET 密码=:str1");
        // The update has no condition, so every account in the second file gets this password. An
        // empty one could not pass if the login checked there.
        q.bind("str1", store::Passwords::hash("x"));
        q.execute();
        Windows w;
        w.show();
        // The file dialog returns this name as soon as the next call opens it, so it has to be set
        // first.
        ui::Dialogs::setNextFileName(station.file("second.mdb"));
        w.login.RzButtonEdit1ButtonClick();
        QCOMPARE(ui::Dialogs::shown().last().kind, ui::Dialogs::Kind::OpenFile);
        QCOMPARE(ui::Dialogs::shown().last().text, QString("*.mdb|*.mdb"));
        QCOMPARE(w.database()->text(), station.file("second.mdb"));
        w.loginAs("管理员", "");
        QVERIFY(w.main.isVisible());
        // The first file decides who may log in, but the session then works on the chosen file,
        // and Path.INI names it for the next start.
        QCOMPARE(w.main.session().ConnectionString,
                 jet::buildConnectionString("tindrawopx", station.file("second.mdb")));
        QCOMPARE(*store::PathIni::readDatabaseLine(), station.file("second.mdb"));
    }

    void closingWithoutLoginLeavesStartupFile()
    {
        testsupport::TestStation station;
        const QByteArray ini = readAll(station.file("Path.INI"));
        Windows w;
        w.show();
        w.login.close();
        QVERIFY(!w.main.isVisible());
        QCOMPARE(readAll(station.file("Path.INI")), ini);
    }

    // A start-up path beginning with "1" names a time server, asked at every attempt, refused ones too.
    void clockFromTheServer()
    {
        testsupport::TestStation station;
        const QDateTime answer(QDate(2024, 6, 1), QTime(8, 0, 0));
        testsupport::SntpServer server(testsupport::SntpServer::Good, answer);
        devices::RecordingClockSetter& setter = m_env->clockSetter();
        m_env->setTimeServerPort(server.port());
        const QString old = QDir::currentPath();
        QDir::setCurrent(station.dir());
        QVERIFY(QFile::copy(station.databasePath(), station.file("127.0.0.1")));
        writeIni(station.file("Path.INI"), "127.0.0.1");
        {
            Windows w;
            w.show();
            QVERIFY(w.button()->isEnabled());
            w.loginAs("nobody", "");
            QCOMPARE(ui::Dialogs::lastText(), kRefused);
            QCOMPARE(setter.calls().size(), 1);
            // The allowance of two seconds covers the time that passes during the exchange with
            // the server.
            QVERIFY(qAbs(setter.calls().first().secsTo(answer)) <= 2);
            w.loginAs("管理员", "");
            QCOMPARE(setter.calls().size(), 2);
        }
        writeIni(station.file("Path.INI"), "ProjData.mdb");
        {
            Windows w;
            w.show();
            w.loginAs("管理员", "");
            QCOMPARE(setter.calls().size(), 2); // any other first character never touches the clock
        }
        QDir::setCurrent(old);
    }

    // Where the machine's time service keeps the clock, the login leaves it alone and only warns the
    // clerk when the clock is more than a minute off the server's; the login goes on either way.
    void clockLeftToTheTimeService()
    {
        testsupport::TestStation station;
        m_env->timeService().setKeepsTheClock(true);
        // Taken from the environment's clock, not the machine's, so the difference is exactly 150
        // seconds and clearly beyond the limit of one minute.
        const QDateTime answer = m_env->clock().currentDateTime().addSecs(150); // 2 min 30 s ahead
        testsupport::SntpServer server(testsupport::SntpServer::Good, answer);
        m_env->setTimeServerPort(server.port());
        const QString old = QDir::currentPath();
        QDir::setCurrent(station.dir());
        QVERIFY(QFile::copy(station.databasePath(), station.file("127.0.0.1")));
        writeIni(station.file("Path.INI"), "127.0.0.1");
        {
            Windows w;
            w.show();
            // Has to come before the login. It also works as a check, since Qt Test fails the test
            // if the announced warning never arrives.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("150 s off time server 127.0.0.1"));
            w.loginAs("管理员", "");
            QVERIFY(w.main.isVisible());
            QVERIFY(!m_env->clockSetter().wasCalled());
            // Filtered because the administrator's first login shows its password questions in the
            // same list.
            QCOMPARE(
                ui::Dialogs::shownTexts().filter("时间服务器"),
                QStringList(
                    {"本机时间与时间服务器“127.0.0.1”相差 150 秒，超过一分钟。请检查本机的时间同步设置。"}));
        }
        QDir::setCurrent(old);
    }

    // Checks that the application object builds its windows up front but shows none of them until
    // start(), which brings up the login window.
    void applicationCreatesWindowsHidden()
    {
        testsupport::TestStation station;
        shell::Application app;
        QVERIFY(!app.mainForm()->isVisible());
        for (const char* name :
             {"LogForm", "SetForm", "MemberForm", "ShowSQLTable", "PubDateSearch", "ChangePWSForm"}) {
            // Checked first because QVERIFY2 leaves the test on failure, so the lines below never
            // use a null window.
            QVERIFY2(app.window(name), name);
            QVERIFY(!app.window(name)->isVisible());
            QCOMPARE(QString(app.window(name)->metaObject()->className()),
                     QStringLiteral("T") + QLatin1String(name));
        }
        app.start();
        QVERIFY(app.loginForm()->isVisible());
        QCOMPARE(app.loginForm()->objectName(), QString("LoginForm"));
    }

private:
    std::unique_ptr<testsupport::Environment> m_env;
};

// QTEST_MAIN supplies main() and the application object that widgets need. The moc output is
// included after it because the class is defined in this source file and not in a header.
QTEST_MAIN(TestLogin)
#include "test_login.moc"
