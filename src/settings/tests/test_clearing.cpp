/*
 * Runs settings::clearHistory on a fresh station in three cases: declined, carried out, and
 * stopped by a failing statement. Each test queues the answer to the question first, then checks
 * the message boxes, the row counts and, where it matters, the files in BakData. Desk supplies the
 * session, pointed at the station.
 */
#include "environment.h"
#include "jet/error.h"
#include "jet/query.h"
#include "settings/historyclearing.h"
#include "store/session.h"
#include "teststation.h"
#include "ui/dialogs.h"

#include <QDir>
#include <QtTest>

namespace {
// The administrator's session on the station.
struct Desk
{
    store::Session session;
    explicit Desk(testsupport::TestStation& station)
    {
        // The station has to exist first, since its connection string and path are read here once.
        session.pointQueriesAt(station.connectionString());
        session.WorkingDatabase = station.databasePath();
        session.op.OperatorName = QStringLiteral("管理员");
    }
};
} // namespace

// The settings dialog's history clearing: the question, the clearing, the closing message.
class TestClearing : public QObject
{
    Q_OBJECT
private slots:
    // QtTest calls init before and cleanup after each test function, so no test sees the
    // environment of another.
    void init() { m_env = std::make_unique<testsupport::Environment>(); }
    void cleanup() { m_env.reset(); }
    void clearingCancelled()
    {
        testsupport::TestStation station;
        station.exec("insert into 数据表(车牌号) values(:str1)", {"浙A1"});
        Desk d(station);
        ui::Dialogs::setNextAnswer(false);
        QVERIFY(!settings::clearHistory(nullptr, d.session));
        QCOMPARE(ui::Dialogs::shownTexts(), QStringList{"您确定要清空历史数据吗?"});
        QCOMPARE(ui::Dialogs::shown().first().title, QString("提示"));
        // Declining must come before any work: not even a backup file is written.
        QVERIFY(QDir(station.file("BakData")).entryList(QDir::Files).isEmpty());
        QCOMPARE(station.count("数据表"), 1);
    }

    void clearingDone()
    {
        testsupport::TestStation station;
        station.exec("insert into 数据表(车牌号) values(:str1)", {"浙A1"});
        // Uses up an ID before the clearing, so the 1 expected below shows that the numbering
        // starts again.
        station.exec("insert into 日志表(操作员,操作) values(:str1,:str2)", {"张三", "登陆系统"});
        Desk d(station);
        ui::Dialogs::setNextAnswer(true);
        QVERIFY(settings::clearHistory(nullptr, d.session));
        QCOMPARE(ui::Dialogs::lastText(), QString("操作完毕，请重启软件。"));
        QCOMPARE(station.count("数据表"), 0);
        // The emptied log keeps one row: who cleared it.
        QCOMPARE(station.scalar("select ID || '/' || 操作员 || '/' || 操作 from 日志表"),
                 QString("1/管理员/清空历史数据"));
        QCOMPARE(QDir(station.file("BakData")).entryList(QDir::Files).size(), 1);
    }

    void clearingFailureShowsNoDoneMessage()
    {
        testsupport::TestStation station;
        station.exec("insert into 数据表(车牌号) values(:str1)", {"浙A1"});
        // The missing table makes a statement of the clearing fail.
        station.exec("drop table 月卡表");
        Desk d(station);
        ui::Dialogs::setNextAnswer(true);
        QVERIFY_THROWS_EXCEPTION(jet::Error, settings::clearHistory(nullptr, d.session));
        QVERIFY(!ui::Dialogs::shownTexts().contains("操作完毕，请重启软件。"));
        // Nothing half cleared: the passages cleared before the failing statement are back.
        QCOMPARE(station.count("数据表"), 1);
        // The log row belongs to the same unit of work and is absent too.
        QCOMPARE(station.count("日志表"), 0);
    }

private:
    std::unique_ptr<testsupport::Environment> m_env;
};

QTEST_MAIN(TestClearing)
#include "test_clearing.moc"
