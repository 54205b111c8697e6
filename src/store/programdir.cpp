#include "store/programdir.h"

#include <QCoreApplication>
#include <QDir>

namespace store {

QString programDir()
{
    QString dir = qEnvironmentVariable("WHARFTOLL_HOME");
    if (dir.isEmpty())
        dir = QCoreApplication::applicationDirPath();
    dir = QDir(dir).absolutePath();
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

QString programFile(const QString& name)
{
    return programDir() + name;
}

} // namespace store
