#include "environment.h"
#include "jet/error.h"
#include "jet/query.h"
#include "settings/historyclearing.h"
#include "teststation.h"
#include "ui/dialogs.h"

#include <QDir>
#include <QtTest>

// The settings dialog's history clearing: the question, the clearing, the closing message.
class TestClearing : public QObject
{
    Q_OBJECT
private slots:
    void init() { m_env = std::make_unique<testsupport::Environment>(); }
    void cleanup() { m_env.reset(); }
    void clearingCancelled()
    {
        testsupport::TestStation station;
        station.exec("insert into 数据表(车牌号) values(:str1)", {"浙A1"});
        jet::Query tempAdo(station.connectionString());
        ui::Dialogs::setNextAnswer(false);
        QVERIFY(!settings::clearHistory(nullptr, tempAdo, station.databasePath()));
        QCOMPARE(ui::Dialogs::shownTexts(), QStringList{"您确定要清空历史数据吗?"});
        QCOMPARE(ui::Dialogs::shown().first().title, QString("提示"));
        QVERIFY(QDir(station.file("BakData")).entryList(QDir::Files).isEmpty());
        QCOMPARE(station.count("数据表"), 1);
    }

    void clearingDone()
    {
        testsupport::TestStation station;
        station.exec("insert into 数据表(车牌号) values(:str1)", {"浙A1"});
        jet::Query tempAdo(station.connectionString());
        ui::Dialogs::setNextAnswer(true);
        QVERIFY(settings::clearHistory(nullptr, tempAdo, station.databasePath()));
        QCOMPARE(ui::Dialogs::lastText(), QString("操作完毕，请重启软件。"));
        QCOMPARE(station.count("数据表"), 0);
        QCOMPARE(QDir(station.file("BakData")).entryList(QDir::Files).size(), 1);
    }

    void clearingFailureShowsNoDoneMessage()
    {
        testsupport::TestStation station;
        station.exec("drop table 月卡表");
        jet::Query tempAdo(station.connectionString());
        ui::Dialogs::setNextAnswer(true);
        QVERIFY_THROWS_EXCEPTION(jet::Error,
                                 settings::clearHistory(nullptr, tempAdo, station.databasePath()));
        QVERIFY(!ui::Dialogs::shownTexts().contains("操作完毕，请重启软件。"));
    }

private:
    std::unique_ptr<testsupport::Environment> m_env;
};

QTEST_MAIN(TestClearing)
#include "test_clearing.moc"
