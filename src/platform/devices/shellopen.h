#pragma once

#include <QList>
#include <QString>

namespace devices {

// Shell "open" of files and programs, the stand-in for ShellExecute.
//
// Test mode: nothing is opened or started; each request is recorded (requests()) and answered as the
// real call would on the question that can be checked here: whether the file or program exists.
class ShellOpen
{
public:
    // Opens a local file with the desktop's application for it (QDesktopServices). False when the file
    // does not exist, no GUI application runs, or the desktop refuses.
    static bool openFile(const QString& path);
    // Starts a program detached, without arguments, in `workingDir` (empty: the current one).
    // False when it cannot be started (missing, not executable).
    static bool startProgram(const QString& program, const QString& workingDir);

    struct Request
    {
        enum Kind { OpenFile, StartProgram } kind;
        QString path;
        QString workingDir;
    };
    static void setTestMode(bool on);
    static bool testMode();
    static QList<Request> requests();
    static void clearRequests();
};

} // namespace devices
