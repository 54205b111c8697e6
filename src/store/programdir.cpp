/*
 * Works out the station's folders from the environment, the installation and the program's own
 * location. programDir() makes the choice, and programFile() builds on it.
 */
#include "store/programdir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace store {

namespace {
QString withSlash(QString dir)
{
    // absolutePath() drops a trailing slash except for the root, so the test below keeps "/" from
    // becoming "//".
    dir = QDir(dir).absolutePath();
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}
} // namespace

bool runsInstalled()
{
    const QString here = QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath();
    const QString bindir = QFileInfo(QStringLiteral(WHARFTOLL_INSTALLED_BINDIR)).canonicalFilePath();
    // canonicalFilePath() is empty for a missing folder; without the first test two missing
    // folders would count as equal.
    return !here.isEmpty() && here == bindir;
}

QString installedStationDir()
{
    return withSlash(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                     QStringLiteral("/wharftoll"));
}

QString programDir()
{
    const QString home = qEnvironmentVariable("WHARFTOLL_HOME");
    if (!home.isEmpty())
        return withSlash(home);
    if (runsInstalled())
        return installedStationDir();
    return withSlash(QCoreApplication::applicationDirPath());
}

QString programFile(const QString& name)
{
    return programDir() + name;
}

QString programsDir()
{
    // For an installed program WHARFTOLL_HOME moves the station folder but not this one.
    return runsInstalled() ? withSlash(QCoreApplication::applicationDirPath()) : programDir();
}

QString installedTemplatesDir()
{
    return QStringLiteral(WHARFTOLL_INSTALLED_DATADIR "/templates");
}

} // namespace store
