// Power cuts and failing writes on every path that writes the working database, through the real
// program on a real station, with SQLite under a VFS that cuts the power or fails on purpose.
//
// Power cut: a first run counts the syncs of the path; then, for every sync k (and once after the
// path returned), a fresh station runs it with the power cut at sync k: every write not yet synced
// is undone on the disk, as are deletes whose folder was not synced, and the program stops there.
// The file is then opened anew: it passes the engine's check and the search index's check, what the
// path acknowledged is there with its values, and nothing is half there.
//
// Failing writes: for every write n of the path, the disk is full (or fails) from write n on. The
// path reports it, stores nothing of itself, and the same path works once space is back.
#include "core/error.h"
#include "environment.h"
#include "faultvfs.h"
#include "jet/backgroundcopy.h"
#include "jet/database.h"
#include "jet/error.h"
#include "shell/application.h"
#include "shell/shiftsettlement.h"
#include "shell/tform1.h"
#include "shell/tloginform.h"
#include "store/accessimport.h"
#include "store/backup.h"
#include "store/config.h"
#include "store/monthlycards.h"
#include "store/session.h"
#include "store/settingstable.h"
#include "teststation.h"
#include "ui/dialogs.h"
#include "widgets.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using testsupport::FaultVfs;

namespace {

const QDateTime kNow(QDate(2024, 5, 3), QTime(14, 7, 9));
const QString kClerk = QStringLiteral("张三");

enum class Path { Confirmation, Swipe, Settlement, CardIssue, CardPayment, SettingsSave, Backup };

// A station where 张三's shift is open and the monthly card 8001 is valid.
struct Station : testsupport::TestStation
{
    Station()
    {
        exec("insert into 登陆表(帐号,密码,权限) values(:str1,'',:str2)", {kClerk, "操作员"});
        exec("insert into 上班表(操作员,上班时间) values(:str1,'2024-05-03 07:00:00')", {kClerk});
        exec("insert into 月卡表(卡号,车牌号,车辆类型,车主名,月费,到期时间) "
             "values('8001','粤B8001',:str1,'李四',100,'2024-06-30 00:00:00')",
             {scalar("select top 1 类别 from 类别表 order by rowid")});
        addPassages(3);
        // Connections opened from here on go through the fault VFS.
        jet::Database::releaseAll();
    }
    QString datedCopy() const { return file(QStringLiteral("BakData/2024-05-03.mdb")); }
};

// The program logged in as 张三, its background copy of the login done and put aside, so that what
// is counted from here on is the path's own.
struct Program
{
    shell::Application app;
    explicit Program(const Station& station)
    {
        app.start();
        TLoginForm* login = app.loginForm();
        login->findChild<QComboBox*>("Edit1")->setEditText(kClerk);
        QTest::mouseClick(login->findChild<QPushButton*>("Button1"), Qt::LeftButton);
        while (jet::BackgroundCopy::running() > 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QFile::remove(station.datedCopy());
        ui::Dialogs::clear();
    }
    TForm1* main() { return app.mainForm(); }
    store::Session& session() { return main()->session(); }
    void key(int k, const QString& text)
    {
        QWidget* target =
            QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, text);
        QCoreApplication::sendEvent(target, &press);
    }
};

store::CardPayment payment(const QString& card, const QString& plate, const QString& fee)
{
    store::CardPayment p;
    p.cardNumber = card;
    p.plate = plate;
    p.type = QStringLiteral("小车");
    p.owner = QStringLiteral("王五");
    p.fee = fee;
    p.operatorName = kClerk;
    p.paidAt = kNow;
    p.expiry = QDate(2024, 8, 31);
    return p;
}

store::DialogSettings newSettings()
{
    store::DialogSettings v;
    v.stationName = QStringLiteral("二号码头");
    v.printMode = QStringLiteral("1");
    v.ticketHeader1 = QStringLiteral("头一");
    v.ticketHeader2 = QStringLiteral("头二");
    v.ticketHeader3 = QStringLiteral("头三");
    v.printerPort = QStringLiteral("/dev/null");
    v.autoPrint = QStringLiteral("0");
    v.displayPort = QStringLiteral("/dev/null");
    v.ticketFooter1 = QStringLiteral("尾一");
    v.ticketFooter2 = QStringLiteral("尾二");
    v.ticketFooter3 = QStringLiteral("尾三");
    v.imageSource = QStringLiteral("1");
    v.defaultPlate = QStringLiteral("浙");
    v.adminOnlyCards = QStringLiteral("否");
    v.confirmPrompt = QStringLiteral("否");
    return v;
}

// Runs the path as the clerk would; the message it showed or threw, empty when it went through.
QString run(Program& p, Path path)
{
    ui::Dialogs::clear();
    QString thrown;
    try {
        store::Session& s = p.session();
        switch (path) {
        case Path::Confirmation:
            testsupport::child<QLineEdit>(*p.main(), "FlatEdit2")->setText(QStringLiteral("浙C12345"));
            // As a clerk goes on to the fee: leaving the plate field looks the plate up and resets
            // the fees, so the fee is typed after it.
            testsupport::child<QLineEdit>(*p.main(), "FlatEdit7")->setFocus();
            QApplication::processEvents();
            testsupport::child<QLineEdit>(*p.main(), "FlatEdit7")->setText(QStringLiteral("7"));
            QTest::mouseClick(testsupport::child<QPushButton>(*p.main(), "FlatButton3"), Qt::LeftButton);
            break;
        case Path::Swipe:
            QApplication::setActiveWindow(p.main());
            for (const QChar c : QStringLiteral("8001"))
                p.key(0, QString(c));
            p.key(Qt::Key_Return, QStringLiteral("\r"));
            break;
        case Path::Settlement: {
            shell::ShiftSettlement settlement(s);
            const QString start = settlement.openShiftStart().value_or(QString());
            const shell::ShiftFigures f = settlement.figures(start);
            settlement.settle(start, f.chargesText(), f.totalText(), kNow);
            break;
        }
        case Path::CardIssue: {
            store::NewCard card{QStringLiteral("9001"), QStringLiteral("粤C9001"), QStringLiteral("小车"),
                                QStringLiteral("王五"), QStringLiteral("138"),     QStringLiteral("150")};
            store::MonthlyCards(s.TempADO).issue(card, payment("9001", "粤C9001", "150"), kNow);
            break;
        }
        case Path::CardPayment:
            if (!store::MonthlyCards(s.TempADO).pay(payment("8001", "粤B8001", "120")))
                thrown = QStringLiteral("<no card>");
            break;
        case Path::SettingsSave:
            store::SettingsTable(s.TempADO).save(newSettings());
            break;
        case Path::Backup:
            if (store::Backup::makeDated(s.workingDatabasePath()) != store::Backup::Outcome::Made)
                thrown = QStringLiteral("<backup not made>");
            break;
        }
    } catch (const core::Error& e) {
        thrown = e.message();
    }
    const QStringList errors = ui::Dialogs::shownTexts(ui::Dialogs::Kind::Error);
    ui::Dialogs::clear();
    return errors.isEmpty() ? thrown : errors.join(QLatin1Char('|'));
}

// What the path leaves in the file: for each row or value it writes, how many times it is there
// with the values written.
QList<int> found(Station& st, Path path)
{
    QList<int> out;
    auto n = [&](const char* sql) { out << st.scalar(QString::fromUtf8(sql)).toInt(); };
    switch (path) {
    case Path::Confirmation:
        n("select count(*) from 数据表 where 车牌号='浙C12345' and 超重费用=7 and 操作员='张三'");
        n("select count(*) from 日志表 where 操作='车辆进入 车牌号: 浙C12345'");
        break;
    case Path::Swipe:
        n("select count(*) from 数据表 where ID卡号='8001' and 总收费额=0");
        n("select count(*) from 日志表 where 操作 like '车辆进入%'");
        break;
    case Path::Settlement:
        n("select count(*) from 结算表 where 结算员='张三'");
        n("select count(*) from 上班表 where 操作员='张三' and 下班时间 is not null");
        break;
    case Path::CardIssue:
        n("select count(*) from 月卡表 where 卡号='9001' and 月费=150");
        n("select count(*) from 缴费记录表 where 卡号='9001' and 月费=150");
        break;
    case Path::CardPayment:
        n("select count(*) from 月卡表 where 卡号='8001' and 到期时间 like '2024-08-31%'");
        n("select count(*) from 缴费记录表 where 卡号='8001' and 月费=120");
        break;
    case Path::SettingsSave:
        for (const char* v : {"二号码头", "头一", "头二", "头三", "尾一", "尾二", "尾三"})
            out << st.scalar(QStringLiteral("select count(*) from 设置表 where 值=:str1"),
                             {QString::fromUtf8(v)})
                       .toInt();
        break;
    case Path::Backup:
        if (!QFile::exists(st.datedCopy())) {
            out << 0;
        } else {
            QString check;
            {
                auto copy = jet::Database::forPath(st.datedCopy());
                check = copy->integrityCheck();
            }
            jet::Database::release(st.datedCopy());
            const int rows = testsupport::TestStation::countIn(st.datedCopy(), QStringLiteral("数据表"));
            out << (check == QLatin1String("ok") && rows == 3 ? 1 : 100);
        }
        break;
    }
    return out;
}

bool none(const QList<int>& counts)
{
    return std::all_of(counts.begin(), counts.end(), [](int c) { return c == 0; });
}

bool once(const QList<int>& counts)
{
    return std::all_of(counts.begin(), counts.end(), [](int c) { return c == 1; });
}

QString shown(const QList<int>& counts)
{
    QStringList t;
    for (int c : counts)
        t << QString::number(c);
    return t.join(QLatin1Char('/'));
}

// A message in the station's language: what is left once quoted names and bracketed engine text are
// taken out holds no English words.
bool inChinese(const QString& message)
{
    static const QRegularExpression quoted(QStringLiteral("“[^”]*”|（[^）]*）|\\([^)]*\\)"));
    static const QRegularExpression word(QStringLiteral("[A-Za-z]{4,}"));
    return !QString(message).remove(quoted).contains(word);
}

// The engine's check and the search index's own check of the working file.
QString soundness(Station& st)
{
    jet::Database::releaseAll();
    QString check;
    try {
        check = jet::Database::forPath(st.databasePath())->integrityCheck();
        st.exec("insert into 数据表_检索(数据表_检索) values('integrity-check')");
        if (st.count(QStringLiteral("数据表")) < 3)
            check = QStringLiteral("passages of the station lost");
    } catch (const core::Error& e) {
        check = e.message();
    }
    jet::Database::releaseAll();
    return check;
}

void addPaths()
{
    QTest::addColumn<Path>("path");
    QTest::newRow("confirmation") << Path::Confirmation;
    QTest::newRow("card swipe") << Path::Swipe;
    QTest::newRow("settlement") << Path::Settlement;
    QTest::newRow("card issue") << Path::CardIssue;
    QTest::newRow("card payment") << Path::CardPayment;
    QTest::newRow("settings save") << Path::SettingsSave;
    QTest::newRow("backup") << Path::Backup;
}

// Syncs and writes of one run of the path on a fresh station.
std::pair<int, int> count(Path path)
{
    Station st;
    FaultVfs::install(st.dir());
    int syncs = 0, writes = 0;
    {
        testsupport::Environment env(kNow);
        Program p(st);
        FaultVfs::reset();
        const QString message = run(p, path);
        syncs = FaultVfs::syncs();
        writes = FaultVfs::writes();
        if (!message.isEmpty())
            qWarning() << "the path failed without a fault:" << message;
    }
    jet::Database::releaseAll();
    FaultVfs::uninstall();
    return {syncs, writes};
}

} // namespace

class TestPowerCut : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        jet::Database::releaseAll();
        FaultVfs::uninstall();
    }

    void powerCutAtEverySync_data() { addPaths(); }
    void powerCutAtEverySync()
    {
        QFETCH(Path, path);
        const auto [syncs, writes] = count(path);
        QVERIFY(syncs > 0);
        int lost = 0, halfDone = 0, unsound = 0;
        QStringList notes;
        // Cut k == syncs + 1: the power goes right after the path returned.
        for (int k = 1; k <= syncs + 1; ++k) {
            Station st;
            FaultVfs::install(st.dir());
            bool acknowledged = false;
            {
                testsupport::Environment env(kNow);
                Program p(st);
                FaultVfs::reset();
                if (k <= syncs)
                    FaultVfs::arm(FaultVfs::At::Sync, k, FaultVfs::Action::PowerCut);
                acknowledged = run(p, path).isEmpty() && !FaultVfs::dead();
                if (k > syncs)
                    FaultVfs::powerCut();
                QVERIFY(FaultVfs::dead());
            }
            jet::Database::releaseAll();
            FaultVfs::reset();
            const QString check = soundness(st);
            if (check != QLatin1String("ok")) {
                ++unsound;
                notes << QStringLiteral("cut at sync %1: %2").arg(k).arg(check);
                continue;
            }
            const QList<int> there = found(st, path);
            jet::Database::releaseAll();
            if (acknowledged && !once(there)) {
                ++lost;
                notes << QStringLiteral("cut at sync %1: acknowledged, %2 there").arg(k).arg(shown(there));
            } else if (!once(there) && !none(there)) {
                ++halfDone;
                notes << QStringLiteral("cut at sync %1: %2 there").arg(k).arg(shown(there));
            }
        }
        qInfo().noquote() << QTest::currentDataTag() << ":" << syncs << "sync points," << writes << "writes"
                          << (notes.isEmpty() ? QString() : notes.join(QStringLiteral("; ")));
        QCOMPARE(unsound, 0);
        QCOMPARE(lost, 0);
        QCOMPARE(halfDone, 0);
    }

    void failingWrites_data()
    {
        QTest::addColumn<Path>("path");
        QTest::addColumn<FaultVfs::Action>("action");
        const std::pair<const char*, Path> paths[] = {{"confirmation", Path::Confirmation},
                                                      {"card swipe", Path::Swipe},
                                                      {"settlement", Path::Settlement},
                                                      {"card issue", Path::CardIssue},
                                                      {"card payment", Path::CardPayment},
                                                      {"settings save", Path::SettingsSave},
                                                      {"backup", Path::Backup}};
        for (const auto& [name, path] : paths) {
            QTest::addRow("%s, disk full", name) << path << FaultVfs::Action::Full;
            QTest::addRow("%s, I/O error", name) << path << FaultVfs::Action::IoError;
        }
    }
    void failingWrites()
    {
        QFETCH(Path, path);
        QFETCH(FaultVfs::Action, action);
        const int writes = count(path).second;
        QVERIFY(writes > 0);
        int unreported = 0, halfStored = 0, stored = 0, retryFailed = 0, unsound = 0, english = 0, failed = 0;
        QStringList notes;
        for (int n = 1; n <= writes; ++n) {
            Station st;
            FaultVfs::install(st.dir());
            {
                testsupport::Environment env(kNow);
                Program p(st);
                FaultVfs::reset();
                FaultVfs::arm(FaultVfs::At::Write, n, action);
                const QString message = run(p, path);
                if (!FaultVfs::triggered())
                    continue; // the path wrote less this time: nothing failed
                ++failed;
                FaultVfs::reset(); // space is back
                if (message.isEmpty()) {
                    ++unreported;
                    notes << QStringLiteral("write %1 failed unreported").arg(n);
                } else if (path != Path::Backup && !inChinese(message)) {
                    // A backup reports through its outcome; the menu says what it means.
                    if (english++ == 0)
                        notes << QStringLiteral("message: ") + message;
                }
                // Nothing of the failed try, as the program itself now reads the file.
                const QList<int> after = found(st, path);
                if (path == Path::Backup &&
                    !QDir(st.file("BakData")).entryList({QStringLiteral("*.part")}, QDir::Files).isEmpty()) {
                    ++halfStored;
                    notes << QStringLiteral("write %1: a part file left").arg(n);
                } else if (!none(after)) {
                    ++(std::find(after.begin(), after.end(), 0) != after.end() ? halfStored : stored);
                    notes << QStringLiteral("write %1: %2 stored").arg(n).arg(shown(after));
                }
                // The next try works.
                const QString again = run(p, path);
                const QList<int> retried = found(st, path);
                if (!again.isEmpty() || std::find(retried.begin(), retried.end(), 0) != retried.end()) {
                    ++retryFailed;
                    notes
                        << QStringLiteral("write %1: the next try: %2 %3").arg(n).arg(again, shown(retried));
                }
            }
            jet::Database::releaseAll();
            const QString check = soundness(st);
            if (check != QLatin1String("ok")) {
                ++unsound;
                notes << QStringLiteral("write %1: %2").arg(n).arg(check);
            }
        }
        qInfo().noquote() << QTest::currentDataTag() << ":" << failed << "of" << writes
                          << "writes failed in turn"
                          << (notes.isEmpty() ? QString() : notes.join(QStringLiteral("; ")));
        QVERIFY(failed > 0);
        QCOMPARE(unsound, 0);
        QCOMPARE(unreported, 0);
        QCOMPARE(retryFailed, 0);
        QCOMPARE(halfStored, 0);
        QCOMPARE(stored, 0);
        QCOMPARE(english, 0);
    }

    // The import of an older station's file into a new one: a failing write (every one in turn) or a
    // power cut (at every sync) leaves nothing under the new file's name, or a whole, sound file; after
    // a failure the next try works.
    void importOnFailingWritesAndPowerCuts_data()
    {
        QTest::addColumn<FaultVfs::At>("at");
        QTest::addColumn<FaultVfs::Action>("action");
        QTest::newRow("disk full") << FaultVfs::At::Write << FaultVfs::Action::Full;
        QTest::newRow("I/O error") << FaultVfs::At::Write << FaultVfs::Action::IoError;
        QTest::newRow("power cut") << FaultVfs::At::Sync << FaultVfs::Action::PowerCut;
    }
    void importOnFailingWritesAndPowerCuts()
    {
        QFETCH(FaultVfs::At, at);
        QFETCH(FaultVfs::Action, action);
        const QString old = QStringLiteral(WHARFTOLL_FIXTURES "/older-station-jet4.mdb");
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("NEW.mdb"));
        auto import = [&] {
            try {
                store::AccessImport::run(old, target, store::Config::databasePassword());
                return QString();
            } catch (const core::Error& e) {
                return e.message().isEmpty() ? QStringLiteral("<no message>") : e.message();
            }
        };
        FaultVfs::install(dir.path());
        QVERIFY(import().isEmpty());
        const int total = at == FaultVfs::At::Write ? FaultVfs::writes() : FaultVfs::syncs();
        const int rows = testsupport::TestStation::countIn(target, QStringLiteral("数据表"));
        jet::Database::releaseAll();
        int unsound = 0, unreported = 0, retryFailed = 0, tried = 0;
        QStringList notes;
        // An import writes some 450 times: in the suite about 60 of them fail in turn, spread over the
        // whole import; WHARFTOLL_EVERY_WRITE=1 fails every one (QTEST_FUNCTION_TIMEOUT=3600000).
        const int step = qEnvironmentVariableIntValue("WHARFTOLL_EVERY_WRITE") ? 1 : std::max(1, total / 60);
        for (int n = 1; n <= total; n += (n < 10 || n > total - 10) ? 1 : step) {
            ++tried;
            for (const QString& f : QDir(dir.path()).entryList(QDir::Files))
                QFile::remove(dir.filePath(f));
            FaultVfs::reset();
            FaultVfs::arm(at, n, action);
            const QString message = import();
            jet::Database::releaseAll();
            const bool cut = FaultVfs::dead();
            FaultVfs::reset();
            if (!FaultVfs::triggered() && message.isEmpty() && !cut)
                continue;
            if (!cut && message.isEmpty()) {
                ++unreported;
                notes << QStringLiteral("%1 %2 unreported")
                             .arg(at == FaultVfs::At::Write ? "write" : "sync")
                             .arg(n);
            }
            if (QFile::exists(target)) {
                const QString check = jet::Database::forPath(target)->integrityCheck();
                jet::Database::releaseAll();
                if (check != QLatin1String("ok") ||
                    testsupport::TestStation::countIn(target, QStringLiteral("数据表")) != rows) {
                    ++unsound;
                    notes << QStringLiteral("%1: %2 under the final name").arg(n).arg(check);
                }
            }
            if (!cut) {
                for (const QString& f : QDir(dir.path()).entryList(QDir::Files))
                    QFile::remove(dir.filePath(f));
                const QString again = import();
                jet::Database::releaseAll();
                if (!again.isEmpty()) {
                    ++retryFailed;
                    notes << QStringLiteral("%1: the next try: %2").arg(n).arg(again);
                }
            }
        }
        qInfo().noquote() << QTest::currentDataTag() << ":" << tried << "of" << total
                          << (at == FaultVfs::At::Write ? "writes" : "syncs") << "failed in turn"
                          << notes.mid(0, 6).join(QStringLiteral("; "));
        QCOMPARE(unsound, 0);
        QCOMPARE(unreported, 0);
        QCOMPARE(retryFailed, 0);
    }
};

QTEST_MAIN(TestPowerCut)
#include "test_powercut.moc"
