// wharftoll-server: makes and upgrades the station server's schema and the roles of its lanes.
//   wharftoll-server [--host H] [--port P] [--dbname D] [--user U] init|upgrade|version
//   wharftoll-server [...] add-lane N        (the lane's password on standard input)
//   wharftoll-server [...] add-reader ROLE   (the role's password on standard input)
//   wharftoll-server [...] add-admin ROLE    (an administrator who settles conflicts; password likewise)
//   wharftoll-server [...] set-account NAME 管理员|操作员   (the account's password on standard input)
// The administrator's own password comes from libpq's environment (PGPASSFILE, ~/.pgpass,
// PGPASSWORD); passwords are never taken on the command line, so that no process list shows them.
#include "server/connection.h"
#include "server/error.h"
#include "server/schema.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace {

QString readPassword(const QString& prompt)
{
    const bool tty = isatty(STDIN_FILENO);
    termios saved{};
    if (tty) {
        std::fputs(prompt.toLocal8Bit().constData(), stderr);
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    QTextStream in(stdin);
    const QString line = in.readLine();
    if (tty) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::fputs("\n", stderr);
    }
    return line;
}

int usage()
{
    std::fputs(
        "usage: wharftoll-server [--host H] [--port P] [--dbname D] [--user U] "
        "init|upgrade|version|add-lane N|add-reader ROLE|add-admin ROLE|set-account NAME 管理员|操作员\n",
        stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    server::ConnectionSettings s;
    s.sslMode.clear(); // libpq's own default and environment for the administrator
    s.applicationName = QStringLiteral("wharftoll-server");
    while (args.size() >= 2 && args.first().startsWith(QLatin1String("--"))) {
        const QString key = args.takeFirst(), value = args.takeFirst();
        if (key == QLatin1String("--host"))
            s.host = value;
        else if (key == QLatin1String("--port"))
            s.port = value.toInt();
        else if (key == QLatin1String("--dbname"))
            s.database = value;
        else if (key == QLatin1String("--user"))
            s.user = value;
        else
            return usage();
    }
    if (s.port == 5432 && qEnvironmentVariableIsSet("PGPORT"))
        s.port = qEnvironmentVariableIntValue("PGPORT");
    if (args.isEmpty())
        return usage();
    const QString command = args.takeFirst();
    try {
        server::Connection conn(s);
        if (command == QLatin1String("init") && args.isEmpty()) {
            server::Schema::init(conn);
            std::printf("schema version %d\n", server::Schema::currentVersion(conn));
        } else if (command == QLatin1String("upgrade") && args.isEmpty()) {
            const int n = server::Schema::upgrade(conn);
            std::printf("schema version %d (%d applied)\n", server::Schema::currentVersion(conn), n);
        } else if (command == QLatin1String("version") && args.isEmpty()) {
            std::printf("schema version %d (program knows %d)\n", server::Schema::currentVersion(conn),
                        server::Schema::latestVersion());
        } else if (command == QLatin1String("add-lane") && args.size() == 1) {
            bool ok = false;
            const int lane = args.first().toInt(&ok);
            if (!ok)
                return usage();
            const QString password = readPassword(QStringLiteral("Password for lane %1: ").arg(lane));
            if (password.isEmpty())
                throw server::Error(QStringLiteral("车道口令不能为空。"), QString(), false);
            server::Schema::addLane(conn, lane, password);
            std::printf("lane %d: role %s\n", lane, qPrintable(server::Schema::laneRole(lane)));
        } else if (command == QLatin1String("set-account") && args.size() == 2) {
            const QString password = readPassword(QStringLiteral("Password for %1: ").arg(args.first()));
            server::Schema::setAccount(conn, args.at(0), args.at(1), password);
            std::printf("account %s (%s)\n", qPrintable(args.at(0)), qPrintable(args.at(1)));
        } else if (command == QLatin1String("add-reader") && args.size() == 1) {
            const QString password = readPassword(QStringLiteral("Password for %1: ").arg(args.first()));
            if (password.isEmpty())
                throw server::Error(QStringLiteral("口令不能为空。"), QString(), false);
            server::Schema::addReader(conn, args.first(), password);
            std::printf("reader %s\n", qPrintable(args.first()));
        } else if (command == QLatin1String("add-admin") && args.size() == 1) {
            const QString password = readPassword(QStringLiteral("Password for %1: ").arg(args.first()));
            if (password.isEmpty())
                throw server::Error(QStringLiteral("口令不能为空。"), QString(), false);
            server::Schema::addAdmin(conn, args.first(), password);
            std::printf("administrator %s\n", qPrintable(args.first()));
        } else {
            return usage();
        }
    } catch (const core::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
