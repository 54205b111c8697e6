// Lays out a station folder: wharftoll-newstation <folder> [<templates folder>]
// The administrator's first password comes from the environment variable WHARFTOLL_ADMIN_PASSWORD
// (empty when unset); it is never taken from the command line, where other users could read it.
#include "core/commandline.h"
#include "store/newstation.h"

#include <QCoreApplication>
#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    if (const std::optional<int> rc = core::answerHelpOrVersion(
            argc, argv, "wharftoll-newstation",
            "用法: wharftoll-newstation <站点文件夹> [<小票模板文件夹>]\n"
            "布置一个新的站点文件夹：没有数据库时按表结构新建 ProjData.mdb，以及 "
            "Path.INI、BakData、images。\n"
            "管理员的初始密码取自环境变量 WHARFTOLL_ADMIN_PASSWORD（未设时为空）。\n"))
        return *rc;
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "用法: wharftoll-newstation <站点文件夹> [<小票模板文件夹>]\n");
        return 2;
    }
    try {
        store::NewStation::layout(args[1], qEnvironmentVariable("WHARFTOLL_ADMIN_PASSWORD"),
                                  args.size() > 2 ? args[2] : QString());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
