/*
 * Gives the lane-side copies their SQLite connection, their error texts and a way to run schema
 * statements as one unit. openLaneFile() hands out a raw handle that its caller closes, while
 * runAsOne() works on the shared Database connection.
 */
#include "jet/lanefile.h"

#include "jet/database.h"

#include <QSqlError>
#include <QSqlQuery>

#include <sqlite3.h>

namespace jet {

sqlite3* openLaneFile(const QString& path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        // SQLite sets db even when opening fails, so the message is read first and the handle
        // closed after.
        const Error e = sqliteError(db, QStringLiteral("无法打开车道数据库“%1”").arg(path));
        sqlite3_close(db);
        throw e;
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_exec(db, "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL; PRAGMA secure_delete=ON",
                 nullptr, nullptr, nullptr);
    return db;
}

Error sqliteError(sqlite3* db, const QString& what)
{
    return Error(QStringLiteral("%1：%2").arg(what, QString::fromUtf8(sqlite3_errmsg(db))));
}

QString literal(const QString& text)
{
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QStringLiteral("''")) +
           QLatin1Char('\'');
}

void runAsOne(Database& db, const QString& savepoint, const QStringList& statements)
{
    QSqlQuery q(db.db());
    if (!q.exec(QStringLiteral("SAVEPOINT %1").arg(savepoint)))
        throw Error(db.describe(q.lastError().text()));
    for (const QString& s : statements) {
        if (!q.exec(s)) {
            const QString text = db.describe(q.lastError().text());
            // ROLLBACK TO undoes the statements but leaves the savepoint open; RELEASE then
            // removes it. The error text is taken before, as these calls replace lastError().
            q.exec(QStringLiteral("ROLLBACK TO %1").arg(savepoint));
            q.exec(QStringLiteral("RELEASE %1").arg(savepoint));
            db.schemaChanged();
            throw Error(text);
        }
    }
    if (!q.exec(QStringLiteral("RELEASE %1").arg(savepoint)))
        throw Error(db.describe(q.lastError().text()));
    db.schemaChanged();
}

} // namespace jet
