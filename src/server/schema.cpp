#include "server/schema.h"

#include "server/connection.h"
#include "server/error.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <sodium.h>

#include <algorithm>

namespace server {

namespace {

// The versions whose scripts this program carries, in order.
QList<int> knownVersions()
{
    QList<int> versions;
    static const QRegularExpression name(QStringLiteral("^v([0-9]+)\\.sql$"));
    for (const QString& file : QDir(QStringLiteral(":/server/schema")).entryList(QDir::Files)) {
        const QRegularExpressionMatch m = name.match(file);
        if (m.hasMatch())
            versions << m.captured(1).toInt();
    }
    std::sort(versions.begin(), versions.end());
    return versions;
}

// Version 2 reads :/server/schema/v2.sql from the program's resources. upgrade runs the text
// inside its own transaction, so a script must not commit by itself.
QString script(int version)
{
    QFile f(QStringLiteral(":/server/schema/v%1.sql").arg(version));
    if (!f.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("缺少站点服务器结构第 %1 版的脚本。").arg(version), QString(), false);
    return QString::fromUtf8(f.readAll());
}

// Runs in each round of upgrade; on an empty database it gives the table lock something to hold.
void createVersionTable(Connection& conn)
{
    conn.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version ("
                             "version integer PRIMARY KEY, applied_at timestamptz NOT NULL DEFAULT now())"));
}

void checkLane(int lane)
{
    if (lane < 1 || lane > 99)
        throw Error(QStringLiteral("车道号 %1 无效：应为 1 至 99。").arg(lane), QString(), false);
}

} // namespace

int Schema::latestVersion()
{
    const QList<int> versions = knownVersions();
    return versions.isEmpty() ? 0 : versions.last();
}

int Schema::currentVersion(Connection& conn)
{
    // to_regclass yields null for a missing table where a plain SELECT would fail, and a failed
    // statement would abort the transaction upgrade has open.
    const Result exists =
        conn.exec(QStringLiteral("SELECT to_regclass('public.schema_version') IS NOT NULL"));
    if (exists.value(0) != QLatin1String("t"))
        return 0;
    // The table is empty in the first round of upgrade, where max() is null and coalesce makes it
    // 0.
    const Result v = conn.exec(QStringLiteral("SELECT coalesce(max(version), 0) FROM schema_version"));
    return int(v.number(0));
}

void Schema::init(Connection& conn)
{
    const int current = currentVersion(conn);
    if (current > 0)
        throw Error(QStringLiteral("数据库已有站点服务器结构（第 %1 版）：请用 upgrade 更新。").arg(current),
                    QString(), false);
    upgrade(conn);
}

int Schema::upgrade(Connection& conn)
{
    // Every version this program carries that the database has not recorded is applied, lowest
    // first, each in a transaction of its own; the versions are independent of one another's order.
    const QList<int> known = knownVersions();
    int applied = 0;
    for (;;) {
        bool done = false;
        inTransaction(conn, [&] {
            createVersionTable(conn);
            // One upgrade at a time: a second one waits here, then finds the versions applied.
            conn.exec(QStringLiteral("LOCK TABLE schema_version IN EXCLUSIVE MODE"));
            const Result r = conn.exec(QStringLiteral("SELECT version FROM schema_version ORDER BY 1"));
            QList<int> recorded;
            for (int i = 0; i < r.rows(); ++i)
                recorded << int(r.number(i));
            for (const int v : recorded) {
                if (!known.contains(v))
                    throw Error(
                        QStringLiteral(
                            "站点服务器结构含有第 %1 版，本程序不认识（它认识到第 %2 版）：请更新程序。")
                            .arg(v)
                            .arg(latestVersion()),
                        QString(), false);
            }
            int next = 0;
            for (const int v : known) {
                if (!recorded.contains(v)) {
                    next = v;
                    break;
                }
            }
            if (next == 0) {
                done = true;
                return;
            }
            conn.execScript(script(next));
            conn.exec(QStringLiteral("INSERT INTO schema_version (version) VALUES ($1)"),
                      {QString::number(next)});
        });
        if (done)
            return applied;
        ++applied;
    }
}

QString Schema::laneRole(int lane)
{
    return QStringLiteral("wharftoll_lane_%1").arg(lane);
}

void Schema::addLane(Connection& conn, int lane, const QString& password)
{
    checkLane(lane);
    const QString role = laneRole(lane);
    // Made before BEGIN, so a failure here leaves no transaction to undo.
    const QString verifier = conn.passwordVerifier(role, password);
    inTransaction(conn, [&] {
        // Role names and the verifier are made here, never typed text: the verifier holds only
        // base64 and '$:' characters, checked before it is pasted as a literal.
        static const QRegularExpression scram(
            QStringLiteral("^SCRAM-SHA-256\\$[0-9]+:[A-Za-z0-9+/=]+\\$[A-Za-z0-9+/=]+:[A-Za-z0-9+/=]+$"));
        if (!scram.match(verifier).hasMatch())
            throw Error(QStringLiteral("无法生成口令校验值。"), QString(), false);
        const QString q = conn.quoteIdentifier(role);
        const Result exists = conn.exec(QStringLiteral("SELECT 1 FROM pg_roles WHERE rolname = $1"), {role});
        // PostgreSQL has no CREATE ROLE IF NOT EXISTS, and a duplicate would abort the
        // transaction. The password is set afterwards for new and existing roles alike.
        if (exists.rows() == 0)
            conn.exec(QStringLiteral("CREATE ROLE %1 LOGIN IN ROLE wharftoll_lanes").arg(q));
        conn.exec(QStringLiteral("ALTER ROLE %1 PASSWORD '%2'").arg(q, verifier));
        conn.exec(QStringLiteral("INSERT INTO lanes (lane, role) VALUES ($1, $2) ON CONFLICT (lane) DO "
                                 "UPDATE SET role = excluded.role"),
                  {QString::number(lane), role});
        // DO NOTHING keeps the progress already recorded when a lane just gets a new password.
        conn.exec(QStringLiteral("INSERT INTO lane_progress (lane) VALUES ($1) ON CONFLICT DO NOTHING"),
                  {QString::number(lane)});
    });
}

namespace {

// Makes (or gives a new password to) a login role of the group `group`.
void addMember(Connection& conn, const QString& role, const QString& password, const QString& group)
{
    static const QRegularExpression plain(QStringLiteral("^[a-z_][a-z0-9_]{0,62}$"));
    if (!plain.match(role).hasMatch())
        throw Error(QStringLiteral("角色名“%1”无效：只用小写字母、数字和下划线。").arg(role), QString(),
                    false);
    if (role.startsWith(QLatin1String("wharftoll_lane")))
        throw Error(QStringLiteral("角色名“%1”是车道的名字，请另取一个。").arg(role), QString(), false);
    const QString verifier = conn.passwordVerifier(role, password);
    inTransaction(conn, [&] {
        const QString q = conn.quoteIdentifier(role);
        const Result exists = conn.exec(QStringLiteral("SELECT 1 FROM pg_roles WHERE rolname = $1"), {role});
        if (exists.rows() == 0)
            conn.exec(QStringLiteral("CREATE ROLE %1 LOGIN IN ROLE %2").arg(q, group));
        else
            conn.exec(QStringLiteral("GRANT %1 TO %2").arg(group, q));
        conn.exec(QStringLiteral("ALTER ROLE %1 PASSWORD '%2'").arg(q, verifier));
        // A reader sees every row anyway (its policy is "all rows"), but under row-level security the
        // planner may not use an index through a function that is not leakproof: a plate search
        // (lower(车牌号) LIKE …, the trigram index) would read every passage. So a reader bypasses
        // row-level security where the role making it may grant that (a superuser); it still holds
        // no right but SELECT (and an administrator the settling functions).
        if (conn.exec(QStringLiteral("SELECT rolsuper FROM pg_roles WHERE rolname = current_user"))
                .value(0) == QLatin1String("t"))
            conn.exec(QStringLiteral("ALTER ROLE %1 BYPASSRLS").arg(q));
    });
}

} // namespace

void Schema::addReader(Connection& conn, const QString& role, const QString& password)
{
    addMember(conn, role, password, QStringLiteral("wharftoll_readers"));
}

void Schema::addAdmin(Connection& conn, const QString& role, const QString& password)
{
    addMember(conn, role, password, QStringLiteral("wharftoll_admins"));
}

void Schema::setAccount(Connection& conn, const QString& account, const QString& role,
                        const QString& password)
{
    if (account.trimmed().isEmpty() || account.size() > 64)
        throw Error(QStringLiteral("帐号不能为空，也不能超过 64 个字符。"), QString(), false);
    if (role != QStringLiteral("管理员") && role != QStringLiteral("操作员"))
        throw Error(QStringLiteral("权限应为“管理员”或“操作员”。"), QString(), false);
    if (password.isEmpty())
        throw Error(QStringLiteral("密码不能为空。"), QString(), false);
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure.
    if (sodium_init() < 0)
        throw Error(QStringLiteral("无法初始化密码库。"), QString(), false);
    const QByteArray utf8 = password.toUtf8();
    // The string holds the salt and cost settings as well as the hash, so no other column is
    // needed to check a password.
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, utf8.constData(), static_cast<unsigned long long>(utf8.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw Error(QStringLiteral("无法计算密码的散列值（内存不足）。"), QString(), false);
    // Names that differ only in case are one account: setting "Anna" and then "ANNA" updates the
    // first row, keeps its spelling and raises its version by one.
    conn.exec(QStringLiteral(
                  "INSERT INTO 登陆表 (帐号, 密码, 权限) VALUES ($1, $2, $3) "
                  "ON CONFLICT ((lower(帐号))) DO UPDATE SET 密码 = excluded.密码, 权限 = excluded.权限, "
                  "version = 登陆表.version + 1"),
              {account.trimmed(), QString::fromLatin1(hash), role});
}

} // namespace server
