// Hostile files handed to every reader of a file from outside: the start-up file, ticket templates,
// the grid layout file, the file to restore, an older station's Access file, a database to open.
// Each is refused with its message (or, for the layout file, left aside), returns at once, and
// changes nothing: the working database, the file itself, and no new file beside it.
#include "core/error.h"
#include "grid/layoutfile.h"
#include "jet/database.h"
#include "report/template.h"
#include "restore/databaserestore.h"
#include "store/accessimport.h"
#include "store/config.h"
#include "store/pathini.h"
#include "teststation.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringEncoder>
#include <QtTest>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray digest(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<unreadable>";
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(&f);
    return h.result();
}

QStringList entries(const QString& dir)
{
    QStringList out;
    for (const QFileInfo& fi :
         QDir(dir).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System))
        out << fi.fileName() + QLatin1Char(':') + QString::number(fi.isFile() ? fi.size() : -1);
    return out;
}

// Makes the hostile file at `path`; false when this machine cannot (no /dev/zero, say).
bool make(const QString& kind, const QString& path)
{
    const QByteArray p = QFile::encodeName(path);
    QFile f(path);
    if (kind == "fifo")
        return ::mkfifo(p.constData(), 0644) == 0;
    if (kind == "endless")
        return ::symlink("/dev/zero", p.constData()) == 0;
    if (kind == "device")
        return ::symlink("/dev/null", p.constData()) == 0;
    if (kind == "folder")
        return QDir().mkdir(path);
    if (kind == "dangling link")
        return ::symlink("/nonexistent/wharftoll", p.constData()) == 0;
    if (!f.open(QIODevice::WriteOnly))
        return false;
    if (kind == "huge")
        return f.resize(qint64(5) << 30); // sparse: 5 GB that take no room
    if (kind == "control bytes")
        return f.write(QByteArray("[\x1b[2J\x00\x07\r\n\x1b]0;x\x07\x00\r\n", 16)) == 16;
    if (kind == "broken text") // a lone surrogate in UTF-16, then bytes that are no GBK
        return f.write(QByteArray("\xff\xfe\x00\xd8\x41\x00\r\n\x81\x20\xfe\xff\r\n", 14)) == 14;
    if (kind == "empty")
        return true;
    return false;
}

} // namespace

class TestHostileFiles : public QObject
{
    Q_OBJECT

private slots:
    void readersRefuseAndChangeNothing_data()
    {
        QTest::addColumn<QString>("kind");
        // What the start-up file reader says: a message part, or "" for "no database line".
        QTest::addColumn<QString>("pathIni");
        for (const char* kind : {"fifo", "endless", "device", "folder"})
            QTest::newRow(kind) << kind << "不是普通文件";
        QTest::newRow("dangling link") << "dangling link"
                                       << "";
        QTest::newRow("huge") << "huge"
                              << "太大";
        QTest::newRow("control bytes") << "control bytes"
                                       << "";
        QTest::newRow("broken text") << "broken text"
                                     << "";
        QTest::newRow("empty") << "empty"
                               << "";
    }
    void readersRefuseAndChangeNothing()
    {
        QFETCH(QString, kind);
        QFETCH(QString, pathIni);
        testsupport::TestStation station;
        const QString working = station.databasePath();
        const QByteArray workingBefore = digest(working);
        const QString dir = station.file("hostile");
        QVERIFY(QDir().mkpath(dir));
        const QString file = dir + QStringLiteral("/input");
        QVERIFY2(make(kind, file), qPrintable(kind));
        const QStringList before = entries(dir);
        QElapsedTimer timer;
        timer.start();

        // The start-up file.
        QFile::remove(store::PathIni::filePath());
        QVERIFY(QFile::link(file, store::PathIni::filePath()) ||
                QFile::copy(file, store::PathIni::filePath()));
        try {
            const std::optional<QString> line = store::PathIni::readDatabaseLine();
            // A line that names no database file is refused where the database is opened.
            QVERIFY2(pathIni.isEmpty(), qPrintable(line.value_or("<none>")));
        } catch (const core::Error& e) {
            QVERIFY2(!pathIni.isEmpty() && e.message().contains(pathIni), qPrintable(e.message()));
        }
        QFile::remove(store::PathIni::filePath());

        // A ticket template.
        try {
            report::Template::load(file);
            QFAIL("a hostile template was taken");
        } catch (const report::TemplateError& e) {
            QVERIFY(!e.message().isEmpty());
        }

        // The grid layout file, whose section is read where the data list is shown.
        grid::ini::Entries layout;
        QFile::remove(grid::layoutFilePath(station.dir()));
        QVERIFY(QFile::link(file, grid::layoutFilePath(station.dir())));
        grid::ini::readSection(grid::layoutFilePath(station.dir()), QStringLiteral("main"), layout);
        for (const auto& [key, value] : layout)
            QVERIFY2(!key.contains(QChar(0x1b)) && !value.contains(QChar(0x1b)), qPrintable(key));
        QFile::remove(grid::layoutFilePath(station.dir()));

        // The file chosen for a restore.
        restore::DatabaseRestore restore(station.dir());
        QVERIFY(restore.checkSource(file) != restore::DatabaseRestore::Source::Usable);

        // An older station's Access file.
        const QString target = station.file("imported.mdb");
        try {
            store::AccessImport::run(file, target, store::Config::databasePassword());
            QFAIL("a hostile Access file was imported");
        } catch (const store::ImportError& e) {
            QVERIFY(!e.message().isEmpty());
        }
        QVERIFY(!QFile::exists(target));
        QVERIFY(!QFile::exists(store::AccessImport::reportPath(target)));

        // The database named by the start-up file.
        QVERIFY_THROWS_EXCEPTION(core::Error, jet::Database::checkFile(file));

        QVERIFY2(timer.elapsed() < 20000, "a reader waited on the file");
        QCOMPARE(entries(dir), before);
        QCOMPARE(digest(working), workingBefore);
    }

    // Path tricks in the file chosen for a restore: the working file under another name is still the
    // working file, and nothing is changed.
    void restorePathTricks_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::newRow("through the backup folder") << "BakData/../ProjData.mdb";
        QTest::newRow("doubled slashes and a dot") << ".//ProjData.mdb";
        QTest::newRow("a link to it") << "link.mdb";
        QTest::newRow("the folder itself") << ".";
        QTest::newRow("a name with a line end") << "Proj\nData.mdb";
    }
    void restorePathTricks()
    {
        QFETCH(QString, chosen);
        testsupport::TestStation station;
        QVERIFY(QFile::link(station.databasePath(), station.file("link.mdb")));
        const QByteArray before = digest(station.databasePath());
        restore::DatabaseRestore restore(station.dir());
        const auto result = restore.checkSource(station.dir() + chosen);
        QVERIFY2(result != restore::DatabaseRestore::Source::Usable, qPrintable(chosen));
        QCOMPARE(digest(station.databasePath()), before);
    }
};

QTEST_MAIN(TestHostileFiles)
#include "test_hostilefiles.moc"
