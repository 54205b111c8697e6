// Every file writer of the station on a disk that fills up: the process may write files no larger
// than a limit (RLIMIT_FSIZE, SIGXFSZ ignored, so that a write beyond it fails with EFBIG as a full
// disk's does). Each writer reports it, leaves the file under its final name as it was (or absent),
// leaves no part file beside it, and the next try works once the limit is lifted.
#include "core/error.h"
#include "core/rowsource.h"
#include "grid/column.h"
#include "grid/export.h"
#include "grid/layoutfile.h"
#include "jet/database.h"
#include "report/template.h"
#include "store/accessimport.h"
#include "store/backup.h"
#include "store/config.h"
#include "store/pathini.h"
#include "teststation.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>
#include <csignal>
#include <sys/resource.h>

namespace {

// Files no larger than `bytes` for as long as it lives.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit r = m_old;
        r.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &r);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &m_old); }

private:
    rlimit m_old{};
};

QByteArray digest(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

QStringList files(const QString& dir)
{
    QStringList out;
    for (const QFileInfo& fi : QDir(dir).entryInfoList(QDir::Files | QDir::Hidden))
        out << fi.fileName();
    return out;
}

bool inChinese(const QString& message)
{
    // Quoted names and bracketed details (the engine's or the system's own words) first, then bare
    // paths: in one pass a path's \S* would run on through the Chinese text up to the next blank.
    static const QRegularExpression quoted(QStringLiteral("“[^”]*”|（[^）]*）|\\([^)]*\\)"));
    static const QRegularExpression path(QStringLiteral("\\S*/\\S*"));
    static const QRegularExpression word(QStringLiteral("[A-Za-z]{4,}"));
    return !QString(message).remove(quoted).remove(path).contains(word);
}

grid::ExportTable passages()
{
    QVector<QVariantMap> rows;
    for (int i = 0; i < 3000; ++i)
        rows.push_back({{"ID", i},
                        {"车牌号", QStringLiteral("粤B%1").arg(i, 5, 10, QLatin1Char('0'))},
                        {"总收费额", 10.5 + i}});
    return grid::ExportTable::fromColumns(
        {grid::ColumnSpec("编号", "ID", 60), grid::ColumnSpec("车牌号", "车牌号", 90),
         grid::ColumnSpec("总收费额", "总收费额", 70)},
        std::make_shared<core::VectorRowSource>(rows), QStringLiteral("数据列表"));
}

} // namespace

class TestDiskFull : public QObject
{
    Q_OBJECT

private slots:
    void writersOnAFullDisk_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<int>("limit");     // bytes a file may hold
        QTest::addColumn<bool>("replaces"); // an earlier file stands under the final name
        for (const char* format : {"csv", "txt", "xls", "xlsx", "htm", "rtf"})
            QTest::addRow("export %s", format) << QStringLiteral("export ") + format << 4096 << true;
        QTest::newRow("Path.INI") << "Path.INI" << 8 << true;
        QTest::newRow("grid layout") << "grid layout" << 16 << true;
        QTest::newRow("ticket template") << "ticket template" << 200 << true;
        QTest::newRow("dated backup") << "dated backup" << 16384 << true;
        QTest::newRow("import") << "import" << 16384 << false;
    }
    void writersOnAFullDisk()
    {
        QFETCH(QString, writer);
        QFETCH(int, limit);
        QFETCH(bool, replaces);
        testsupport::TestStation station;
        station.addPassages(50);
        jet::Database::releaseAll();
        const QString out = station.file("out");
        QVERIFY(QDir().mkpath(out));
        QString target;
        std::function<void()> write;
        std::function<bool()> complete;
        if (writer.startsWith("export ")) {
            const QString ext = writer.mid(7);
            const grid::ExportFormat format = ext == "csv"    ? grid::ExportFormat::Csv
                                              : ext == "txt"  ? grid::ExportFormat::Txt
                                              : ext == "xls"  ? grid::ExportFormat::Xls
                                              : ext == "xlsx" ? grid::ExportFormat::Xlsx
                                              : ext == "htm"  ? grid::ExportFormat::Htm
                                                              : grid::ExportFormat::Rtf;
            target = out + "/数据列表." + ext;
            write = [=] {
                if (!grid::exportTable(passages(), target, format))
                    throw core::Error(QStringLiteral("<cancelled>"));
            };
            complete = [=] { return QFileInfo(target).size() > limit; };
        } else if (writer == "Path.INI") {
            target = store::PathIni::filePath();
            write = [] { store::PathIni::write(QStringLiteral("/srv/码头/ProjData.mdb")); };
            complete = [] {
                return store::PathIni::readDatabaseLine() == QStringLiteral("/srv/码头/ProjData.mdb");
            };
        } else if (writer == "grid layout") {
            target = grid::layoutFilePath(station.dir());
            write = [=] {
                grid::ini::writeSection(
                    target, "main", {{"DBGrid2.车牌号", "0,77,1,1,1,7,0"}, {"DBGrid2.ID", "1,60,0,1,0,7,0"}});
            };
            complete = [=] {
                grid::ini::Entries e;
                return grid::ini::readSection(target, "main", e) && e.size() == 2;
            };
        } else if (writer == "ticket template") {
            target = station.file("登记小票.fr3");
            write = [=] {
                report::Template t = report::Template::load(target);
                t.items().append(
                    report::Item::textField(QRectF(1, 1, 50, 5), QStringLiteral("满盘测试[车牌号]")));
                t.save(target);
            };
            complete = [=] {
                return report::Template::load(target).items().size() > 0 && digest(target) != QByteArray();
            };
        } else if (writer == "dated backup") {
            target = store::Backup::datedTarget();
            const QString working = station.databasePath();
            write = [=] {
                if (store::Backup::makeDated(working) != store::Backup::Outcome::Made)
                    throw core::Error(QStringLiteral("<not made>"));
            };
            complete = [=] { return testsupport::TestStation::countIn(target, "数据表") == 50; };
        } else {
            target = out + "/NEW.mdb";
            write = [=] {
                store::AccessImport::run(QStringLiteral(WHARFTOLL_FIXTURES "/older-station-jet4.mdb"), target,
                                         store::Config::databasePassword());
            };
            complete = [=] { return QFileInfo(target).size() > limit; };
        }
        const QString folder = QFileInfo(target).absolutePath();
        if (replaces && !QFile::exists(target)) {
            QFile f(target);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("OLD");
        }
        const QByteArray before = digest(target);
        const QStringList filesBefore = files(folder);

        QString message;
        {
            const FileSizeLimit full{rlim_t(limit)};
            try {
                write();
            } catch (const core::Error& e) {
                message = e.message();
            }
        }
        jet::Database::releaseAll();
        QVERIFY2(!message.isEmpty(), "a write beyond the disk's room was not reported");
        QCOMPARE(digest(target), before);     // the earlier file as it was, or still none
        QCOMPARE(files(folder), filesBefore); // no part file left
        if (writer != "dated backup") {
            // The dated backup reports through its outcome; the menu's message says what it means.
            QVERIFY2(inChinese(message), qPrintable(message));
        }

        // Room again: the next try works.
        write();
        jet::Database::releaseAll();
        QVERIFY(digest(target) != before);
        QVERIFY(complete());
    }
};

QTEST_MAIN(TestDiskFull)
#include "test_diskfull.moc"
