#include "store/config.h"

#include "store/programdir.h"

#include <QSettings>

namespace store {

namespace {
QString value(const char* key, const char* fallback, const char* section = "security/")
{
    QSettings s(Config::filePath(), QSettings::IniFormat);
    return s.value(QLatin1String(section) + QLatin1String(key), QString::fromLatin1(fallback)).toString();
}
} // namespace

QString Config::filePath()
{
    return programFile(QStringLiteral("wharftoll.ini"));
}

QString Config::databasePassword()
{
    return value("DatabasePassword", "tindrawopx");
}

QString Config::resetPassword()
{
    return value("ResetPassword", "947");
}

} // namespace store

namespace store {

bool Config::severalLanes()
{
    QSettings s(filePath(), QSettings::IniFormat);
    return s.contains(QStringLiteral("server/Lane"));
}

QString Config::lane()
{
    // A lane of several is numbered where its sync is set up ([server] Lane); the tickets carry the
    // same number, so that the ramp and the station's lists speak of one lane by one name.
    QString lane = value("Lane", "", "server/").trimmed();
    if (lane.isEmpty())
        lane = value("Lane", "1", "station/").trimmed().toUpper();
    return lane.isEmpty() ? QStringLiteral("1") : lane;
}

} // namespace store
