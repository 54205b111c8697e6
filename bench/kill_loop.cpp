// Kill loops: the station's real write paths run in a child process, killed (SIGKILL) at random moments.
//   wharftoll-kill-loop <path>|all [--kills N] [--seed S] [--dir FOLDER] [--max-ms M]
// Paths: confirmation, swipe, settlement, cards (issue and payment), settings, backup, import, restore.
// The child logs in as the real program does (offscreen) and runs its path again and again; after
// each operation returns it appends what it stored to an acknowledgement file. After each kill the
// driver opens the station as the next start would and checks:
//   - the engine's integrity check and the search index's own check pass;
//   - every operation acknowledged before the kill is there with its exact values, once;
//   - nothing is half there (a row of an operation without the rest of it);
//   - the next start asked no question, and once it is up no part file or journal from before it is
//     left (an import's or a backup's part file, a rollback journal).
// Prints, per path, the kills, the operations acknowledged, and each kind of fault found.
#include "core/rowsource.h"
#include "devices/shellopen.h"
#include "grid/column.h"
#include "grid/export.h"
#include "jet/backgroundcopy.h"
#include "jet/connection.h"
#include "jet/database.h"
#include "jet/query.h"
#include "restore/databaserestore.h"
#include "shell/application.h"
#include "shell/shiftregistration.h"
#include "shell/shiftsettlement.h"
#include "shell/tform1.h"
#include "shell/tloginform.h"
#include "store/accessimport.h"
#include "store/backup.h"
#include "store/config.h"
#include "store/monthlycards.h"
#include "store/newstation.h"
#include "store/session.h"
#include "store/settingstable.h"
#include "ui/dialogs.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QThread>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each path gets a fresh station folder, filled by driverMain and kept through all its kills, so
// damage and acknowledgements add up from one kill to the next. driverMain starts this same
// executable with --child, waits for "ready" on its output, sleeps a random time, kills it and
// hands every acknowledged line so far to verify, which adds to Figures. Child and driver share
// just the station folder, the acknowledgement file and the child's output, so the lines childMain
// writes and the way verify splits them must change together. Import differs: the importer program
// is the process killed, and the driver writes its acknowledgements.
const QString kClerk = QStringLiteral("张三");
// These names select the branches in childMain, driverMain and verify, name the station folder of
// each path, and fill the usage text. A new path needs a branch in childMain, or its own handling
// in driverMain as import has.
const QStringList kPaths = {"confirmation", "swipe",  "settlement", "cards",  "settings",
                            "backup",       "export", "import",     "restore"};

// ---- The child: the real program, one path again and again -------------------------------------

void acknowledge(int fd, const QString& line)
{
    // The line goes out in one write, straight to the kernel, so it survives the kill of this
    // process. A buffered stream could lose lines for operations already stored. A short write
    // ends the child at once, without destructors, so that no half line is followed by more.
    const QByteArray bytes = line.toUtf8() + '\n';
    if (::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size())
        std::_Exit(3);
}

// Delivers a key press as if typed, to the focused widget or else the active window. sendEvent
// runs the handler before it returns, so the caller can acknowledge right after the last key.
void key(int k, const QString& text)
{
    QWidget* target =
        QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &press);
}

// The plate is derived from the card number, and the cards branch builds the same plate for the
// card itself. Card 101007 gets plate 粤C101007 in both places.
store::CardPayment payment(const QString& card, const QString& fee, const QDate& expiry)
{
    store::CardPayment p;
    p.cardNumber = card;
    p.plate = QStringLiteral("粤C") + card;
    p.type = QStringLiteral("小车");
    p.owner = QStringLiteral("王五");
    p.fee = fee;
    p.operatorName = kClerk;
    p.paidAt = QDateTime::currentDateTime();
    p.expiry = expiry;
    return p;
}

// Runs until killed; a return means something went wrong. 2 is an acknowledgement file that did
// not open, 4 a failed restore step, 5 a failed login and 6 an error dialog; main adds 7 for a
// thrown error. The driver counts any such ending in childFailed.
int childMain(const QString& path, const QString& station, const QString& ackFile, int first)
{
    // Appending matters because one file collects the lines of every child of this path.
    // Close-on-exec keeps the descriptor out of programs the station might start.
    const int fd =
        ::open(QFile::encodeName(ackFile).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return 2;
    // Standard output is a pipe here and so fully buffered; without the flush the driver would not
    // see the line in time.
    std::printf("started\n");
    std::fflush(stdout);

    if (path == QLatin1String("restore")) {
        // dbrestore works without the station program's windows.
        std::printf("ready\n");
        std::fflush(stdout);
        for (int i = first;; ++i) {
            {
                // Restores the dated copy of passages 1..i over the working file, as dbrestore does.
                restore::DatabaseRestore r(station);
                const QString source = station + QStringLiteral("/BakData/source.mdb");
                // The steps run in this order and stop at the first that fails: check the source,
                // stage it, keep the working file, then commit. A failed step ends the child with
                // 4 and leaves the round unacknowledged.
                if (r.checkSource(source) != restore::DatabaseRestore::Source::Usable || !r.stage(source) ||
                    !r.keepWorking() || !r.commit())
                    return 4;
                acknowledge(fd, QStringLiteral("restore %1").arg(i));
            }
        }
    }

    shell::Application app;
    app.start();
    TLoginForm* login = app.loginForm();
    // The name must be that of the account driverMain inserts into 登陆表 before the first child
    // starts. click() runs the login handler before it returns, so the main form can be tested
    // right after it.
    login->findChild<QComboBox*>("Edit1")->setEditText(kClerk);
    login->findChild<QPushButton*>("Button1")->click();
    TForm1* main = app.mainForm();
    if (!main || !main->isVisible()) {
        std::printf("login failed: %s\n", qPrintable(ui::Dialogs::shownTexts().join(QLatin1Char('|'))));
        return 5;
    }
    // Questions must be printed before "ready", because the driver counts them in the output read
    // up to that word. Line breaks become spaces so that each question stays on one line.
    for (const QString& q : ui::Dialogs::shownTexts(ui::Dialogs::Kind::Question))
        std::printf("question: %s\n", qPrintable(QString(q).replace(QLatin1Char('\n'), QLatin1Char(' '))));
    std::printf("ready\n");
    std::fflush(stdout);
    // Texts shown during the start are dropped here, so the error check at the end of each round
    // sees that round's dialogs.
    ui::Dialogs::clear();
    // key() falls back on the active window when no widget has the focus, so one is set
    // explicitly.
    QApplication::setActiveWindow(main);
    store::Session& s = main->session();
    auto* plate = main->findChild<QLineEdit*>("FlatEdit2");
    auto* fee = main->findChild<QLineEdit*>("FlatEdit7");

    // i numbers the operations and starts at the value the driver passed. A branch that leaves ack
    // empty has either acknowledged by itself or has nothing to claim, and the loop goes on.
    for (int i = first;; ++i) {
        QString ack;
        if (path == QLatin1String("confirmation")) {
            // The number makes each passage findable by its exact values. Round 1007 enters plate
            // 浙K001007 with fee 1007 % 97 = 37, and verify then looks for the row "浙K001007 37".
            plate->setText(QStringLiteral("浙K%1").arg(i, 6, 10, QLatin1Char('0')));
            fee->setText(QString::number(i % 97));
            main->findChild<QPushButton*>("FlatButton3")->click();
            ack = QStringLiteral("passage 浙K%1 %2").arg(i, 6, 10, QLatin1Char('0')).arg(i % 97);
        } else if (path == QLatin1String("swipe")) {
            // Card 8001 is put into 月卡表 by the driver. The digits carry their text with key code
            // 0, and Return ends the number.
            for (const QChar c : QStringLiteral("8001"))
                key(0, QString(c));
            key(Qt::Key_Return, QStringLiteral("\r"));
            ack = QStringLiteral("swipe %1").arg(i);
        } else if (path == QLatin1String("settlement")) {
            // The settlement is acknowledged before the next shift is registered, since that
            // registration is not part of the operation. Clearing ack keeps the shared end of the
            // loop from writing the line twice. The new shift gives the next round something to
            // settle.
            shell::ShiftSettlement settlement(s);
            const QString start = settlement.openShiftStart().value_or(QString());
            const shell::ShiftFigures f = settlement.figures(start);
            settlement.settle(start, f.chargesText(), f.totalText(), QDateTime::currentDateTime());
            ack = QStringLiteral("settlement %1").arg(i);
            acknowledge(fd, ack);
            ack.clear();
            s.ShiftOpen = false;
            shell::ShiftRegistration::run(s, main);
            ui::Dialogs::clear();
        } else if (path == QLatin1String("cards")) {
            // Each round makes two operations with two acknowledgements, and the fees tell their
            // payment rows apart. Round 1007 issues card 101007 with fee 7 until 2030, then pays
            // fee 8 until 2031. A kill between the two must leave the issued card with its first
            // payment.
            const QString card = QString::number(100000 + i);
            store::MonthlyCards cards(s.TempADO);
            cards.issue({card, QStringLiteral("粤C") + card, QStringLiteral("小车"), QStringLiteral("王五"),
                         QStringLiteral("138"), QString::number(i % 500)},
                        payment(card, QString::number(i % 500), QDate(2030, 1, 1)),
                        QDateTime::currentDateTime());
            acknowledge(fd, QStringLiteral("card %1 %2").arg(card).arg(i % 500));
            cards.pay(payment(card, QString::number(i % 500 + 1), QDate(2031, 1, 1)));
            ack = QStringLiteral("payment %1 %2").arg(card).arg(i % 500 + 1);
        } else if (path == QLatin1String("settings")) {
            // One number runs through the name, the headers and the footers, so a mix of two saves
            // shows as differing numbers. Round 1007 stores 码头1007, 头1007 and 尾1007; verify strips
            // two characters from the name and one from the others before comparing.
            store::DialogSettings v;
            const QString n = QString::number(i);
            v.stationName = QStringLiteral("码头") + n;
            v.printMode = QStringLiteral("1");
            v.ticketHeader1 = v.ticketHeader2 = v.ticketHeader3 = QStringLiteral("头") + n;
            v.printerPort = v.displayPort = QStringLiteral("/dev/null");
            v.autoPrint = QStringLiteral("0");
            v.ticketFooter1 = v.ticketFooter2 = v.ticketFooter3 = QStringLiteral("尾") + n;
            v.imageSource = QStringLiteral("1");
            v.defaultPlate = QStringLiteral("浙");
            v.adminOnlyCards = v.confirmPrompt = QStringLiteral("否");
            store::SettingsTable(s.TempADO).save(v);
            ack = QStringLiteral("settings %1").arg(i);
        } else if (path == QLatin1String("export")) {
            // The data list's export of 20,000 passages, over the file of the run before.
            QVector<QVariantMap> rows;
            // The rows are the same in every round, so every whole export has the same size.
            // verify relies on that to recognise a partial file.
            for (int r = 0; r < 20000; ++r)
                rows.push_back({{"ID", r},
                                {"车牌号", QStringLiteral("粤B%1").arg(r, 5, 10, QLatin1Char('0'))},
                                {"总收费额", 10.5 + r}});
            const grid::ExportTable table = grid::ExportTable::fromColumns(
                {grid::ColumnSpec(QStringLiteral("编号"), QStringLiteral("ID"), 60),
                 grid::ColumnSpec(QStringLiteral("车牌号"), QStringLiteral("车牌号"), 90),
                 grid::ColumnSpec(QStringLiteral("总收费额"), QStringLiteral("总收费额"), 70)},
                std::make_shared<core::VectorRowSource>(rows), QStringLiteral("数据列表"));
            QDir().mkpath(station + QStringLiteral("/export"));
            // Three names are used in turn, so later exports replace existing files. Round 1001
            // writes 数据列表2.csv, as 1001 % 3 = 2. The acknowledgement is split at spaces to get the
            // path and size, so the station folder's path must not contain one.
            const QString target = station + QStringLiteral("/export/数据列表%1.csv").arg(i % 3);
            if (grid::exportTable(table, target, grid::ExportFormat::Csv))
                ack = QStringLiteral("export %1 %2").arg(target).arg(QFileInfo(target).size());
        } else if (path == QLatin1String("backup")) {
            // Any other outcome leaves ack empty, so a round that made no copy claims nothing.
            if (store::Backup::makeDated(s.workingDatabasePath()) == store::Backup::Outcome::Made)
                ack = QStringLiteral("backup %1").arg(i);
        }
        // An error shown in a dialog does not come back as a return value, so the recorded texts
        // are read before the acknowledgement. A round that showed one is never acknowledged here.
        const QStringList errors = ui::Dialogs::shownTexts(ui::Dialogs::Kind::Error);
        ui::Dialogs::clear();
        if (!errors.isEmpty()) {
            std::printf("error: %s\n", qPrintable(errors.join(QLatin1Char('|'))));
            return 6;
        }
        if (!ack.isEmpty())
            acknowledge(fd, ack);
    }
}

// ---- The driver: kills and checks ---------------------------------------------------------------

struct Figures
{
    int kills = 0;
    int acknowledged = 0; // operations acknowledged over all runs
    int lost = 0;         // acknowledged, not there with its values
    int halfDone = 0;     // kills after which part of an operation is there without the rest
    int halfSeen = 0;
    int corrupt = 0;     // the engine's or the search index's check failed, or the file did not open
    int leftovers = 0;   // part files or journals from before a start, still there once it was up
    int questions = 0;   // starts that asked a question
    int childFailed = 0; // runs that ended by themselves (an error shown or thrown)
    QString wholeImport; // the table counts of a whole import
    int keptCopies = 0;  // the replaced working files that restores kept, each checked
    QStringList notes;
};

// Returns the first field of the first row as text, or a null string when there is no row. Values
// are bound to parameters named str1, str2 and so on, in list order. The query is closed again so
// the caller can reuse it.
QString value(jet::Query& q, const QString& sql, const QStringList& values = {})
{
    q.setSql(sql);
    for (int i = 0; i < values.size(); ++i)
        q.bind(QStringLiteral("str%1").arg(i + 1), values[i]);
    q.open();
    const QString v =
        q.eof() || q.fieldNames().isEmpty() ? QString() : q.field(q.fieldNames().first()).asString();
    q.close();
    return v;
}

// Returns "ok", or the message of whatever failed, including a file that does not open. verify
// uses it for the working file and for copies and imports alike.
QString checkOf(const QString& db)
{
    try {
        const QString check = jet::Database::forPath(db)->integrityCheck();
        if (check != QLatin1String("ok"))
            return check;
        jet::Query q(jet::buildConnectionString(store::Config::databasePassword(), db));
        // This insert stores no row: SQLite's full-text tables take a command through the column
        // named like the table. It compares the index with its content and fails on a mismatch,
        // which arrives below as an exception.
        q.setSql(QStringLiteral("insert into 数据表_检索(数据表_检索) values('integrity-check')"));
        q.execute();
        return QStringLiteral("ok");
    } catch (const core::Error& e) {
        return e.message();
    }
}

// The part files and journals in the station folder, each with what tells it from a later file of the
// same name (its inode and the time its inode last changed): taken once the program is dead, they are
// the files of a run that must not outlive the next start. Files a live start makes or renames
// meanwhile are none of them, whatever their times.
using PartFiles = QHash<QString, QPair<quint64, qint64>>;

std::optional<QPair<quint64, qint64>> identity(const QString& file)
{
    struct stat st = {};
    if (::stat(QFile::encodeName(file).constData(), &st) != 0)
        return std::nullopt;
    return qMakePair(quint64(st.st_ino), qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec);
}

PartFiles partFiles(const QString& station)
{
    PartFiles out;
    QDirIterator it(station, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        if (f.endsWith(QLatin1String(".part")) || f.contains(QLatin1String(".part-")) ||
            f.endsWith(QLatin1String("-journal")))
            if (const auto id = identity(f))
                out.insert(QDir(station).relativeFilePath(f), *id);
    }
    return out;
}

// Those of `before` still there, the very same files.
QStringList stale(const QString& station, const PartFiles& before)
{
    QStringList out;
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        if (identity(station + QLatin1Char('/') + it.key()) == it.value())
            out << it.key();
    out.sort();
    return out;
}

// How many rows each station table holds, as one line; empty when the file cannot be read.
QString tableCounts(const QString& file)
{
    QString out;
    try {
        jet::Query q(jet::buildConnectionString(store::Config::databasePassword(), file));
        for (const char* t : {"数据表", "类别表", "登陆表", "设置表", "月卡表", "缴费记录表", "上班表", "结算表",
                              "日志表", "单位表"})
            out += QStringLiteral("%1=%2 ").arg(QString::fromUtf8(t),
                                                value(q, QStringLiteral("select count(*) from ") + QString::fromUtf8(t)));
        q.close();
    } catch (const core::Error&) {
        out.clear();
    }
    jet::Database::releaseAll();
    return out;
}

// Checks the station after a kill against what was acknowledged.
void verify(const QString& path, const QString& station, const QStringList& acks, Figures& fig)
{
    const QString db = station + QStringLiteral("/ProjData.mdb");
    const QString check = checkOf(db);
    if (check != QLatin1String("ok")) {
        ++fig.corrupt;
        fig.notes << QStringLiteral("check: ") + check;
        jet::Database::releaseAll();
        return;
    }
    jet::Query q(jet::buildConnectionString(store::Config::databasePassword(), db));
    auto n = [&](const QString& sql, const QStringList& v = {}) { return value(q, sql, v).toInt(); };
    // What the file holds, read once: each acknowledged operation is looked up in it.
    auto rows = [&](const QString& sql) {
        QHash<QString, int> out;
        q.setSql(sql);
        q.open();
        const QStringList fields = q.fieldNames();
        for (; !q.eof(); q.next()) {
            QStringList v;
            for (const QString& f : fields)
                v << q.field(f).asString();
            ++out[v.join(QLatin1Char(' '))];
        }
        q.close();
        return out;
    };
    QHash<QString, int> passages, logs, cards, payments;
    if (path == QLatin1String("confirmation")) {
        passages = rows(QStringLiteral("select 车牌号, 超重费用 from 数据表"));
        logs = rows(QStringLiteral("select 操作 from 日志表"));
    } else if (path == QLatin1String("cards")) {
        cards = rows(QStringLiteral("select 卡号, 到期时间 from 月卡表"));
        payments = rows(QStringLiteral("select 卡号, 月费 from 缴费记录表"));
    }
    int lost = 0;
    for (const QString& a : acks) {
        const QStringList w = a.split(QLatin1Char(' '));
        bool there = true;
        if (w[0] == QLatin1String("passage"))
            there = passages.value(w[1] + QLatin1Char(' ') + w[2]) == 1 &&
                    logs.value(QStringLiteral("车辆进入 车牌号: ") + w[1]) == 1;
        else if (w[0] == QLatin1String("card"))
            there = (cards.value(w[1] + QStringLiteral(" 2030-01-01")) +
                     cards.value(w[1] + QStringLiteral(" 2031-01-01"))) == 1 &&
                    payments.value(w[1] + QLatin1Char(' ') + w[2]) == 1;
        else if (w[0] == QLatin1String("payment"))
            there = payments.value(w[1] + QLatin1Char(' ') + w[2]) == 1 &&
                    cards.value(w[1] + QStringLiteral(" 2031-01-01")) == 1;
        if (!there) {
            ++lost;
            fig.notes << QStringLiteral("lost: ") + a;
        }
    }
    int swipes = 0, settlements = 0;
    for (const QString& a : acks) {
        swipes += a.startsWith(QLatin1String("swipe "));
        settlements += a.startsWith(QLatin1String("settlement "));
    }
    if (path == QLatin1String("swipe") &&
        n(QStringLiteral("select count(*) from 数据表 where ID卡号='8001' and 总收费额=0")) < swipes)
        ++lost, fig.notes << QStringLiteral("lost swipes");
    if (path == QLatin1String("settlement") && n(QStringLiteral("select count(*) from 结算表")) < settlements)
        ++lost, fig.notes << QStringLiteral("lost settlements");
    if (path == QLatin1String("settings") && !acks.isEmpty()) {
        // The last save acknowledged, or a later one whole: all fifteen values of one save.
        const QString name = value(q, QStringLiteral("select 值 from 设置表 where ID=23"));
        const int last = acks.last().split(QLatin1Char(' ')).value(1).toInt();
        if (name.mid(2).toInt() < last)
            ++lost, fig.notes << QStringLiteral("lost settings ") + QString::number(last);
    }
    fig.lost += lost;

    // Half done: a passage without its log row, a card without its payment, a settlement without its
    // shift ended, a save with values of two saves.
    int half = 0;
    if (path == QLatin1String("confirmation") || path == QLatin1String("swipe"))
        half = n(QStringLiteral("select count(*) from 数据表 where 进入时间 >= '2000' and ID > 3")) -
               n(QStringLiteral("select count(*) from 日志表 where 操作 like '车辆进入%'"));
    else if (path == QLatin1String("cards")) {
        // A card without its first payment, or paid to 2031 without the payment that did it.
        const QHash<QString, int> paid = rows(QStringLiteral("select 卡号 from 缴费记录表"));
        const QHash<QString, int> paid2031 = rows(QStringLiteral("select 卡号 from 缴费记录表 where 到期时间 >= '2031'"));
        for (auto it = cards.cbegin(); it != cards.cend(); ++it) {
            const QStringList w = it.key().split(QLatin1Char(' '));
            if (w[0] == QLatin1String("8001"))
                continue;
            half += !paid.contains(w[0]) || (w.value(1).startsWith(QLatin1String("2031")) && !paid2031.contains(w[0]));
        }
    }
    else if (path == QLatin1String("settlement"))
        half = std::abs(n(QStringLiteral("select count(*) from 结算表")) -
                        n(QStringLiteral("select count(*) from 上班表 where 下班时间 is not null")));
    else if (path == QLatin1String("settings"))
        half =
            n(QStringLiteral("select count(distinct substr(值,2)) from 设置表 where ID in (1,2,3,8,9,10)")) >
                1 ||
            value(q, QStringLiteral("select 值 from 设置表 where ID=23")).mid(2) !=
                value(q, QStringLiteral("select 值 from 设置表 where ID=1")).mid(1);
    // Counted when it grows: one half-done operation stays in the file for the kills after it.
    if (half > fig.halfSeen) {
        fig.halfSeen = half;
        ++fig.halfDone;
        if (fig.halfDone <= 3)
            fig.notes << QStringLiteral("half done (%1) after kill %2").arg(half).arg(fig.kills);
    }
    q.close();

    // The dated copy, the imports and the restores: every acknowledged file whole, no partial file
    // under a final name.
    auto sound = [&](const QString& file, int passages) {
        const QString c = checkOf(file);
        jet::Database::releaseAll();
        if (c != QLatin1String("ok"))
            return false;
        jet::Query f(jet::buildConnectionString(store::Config::databasePassword(), file));
        const bool ok =
            passages < 0 || value(f, QStringLiteral("select count(*) from 数据表")).toInt() == passages;
        f.close();
        jet::Database::releaseAll();
        return ok;
    };
    if (path == QLatin1String("backup")) {
        const QDir bak(station + QStringLiteral("/BakData"));
        for (const QString& f : bak.entryList({QStringLiteral("*.mdb")}, QDir::Files))
            if (!sound(bak.filePath(f), -1))
                ++fig.corrupt, fig.notes << QStringLiteral("unsound copy ") + f;
    }
    if (path == QLatin1String("export")) {
        // Every file under a final name is a whole export: the size of every acknowledged one.
        const qint64 whole = acks.isEmpty() ? -1 : acks.first().split(QLatin1Char(' ')).value(2).toLongLong();
        const QDir exp(station + QStringLiteral("/export"));
        for (const QString& f : exp.entryList({QStringLiteral("*.csv")}, QDir::Files))
            if (whole >= 0 && QFileInfo(exp.filePath(f)).size() != whole)
                ++fig.corrupt, fig.notes << QStringLiteral("partial export under its final name: ") + f;
        for (const QString& a : acks)
            if (a.split(QLatin1Char(' ')).value(2).toLongLong() != whole)
                ++fig.corrupt, fig.notes << QStringLiteral("exports differ: ") + a;
    }
    if (path == QLatin1String("import")) {
        // Every file under a final name is a whole import: sound, with the rows of every table that the
        // first acknowledged import holds.
        const QDir imp(station + QStringLiteral("/import"));
        if (fig.wholeImport.isEmpty() && !acks.isEmpty())
            fig.wholeImport = tableCounts(acks.first().mid(7));
        for (const QString& f : imp.entryList({QStringLiteral("*.mdb")}, QDir::Files)) {
            if (!sound(imp.filePath(f), -1))
                ++fig.corrupt, fig.notes << QStringLiteral("unsound import ") + f;
            else if (!fig.wholeImport.isEmpty() && tableCounts(imp.filePath(f)) != fig.wholeImport)
                ++fig.corrupt, fig.notes << QStringLiteral("partial import under its final name: ") + f;
        }
        for (const QString& a : acks)
            if (!QFile::exists(a.mid(7)))
                ++fig.lost, fig.notes << QStringLiteral("lost: ") + a;
    }
    if (path == QLatin1String("restore")) {
        // The working file is the source (40 passages) or the file it replaced (also 40 from the
        // second restore on); the kept copy is whole.
        if (!sound(db, 40))
            ++fig.lost, fig.notes << QStringLiteral("working file not the restored one");
        // Every replaced working file kept whole, under a name of its own. Each is checked once, then
        // removed, so that a thousand kills (a kept copy per restore) do not fill the disk.
        QDir bak(station + QStringLiteral("/BakData"));
        for (const QString& f : bak.entryList({QStringLiteral("ProjData-replaced-*.mdb")}, QDir::Files)) {
            if (!sound(bak.filePath(f), 40))
                ++fig.corrupt, fig.notes << QStringLiteral("unsound kept copy ") + f;
            ++fig.keptCopies;
            bak.remove(f);
            bak.remove(f + QStringLiteral("-journal"));
        }
    }
    jet::Database::releaseAll();
}

int driverMain(const QStringList& args)
{
    QStringList paths;
    int kills = 20, maxMs = 800;
    quint32 seed = 1;
    QString dir = QDir::tempPath() + QStringLiteral("/wharftoll-kill-loop");
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--kills") && i + 1 < args.size())
            kills = args[++i].toInt();
        else if (args[i] == QLatin1String("--seed") && i + 1 < args.size())
            seed = args[++i].toUInt();
        else if (args[i] == QLatin1String("--dir") && i + 1 < args.size())
            dir = args[++i];
        else if (args[i] == QLatin1String("--max-ms") && i + 1 < args.size())
            maxMs = args[++i].toInt();
        else if (args[i] == QLatin1String("all"))
            paths = kPaths;
        else if (kPaths.contains(args[i]))
            paths << args[i];
        else {
            std::fprintf(
                stderr,
                "usage: wharftoll-kill-loop <%s>|all [--kills N] [--seed S] [--dir FOLDER] [--max-ms M]\n",
                qPrintable(kPaths.join(QLatin1Char('|'))));
            return 2;
        }
    }
    if (paths.isEmpty())
        paths = kPaths;
    QRandomGenerator random(seed);
    const QString data = qEnvironmentVariable("WHARFTOLL_DATA_DIR", QStringLiteral(WHARFTOLL_DATA));
    bool clean = true;
    std::printf("%-13s %6s %6s %5s %5s %8s %9s %9s %7s\n", "path", "kills", "acked", "lost", "half",
                "corrupt", "leftover", "question", "failed");
    for (const QString& path : paths) {
        const QString station = dir + QLatin1Char('/') + path;
        QDir(station).removeRecursively();
        QDir().mkpath(station);
        store::NewStation::layout(station, QString(), data);
        qputenv("WHARFTOLL_HOME", station.toUtf8());
        {
            const QString db = station + QStringLiteral("/ProjData.mdb");
            jet::Query q(jet::buildConnectionString(store::Config::databasePassword(), db));
            for (const QString& sql :
                 {QStringLiteral("insert into 登陆表(帐号,密码,权限) values('张三','','操作员')"),
                  QStringLiteral(
                      "insert into 月卡表(卡号,车牌号,车辆类型,车主名,月费,到期时间) values('8001','粤B8001',"
                      "'小车','李四',100,'2099-12-31 00:00:00')"),
                  QStringLiteral(
                      "insert into 数据表(车牌号,总收费额,进入时间) values('浙A1',10,'1999-01-01 00:00:00')"),
                  QStringLiteral(
                      "insert into 数据表(车牌号,总收费额,进入时间) values('浙A2',10,'1999-01-01 00:00:00')"),
                  QStringLiteral("insert into 数据表(车牌号,总收费额,进入时间) values('浙A3',10,'1999-01-01 "
                                 "00:00:00')")}) {
                q.setSql(sql);
                q.execute();
            }
            if (path == QLatin1String("restore")) {
                for (int i = 0; i < 37; ++i) {
                    q.setSql(QStringLiteral("insert into 数据表(车牌号,总收费额,进入时间) "
                                            "values('浙R%1',1,'1999-01-01 00:00:00')")
                                 .arg(i));
                    q.execute();
                }
                q.close();
                jet::Database::releaseAll();
                jet::Database::copyConsistent(db, station + QStringLiteral("/BakData/source.mdb"));
            }
        }
        jet::Database::releaseAll();
        const QString ackFile = station + QStringLiteral("/acks.txt");
        QFile::remove(ackFile);
        Figures fig;
        int next = 1;
        int unacknowledgedImports = 0;
        for (int k = 0; fig.kills < kills && k < kills * 4; ++k) {
            if (path == QLatin1String("import")) {
                // The importer program itself, into a folder of new stations, killed during its run.
                const QString target = station + QStringLiteral("/import/NEW%1.mdb").arg(k);
                QDir().mkpath(station + QStringLiteral("/import"));
                const PartFiles before = partFiles(station);
                QProcess importer;
                importer.setProcessChannelMode(QProcess::MergedChannels);
                importer.start(QFileInfo(QCoreApplication::applicationDirPath() +
                                         QStringLiteral("/../station/wharftoll-import"))
                                   .absoluteFilePath(),
                               {QStringLiteral(WHARFTOLL_FIXTURE), target});
                if (!importer.waitForStarted()) {
                    ++fig.childFailed;
                    fig.notes << QStringLiteral("no importer");
                    break;
                }
                const bool finished = importer.waitForFinished(int(random.bounded(maxMs)));
                if (!finished) {
                    importer.kill();
                    importer.waitForFinished();
                    ++fig.kills;
                    // A killed import leaves nothing under its final name but a whole import: killed
                    // after its file took its name, before the command ended (checked with the rest).
                    if (QFile::exists(target))
                        ++unacknowledgedImports;
                } else if (importer.exitCode() == 0) {
                    QFile acks(ackFile);
                    if (acks.open(QIODevice::Append))
                        acks.write((QStringLiteral("import ") + target + QLatin1Char('\n')).toUtf8());
                    // What the killed runs before it left in the folder, its start should have taken away.
                    for (const QString& f : stale(station, before))
                        ++fig.leftovers, fig.notes << QStringLiteral("left after a run: ") + f;
                } else {
                    ++fig.childFailed;
                    fig.notes << QStringLiteral("importer: ") +
                                     QString::fromUtf8(importer.readAll()).right(200);
                }
                QFile acks(ackFile);
                QStringList lines;
                if (acks.open(QIODevice::ReadOnly))
                    lines = QString::fromUtf8(acks.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
                fig.acknowledged = int(lines.size());
                verify(path, station, lines, fig);
                if (!finished && fig.kills % 100 == 0)
                    std::fprintf(stderr, "  %s: %d kills\n", qPrintable(path), fig.kills);
                continue;
            }
            const PartFiles before = partFiles(station);
            if (path == QLatin1String("restore")) {
                // The next start of the program that makes these part files: dbrestore, which shows
                // its window and ends.
                QProcess dbrestore;
                QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
                env.insert(QStringLiteral("DBRESTORE_REPORT_AND_QUIT"), QStringLiteral("1"));
                dbrestore.setProcessEnvironment(env);
                dbrestore.setProcessChannelMode(QProcess::MergedChannels);
                dbrestore.start(QFileInfo(QCoreApplication::applicationDirPath() +
                                          QStringLiteral("/../station/dbrestore"))
                                    .absoluteFilePath(),
                                QStringList());
                const bool ended = dbrestore.waitForFinished(60000);
                const QByteArray said = dbrestore.readAll();
                if (!ended || dbrestore.exitStatus() != QProcess::NormalExit || dbrestore.exitCode() != 0 ||
                    !said.contains("shown")) {
                    ++fig.childFailed;
                    fig.notes << QStringLiteral("dbrestore did not start: ") + QString::fromUtf8(said).left(300);
                    dbrestore.kill();
                    dbrestore.waitForFinished();
                    break;
                }
                for (const QString& s : stale(station, before))
                    ++fig.leftovers, fig.notes << QStringLiteral("left after dbrestore's start: ") + s;
            }
            QProcess child;
            child.setProcessChannelMode(QProcess::SeparateChannels);
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--child"), path, station, ackFile, QString::number(next)});
            // Up and running: for the program, logged in with its main window shown.
            QByteArray out;
            while (!out.contains("ready\n") && child.waitForReadyRead(30000))
                out += child.readAllStandardOutput();
            if (!out.contains("ready\n")) {
                ++fig.childFailed;
                fig.notes << QStringLiteral("no start: ") +
                                 QString::fromUtf8(out + child.readAllStandardError()).left(300);
                child.kill();
                child.waitForFinished();
                break;
            }
            fig.questions += int(out.count("question: ") > 0);
            // An export's part files go at the next export of that name, a restore's at dbrestore's
            // start (above); the rest at the start of the program.
            if (path != QLatin1String("export") && path != QLatin1String("restore"))
                for (const QString& s : stale(station, before))
                    ++fig.leftovers, fig.notes << QStringLiteral("left after start: ") + s;
            const int ackedBefore = fig.acknowledged;
            QThread::msleep(random.bounded(maxMs));
            child.kill();
            child.waitForFinished();
            out += child.readAllStandardOutput();
            if (child.exitStatus() == QProcess::NormalExit) {
                ++fig.childFailed;
                fig.notes << QStringLiteral("ended itself: ") + QString::fromUtf8(out).right(300);
            }
            ++fig.kills;
            QFile acks(ackFile);
            QStringList lines;
            if (acks.open(QIODevice::ReadOnly))
                lines = QString::fromUtf8(acks.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            fig.acknowledged = int(lines.size());
            next = int(lines.size()) + 1000 * (k + 1);
            if (path == QLatin1String("export")) {
                QSet<QString> exported;
                for (const QString& a : lines.mid(ackedBefore))
                    exported << QFileInfo(a.split(QLatin1Char(' ')).value(1)).fileName();
                for (const QString& s : stale(station, before)) {
                    const QString name = QFileInfo(s).fileName().mid(1).chopped(12); // ".<name>.XXXXXX.part"
                    if (exported.contains(name))
                        ++fig.leftovers,
                            fig.notes << QStringLiteral("left after an export of its name: ") + s;
                }
            }
            verify(path, station, lines, fig);
            if (fig.kills % 100 == 0) {
                std::fprintf(stderr, "  %s: %d kills\n", qPrintable(path), fig.kills);
            }
        }
        std::printf("%-13s %6d %6d %5d %5d %8d %9d %9d %7d\n", qPrintable(path), fig.kills, fig.acknowledged,
                    fig.lost, fig.halfDone, fig.corrupt, fig.leftovers, fig.questions, fig.childFailed);
        if (path == QLatin1String("restore"))
            fig.notes.prepend(QStringLiteral("%1 kept copies of the replaced working file checked").arg(fig.keptCopies));
        if (path == QLatin1String("import"))
            fig.notes.prepend(QStringLiteral("%1 imports finished (%2 acknowledged, %3 killed after taking their "
                                             "name, whole); %4 runs ended by themselves")
                                  .arg(fig.acknowledged + unacknowledgedImports)
                                  .arg(fig.acknowledged)
                                  .arg(unacknowledgedImports)
                                  .arg(fig.childFailed));
        fig.notes.removeDuplicates();
        for (const QString& note : fig.notes.mid(0, 8))
            std::printf("    %s\n", qPrintable(note));
        std::fflush(stdout);
        clean = clean && fig.lost == 0 && fig.corrupt == 0 && fig.childFailed == 0;
    }
    return clean ? 0 : 1;
}

} // namespace

// Runs as the child when the first argument is --child and as the driver otherwise. The driver
// opens no windows, so a QCoreApplication is enough for it, while the child needs a full
// QApplication.
int main(int argc, char** argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0) {
        if (argc < 6)
            return 2;
        // The platform has to be chosen before QApplication is constructed; a value already set is
        // kept.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        // Set before the program starts, since childMain reads the texts of questions and errors
        // back from Dialogs instead of having someone answer them.
        ui::Dialogs::setTestMode(true);
        devices::ShellOpen::setTestMode(true);
        qputenv("WHARFTOLL_HOME", argv[3]);
        try {
            return childMain(QString::fromUtf8(argv[2]), QString::fromUtf8(argv[3]),
                             QString::fromUtf8(argv[4]), QString::fromUtf8(argv[5]).toInt());
        } catch (const core::Error& e) {
            // The driver reads this output after the child has ended and quotes the end of it in
            // its note.
            std::printf("error: %s\n", qPrintable(e.message()));
            return 7;
        }
    }
    QCoreApplication app(argc, argv);
    return driverMain(app.arguments());
}
