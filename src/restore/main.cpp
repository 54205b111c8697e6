#include "restore/databaserestore.h"
#include "restore/tform1.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLockFile>
#include <QTimer>
#include <QTranslator>
#include <cstdio>

int main(int argc, char** argv)
{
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
    const restore::DatabaseRestore files(restore::programDir());
    QLockFile running(restore::programDir() + QStringLiteral(".dbrestore.lock"));
    running.setStaleLockTime(0);
    if (running.tryLock(0))
        files.removeLeftovers();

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
