// Lays out a station folder: wharftoll-newstation <folder> [<templates folder>]
// The administrator's first password comes from the environment variable WHARFTOLL_ADMIN_PASSWORD
// (empty when unset); it is never taken from the command line, where other users could read it.
#include "store/newstation.h"

#include <QCoreApplication>
#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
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
