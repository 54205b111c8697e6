#include "store/config.h"

#include "store/programdir.h"

#include <QSettings>

namespace store {

namespace {
QString value(const char* key, const char* fallback)
{
    QSettings s(Config::filePath(), QSettings::IniFormat);
    return s.value(QStringLiteral("security/") + QLatin1String(key), QString::fromLatin1(fallback))
        .toString();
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
