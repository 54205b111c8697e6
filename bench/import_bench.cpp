// Times the import of an older station's Access database and the engine's bulk insert path:
//   wharftoll-import-bench <old.mdb> [--reps N] [--passages N]
// 1. the whole import of <old.mdb> (read, convert, hash passwords, insert, upgrade, verify), N times;
// 2. reading every row of <old.mdb> through mdbtools' library alone;
// 3. N synthetic passages (default 300000) through the bulk insert path into a new station database,
//    in one transaction, with the kinds of values an import writes.
// No Jet file of that size can be made here (mdbtools writes no new pages), so (3) stands for the
// writing side of a large import and (2) for its reading side.
#include "jet/bulkinsert.h"
#include "jet/connection.h"
#include "jet/database.h"
#include "jet/query.h"
#include "store/accessimport.h"
#include "store/jetfile.h"
#include "store/jetvalue.h"
#include "store/newstation.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

int argValue(const QStringList& args, const QString& name, int fallback)
{
    const int i = static_cast<int>(args.indexOf(name));
    return i >= 0 && i + 1 < args.size() ? args[i + 1].toInt() : fallback;
}

long maxResidentKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: wharftoll-import-bench <old.mdb> [--reps N] [--passages N]\n");
        return 2;
    }
    const QString old = args[1];
    const int reps = argValue(args, QStringLiteral("--reps"), 5);
    const int passages = argValue(args, QStringLiteral("--passages"), 300000);
    QTemporaryDir tmp;
    try {
        // 1. The whole import.
        std::vector<double> ms;
        qint64 rows = 0;
        for (int r = 0; r < reps; ++r) {
            const QString target = tmp.filePath(QStringLiteral("import-%1.mdb").arg(r));
            QElapsedTimer t;
            t.start();
            const store::ImportSummary s =
                store::AccessImport::run(old, target, QStringLiteral("tindrawopx"));
            ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
            rows = 0;
            for (const auto& table : s.tables)
                rows += table.rowsWritten;
            QFile::remove(target);
        }
        const double importMs = median(ms);
        std::printf("import of %s: %lld rows, median %.1f ms over %d runs, %.0f rows/s\n", qPrintable(old),
                    static_cast<long long>(rows), importMs, reps, rows / (importMs / 1000));

        // 2. Reading alone.
        ms.clear();
        for (int r = 0; r < reps; ++r) {
            QElapsedTimer t;
            t.start();
            store::JetFile jet(old);
            qint64 n = 0;
            QList<store::JetValue> row;
            for (const QString& name : jet.tableNames()) {
                const auto table = jet.openTable(name);
                while (table->next(row))
                    ++n;
            }
            ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
            rows = n;
        }
        const double readMs = median(ms);
        std::printf("reading the rows alone: %lld rows, median %.2f ms, %.0f rows/s\n",
                    static_cast<long long>(rows), readMs, rows / (readMs / 1000));

        // 3. The bulk insert path with passages.
        const QString target = tmp.filePath(QStringLiteral("bulk.mdb"));
        jet::Database::runScript(target, store::NewStation::schemaScript());
        auto db = jet::Database::forPath(target);
        const QStringList columns = {"ID",       "ID卡号",   "车牌号",   "车辆类型", "车型费用", "超重额度",
                                     "超重费用", "总收费额", "备注",     "进入时间", "操作员",   "离开时间",
                                     "总额",     "免收金额", "车主电话", "车主名字", "车主证件", "车属单位",
                                     "放行员",   "录入员",   "时价"};
        const QStringList types = {"小型车", "中型车", "大型车", "摩托车", "货车(超长)"};
        const double fees[] = {15, 25, 40, 5, 60.5};
        QElapsedTimer t;
        t.start();
        {
            jet::Transaction transaction(db);
            jet::BulkInsert insert(db, QStringLiteral("数据表"), columns);
            for (int i = 1; i <= passages; ++i) {
                const int k = i % 5;
                insert.bindInteger(0, i);
                insert.bindText(1, QStringLiteral("%1").arg(i, 6, 10, QLatin1Char('0')));
                insert.bindText(2, QStringLiteral("粤B%1").arg(i % 60000, 5, 10, QLatin1Char('0')));
                insert.bindText(3, types[k]);
                insert.bindNumber(4, fees[k]);
                insert.bindNumber(5, 0);
                insert.bindNumber(6, 0);
                insert.bindNumber(7, fees[k]);
                insert.bindText(8, QString());
                insert.bindText(9, *store::jetvalue::dateTimeText(43525.0 + i / 288.0));
                insert.bindText(10, k % 2 ? QStringLiteral("张三") : QStringLiteral("li'si"));
                for (int c = 11; c < columns.size(); ++c)
                    insert.bindNull(c);
                insert.insert();
            }
            insert.finish();
            transaction.commit();
        }
        const double bulkMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
        std::printf("bulk insert of %d passages in one transaction: %.0f ms, %.0f rows/s\n", passages, bulkMs,
                    passages / (bulkMs / 1000));
        // What the import's verification then does with them.
        t.restart();
        const QString integrity = db->integrityCheck(false);
        const double integrityMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
        t.restart();
        double sum = 0;
        {
            jet::Query q(jet::buildConnectionString(QString(), target));
            q.setUnidirectional(true);
            q.setSql(QStringLiteral("select 总收费额 from 数据表"));
            q.open();
            for (; !q.eof(); q.next())
                sum += q.field(QStringLiteral("总收费额")).asFloat();
        }
        const double sumMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
        std::printf("verification: integrity check %s in %.0f ms, 总收费额 read back (%.1f) in %.0f ms\n",
                    qPrintable(integrity), integrityMs, sum, sumMs);
        std::printf("peak resident memory: %ld kB\n", maxResidentKb());
    } catch (const std::exception& e) {
        jet::Database::releaseAll();
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    // Connections close before the application's own objects go.
    jet::Database::releaseAll();
    return 0;
}
