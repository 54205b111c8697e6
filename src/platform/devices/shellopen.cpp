/*
 * Hands files to the desktop and starts programs detached, unless a process-wide flag is on: then
 * both calls append to a shared request list and answer from the file system alone.
 */
#include "devices/shellopen.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QUrl>

namespace devices {

namespace {
bool g_testMode = false;
QList<ShellOpen::Request> g_requests;
} // namespace

bool ShellOpen::openFile(const QString& path)
{
    const QFileInfo info(path);
    if (g_testMode) {
        g_requests.append({Request::OpenFile, info.absoluteFilePath(), QString()});
        return info.exists();
    }
    if (path.isEmpty() || !info.exists())
        return false;
    // QDesktopServices needs a QGuiApplication; with a plain QCoreApplication, or none, the cast
    // gives null.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(info.absoluteFilePath()));
}

bool ShellOpen::startProgram(const QString& program, const QString& workingDir)
{
    if (g_testMode) {
        g_requests.append({Request::StartProgram, program, workingDir});
        const QFileInfo info(program);
        return info.isFile() && info.isExecutable();
    }
    if (program.isEmpty())
        return false;
    return QProcess::startDetached(program, QStringList(), workingDir);
}

void ShellOpen::setTestMode(bool on)
{
    g_testMode = on;
    // Switching in either direction empties the list, so read requests() before turning test mode
    // off.
    g_requests.clear();
}

bool ShellOpen::testMode()
{
    return g_testMode;
}

QList<ShellOpen::Request> ShellOpen::requests()
{
    return g_requests;
}

void ShellOpen::clearRequests()
{
    g_requests.clear();
}

} // namespace devices
