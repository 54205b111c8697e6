// wharftoll-server: makes and upgrades the station server's schema and the roles of its lanes.
//   wharftoll-server [--host H] [--port P] [--dbname D] [--user U] init|upgrade|version
//   wharftoll-server [...] add-lane N        (the lane's password on standard input)
//   wharftoll-server [...] add-reader ROLE   (the role's password on standard input)
//   wharftoll-server [...] add-admin ROLE    (an administrator who settles conflicts; password likewise)
//   wharftoll-server [...] set-account NAME 管理员|操作员   (the account's password on standard input)
//   wharftoll-server [...] seed-master FILE [LANE]  the master data of an existing station's file
//                            (cards, types and prices, units, accounts, station-wide settings),
//                            added where the server has no row of the key; LANE: the lane whose
//                            file it is, which then keeps its cards as their issuing lane
// The administrator's own password comes from libpq's environment (PGPASSFILE, ~/.pgpass,
// PGPASSWORD); passwords are never taken on the command line, so that no process list shows them.
#include "server/connection.h"
#include "server/error.h"
#include "server/masterdata.h"
#include "server/schema.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <cstdio>
#include <sqlite3.h>
#include <termios.h>
#include <unistd.h>

namespace {

QString readPassword(const QString& prompt)
{
    // With a pipe or file as input there is no prompt and no terminal setting to change; the first
    // line is simply read.
    const bool tty = isatty(STDIN_FILENO);
    termios saved{};
    if (tty) {
        // The prompt goes to stderr, so that standard output carries just the result line.
        std::fputs(prompt.toLocal8Bit().constData(), stderr);
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        // Clears just the echo bit in a copy; the untouched settings in saved are put back after
        // the line is read.
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    QTextStream in(stdin);
    // The line comes without its line end. At end of input it is a null string, which the isEmpty
    // checks treat like an empty password.
    const QString line = in.readLine();
    if (tty) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        // The user's Enter was not echoed, so the cursor is still on the prompt's line.
        std::fputs("\n", stderr);
    }
    return line;
}

int usage()
{
    std::fputs("usage: wharftoll-server [--host H] [--port P] [--dbname D] [--user U] "
               "init|upgrade|version|add-lane N|add-reader ROLE|add-admin ROLE|"
               "set-account NAME 管理员|操作员|seed-master FILE [LANE]\n",
               stderr);
    return 2;
}

// The rows of one master table of a station file, as a JSON array in the server's column names.
QByteArray masterRows(sqlite3* db, const QString& file, const QString& select)
{
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, select.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK)
        throw server::Error(
            QStringLiteral("读取“%1”出错：%2").arg(file, QString::fromUtf8(sqlite3_errmsg(db))), QString(),
            false);
    QByteArray out = "[]";
    if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL)
        out = QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                         sqlite3_column_bytes(st, 0));
    sqlite3_finalize(st);
    return out;
}

// Adds the master data of a station file to the server in one transaction; prints what was added.
void seedMaster(server::Connection& conn, const QString& file, int lane)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        const QString why = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_close(db);
        throw server::Error(QStringLiteral("无法打开“%1”：%2").arg(file, why), QString(), false);
    }
    // Accounts whose password is still clear text (an older file not yet logged into) are left out:
    // the server holds hashes only.
    const QList<std::pair<QString, QString>> tables{
        {QStringLiteral("月卡表"),
         QStringLiteral(
             "SELECT json_group_array(json_object('编号', 编号, '卡号', 卡号, '车牌号', 车牌号, '车辆类型', "
             "车辆类型, '车主名', 车主名, '电话', 电话, '月费', 月费, '注册时间', 注册时间, '缴费时间', "
             "缴费时间, "
             "'到期时间', 到期时间)) FROM (SELECT * FROM 月卡表 ORDER BY 编号)")},
        {QStringLiteral("类别表"),
         QStringLiteral(
             "SELECT json_group_array(json_object('类别', 类别, '价格', 价格, '图标', 图标, '日价', 日价, "
             "'时价', 时价, '基价', 基价)) FROM (SELECT * FROM 类别表 ORDER BY rowid)")},
        {QStringLiteral("单位表"),
         QStringLiteral("SELECT json_group_array(json_object('车属单位', 车属单位, '车位信息', "
                        "车位信息)) FROM (SELECT * FROM 单位表 ORDER BY rowid)")},
        {QStringLiteral("登陆表"),
         QStringLiteral(
             "SELECT json_group_array(json_object('帐号', 帐号, '密码', 密码, '权限', 权限)) FROM (SELECT "
             "* FROM 登陆表 WHERE coalesce(密码, '') = '' OR 密码 LIKE '$argon2id$%' ORDER BY ID)")},
        {QStringLiteral("设置表"),
         QStringLiteral("SELECT json_group_array(json_object('名称', 名称, '值', 值)) FROM "
                        "(SELECT * FROM 设置表 ORDER BY ID)")}};
    QList<std::pair<QString, QByteArray>> rows;
    try {
        for (const auto& [table, select] : tables)
            rows.append({table, masterRows(db, file, select)});
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
    sqlite3_close(db);
    conn.exec(QStringLiteral("BEGIN"));
    try {
        for (const auto& [table, json] : rows) {
            const int n = server::masterdata::seed(conn, table, json, lane);
            std::printf("%s: %d added\n", qPrintable(table), n);
        }
        conn.exec(QStringLiteral("COMMIT"));
    } catch (...) {
        if (conn.isOpen())
            conn.exec(QStringLiteral("ROLLBACK"));
        throw;
    }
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
        } else if (command == QLatin1String("seed-master") && (args.size() == 1 || args.size() == 2)) {
            int lane = 0;
            if (args.size() == 2) {
                bool ok = false;
                lane = args.at(1).toInt(&ok);
                if (!ok || lane < 1 || lane > 99)
                    return usage();
            }
            seedMaster(conn, args.first(), lane);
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
