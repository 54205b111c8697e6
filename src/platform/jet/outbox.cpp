#include "jet/outbox.h"

#include "jet/database.h"
#include "jet/error.h"
#include "jet/lanefile.h"
#include "jet/mastercopy.h"

#include <QCryptographicHash>
#include <QSqlError>
#include <QSqlQuery>

#include <sqlite3.h>

namespace jet {

namespace {

const QString kQueue = QStringLiteral("同步队列");

// The server folds unquoted names to lower case: 'ID卡号' is 'id卡号' there.
QString serverName(const QString& column)
{
    QString n = column;
    for (QChar& c : n) {
        if (c.unicode() < 128)
            c = c.toLower();
    }
    return n;
}

QString quoted(const QString& name)
{
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
           QLatin1Char('"');
}

QString rowJson(const QList<Column>& columns, const QString& which)
{
    QStringList parts;
    for (const Column& c : columns)
        parts << literal(serverName(c.name)) << which + QLatin1Char('.') + quoted(c.name);
    return QStringLiteral("json_object(%1)").arg(parts.join(QStringLiteral(", ")));
}

QStringList triggerNames(const QString& table)
{
    return {QStringLiteral("同步_%1_插入").arg(table), QStringLiteral("同步_%1_更新").arg(table),
            QStringLiteral("同步_%1_删除").arg(table)};
}

} // namespace

const QList<std::pair<QString, QString>>& Outbox::tables()
{
    static const QList<std::pair<QString, QString>> t{{QStringLiteral("数据表"), QStringLiteral("ID")},
                                                      {QStringLiteral("缴费记录表"), QStringLiteral("编号")},
                                                      {QStringLiteral("上班表"), QStringLiteral("编号")},
                                                      {QStringLiteral("结算表"), QStringLiteral("编号")},
                                                      {QStringLiteral("日志表"), QStringLiteral("ID")},
                                                      {QStringLiteral("月卡表"), QStringLiteral("编号")}};
    return t;
}

bool Outbox::installed(Database& db)
{
    QSqlQuery q(db.db());
    if (!q.exec(
            QStringLiteral("SELECT lower(name), sql FROM sqlite_master WHERE type IN ('table','trigger')")))
        throw Error(db.describe(q.lastError().text()));
    QSet<QString> names;
    bool cardsPassPulls = false;
    while (q.next()) {
        names.insert(q.value(0).toString());
        if (q.value(0).toString() == QStringLiteral("同步_月卡表_插入"))
            cardsPassPulls = q.value(1).toString().contains(QStringLiteral("主数据状态"));
    }
    // Triggers made before the lane held a copy of the master data are made again.
    if (!cardsPassPulls || !MasterCopy::installed(db))
        return false;
    if (!names.contains(kQueue))
        return false;
    for (const auto& [table, key] : tables()) {
        for (const QString& t : triggerNames(table)) {
            if (!names.contains(t.toLower()))
                return false;
        }
    }
    return true;
}

bool Outbox::install(Database& db)
{
    if (installed(db))
        return false;
    // The copy of the master data first: the triggers of 月卡表 read it.
    MasterCopy::install(db);
    QStringList statements;
    bool fresh = false;
    {
        QSqlQuery q(db.db());
        q.exec(QStringLiteral("SELECT 1 FROM sqlite_master WHERE name = '同步队列'"));
        fresh = !q.next();
    }
    if (fresh)
        statements << QStringLiteral(
            "CREATE TABLE 同步队列 (序号 INTEGER PRIMARY KEY AUTOINCREMENT, 表名 TEXT NOT NULL, "
            "行号 INTEGER NOT NULL, 操作 TEXT NOT NULL, 内容 TEXT NOT NULL)");
    for (const auto& [table, key] : tables()) {
        const QList<Column> columns = db.columnList(table);
        if (columns.isEmpty())
            throw Error(
                QStringLiteral("数据库“%1”缺少表“%2”，不能作为多车道的车道使用。").arg(db.path(), table));
        const QStringList names = triggerNames(table);
        const QString insert =
            QStringLiteral("INSERT INTO 同步队列 (表名, 行号, 操作, 内容) VALUES (%1, %2.%3, '%4', %5)");
        // Rows a pull writes, and the cards of other lanes, are the station's already.
        const auto when = [&](const QString& which) {
            const QString c = MasterCopy::outboxCondition(table, which);
            return c.isEmpty() ? QString() : QStringLiteral(" WHEN ") + c;
        };
        statements << QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(quoted(names[0]))
                   << QStringLiteral("CREATE TRIGGER %1 AFTER INSERT ON %2%3 BEGIN %4; END")
                          .arg(quoted(names[0]), quoted(table), when(QStringLiteral("new")),
                               insert.arg(literal(table), QStringLiteral("new"), quoted(key),
                                          QStringLiteral("I"), rowJson(columns, QStringLiteral("new"))))
                   << QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(quoted(names[1]))
                   << QStringLiteral("CREATE TRIGGER %1 AFTER UPDATE ON %2%3 BEGIN %4; END")
                          .arg(quoted(names[1]), quoted(table), when(QStringLiteral("new")),
                               insert.arg(literal(table), QStringLiteral("new"), quoted(key),
                                          QStringLiteral("U"), rowJson(columns, QStringLiteral("new"))))
                   << QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(quoted(names[2]))
                   << QStringLiteral("CREATE TRIGGER %1 AFTER DELETE ON %2%3 BEGIN %4; END")
                          .arg(quoted(names[2]), quoted(table), when(QStringLiteral("old")),
                               insert.arg(literal(table), QStringLiteral("old"), quoted(key),
                                          QStringLiteral("D"), rowJson(columns, QStringLiteral("old"))));
        if (fresh)
            statements << QStringLiteral("INSERT INTO 同步队列 (表名, 行号, 操作, 内容) SELECT %1, %2, 'I', "
                                         "%3 FROM %4 ORDER BY %2")
                              .arg(literal(table), quoted(key), rowJson(columns, quoted(table)),
                                   quoted(table));
    }
    // As one unit: the outbox is there with every trigger and the rows queued, or not at all.
    runAsOne(db, QStringLiteral("wharftoll_outbox"), statements);
    return true;
}

Outbox::Outbox(const QString& path) : m_db(openLaneFile(path))
{
}

Outbox::~Outbox()
{
    sqlite3_close(m_db);
}

QList<Outbox::Change> Outbox::next(int max)
{
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(m_db, "SELECT 序号, 表名, 行号, 操作, 内容 FROM 同步队列 ORDER BY 序号 LIMIT ?",
                           -1, &st, nullptr) != SQLITE_OK)
        throw sqliteError(m_db, QStringLiteral("读取同步队列出错"));
    sqlite3_bind_int(st, 1, max);
    QList<Change> out;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        Change c;
        c.seq = sqlite3_column_int64(st, 0);
        c.table = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
        c.rowId = sqlite3_column_int64(st, 2);
        c.op = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 3)));
        c.row = QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(st, 4)),
                           sqlite3_column_bytes(st, 4));
        out.append(std::move(c));
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE)
        throw sqliteError(m_db, QStringLiteral("读取同步队列出错"));
    return out;
}

qint64 Outbox::pending()
{
    // The numbers still queued are one run: sending removes them from the oldest on.
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(m_db, "SELECT coalesce(max(序号) - min(序号) + 1, 0) FROM 同步队列", -1, &st,
                           nullptr) != SQLITE_OK)
        throw sqliteError(m_db, QStringLiteral("读取同步队列出错"));
    qint64 n = 0;
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW)
        n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    if (rc != SQLITE_ROW)
        throw sqliteError(m_db, QStringLiteral("读取同步队列出错"));
    return n;
}

void Outbox::markSent(qint64 seq)
{
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(m_db, "DELETE FROM 同步队列 WHERE 序号 <= ?", -1, &st, nullptr) != SQLITE_OK)
        throw sqliteError(m_db, QStringLiteral("更新同步队列出错"));
    sqlite3_bind_int64(st, 1, seq);
    const int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE)
        throw sqliteError(m_db, QStringLiteral("更新同步队列出错"));
}

QByteArray Outbox::toJson(const QList<Change>& changes)
{
    QByteArray out;
    out.reserve(changes.size() * 700);
    out += '[';
    for (const Change& c : changes) {
        if (out.size() > 1)
            out += ',';
        out += "{\"s\":" + QByteArray::number(c.seq) + ",\"t\":\"" + c.table.toUtf8() +
               "\",\"i\":" + QByteArray::number(c.rowId) + ",\"o\":\"" + c.op.toUtf8() + "\",\"d\":\"" +
               QCryptographicHash::hash(c.row, QCryptographicHash::Md5).toHex() + "\",\"r\":" + c.row + '}';
    }
    out += ']';
    return out;
}

} // namespace jet
