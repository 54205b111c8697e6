// Imports an older station's Access database into a new station database:
//   wharftoll-import <旧数据库.mdb> <新数据库.mdb> [--allow-missing-tables]
// A password-protected old file is read with the station's database password from wharftoll.ini in
// the program directory, never from the command line, where other users could read it.
// The old file is read by a child process of this program ("--part", which takes the password on its
// standard input), so that a damaged file that crashes the reader is reported, not a crash of its own.
#include "core/commandline.h"
#include "jet/database.h"
#include "store/accessimport.h"
#include "store/config.h"
#include "store/importprocess.h"

#include <QCoreApplication>
#include <cstdio>
#include <exception>

namespace {
void print(FILE* out, const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), out);
    std::fflush(out);
}
} // namespace

int main(int argc, char** argv)
{
    if (const std::optional<int> rc = core::answerHelpOrVersion(
            argc, argv, "wharftoll-import",
            "用法: wharftoll-import <旧数据库.mdb> <新数据库.mdb>\n"
            "把旧版收费站的 Access 数据库导入一个新的数据库文件；旧文件不作任何改动。\n"))
        return *rc;
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    store::ImportOptions options;
    options.allowMissingTables = args.removeAll(QStringLiteral("--allow-missing-tables")) > 0;
    const bool child = args.removeAll(QStringLiteral("--part")) > 0;
    if (args.size() != 2) {
        print(stderr,
              QStringLiteral("用法: wharftoll-import <旧数据库.mdb> <新数据库.mdb> [--allow-missing-tables]\n"
                             "把旧版收费站的 Access 数据库导入一个新的数据库文件；旧文件不作任何改动。\n"
                             "收费站的数据库都有十个表；旧文件缺表时不导入，除非给出 --allow-missing-tables"
                             "（缺少的表在新数据库中是空的）。\n"));
        return 2;
    }
    if (child)
        return store::ImportProcess::childMain(args[0], args[1], options);
    try {
        const auto progress = [](const store::ImportedTable& t, bool finished) {
            if (!t.found)
                print(stdout, QStringLiteral("%1：旧数据库中没有此表\n").arg(t.name));
            else if (!finished)
                print(stdout, QStringLiteral("正在导入 %1（%2 行）……").arg(t.name).arg(t.rowsDeclared));
            else
                print(stdout, QStringLiteral("读出 %1 行，写入 %2 行\n").arg(t.rowsRead).arg(t.rowsWritten));
        };
        const store::ImportSummary summary =
            store::ImportProcess::run(args[0], args[1], store::Config::databasePassword(), progress, options);
        print(stdout,
              QStringLiteral("\n导入完成。\n") + summary.lines().join(QLatin1Char('\n')) + QLatin1Char('\n'));
    } catch (const std::exception& e) {
        jet::Database::releaseAll();
        print(stdout, QStringLiteral("\n"));
        print(stderr, QString::fromUtf8(e.what()) + QLatin1Char('\n'));
        return 1;
    }
    // Connections close before the application's own objects go.
    jet::Database::releaseAll();
    return 0;
}
