// Times the station's own paths on a generated station:
//   wharftoll-station-bench <station folder> [--reps N]
// The folder holds ProjData.mdb (from wharftoll-gen), Path.INI, BakData/ and images/ (a folder laid
// out by wharftoll-newstation, with its ProjData.mdb replaced by a generated one). It runs offscreen:
//   - login: from "登录" to the main window shown with its counters and status line;
//   - confirmation: from F9 to the page reset for the next vehicle, the text ticket written to a file;
//   - swipe: a monthly card number and Enter typed into the main window, to the page reset;
// the last two with each flush setting of the engine: EXTRA (the program's: the folder synced too when
// a commit deletes its journal), FULL (the file's syncs alone) and OFF (no flush, how much is the
// disk's); then the sqlite3 program running the statements of a confirmation in one transaction, as
// ours does, on the same file. It all runs on a copy of the folder, removed at the end, so that
// repeated runs measure the same file.
#include "devices/shellopen.h"
#include "entry/entrypage.h"
#include "jet/backgroundcopy.h"
#include "jet/connection.h"
#include "jet/database.h"
#include "jet/query.h"
#include "shell/application.h"
#include "shell/tform1.h"
#include "shell/tloginform.h"
#include "ui/dialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

namespace {
struct Stats
{
    double median = 0, p95 = 0;
};

Stats stats(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    if (v.empty())
        return {};
    return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 95 / 100)]};
}

void row(const char* what, const std::vector<double>& samples)
{
    const Stats s = stats(samples);
    std::printf("%-58s %9.2f %9.2f %6zu\n", what, s.median, s.p95, samples.size());
}

void waitForCopies()
{
    QElapsedTimer t;
    t.start();
    while (jet::BackgroundCopy::running() > 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    std::printf("  (background dated copy finished after %.0f ms)\n", double(t.elapsed()));
}

// The station folder's files (not its backups) in a new folder beside it, on the same disk.
bool copyStation(const QString& from, const QString& to)
{
    QDir source(from);
    for (const QString& name : source.entryList(QDir::Files)) {
        if (!QFile::copy(source.filePath(name), to + QLatin1Char('/') + name))
            return false;
    }
    for (const QString& name : source.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        QDir(to).mkdir(name);
    return true;
}

QString quoted(const QString& text)
{
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QStringLiteral("''")) +
           QLatin1Char('\'');
}

// sqlite3 on the file: per transaction, what a confirmation writes and reads (the card lookup, the
// serial number, the passage, its log row), `perLine` transactions to a timed line of its .timer
// (whose clock counts milliseconds), the first line warming the cache.
std::vector<double> sqlite3Confirmations(const QString& database, const QStringList& cards, int reps,
                                         int perLine)
{
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    QString script =
        QStringLiteral(".output /dev/null\nPRAGMA journal_mode=DELETE;\nPRAGMA synchronous=FULL;\n"
                       "PRAGMA secure_delete=ON;\n.timer on\n");
    for (int line = -1, n = 0; line < reps / perLine; ++line) {
        for (int i = 0; i < perLine; ++i, ++n) {
            const QString plate = QStringLiteral("粤C%1").arg(10000 + n);
            const QString card = cards.isEmpty() ? plate : cards[n % cards.size()];
            script += QStringLiteral(
                          "BEGIN; select * from 月卡表 where 卡号=%1 and 到期时间 >= '%2 00:00:00'; "
                          "select max(ID) from 数据表; insert into 数据表(ID卡号,车牌号,车辆类型,车型费用,"
                          "超重额度,超重费用,总收费额,备注,进入时间,图标,操作员) values(%1,%3,'小型客车',"
                          "10,0,5,15,'','%2 12:00:00','小客','管理员'); insert into 日志表(操作员,操作,时间) "
                          "values('管理员',%4,'%2 12:00:00'); COMMIT; ")
                          .arg(quoted(card), today, quoted(plate),
                               quoted(QStringLiteral("车辆进入 车牌号: ") + plate));
        }
        script += QLatin1Char('\n');
    }
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {database});
    if (!p.waitForStarted())
        return {};
    p.write(script.toUtf8());
    p.closeWriteChannel();
    p.waitForFinished(-1);
    static const QRegularExpression re(QStringLiteral("Run Time: real ([0-9.]+)"));
    std::vector<double> out;
    bool first = true;
    for (auto it = re.globalMatch(QString::fromUtf8(p.readAllStandardOutput())); it.hasNext();) {
        const double ms = it.next().captured(1).toDouble() * 1000.0;
        if (first) {
            first = false;
            continue;
        }
        out.push_back(ms / perLine);
    }
    return out;
}

void typeInto(QWidget* window, const QString& text)
{
    for (const QChar c : text) {
        QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : window, &key);
    }
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QCoreApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : window, &enter);
}

// The sqlite3 program inserting `reps` passage rows, each its own transaction, in rollback journal
// mode with the flush setting given, on a copy of the database: one sample per row (".timer on").
std::vector<double> sqlite3Inserts(const QString& database, const char* mode, int reps)
{
    const QString copy = database + QStringLiteral(".sqlite3-bench");
    QFile::remove(copy);
    if (!QFile::copy(database, copy))
        return {};
    QByteArray script =
        QByteArray("PRAGMA journal_mode=DELETE;\nPRAGMA synchronous=") + mode + ";\n.timer on\n";
    for (int i = 0; i < reps; ++i)
        script +=
            QStringLiteral("insert into 数据表(车牌号,车辆类型,车型费用,超重费用,总收费额,进入时间,操作员) "
                           "values('粤C%1','小车',10,5,15,'2024-05-03 14:07:09','管理员');\n")
                .arg(20000 + i)
                .toUtf8();
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {copy});
    p.write(script);
    p.closeWriteChannel();
    p.waitForFinished(-1);
    std::vector<double> out;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        if (line.startsWith("Run Time: real "))
            out.push_back(line.mid(15).split(' ').first().toDouble() * 1000.0);
    QFile::remove(copy);
    QFile::remove(copy + QStringLiteral("-journal"));
    return out;
}
} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: wharftoll-station-bench <station folder> [--reps N]\n");
        return 2;
    }
    int reps = 200;
    for (int i = 2; i + 1 < args.size(); ++i)
        if (args[i] == QLatin1String("--reps"))
            reps = args[i + 1].toInt();
    QDir parent(args[1]);
    parent.cdUp();
    QTemporaryDir copy(parent.filePath(QStringLiteral("station-bench-XXXXXX")));
    if (!copy.isValid() || !copyStation(args[1], copy.path())) {
        std::fprintf(stderr, "cannot copy %s beside it\n", qPrintable(args[1]));
        return 1;
    }
    const QString folder = copy.path();
    // The copy's pages on the disk before anything is timed: written back later, they would queue
    // before the flushes of the confirmations.
    ::sync();
    qputenv("WHARFTOLL_HOME", folder.toUtf8());
    ui::Dialogs::setTestMode(true);
    devices::ShellOpen::setTestMode(true);
    const QString ticket = folder + QStringLiteral("/bench-ticket.txt");

    {
        // Text tickets to a file, printed automatically on every confirmation.
        shell::Application setup;
        jet::Query q(jet::buildConnectionString(QString(), folder + QStringLiteral("/ProjData.mdb")));
        for (const auto& [id, value] :
             {std::pair{4, QStringLiteral("2")}, {5, ticket}, {6, QStringLiteral("1")}}) {
            q.setSql(QStringLiteral("UPDATE 设置表 SET 值=:str1 where ID=%1 ").arg(id));
            q.bind(QStringLiteral("str1"), value);
            q.execute();
        }
        q.setSql(QStringLiteral("select count(*) as n from 数据表"));
        q.open();
        std::printf("station %s (a copy of it): %s passages", qPrintable(args[1]),
                    qPrintable(q.field("n").asString()));
        q.setSql(QStringLiteral("select count(*) as n from 月卡表"));
        q.open();
        std::printf(", %s monthly cards\n\n", qPrintable(q.field("n").asString()));
    }
    jet::Database::releaseAll();

    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3)
        std::printf("load average %.2f %.2f %.2f\n\n", load[0], load[1], load[2]);
    std::printf("%-58s %9s %9s %6s\n", "path", "median ms", "p95 ms", "runs");
    // A new station's administrator has no password: the first login sets one, as the program asks,
    // and every later login types it.
    const QString password = QStringLiteral("bench-密码");
    bool passwordSet = false;
    const auto fillLogin = [&](TLoginForm* form) {
        form->findChild<QComboBox*>("Edit1")->setEditText(QStringLiteral("管理员"));
        if (passwordSet) {
            form->findChild<QLineEdit*>("Edit2")->setText(password);
        } else {
            ui::Dialogs::setNextInput(password);
            ui::Dialogs::setNextInput(password);
            passwordSet = true;
        }
    };
    std::vector<double> login;
    for (int i = 0; i < 7; ++i) {
        jet::Database::releaseAll();
        shell::Application windows;
        windows.start();
        TLoginForm* form = windows.loginForm();
        fillLogin(form);
        QElapsedTimer t;
        t.start();
        form->findChild<QPushButton*>("Button1")->click();
        login.push_back(double(t.nsecsElapsed()) / 1e6);
        if (!windows.mainForm()->isVisible() || windows.mainForm()->monthCounterText().isEmpty()) {
            std::fprintf(stderr, "login failed: %s\n",
                         qPrintable(ui::Dialogs::shownTexts().join(QLatin1Char('|'))));
            return 1;
        }
        waitForCopies();
    }
    row("login: 登录 to main window shown (cold connection)", login);

    jet::Database::releaseAll();
    shell::Application windows;
    windows.start();
    fillLogin(windows.loginForm());
    windows.loginForm()->findChild<QPushButton*>("Button1")->click();
    waitForCopies();
    ::sync(); // the dated copy of the login, likewise
    TForm1* main = windows.mainForm();
    QApplication::setActiveWindow(main);
    EntryPage* page = main->entryPage();
    auto* plate = main->findChild<QLineEdit*>("FlatEdit2");
    auto* fee = main->findChild<QLineEdit*>("FlatEdit7");

    jet::Query cards(main->session().ConnectionString);
    cards.setSql(QStringLiteral("select 卡号 from 月卡表 where 到期时间 >= date()"));
    cards.open();
    QStringList valid;
    for (; !cards.eof() && valid.size() < reps; cards.next())
        valid << cards.field(QStringLiteral("卡号")).asString();
    cards.close();

    std::vector<double> fullConfirm;
    for (const char* mode : {"EXTRA", "FULL", "OFF"}) {
        main->session().TempADO.setSql(QStringLiteral("PRAGMA synchronous=%1").arg(QLatin1String(mode)));
        main->session().TempADO.execute();
        std::vector<double> confirm, swipe;
        for (int i = 0; i < reps; ++i) {
            plate->setText(QStringLiteral("粤B%1").arg(10000 + i));
            fee->setText(QStringLiteral("5"));
            QElapsedTimer t;
            t.start();
            page->FlatButton3Click();
            confirm.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        for (int i = 0; i < valid.size(); ++i) {
            QElapsedTimer t;
            t.start();
            typeInto(main, valid[i]);
            swipe.push_back(double(t.nsecsElapsed()) / 1e6);
        }
        const QByteArray f = QByteArray("flush ") + mode;
        if (QByteArray(mode) == "FULL")
            fullConfirm = confirm;
        row(("confirmation F9 to page reset, text ticket (" + f + ")").constData(), confirm);
        row(("card swipe to page reset (" + f + ")").constData(), swipe);
        row(("sqlite3: one passage row per transaction (" + f + ")").constData(),
            sqlite3Inserts(args[1] + QStringLiteral("/ProjData.mdb"), mode, std::min(reps, 100)));
    }
    if (!ui::Dialogs::shownTexts().isEmpty())
        std::printf("\nmessages shown: %s\n", qPrintable(ui::Dialogs::shownTexts().join(QLatin1Char('|'))));
    main->close();
    jet::Database::releaseAll();

    constexpr int kPerLine = 4;
    const std::vector<double> theirs =
        sqlite3Confirmations(folder + QStringLiteral("/ProjData.mdb"), valid, reps, kPerLine);
    if (theirs.empty()) {
        std::printf("\nsqlite3 did not run\n");
        return 0;
    }
    row("sqlite3: the same statements, one transaction (flush FULL)", theirs);
    std::printf("  (sqlite3: %d transactions to a timed line; median and p95 of the lines' means)\n",
                kPerLine);
    std::printf("ratio of the medians, confirmation / sqlite3 (flush FULL): %.2f\n",
                stats(fullConfirm).median / stats(theirs).median);
    return 0;
}
