#include "fuzzsupport.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace fuzz {

QByteArray bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

QString folder()
{
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/wharftoll-fuzz-XXXXXX"));
    return dir.path() + QLatin1Char('/');
}

QString writeFile(const QString& name, const QByteArray& content)
{
    const QString path = folder() + name;
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(content);
    return path;
}

void application()
{
    // Made once and kept to the end of the process: destroyed among the exit handlers, after the
    // widgets of the targets, it would crash.
    static QApplication* app = nullptr;
    if (app)
        return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    app = new QApplication(argc, argv);
}

} // namespace fuzz
