// Times the import of an older station's Access database, whole and by parts, beside a peer that
// does the same with the tools at hand:
//   wharftoll-import-bench <old.mdb> [--reps N] [--passages N] [--no-peer]
// 1. the whole import as the station runs it (ImportProcess::run: the import program reads the old file
//    and writes the verified part file, this side gives it its name), median of N runs;
// 2. one import in this process with the time of each of its steps (WHARFTOLL_IMPORT_TIMES);
// 3. reading every row of <old.mdb> through mdbtools' library alone;
// 4. the peer: mdbtools' `mdb-export` piped into the `sqlite3` program (`.import`) into the same schema,
//    in one transaction, its indexes, triggers and search index made after the rows are in, then the
//    same integrity check; median of N runs; and its two sides alone (mdb-export into /dev/null,
//    sqlite3 from the CSV files already written);
// 5. with --passages N: N synthetic passages through the bulk insert path alone.
// Large old files are made with bench/make_jet_file.py.
#include "jet/bulkinsert.h"
#include "jet/connection.h"
#include "jet/database.h"
#include "jet/query.h"
#include "store/accessimport.h"
#include "store/importprocess.h"
#include "store/jetfile.h"
#include "store/jetvalue.h"
#include "store/newstation.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <vector>

namespace {

// Takes its vector by value, so sorting leaves the caller's samples in run order. With an even
// count it gives the upper of the two middle values, not their mean: 10, 20, 30, 40 gives v[2] =
// 30. No samples give 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Gives the number after the option `name`. The fallback serves when the option is absent or is
// the last argument; a following word that is not a number gives 0, not the fallback.
int argValue(const QStringList& args, const QString& name, int fallback)
{
    const int i = static_cast<int>(args.indexOf(name));
    return i >= 0 && i + 1 < args.size() ? args[i + 1].toInt() : fallback;
}

// The kernel's high-water mark for this process alone, in kB; -1 where /proc cannot be read or has
// no such line. Programs started by the bench have their own marks and are not counted.
long maxResidentKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // Files under /proc report a size of zero, so the text is read to its end in one go and then
    // split.
    for (const QByteArray& line : f.readAll().split('\n')) {
        // For "VmHWM:   123456 kB" the first six characters go, then the padding, and the first
        // word left is 123456.
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Wall-clock time, so waiting for a child process counts as much as work done here. An exception
// from `work` passes straight through and no sample is kept for that run.
double msOf(const std::function<void()>& work)
{
    QElapsedTimer t;
    t.start();
    work();
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

// A name as a quoted SQL identifier, with inner quotes doubled: a"b becomes "a""b". The copy is
// needed because replace() changes the string it is called on.
QString sqlName(const QString& name)
{
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
           QLatin1Char('"');
}

// An argument of one of sqlite3's dot-commands.
QString dotArgument(const QString& s)
{
    // Backslashes are doubled before quotes are escaped. In the other order the backslash just put
    // before a quote would itself be doubled, and the quote would end the argument early.
    return QLatin1Char('"') +
           QString(s)
               .replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
               .replace(QLatin1Char('"'), QStringLiteral("\\\"")) +
           QLatin1Char('"');
}

// Inside single quotes sh gives no character a special meaning except the closing quote, so an
// inner one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
QString shellQuoted(const QString& s)
{
    return QLatin1Char('\'') + QString(s).replace(QLatin1Char('\''), QStringLiteral("'\\''")) +
           QLatin1Char('\'');
}

// Runs a shell command line; its standard error is shown. False when it failed.
bool shell(const QString& command, QByteArray* output = nullptr)
{
    QProcess p;
    // With `output` given, standard output is held back for the caller and only errors reach the
    // terminal; without it both streams go through to the bench's own.
    p.setProcessChannelMode(output ? QProcess::ForwardedErrorChannel : QProcess::ForwardedChannels);
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    // No time limit: a large load may take minutes. A shell that could not be started also ends
    // here as a failure.
    if (!p.waitForFinished(-1))
        return false;
    if (output)
        *output = p.readAllStandardOutput();
    // Death by a signal counts as failure too, whatever the exit code says.
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Given to mdb-export for both of its date options, so a date column comes out as one fixed-width
// text, year first, which sorts in time order.
const char* kDateTimeForm = "%Y-%m-%d %H:%M:%S";

// The peer's script for sqlite3: the rows of each station table from `source` (a command or a CSV file
// per table), converted by the column's affinity, empty fields of non-text columns as NULL; the
// indexes and triggers of the schema set aside during the load and made again after it, the search
// index rebuilt and the kept totals counted, in one transaction; then the integrity check.
QString peerScript(const QString& oldFile, const QString& dbFile,
                   const std::function<QString(const QString& table)>& source)
{
    store::JetFile jet(oldFile);
    auto db = jet::Database::forPath(dbFile);
    QStringList drops, makes;
    {
        // The query has a block of its own, so it is gone before the file is released at the end.
        jet::Query q(jet::buildConnectionString(QString(), dbFile));
        // Indexes that SQLite makes itself for UNIQUE and PRIMARY KEY have no sql text and cannot
        // be dropped, so they stay in place during the load.
        q.setSql(
            QStringLiteral("select type, name, sql from sqlite_master where type in ('index', 'trigger') "
                           "and sql is not null"));
        q.open();
        for (; !q.eof(); q.next()) {
            drops << QStringLiteral("DROP %1 %2;")
                         .arg(q.field(QStringLiteral("type")).asString().toUpper(),
                              sqlName(q.field(QStringLiteral("name")).asString()));
            // sqlite_master keeps each statement without its closing semicolon.
            makes << q.field(QStringLiteral("sql")).asString() + QLatin1Char(';');
        }
    }
    // With .bail the first error ends sqlite3 with a failing exit code, which is how shell()
    // learns of it. The journal and synchronous settings must come before BEGIN, as they cannot be
    // changed inside a transaction. A negative cache size is in KiB, here 32 MiB.
    QStringList script{QStringLiteral(".bail on"),
                       QStringLiteral("PRAGMA journal_mode=MEMORY;"),
                       QStringLiteral("PRAGMA synchronous=OFF;"),
                       QStringLiteral("PRAGMA cache_size=-32768;"),
                       QStringLiteral("PRAGMA mmap_size=1073741824;"),
                       QStringLiteral("BEGIN;")};
    script << drops;
    for (const QString& table : jet.tableNames()) {
        // Keyed by case-folded name, so a column spelt with other capitals in the old file still
        // finds its partner.
        QHash<QString, jet::Kind> kinds;
        for (const jet::Column& c : db->columnList(table))
            kinds.insert(c.name.toCaseFolded(), c.kind);
        // A table for which the new schema lists no columns is not loaded.
        if (kinds.isEmpty())
            continue;
        QStringList targets, values;
        const auto old = jet.openTable(table);
        for (const store::JetColumn& c : old->columns()) {
            const auto kind = kinds.constFind(c.name.toCaseFolded());
            if (kind == kinds.constEnd())
                continue;
            targets << sqlName(c.name);
            // Imported CSV fields are text, so an empty one arrives as ''. A text column keeps it;
            // for any other kind NULLIF turns it into NULL, since '' cannot be converted to a
            // number and would be stored as text.
            values << (*kind == jet::Kind::Text ? sqlName(c.name)
                                                : QStringLiteral("NULLIF(%1, '')").arg(sqlName(c.name)));
        }
        // The staging table does not exist yet, so .import creates it and takes its column names
        // from the CSV's header row; the SELECT below relies on those names.
        script << QStringLiteral(".import --csv %1 peer_staging").arg(source(table));
        script << QStringLiteral("INSERT INTO %1(%2) SELECT %3 FROM peer_staging;")
                      .arg(sqlName(table), targets.join(QLatin1Char(',')), values.join(QLatin1Char(',')));
        // Dropped after each table: were it still there, the next .import would add to it, with
        // the old columns and the header line as a row.
        script << QStringLiteral("DROP TABLE peer_staging;");
    }
    script << makes;
    // No trigger fired during the load, so the search index is built here from the finished table
    // in one pass, and the kept totals are counted after it.
    script << QStringLiteral("INSERT INTO 数据表_检索(数据表_检索) VALUES ('rebuild');");
    for (const QString& s : jet::Database::keptTotalsRefill(
             QStringLiteral("数据表"), {QStringLiteral("总收费额")}, QStringLiteral("ID")))
        script << s + QLatin1Char(';');
    // With check constraints ignored, integrity_check does not test the rows against them. It
    // stands last so that its verdict is the last line of sqlite3's output, where main looks for
    // it.
    script << QStringLiteral("COMMIT;") << QStringLiteral("PRAGMA ignore_check_constraints=ON;")
           << QStringLiteral("PRAGMA integrity_check;");
    jet::Database::release(dbFile);
    return script.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

} // namespace

// The parts run in order and lean on each other: the row count of part 1 is the base of the rates
// of part 2 and of the peer, and the peer's load from CSV needs the files its export step left.
// Returns 2 for missing arguments, 1 after an exception.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr,
                     "usage: wharftoll-import-bench <old.mdb> [--reps N] [--passages N] [--no-peer]\n");
        return 2;
    }
    // Made absolute because the path is also handed to other programs.
    const QString old = QFileInfo(args[1]).absoluteFilePath();
    const int reps = argValue(args, QStringLiteral("--reps"), 5);
    const int passages = argValue(args, QStringLiteral("--passages"), 0);
    const bool peer = !args.contains(QStringLiteral("--no-peer"));
    // A program already named in the environment wins. Otherwise the one beside the bench is used
    // if it is executable; if not, the variable stays unset.
    if (qEnvironmentVariableIsEmpty("WHARFTOLL_IMPORT_PROGRAM")) {
        // The bench is built into <build>/bench, the import program into <build>/station.
        const QString beside =
            QDir(app.applicationDirPath()).filePath(QStringLiteral("../station/wharftoll-import"));
        if (QFileInfo(beside).isExecutable())
            qputenv("WHARFTOLL_IMPORT_PROGRAM", QFile::encodeName(QFileInfo(beside).canonicalFilePath()));
    }
    QTemporaryDir tmp;
    try {
        qint64 rows = 0;
        qint64 passagesRead = 0;
        // 1. The whole import, as the station runs it.
        std::vector<double> ms;
        for (int r = 0; r < reps; ++r) {
            const QString target = tmp.filePath(QStringLiteral("import-%1.mdb").arg(r));
            store::ImportSummary s;
            // The summary is taken out by reference, so the counting below stays outside the
            // measured time.
            ms.push_back(
                msOf([&] { s = store::ImportProcess::run(old, target, QStringLiteral("tindrawopx")); }));
            // Set back for each run: the figure is the rows of one import, not of all the runs
            // together.
            rows = 0;
            for (const auto& table : s.tables)
                rows += table.rowsWritten;
            passagesRead =
                s.table(QStringLiteral("数据表")) ? s.table(QStringLiteral("数据表"))->rowsRead : 0;
            QFile::remove(target);
        }
        const double importMs = median(ms);
        std::printf(
            "ours, import program end to end: %lld rows (%lld passages), median %.0f ms over %d runs, "
            "%.0f rows/s\n",
            static_cast<long long>(rows), static_cast<long long>(passagesRead), importMs, reps,
            rows / (importMs / 1000));

        // 2. One import in this process, step by step.
        {
            // Set only around this run, after the timed runs of part 1, so their figures do not
            // include the step reports.
            qputenv("WHARFTOLL_IMPORT_TIMES", "1");
            const QString target = tmp.filePath(QStringLiteral("steps.mdb"));
            // Standard output may be buffered while the steps go to standard error; flushing both
            // around the run keeps the report in order.
            std::fflush(stdout);
            const double t =
                msOf([&] { store::AccessImport::run(old, target, QStringLiteral("tindrawopx")); });
            std::fflush(stderr);
            qunsetenv("WHARFTOLL_IMPORT_TIMES");
            std::printf("ours, in this process (the steps above, on standard error): %.0f ms, %.0f rows/s\n",
                        t, rows / (t / 1000));
            QFile::remove(target);
        }

        // 3. Reading alone.
        ms.clear();
        qint64 read = 0;
        for (int r = 0; r < reps; ++r) {
            // Opening the file and listing its tables are part of the measured time, and one row
            // buffer serves all tables.
            ms.push_back(msOf([&] {
                store::JetFile jet(old);
                read = 0;
                QList<store::JetValue> row;
                for (const QString& name : jet.tableNames()) {
                    const auto table = jet.openTable(name);
                    while (table->next(row))
                        ++read;
                }
            }));
        }
        const double readMs = median(ms);
        std::printf(
            "ours, reading the rows alone (mdbtools' library): %lld rows, median %.0f ms, %.0f rows/s\n",
            static_cast<long long>(read), readMs, read / (readMs / 1000));

        // 4. The peer.
        if (peer) {
            const QString form = QString::fromLatin1(kDateTimeForm);
            // The three values go in with a single arg() call, which fills the markers in one
            // pass. Chained calls would search the text already filled in, where a percent sign
            // followed by a digit in a path would be taken for a marker.
            const auto exportCommand = [&](const QString& table) {
                return QStringLiteral("mdb-export -D %1 -T %1 %2 %3")
                    .arg(shellQuoted(form), shellQuoted(old), shellQuoted(table));
            };
            ms.clear();
            QByteArray check;
            for (int r = 0; r < reps; ++r) {
                const QString target = tmp.filePath(QStringLiteral("peer-%1.mdb").arg(r));
                // Making the empty station and writing the script happen before the clock starts,
                // so the peer is charged for the load and its check alone.
                jet::Database::runScript(target, store::NewStation::schemaScript());
                QFile script(tmp.filePath(QStringLiteral("peer.sql")));
                script.open(QIODevice::WriteOnly | QIODevice::Truncate);
                // The leading bar makes .import read a command's output. The command is quoted
                // twice: for the shell that sqlite3 starts, then as a whole for sqlite3's own
                // argument parser.
                script.write(peerScript(old, target, [&](const QString& table) {
                                 return dotArgument(QLatin1Char('|') + exportCommand(table));
                             }).toUtf8());
                script.close();
                ms.push_back(msOf([&] {
                    if (!shell(QStringLiteral("sqlite3 %1 < %2")
                                   .arg(shellQuoted(target), shellQuoted(script.fileName())),
                               &check))
                        throw jet::Error(QStringLiteral("the peer failed"));
                }));
                QFile::remove(target);
            }
            const double peerMs = median(ms);
            std::printf("peer, mdb-export | sqlite3 end to end: median %.0f ms over %d runs, %.0f rows/s "
                        "(integrity check: %s); ours / peer %.2f\n",
                        peerMs, reps, rows / (peerMs / 1000), check.trimmed().split('\n').last().constData(),
                        importMs / peerMs);

            // Its two sides alone.
            store::JetFile jet(old);
            const QStringList tables = jet.tableNames();
            ms.clear();
            for (int r = 0; r < reps; ++r) {
                // Each run overwrites the CSV files of the one before; the last set stays for the
                // load below.
                ms.push_back(msOf([&] {
                    for (const QString& table : tables) {
                        if (!shell(exportCommand(table) + QStringLiteral(" > ") +
                                   shellQuoted(tmp.filePath(QStringLiteral("%1.csv").arg(table)))))
                            throw jet::Error(QStringLiteral("mdb-export failed"));
                    }
                }));
            }
            const double exportMs = median(ms);
            ms.clear();
            for (int r = 0; r < reps; ++r) {
                const QString target = tmp.filePath(QStringLiteral("peer-csv-%1.mdb").arg(r));
                jet::Database::runScript(target, store::NewStation::schemaScript());
                QFile script(tmp.filePath(QStringLiteral("peer-csv.sql")));
                script.open(QIODevice::WriteOnly | QIODevice::Truncate);
                // The same script with a plain file name in place of the piped command.
                script.write(peerScript(old, target, [&](const QString& table) {
                                 return dotArgument(tmp.filePath(QStringLiteral("%1.csv").arg(table)));
                             }).toUtf8());
                script.close();
                ms.push_back(msOf([&] {
                    if (!shell(QStringLiteral("sqlite3 %1 < %2 > /dev/null")
                                   .arg(shellQuoted(target), shellQuoted(script.fileName()))))
                        throw jet::Error(QStringLiteral("the peer failed"));
                }));
                QFile::remove(target);
            }
            const double loadMs = median(ms);
            // In the end-to-end run the two programs work side by side through a pipe, so these
            // two times may add up to more than that one.
            std::printf("peer, mdb-export alone (into files): median %.0f ms, %.0f rows/s\n", exportMs,
                        rows / (exportMs / 1000));
            std::printf(
                "peer, sqlite3 alone (from those files, the same statements): median %.0f ms, %.0f rows/s\n",
                loadMs, rows / (loadMs / 1000));
        }

        // 5. The bulk insert path alone, with synthetic passages.
        if (passages > 0) {
            const QString target = tmp.filePath(QStringLiteral("bulk.mdb"));
            jet::Database::runScript(target, store::NewStation::schemaScript());
            auto db = jet::Database::forPath(target);
            db->writeAsNewFile();
            // The numbers given to the bind calls are positions in this list, counted from 0;
            // moving a name here means changing them too.
            const QStringList columns = {
                "ID",       "ID卡号",   "车牌号",   "车辆类型", "车型费用", "超重额度", "超重费用",
                "总收费额", "备注",     "进入时间", "操作员",   "离开时间", "总额",     "免收金额",
                "车主电话", "车主名字", "车主证件", "车属单位", "放行员",   "录入员",   "时价"};
            const QStringList types = {"小型车", "中型车", "大型车", "摩托车", "货车(超长)"};
            // Paired with `types` by position: passage 7 has k = 2, so 大型车 at 40.
            const double fees[] = {15, 25, 40, 5, 60.5};
            const double bulkMs = msOf([&] {
                // Declared before the insert, so it is destroyed after it if something throws. The
                // commit is inside the measured time.
                jet::Transaction transaction(db);
                jet::BulkInsert insert(db, QStringLiteral("数据表"), columns);
                for (int i = 1; i <= passages; ++i) {
                    const int k = i % 5;
                    insert.bindInteger(0, i);
                    insert.bindText(1, QStringLiteral("%1").arg(i, 6, 10, QLatin1Char('0')));
                    // Plates repeat after 60,000 passages: number 60,001 is again 粤B00001, while
                    // the ID and card number go on rising.
                    insert.bindText(2, QStringLiteral("粤B%1").arg(i % 60000, 5, 10, QLatin1Char('0')));
                    insert.bindText(3, types[k]);
                    insert.bindNumber(4, fees[k]);
                    insert.bindNumber(5, 0);
                    insert.bindNumber(6, 0);
                    // The overweight fee is 0, so the total equals the type's fee.
                    insert.bindNumber(7, fees[k]);
                    insert.bindText(8, QString());
                    // Times are counted in days, so 1/288 is five minutes; passage 288 falls
                    // exactly one day after the start value.
                    insert.bindText(9, *store::jetvalue::dateTimeText(43525.0 + i / 288.0));
                    insert.bindText(10, k % 2 ? QStringLiteral("张三") : QStringLiteral("li'si"));
                    // Columns 11 to 20, from 离开时间 to 时价, hold no value in these passages.
                    for (int c = 11; c < columns.size(); ++c)
                        insert.bindNull(c);
                    insert.insert();
                }
                insert.finish();
                transaction.commit();
            });
            std::printf("bulk insert of %d synthetic passages in one transaction: %.0f ms, %.0f rows/s\n",
                        passages, bulkMs, passages / (bulkMs / 1000));
            QString integrity;
            // Runs after the commit and is timed apart from the insert.
            const double integrityMs = msOf([&] { integrity = db->integrityCheck(false); });
            std::printf("their integrity check: %s in %.0f ms\n", qPrintable(integrity), integrityMs);
        }
        // The peak covers all the parts above, including the import that part 2 ran inside this
        // process.
        std::printf("peak resident memory of the bench (not the import program): %ld kB\n", maxResidentKb());
    } catch (const std::exception& e) {
        // Databases are released on the failing path too, before the temporary folder and the
        // application object are destroyed.
        jet::Database::releaseAll();
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    // Connections close before the application's own objects go.
    jet::Database::releaseAll();
    return 0;
}
