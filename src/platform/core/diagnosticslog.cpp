#include "core/diagnosticslog.h"

#include "core/clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <mutex>

namespace core {

namespace {

// Messages come from any thread. A std::mutex rather than QMutex: ThreadSanitizer sees its ordering
// (QMutex waits in Qt's library, where the tool cannot see), so the tests of threaded code check this.
struct LogState
{
    std::mutex mutex;
    // Kept after uninstall(): a message already on its way through the handler still reaches it.
    QtMessageHandler previous = nullptr;
    bool installed = false;
    QString dir;
    QString name;
    qint64 maxBytes = DiagnosticsLog::DefaultMaxBytes;
    int keep = DiagnosticsLog::DefaultKeep;
    QFile file;
};

// Never destroyed: a message logged while the program's other statics go still finds it.
LogState& state()
{
    static LogState* s = new LogState;
    return *s;
}

QString numbered(const LogState& s, int n)
{
    return QDir(s.dir).filePath(n == 0 ? s.name + QStringLiteral(".log")
                                       : QStringLiteral("%1.%2.log").arg(s.name).arg(n));
}

bool openCurrent(LogState& s)
{
    s.file.setFileName(numbered(s, 0));
    if (!s.file.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    s.file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return true;
}

// The current file becomes <name>.1.log, each older one moves up a number, the oldest beyond `keep` goes.
void rotate(LogState& s)
{
    s.file.close();
    QFile::remove(numbered(s, s.keep - 1));
    for (int n = s.keep - 2; n >= 0; --n) {
        if (QFileInfo::exists(numbered(s, n)))
            QFile::rename(numbered(s, n), numbered(s, n + 1));
    }
    openCurrent(s);
}

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    LogState& s = state();
    const QByteArray line =
        type == QtDebugMsg
            ? QByteArray()
            : (DiagnosticsLog::formatLine(type, context, message, Clock::now()) + QLatin1Char('\n')).toUtf8();
    QtMessageHandler previous = nullptr;
    {
        std::lock_guard lock(s.mutex);
        previous = s.previous;
        if (!line.isEmpty() && s.file.isOpen()) {
            if (s.file.size() > 0 && s.file.size() + line.size() > s.maxBytes)
                rotate(s);
            if (s.file.isOpen()) {
                s.file.write(line);
                s.file.flush();
            }
        }
    }
    if (previous)
        previous(type, context, DiagnosticsLog::redact(message));
}

const char* levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "error";
    case QtFatalMsg:
        return "fatal";
    }
    return "?";
}

} // namespace

bool DiagnosticsLog::install(const QString& dir, const QString& name, qint64 maxBytes, int keep)
{
    uninstall();
    if (!QDir().mkpath(dir))
        return false;
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    s.dir = QDir(dir).absolutePath();
    s.name = name;
    s.maxBytes = qMax<qint64>(1024, maxBytes);
    s.keep = qMax(1, keep);
    if (!openCurrent(s))
        return false;
    s.installed = true;
    // Under the lock: a message of another thread that reaches the handler now waits for `previous`.
    s.previous = qInstallMessageHandler(handler);
    return true;
}

void DiagnosticsLog::uninstall()
{
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.installed)
        return;
    qInstallMessageHandler(s.previous);
    s.installed = false;
    s.file.close();
}

QString DiagnosticsLog::filePath()
{
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    return s.installed ? s.file.fileName() : QString();
}

QString DiagnosticsLog::redact(const QString& text)
{
    // A label naming a secret, then "=" or ":" (or their full-width forms), then the value up to the
    // next separator of a connection string or the end of the word.
    static const QRegularExpression secret(
        QStringLiteral(
            "((?:password|passwd|pwd|secret|token|key|口令|密码|密钥)[^=:：;\\n]{0,20}?\\s*[=:：]\\s*)"
            "(\"[^\"]*\"|'[^']*'|[^;\\s,]+)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    QString out = text;
    out.replace(secret, QStringLiteral("\\1***"));
    return out;
}

QString DiagnosticsLog::formatLine(QtMsgType type, const QMessageLogContext& context, const QString& message,
                                   const QDateTime& at)
{
    QString place;
    if (context.file) {
        QString file = QString::fromUtf8(context.file);
        const qsizetype src = file.lastIndexOf(QLatin1String("/src/"));
        if (src >= 0)
            file = file.mid(src + 5);
        place = file + QLatin1Char(':') + QString::number(context.line);
    }
    if (context.category && qstrcmp(context.category, "default") != 0)
        place += (place.isEmpty() ? QString() : QStringLiteral(" ")) + QString::fromUtf8(context.category);
    if (place.isEmpty())
        place = QStringLiteral("-");
    QString text = redact(message);
    text.replace(QLatin1Char('\n'), QLatin1String("\n    "));
    return at.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")) + QLatin1Char(' ') +
           QLatin1String(levelName(type)) + QLatin1Char(' ') + place + QStringLiteral(": ") + text;
}

} // namespace core
