/*
 * Starts the program in a fixed order: command-line answers, display check, Qt application,
 * station folder and log, single-instance guard, and finally the windows and the event loop. Each
 * early step can end the process before the later ones have touched anything. Shutdown runs in
 * reverse, with the windows destroyed before the database connections are released.
 */
#include "core/commandline.h"
#include "devices/singleinstance.h"
#include "jet/database.h"
#include "shell/application.h"
#include "shell/tform1.h"
#include "ui/dialogs.h"
#include "ui/windows.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>

int main(int argc, char** argv)
{
    // Answered before QApplication exists, so help and version work without a display.
    if (const std::optional<int> rc = core::answerHelpOrVersion(
            argc, argv, "wharftoll",
            "用法: wharftoll [--help] [--version]\n"
            "轮渡码头收费站程序：登记过渡车辆、打印小票、月卡管理与下班结算。需要图形桌面。\n"
            "程序文件夹（数据库 ProjData.mdb、Path.INI、wharftoll.ini）是程序所在的文件夹，\n"
            "或环境变量 WHARFTOLL_HOME 指定的文件夹。\n"))
        return *rc;
    // QApplication aborts the process when it finds no display, so this check comes first and
    // leaves a readable message and exit code 1.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fprintf(
            stderr,
            "wharftoll 需要图形桌面: no display found. Start it from a desktop session, or set DISPLAY "
            "(for example run it under xvfb-run), or QT_QPA_PLATFORM=offscreen for a headless check.\n");
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quayvant"));
    QApplication::setFont(QFont(QStringLiteral("WenQuanYi Micro Hei"), 9));
    // The station speaks Chinese whatever the system's locale: standard buttons and file dialogs too.
    if (!ui::loadChineseTranslations())
        std::fprintf(stderr, "wharftoll: Qt's Chinese translations (qtbase_zh_CN.qm) are not installed; "
                             "standard buttons stay in English.\n");

    if (!shell::openStationFolder())
        return 1;

    // Taken before the windows exist, because their start deletes part files that a running
    // instance could still be writing.
    devices::SingleInstance guard(QStringLiteral("Qvcar"));
    if (!guard.tryAcquire()) {
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("提示!"), QStringLiteral("Quayvant已经运行。"),
                        QMessageBox::Ok);
        box.exec();
        return 0;
    }
    int rc = 0;
    {
        shell::Application windows;
        // Closing the main window ends the program, whatever other windows are open.
        QObject::connect(windows.mainForm(), &TForm1::closed, &app, &QCoreApplication::quit,
                         Qt::QueuedConnection);
        // The queued connection above lets the main window finish its close handling before quit
        // runs from the event loop.
        windows.start();
        rc = app.exec();
    }
    // The shared connections close while the application still exists.
    jet::Database::releaseAll();
    return rc;
}
