/*
 * Turns the [server] group of the ini file into one LaneSettings value, sorting mistakes by how
 * far they reach. A missing Lane key ends the work at once with an empty result, while a bad lane
 * number, an empty host or a lane password file open to others throws. The station-wide reader
 * comes last, built from the finished lane connection, and an error with its password file is
 * recorded instead of thrown.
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

namespace {

// A password file's full path, relative to the program folder; empty when there is none. libpq
// ignores a file others may read: that is said plainly instead of "no password".
QString passwordFile(QString passFile)
{
    if (QDir::isRelativePath(passFile))
        passFile = store::programFile(passFile);
    const QFileInfo info(passFile);
    // A missing file is no error here: the connection just gets an empty passFile.
    if (!info.exists())
        return QString();
    // Any one of these bits is enough: mode 0600 passes, 0640 throws.
    if (info.permissions() &
        (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther))
        throw core::Error(
            QStringLiteral("口令文件“%1”的权限过宽：只许本用户读写（chmod 600）。").arg(passFile));
    return passFile;
}

} // namespace

std::optional<LaneSettings> LaneSettings::load()
{
    QSettings ini(store::Config::filePath(), QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("server"));
    // Only an absent key means a single lane. A key that is present but empty goes on and fails
    // the number check below.
    if (!ini.contains(QStringLiteral("Lane")))
        return std::nullopt;
    LaneSettings s;
    bool ok = false;
    s.lane = ini.value(QStringLiteral("Lane")).toString().toInt(&ok);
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
    s.connection.passFile =
        passwordFile(ini.value(QStringLiteral("PasswordFile"), QStringLiteral("server.pgpass")).toString());
    const QString reader = ini.value(QStringLiteral("Reader")).toString();
    if (reader.isEmpty()) {
        s.readerProblem = QStringLiteral("本车道未设置全站读取帐号（wharftoll.ini 的 [server] Reader）");
    } else {
        // The copy keeps the lane's host, port, database and TLS mode; role, application name and
        // password file are replaced.
        server::ConnectionSettings r = s.connection;
        r.user = reader;
        r.applicationName = QStringLiteral("wharftoll-lane-%1-station-view").arg(s.lane);
        try {
            r.passFile = passwordFile(
                ini.value(QStringLiteral("ReaderPasswordFile"), QStringLiteral("reader.pgpass")).toString());
            // Reached only when passwordFile did not throw, so a half-built reader that still
            // holds the lane's password file is never stored.
            s.reader = r;
        } catch (const core::Error& e) {
            s.readerProblem = e.message();
        }
    }
    return s;
}

} // namespace lanes
