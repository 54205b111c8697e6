/*
 * Reads the lane's number and its server connection from the [server] group of the settings file.
 * Without a Lane key there are no lane settings and the result is empty; once the key is there, a
 * bad lane, a missing host or a password file open to others throws core::Error.
 */
#include "lanes/lanesettings.h"

#include "core/error.h"
#include "server/schema.h"
#include "store/config.h"
#include "store/programdir.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace lanes {

std::optional<LaneSettings> LaneSettings::load()
{
    QSettings ini(store::Config::filePath(), QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("server"));
    if (!ini.contains(QStringLiteral("Lane")))
        return std::nullopt;
    LaneSettings s;
    bool ok = false;
    s.lane = ini.value(QStringLiteral("Lane")).toString().toInt(&ok);
    // Text that is no whole number fails like 0 or 100 does; 1 and 99 are accepted. The number
    // must be valid before it is used for the default user and the application name.
    if (!ok || s.lane < 1 || s.lane > 99)
        throw core::Error(QStringLiteral("wharftoll.ini 的 [server] Lane 应为 1 至 99 的车道号。"));
    s.connection.host = ini.value(QStringLiteral("Host")).toString();
    if (s.connection.host.isEmpty())
        throw core::Error(QStringLiteral("wharftoll.ini 的 [server] 缺少站点服务器地址 Host。"));
    s.connection.port = ini.value(QStringLiteral("Port"), 5432).toInt();
    s.connection.database = ini.value(QStringLiteral("Database"), QStringLiteral("wharftoll")).toString();
    s.connection.user = ini.value(QStringLiteral("User"), server::Schema::laneRole(s.lane)).toString();
    s.connection.sslMode = ini.value(QStringLiteral("SslMode"), QStringLiteral("prefer")).toString();
    s.connection.applicationName = QStringLiteral("wharftoll-lane-%1").arg(s.lane);
    QString passFile = ini.value(QStringLiteral("PasswordFile"), QStringLiteral("server.pgpass")).toString();
    // A relative name is taken from the program folder, not from the current working directory.
    if (QDir::isRelativePath(passFile))
        passFile = store::programFile(passFile);
    const QFileInfo info(passFile);
    // A missing password file is no error; passFile just stays unset. For an existing one, a
    // single group or other bit is enough to refuse it: mode 640 throws, 600 passes.
    if (info.exists()) {
        // libpq ignores a password file others may read; say so plainly instead of "no password".
        if (info.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                                  QFileDevice::WriteOther))
            throw core::Error(
                QStringLiteral("口令文件“%1”的权限过宽：只许本用户读写（chmod 600）。").arg(passFile));
        s.connection.passFile = passFile;
    }
    return s;
}

} // namespace lanes
