/*
 * Runs the restore offer on a temporary station database and judges it by its result code, its
 * dialogs and the files left on disk. Each data row chooses whether a standing copy and the
 * BakData folder exist and how the question is answered. The copy is taken at two passages and the
 * live file grows to five, so a row count tells which file is in place. The answer must be queued
 * before the offer runs, because the question is asked inside that call.
 */
#include "environment.h"
#include "jet/connection.h"
#include "jet/database.h"
#include "jet/query.h"
#include "shell/restoreoffer.h"
#include "store/config.h"
#include "teststation.h"
#include "ui/dialogs.h"

#include <QDir>
#include <QFile>
#include <QtTest>

namespace {

const QDateTime kNow(QDate(2024, 5, 3), QTime(10, 0, 0));
// The stamp in the name is kNow, 2024-05-03 10:00:00 written as 20240503-100000, so both constants
// must change together.
const QString kKept = QStringLiteral("ProjData-replaced-20240503-100000.mdb");
const QString kRestoreQuestion =
    QStringLiteral("打开数据库失败!请检查数据库文件是否损坏,现在是否需要还原数据库?");
const QString kRestored = QStringLiteral("恢复成功,请重新打开软件。");
const QString kRestoreFailed = QStringLiteral("恢复失败,请查询备份文件是否存在,或者数据库文件被独占。");

// QVERIFY returns from this helper alone; a failed open marks the test as failed, but the caller
// carries on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A missing file reads as empty, which still fails a comparison with the non-empty journal bytes.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// The offer to restore from the standing copy when the working database cannot be read.
class TestRestoreOffer : public QObject
{
    Q_OBJECT
private slots:
    void init() { m_env = std::make_unique<testsupport::Environment>(kNow); }
    void cleanup() { m_env.reset(); }

    void restoreOffer_data()
    {
        QTest::addColumn<bool>("standingCopy");
        QTest::addColumn<bool>("bakData");
        QTest::addColumn<bool>("answer");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("rowsAfter");
        const int restored = int(shell::RestoreOffer::Result::Restored);
        QTest::newRow("yes") << true << true << true << restored << kRestored << 2;
        QTest::newRow("yes, no BakData") << true << false << true << restored << kRestored << 2;
        // After a refusal no further dialog follows, so the last message is the question itself.
        QTest::newRow("no") << true << true << false << int(shell::RestoreOffer::Result::Declined)
                            << kRestoreQuestion << 5;
        QTest::newRow("no standing copy")
            << false << true << true << int(shell::RestoreOffer::Result::Failed) << kRestoreFailed << 5;
    }
    void restoreOffer()
    {
        QFETCH(bool, standingCopy);
        QFETCH(bool, bakData);
        QFETCH(bool, answer);
        QFETCH(int, result);
        QFETCH(QString, message);
        QFETCH(int, rowsAfter);
        testsupport::TestStation station;
        station.addPassages(2);
        if (standingCopy)
            QVERIFY(QFile::copy(station.databasePath(), station.file("备份.mdb")));
        station.addPassages(3);
        // Without BakData the replaced file is expected beside the database instead of inside that
        // folder.
        if (!bakData)
            QVERIFY(QDir(station.file("BakData")).removeRecursively());
        // A journal of the old file, which must never meet the new one.
        const QString journal = station.databasePath() + "-journal";
        // The length is given because the text begins with a zero byte and would otherwise end
        // there: 1 + 13 = 14 bytes.
        const QByteArray journalBytes("\0stale journal", 14);
        writeFile(journal, journalBytes);
        // This query is open on the old file when the offer starts; a successful restore must have
        // closed it.
        jet::Query tempAdo(station.connectionString());
        tempAdo.setSql("select * from 数据表");
        tempAdo.open();

        ui::Dialogs::setNextAnswer(answer);
        QCOMPARE(int(shell::RestoreOffer::run(nullptr, &tempAdo)), result);
        const auto shown = ui::Dialogs::shown();
        QVERIFY(!shown.isEmpty());
        QCOMPARE(shown.first().kind, ui::Dialogs::Kind::Question);
        QCOMPARE(shown.first().title, QString("提示"));
        QCOMPARE(shown.first().text, kRestoreQuestion);
        QCOMPARE(shown.last().text, message);

        const QString kept = station.file(bakData ? "BakData/" + kKept : kKept);
        if (result == int(shell::RestoreOffer::Result::Restored)) {
            QVERIFY(!tempAdo.active());
            QVERIFY(!QFileInfo::exists(journal));
            // The old journal moves along with its database under the matching name, so the pair
            // kept aside still belongs together.
            QCOMPARE(readFile(kept + "-journal"), journalBytes);
            QCOMPARE(testsupport::TestStation::countIn(kept, "数据表"), 5);
        } else {
            // Declined or failed, nothing may have moved: the journal is untouched and no kept
            // file exists in either place.
            QCOMPARE(readFile(journal), journalBytes);
            QVERIFY(!QFileInfo::exists(station.file(kKept)));
            QVERIFY(!QFileInfo::exists(station.file("BakData/" + kKept)));
        }
        QCOMPARE(station.count("数据表"), rowsAfter);
    }

private:
    std::unique_ptr<testsupport::Environment> m_env;
};

QTEST_MAIN(TestRestoreOffer)
#include "test_restoreoffer.moc"
