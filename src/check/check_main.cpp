/*
 * Runs the ramp's ticket check as its own program: the database path comes from Path.INI, the
 * check and its window are built on it, and the event loop's result becomes the exit code. A
 * missing display, no database line or a core::Error while finding the path ends the start with 1
 * before the check is built.
 */
#include "check/checkwindow.h"
#include "check/rampcheck.h"
#include "core/error.h"
#include "jet/connection.h"
#include "jet/database.h"
#include "store/config.h"
#include "store/pathini.h"
#include "ui/dialogs.h"
#include "ui/windows.h"

#include <QApplication>
#include <QScreen>
#include <cstdio>

// wharftoll-check: the ramp's ticket check, on the database the station folder's Path.INI names.
int main(int argc, char** argv)
{
    // Qt aborts in the QApplication constructor when it finds no display, so this test must come
    // first.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "wharftoll-check 需要图形桌面: no display found (run it under xvfb-run, or set "
                             "DISPLAY).\n");
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("登船验票"));
    QApplication::setFont(QFont(QStringLiteral("WenQuanYi Micro Hei"), 10));
    ui::loadChineseTranslations();

    QString database;
    try {
        const std::optional<QString> line = store::PathIni::readDatabaseLine();
        if (!line) {
            ui::Dialogs::error(nullptr, QStringLiteral("读取[Path.INI]文件出错"));
            return 1;
        }
        database = store::PathIni::resolve(*line);
    } catch (const core::Error& e) {
        ui::Dialogs::error(nullptr, e.message());
        return 1;
    }
    // The block destroys the window, then the check it refers to, along with its query, before
    // releaseAll runs.
    int rc = 0;
    {
        check::RampCheck check(jet::buildConnectionString(store::Config::databasePassword(), database),
                               store::Config::lane());
        CheckWindow window(check);
        // The ramp's screen shows nothing else (also where no window manager maximises it).
        window.setGeometry(window.screen()->availableGeometry());
        window.showMaximized();
        rc = app.exec();
    }
    jet::Database::releaseAll();
    return rc;
}
