#include "restore/databaserestore.h"
#include "restore/tform1.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTimer>
#include <QTranslator>
#include <cstdio>
#include <cstring>

namespace {

// "--help" and "--version" answered without a display; this program links Qt only.
int answered(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
            std::fputs(
                "用法: dbrestore [--help] [--version]\n"
                "把选定的备份放回程序文件夹的 ProjData.mdb 的位置；\n"
                "被替换的文件保留为 BakData/ProjData-replaced-<时间>.mdb。\n"
                "需要图形桌面。\n",
                stdout);
            return 0;
        }
        if (!std::strcmp(a, "--version") || !std::strcmp(a, "-v")) {
            std::printf("dbrestore %s\n", WHARFTOLL_VERSION);
            return 0;
        }
    }
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    if (const int rc = answered(argc, argv); rc >= 0)
        return rc;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fprintf(stderr,
                     "dbrestore 需要图形桌面: no display found. Start it from a desktop session, or set "
                     "DISPLAY (for example run it under xvfb-run).\n");
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("dbrestore"));
    QApplication::setFont(QFont(QStringLiteral("WenQuanYi Micro Hei"), 9));
    // Standard buttons and the file dialog in the station's language.
    QTranslator qtTexts;
    if (qtTexts.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTexts);

    // The part files of a restore that was ended by force go, unless another copy of this program
    // is at work on them.
    restore::DatabaseRestore(restore::programDir()).removeLeftovers();

    restore::TForm1 window;
    window.show();
    // Start-up check: reports the window and the database it would replace, then ends.
    if (qEnvironmentVariableIsSet("DBRESTORE_REPORT_AND_QUIT")) {
        QTimer::singleShot(0, &window, [&window] {
            std::printf("%s\n%s\n%s\n", qUtf8Printable(window.windowTitle()),
                        window.isVisible() ? "shown" : "hidden",
                        qUtf8Printable(restore::DatabaseRestore(restore::programDir()).workingPath()));
            std::fflush(stdout);
            window.close();
        });
    }
    return app.exec();
}
