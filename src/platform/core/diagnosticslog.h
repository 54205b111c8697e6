#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

namespace core {

// The diagnostics log of a program: Qt's messages from qInfo() up (database errors, device failures,
// backup and import outcomes, errors shown to the clerk) go, besides standard error, to a rotating file
// in the station folder, logs/<name>.log. A file that reaches the size cap becomes <name>.1.log, the
// older ones move one number up, and only `keep` files are kept. Each line carries the time, the level
// and the place (file and line of the message). Secrets never reach the file: what follows a password,
// key or secret label is masked (redact()).
class DiagnosticsLog
{
public:
    static constexpr qint64 DefaultMaxBytes = 1024 * 1024;
    static constexpr int DefaultKeep = 5;

    // Starts writing to `dir`/<name>.log (the folder is made when missing) and installs the message
    // handler. False, with the log left off, when the folder or the file cannot be written.
    static bool install(const QString& dir, const QString& name, qint64 maxBytes = DefaultMaxBytes,
                        int keep = DefaultKeep);
    // Restores the previous message handler and closes the file.
    static void uninstall();
    // The file being written, or empty when no log is installed.
    static QString filePath();

    // The message with the value after every password, key, secret or token label masked, in the
    // forms a message may carry them: "Password=…;", "key: …", "密码：…".
    static QString redact(const QString& text);
    // One line of the log, without its line end.
    static QString formatLine(QtMsgType type, const QMessageLogContext& context, const QString& message,
                              const QDateTime& at);
};

} // namespace core
