/*
 * Keeps a lane's copy of the station's shared tables in step with the server, in both directions.
 * Triggers made by install() note locally changed keys in 主数据待传; changes() and toJson() turn the
 * notes into a message, and answered() settles them with the parsed reply. parseRows() and apply()
 * bring in the server's rows, and writeRow() serves both paths. 主数据版本 remembers the version of
 * each key the lane knows, and 主数据状态 holds the version pulled so far and the flag that silences
 * the triggers. install() must have run before any call that works on the file.
 */
#include "jet/mastercopy.h"

#include "jet/database.h"
#include "jet/error.h"
#include "jet/lanefile.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

#include <cmath>
#include <sqlite3.h>

namespace jet {

namespace {

const QString kCards = QStringLiteral("月卡表");
const QString kSettings = QStringLiteral("设置表");
const QString kAccounts = QStringLiteral("登陆表");

QStringList triggerNames(const QString& table)
{
    return {QStringLiteral("主数据_%1_插入").arg(table), QStringLiteral("主数据_%1_更新").arg(table),
            QStringLiteral("主数据_%1_删除").arg(table)};
}

// True while no pull is writing. apply() and answered() set the flag to 1 inside their
// transaction, so rows they write from the server are not marked as local changes and sent back.
const QString kNotPulling = QStringLiteral("(SELECT 拉取中 FROM 主数据状态) = 0");

// The statement that marks the key of row `which` (new or old) as changed here.
QString markStatement(const QString& table, const QString& which)
{
    const QString key = which + QLatin1Char('.') + MasterCopy::keyColumn(table);
    QString cond = QStringLiteral("coalesce(%1, '') <> ''").arg(key);
    if (table == kSettings) {
        QStringList names;
        for (const QString& n : MasterCopy::stationSettings())
            names << literal(n);
        cond += QStringLiteral(" AND %1 IN (%2)").arg(key, names.join(QLatin1Char(',')));
    } else if (table == kCards) {
        // A card the station does not know yet goes up through the outbox; once known, its changes
        // are changes of the master row.
        cond += QStringLiteral(" AND EXISTS (SELECT 1 FROM 主数据版本 WHERE 表名 = '月卡表' AND 键 = %1)")
                    .arg(key);
    }
    // The first change of a key stores the version it was made on; later ones only raise 次数. A key
    // known at version 7 and changed twice waits with 基版本 7 and a higher 次数, by which answered()
    // sees later changes.
    return QStringLiteral(
               "INSERT INTO 主数据待传 (表名, 键, 基版本) SELECT %1, %2, coalesce((SELECT 版本 FROM "
               "主数据版本 WHERE 表名 = %1 AND 键 = %2), 0) WHERE %3 "
               "ON CONFLICT (表名, 键) DO UPDATE SET 次数 = 次数 + 1;")
        .arg(literal(table), key, cond);
}

const QRegularExpression& isoTime()
{
    static const QRegularExpression re(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$"));
    return re;
}

// One prepared statement for the length of a scope.
class Stmt
{
public:
    // Prepared once per connection and kept: a pull writes thousands of rows with a few statements.
    Stmt(sqlite3* db, QHash<QString, sqlite3_stmt*>& prepared, const QString& sql) : m_db(db)
    {
        // The cache owns the statement and shares it by its text, so two Stmt objects of the same
        // SQL must not be alive at once.
        m_st = prepared.value(sql);
        if (m_st)
            return;
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &m_st, nullptr) != SQLITE_OK)
            throw sqliteError(db, QStringLiteral("读取主数据出错"));
        prepared.insert(sql, m_st);
    }
    // Only resets, as the cache keeps the statement. The reset also ends a read that stopped
    // early, as in version(), which would otherwise stay open.
    ~Stmt()
    {
        sqlite3_reset(m_st);
        sqlite3_clear_bindings(m_st);
    }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    void bind(int i, const QString& text)
    {
        if (text.isNull()) {
            sqlite3_bind_null(m_st, i);
            return;
        }
        const QByteArray utf8 = text.toUtf8();
        sqlite3_bind_text(m_st, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    void bind(int i, qint64 n) { sqlite3_bind_int64(m_st, i, n); }
    // A value of the server's JSON as the lane's columns take it: whole numbers as integers, the
    // server's date-times in the station's form.
    void bind(int i, const QJsonValue& v)
    {
        if (v.isDouble()) {
            const double d = v.toDouble();
            // JSON numbers arrive as doubles. Below 9.0e15, under 2^53, a whole double converts to
            // qint64 exactly: 30.0 is stored as integer 30, 2.5 stays a double.
            if (std::floor(d) == d && std::fabs(d) < 9.0e15)
                sqlite3_bind_int64(m_st, i, qint64(d));
            else
                sqlite3_bind_double(m_st, i, d);
        } else if (v.isString()) {
            QString s = v.toString();
            // The cheap checks come before the regular expression. 2024-05-01T08:30:00 becomes
            // 2024-05-01 08:30:00; a string with a zone or fractions stays as it is.
            if (s.size() == 19 && s.at(10) == QLatin1Char('T') && s.at(4) == QLatin1Char('-') &&
                isoTime().match(s).hasMatch())
                s[10] = QLatin1Char(' ');
            bind(i, s);
        } else if (v.isBool()) {
            sqlite3_bind_int64(m_st, i, v.toBool() ? 1 : 0);
        } else {
            // JSON null and a missing field both become NULL, so a column the server leaves out is
            // cleared by an update, the password aside.
            sqlite3_bind_null(m_st, i);
        }
    }
    bool row()
    {
        const int rc = sqlite3_step(m_st);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            throw sqliteError(m_db, QStringLiteral("写入主数据出错"));
        return false;
    }
    void run() { row(); }
    qint64 integer(int c) { return sqlite3_column_int64(m_st, c); }
    bool isNull(int c) { return sqlite3_column_type(m_st, c) == SQLITE_NULL; }
    QString text(int c)
    {
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(m_st, c)),
                                 sqlite3_column_bytes(m_st, c));
    }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_st = nullptr;
};

} // namespace

// The first column of each list is the table's key, which keyColumn(), the triggers and writeRow()
// rely on. The lists also decide which columns are compared, sent and written; an update leaves a
// table's other columns alone.
const QList<std::pair<QString, QStringList>>& MasterCopy::tables()
{
    static const QList<std::pair<QString, QStringList>> t{
        {kCards,
         {QStringLiteral("卡号"), QStringLiteral("车牌号"), QStringLiteral("车辆类型"),
          QStringLiteral("车主名"), QStringLiteral("电话"), QStringLiteral("月费"),
          QStringLiteral("注册时间"), QStringLiteral("缴费时间"), QStringLiteral("到期时间")}},
        {QStringLiteral("类别表"),
         {QStringLiteral("类别"), QStringLiteral("价格"), QStringLiteral("图标"), QStringLiteral("日价"),
          QStringLiteral("时价"), QStringLiteral("基价")}},
        {QStringLiteral("单位表"), {QStringLiteral("车属单位"), QStringLiteral("车位信息")}},
        {kAccounts, {QStringLiteral("帐号"), QStringLiteral("密码"), QStringLiteral("权限")}},
        {kSettings, {QStringLiteral("名称"), QStringLiteral("值")}}};
    return t;
}

QString MasterCopy::keyColumn(const QString& table)
{
    for (const auto& [t, columns] : tables()) {
        if (t == table)
            return columns.first();
    }
    return QString();
}

const QStringList& MasterCopy::stationSettings()
{
    // The tickets' texts, the station's name, the default plate and the fee rules. Ports, printer,
    // camera, display, the plate reader's confidence, the confirmation prompt, the price password and
    // the ticket key stay each lane's own.
    static const QStringList names{QStringLiteral("小票标题1"),
                                   QStringLiteral("小票标题2"),
                                   QStringLiteral("小票标题3"),
                                   QStringLiteral("小票脚注1"),
                                   QStringLiteral("小票脚注2"),
                                   QStringLiteral("小票脚注3"),
                                   QStringLiteral("停车场名字"),
                                   QStringLiteral("默认车牌号"),
                                   QStringLiteral("管理员才能使用月卡管理"),
                                   QStringLiteral("几小时算一天"),
                                   QStringLiteral("四舍五入"),
                                   QStringLiteral("当天重复进入不计费"),
                                   QStringLiteral("使用混合价"),
                                   QStringLiteral("过了零点算1天"),
                                   QStringLiteral("时间段")};
    return names;
}

// An SQL condition on the row `which` (new or old) of the cards: false during a pull and for a
// card recorded with 外来 = 1. Other tables get a null string.
QString MasterCopy::outboxCondition(const QString& table, const QString& which)
{
    if (table != kCards)
        return QString();
    return QStringLiteral(
               "%1 AND NOT EXISTS (SELECT 1 FROM 主数据版本 WHERE 表名 = '月卡表' AND 编号 = %2.编号 "
               "AND 外来 = 1)")
        .arg(kNotPulling, which);
}

// Looks at names only: a trigger of the right name counts as installed whatever its text, and
// install() then leaves it alone.
bool MasterCopy::installed(Database& db)
{
    QSqlQuery q(db.db());
    if (!q.exec(QStringLiteral("SELECT name FROM sqlite_master WHERE type IN ('table','trigger')")))
        throw Error(db.describe(q.lastError().text()));
    QSet<QString> names;
    while (q.next())
        names.insert(q.value(0).toString());
    for (const char* t : {"主数据状态", "主数据版本", "主数据待传"}) {
        if (!names.contains(QString::fromUtf8(t)))
            return false;
    }
    for (const auto& [table, columns] : tables()) {
        for (const QString& t : triggerNames(table)) {
            if (!names.contains(t))
                return false;
        }
    }
    return true;
}

bool MasterCopy::install(Database& db)
{
    if (installed(db))
        return false;
    // These also complete a partly installed file: tables and the state row are made only when
    // absent, triggers are made anew. NOCASE keys make a1 and A1 one entry.
    QStringList statements{
        QStringLiteral(
            "CREATE TABLE IF NOT EXISTS 主数据状态 (版本 INTEGER NOT NULL, 拉取中 INTEGER NOT NULL)"),
        QStringLiteral(
            "INSERT INTO 主数据状态 (版本, 拉取中) SELECT 0, 0 WHERE NOT EXISTS (SELECT 1 FROM 主数据状态)"),
        QStringLiteral(
            "CREATE TABLE IF NOT EXISTS 主数据版本 (表名 TEXT NOT NULL, 键 TEXT NOT NULL COLLATE NOCASE, "
            "版本 INTEGER NOT NULL, 编号 INTEGER, 外来 INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (表名, 键))"),
        QStringLiteral(
            "CREATE INDEX IF NOT EXISTS 主数据版本_编号 ON 主数据版本 (编号) WHERE 编号 IS NOT NULL"),
        QStringLiteral(
            "CREATE TABLE IF NOT EXISTS 主数据待传 (表名 TEXT NOT NULL, 键 TEXT NOT NULL COLLATE NOCASE, "
            "基版本 INTEGER NOT NULL, 次数 INTEGER NOT NULL DEFAULT 1, PRIMARY KEY (表名, 键))")};
    for (const auto& [table, columns] : tables()) {
        if (db.columnList(table).isEmpty())
            throw Error(
                QStringLiteral("数据库“%1”缺少表“%2”，不能作为多车道的车道使用。").arg(db.path(), table));
        const QStringList names = triggerNames(table);
        // Only a change of what the station shares marks the row: a save that writes the values
        // it read, or a login that records its time (the lane's own), changes no master row.
        QStringList c;
        // IS NOT compares NULL as a value, where <> would give NULL and miss a change to or from
        // it. COLLATE BINARY makes a change of letter case count even on a column declared NOCASE.
        for (const QString& col : columns)
            c << QStringLiteral("old.%1 IS NOT new.%1 COLLATE BINARY").arg(col);
        // The update trigger marks the old and the new key, so outside the cards a rename from A
        // to B sends A as deleted and B as a row. An unchanged key is marked twice, which adds 2
        // to 次数 for an update.
        const QString changed = QStringLiteral(" AND (%1)").arg(c.join(QStringLiteral(" OR ")));
        // A card deleted here no longer holds its 编号 in the copy: a new card may take the number
        // again and is the lane's own.
        statements << QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(names[0])
                   << QStringLiteral("CREATE TRIGGER %1 AFTER INSERT ON %2 WHEN %3 BEGIN %4 END")
                          .arg(names[0], table, kNotPulling, markStatement(table, QStringLiteral("new")))
                   << QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(names[1])
                   << QStringLiteral("CREATE TRIGGER %1 AFTER UPDATE ON %2 WHEN %3%4 BEGIN %5 %6 END")
                          .arg(names[1], table, kNotPulling, changed,
                               markStatement(table, QStringLiteral("old")),
                               markStatement(table, QStringLiteral("new")))
                   << QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(names[2])
                   << QStringLiteral("CREATE TRIGGER %1 AFTER DELETE ON %2 WHEN %3 BEGIN %4 %5 END")
                          .arg(names[2], table, kNotPulling, markStatement(table, QStringLiteral("old")),
                               table == kCards
                                   ? QStringLiteral("UPDATE 主数据版本 SET 编号 = NULL WHERE 表名 = "
                                                    "'月卡表' AND 编号 = old.编号;")
                                   : QString());
    }
    runAsOne(db, QStringLiteral("wharftoll_master"), statements);
    return true;
}

MasterCopy::MasterCopy(const QString& path) : m_db(openLaneFile(path))
{
}

MasterCopy::~MasterCopy()
{
    // Statements must be finalized first: sqlite3_close refuses with SQLITE_BUSY while any remain,
    // and the connection would stay open.
    for (sqlite3_stmt* st : std::as_const(m_prepared))
        sqlite3_finalize(st);
    sqlite3_close(m_db);
}

void MasterCopy::exec(const char* sql)
{
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        throw sqliteError(m_db, QStringLiteral("写入主数据出错"));
}

qint64 MasterCopy::version()
{
    Stmt s(m_db, m_prepared, QStringLiteral("SELECT 版本 FROM 主数据状态"));
    return s.row() ? s.integer(0) : 0;
}

// Reads the marks first and each key's row afterwards, as it stands now, so several edits of one
// key go out as one change. Keys come in the order they were first marked, at most `max` of them.
QList<MasterCopy::Change> MasterCopy::changes(int max)
{
    QList<Change> out;
    {
        Stmt s(m_db, m_prepared,
               QStringLiteral("SELECT 表名, 键, 基版本, 次数 FROM 主数据待传 ORDER BY rowid LIMIT ?"));
        s.bind(1, qint64(max));
        while (s.row()) {
            Change c;
            c.table = s.text(0);
            c.key = s.text(1);
            c.base = s.integer(2);
            c.mark = s.integer(3);
            out << c;
        }
    }
    // A change made between the two reads raises 次数 past c.mark, so answered() does not delete its
    // mark and the row is sent again.
    for (Change& c : out) {
        QStringList parts;
        QStringList columns;
        for (const auto& [t, cols] : tables()) {
            if (t == c.table)
                columns = cols;
        }
        for (const QString& col : columns)
            parts << literal(col) << col;
        Stmt s(m_db, m_prepared,
               QStringLiteral("SELECT json_object(%1) FROM %2 WHERE %3 = ? ORDER BY rowid LIMIT 1")
                   .arg(parts.join(QLatin1Char(',')), c.table, keyColumn(c.table)));
        s.bind(1, c.key);
        if (s.row())
            c.row = s.text(0).toUtf8();
        else
            c.deleted = true;
    }
    return out;
}

QByteArray MasterCopy::toJson(const QList<Change>& changes)
{
    QJsonArray a;
    for (const Change& c : changes) {
        QJsonObject o{
            {QStringLiteral("t"), c.table}, {QStringLiteral("k"), c.key}, {QStringLiteral("b"), c.base}};
        o.insert(QStringLiteral("r"),
                 c.deleted ? QJsonValue() : QJsonValue(QJsonDocument::fromJson(c.row).object()));
        a.append(o);
    }
    return QJsonDocument(a).toJson(QJsonDocument::Compact);
}

namespace {

MasterCopy::Row rowFrom(const QJsonObject& o)
{
    MasterCopy::Row r;
    r.table = o.value(QLatin1String("t")).toString();
    r.key = o.value(QLatin1String("k")).toString();
    r.version = qint64(o.value(QLatin1String("v")).toDouble());
    // Anything but an object in r, null and absent alike, reads as a deletion. An answer without a
    // row therefore also looks deleted, and answered() looks at the status and withRow before
    // acting on it.
    r.deleted = !o.value(QLatin1String("r")).isObject();
    r.row = o.value(QLatin1String("r")).toObject();
    r.originLane = o.value(QLatin1String("o")).toInt();
    r.originId = qint64(o.value(QLatin1String("oi")).toDouble());
    return r;
}

} // namespace

QList<MasterCopy::Row> MasterCopy::parseRows(const QByteArray& json, qint64* version)
{
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    if (version)
        *version = qint64(o.value(QLatin1String("v")).toDouble());
    QList<Row> out;
    for (const QJsonValue& v : o.value(QLatin1String("c")).toArray())
        out << rowFrom(v.toObject());
    return out;
}

QList<MasterCopy::Answer> MasterCopy::parseAnswers(const QByteArray& json)
{
    QList<Answer> out;
    for (const QJsonValue& v : QJsonDocument::fromJson(json).array()) {
        const QJsonObject o = v.toObject();
        Answer a;
        a.table = o.value(QLatin1String("t")).toString();
        a.key = o.value(QLatin1String("k")).toString();
        a.status = o.value(QLatin1String("s")).toString();
        a.current = rowFrom(o);
        a.withRow = o.contains(QLatin1String("v"));
        a.reason = o.value(QLatin1String("why")).toString();
        out << a;
    }
    return out;
}

bool MasterCopy::dirty(const QString& table, const QString& key)
{
    Stmt s(m_db, m_prepared, QStringLiteral("SELECT 1 FROM 主数据待传 WHERE 表名 = ? AND 键 = ?"));
    s.bind(1, table);
    s.bind(2, key);
    return s.row();
}

// Records the version at which the lane holds a key. A key differing only in case finds the same
// entry and replaces its spelling. Only cards use 编号 and 外来; the other tables pass 0 and false,
// and an id of 0 is stored as NULL.
void MasterCopy::setKnown(const QString& table, const QString& key, qint64 version, qint64 id, bool foreign)
{
    Stmt s(m_db, m_prepared,
           QStringLiteral("INSERT INTO 主数据版本 (表名, 键, 版本, 编号, 外来) VALUES (?, ?, ?, ?, ?) "
                          "ON CONFLICT (表名, 键) DO UPDATE SET 键 = excluded.键, 版本 = excluded.版本, "
                          "编号 = excluded.编号, 外来 = excluded.外来"));
    s.bind(1, table);
    s.bind(2, key);
    s.bind(3, version);
    if (id > 0)
        s.bind(4, id);
    else
        s.bind(4, QString());
    s.bind(5, qint64(foreign ? 1 : 0));
    s.run();
}

// Writes one server row and records its version. It must run inside the transaction of apply() or
// answered() with the pulling flag set, or the triggers would mark the row as a lane change.
void MasterCopy::writeRow(const Row& r, int lane, Applied& out)
{
    QStringList columns;
    for (const auto& [t, cols] : tables()) {
        if (t == r.table)
            columns = cols;
    }
    if (columns.isEmpty())
        return;
    // A key with a change still waiting is left alone, so a pull does not overwrite it before the
    // server has answered; answered() later brings the outcome.
    if (m_anyDirty && dirty(r.table, r.key)) {
        ++out.skipped;
        return;
    }
    const QString key = columns.first();
    // The row's own key may differ from r.key, the one it was known by. A deletion has no row, so
    // r.key serves.
    const QString rowKey = r.deleted ? r.key : r.row.value(key).toString();
    QStringList sets, marks;
    for (const QString& c : columns) {
        // An account the station holds without a password yet never clears the one set here.
        sets << (r.table == kAccounts && c == QStringLiteral("密码")
                     ? QStringLiteral("密码 = coalesce(nullif(?, ''), 密码)")
                     : c + QStringLiteral(" = ?"));
        marks << QStringLiteral("?");
    }
    // The columns take the first placeholders in list order and the WHERE value the next: number 3
    // for 单位表 with its two columns. Rows count as changed even when their values were the same, so
    // 0 means the row is absent.
    const auto update = [&](const QString& where, const auto& bindWhere) {
        Stmt s(m_db, m_prepared,
               QStringLiteral("UPDATE %1 SET %2 WHERE %3").arg(r.table, sets.join(QLatin1Char(',')), where));
        int i = 1;
        for (const QString& c : columns)
            s.bind(i++, r.row.value(c));
        bindWhere(s, i);
        s.run();
        return sqlite3_changes(m_db);
    };
    const auto insert = [&] {
        Stmt s(m_db, m_prepared,
               QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                   .arg(r.table, columns.join(QLatin1Char(',')), marks.join(QLatin1Char(','))));
        int i = 1;
        for (const QString& c : columns)
            s.bind(i++, r.row.value(c));
        s.run();
        return qint64(sqlite3_last_insert_rowid(m_db));
    };
    const auto forget = [&] {
        Stmt s(m_db, m_prepared, QStringLiteral("DELETE FROM 主数据版本 WHERE 表名 = ? AND 键 = ?"));
        s.bind(1, r.table);
        s.bind(2, r.key);
        s.run();
    };

    if (r.table != kCards) {
        if (r.deleted) {
            // A setting removed at the station keeps its value in the lane; only the known version
            // goes.
            if (r.table != kSettings) {
                Stmt s(m_db, m_prepared, QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(r.table, key));
                s.bind(1, r.key);
                s.run();
            }
            forget();
        } else {
            // Searched under r.key but written with the row's own key column, so a renamed row is
            // updated in place. Only when no row has the old key is one inserted.
            if (update(key + QStringLiteral(" = ?"), [&](Stmt& s, int i) { s.bind(i, r.key); }) == 0)
                insert();
            setKnown(r.table, rowKey, r.version, 0, false);
        }
        ++out.written;
        return;
    }

    // A card: the lane's row of it, when the station's copy is known here.
    qint64 knownId = 0;
    bool foreign = false;
    bool known = false;
    {
        Stmt s(m_db, m_prepared,
               QStringLiteral("SELECT 编号, 外来 FROM 主数据版本 WHERE 表名 = '月卡表' AND 键 = ?"));
        s.bind(1, r.key);
        if (s.row()) {
            known = true;
            knownId = s.integer(0);
            foreign = s.integer(1) != 0;
        }
    }
    if (r.deleted) {
        // Deletes by 编号, so another card in the lane with the same 卡号 stays. A card without an
        // entry in 主数据版本 is left alone and not counted.
        if (known) {
            Stmt s(m_db, m_prepared, QStringLiteral("DELETE FROM 月卡表 WHERE 编号 = ?"));
            s.bind(1, knownId);
            s.run();
            forget();
            ++out.written;
        }
        return;
    }
    const auto byId = [&](qint64 id) {
        return update(QStringLiteral("编号 = ?"), [id](Stmt& s, int i) { s.bind(i, id); });
    };
    if (known) {
        if (byId(knownId) == 0) {
            // The lane's row went (a file put back from a backup): the station's card comes back.
            knownId = insert();
            foreign = true;
        }
        // Keys are NOCASE: from a1 to A1 setKnown() rewrites the same entry, but from A1 to B2 it
        // would add a second one, so the old entry is removed first.
        if (!sets.isEmpty() && rowKey.compare(r.key, Qt::CaseInsensitive) != 0)
            forget();
        setKnown(kCards, rowKey, r.version, knownId, foreign);
        ++out.written;
        return;
    }
    qint64 localId = 0;
    {
        Stmt s(m_db, m_prepared,
               QStringLiteral("SELECT 编号 FROM 月卡表 WHERE 卡号 = ? ORDER BY 编号 LIMIT 1"));
        s.bind(1, rowKey);
        if (s.row())
            localId = s.integer(0);
    }
    // Lane and number must both match: a card of origin lane 2 and 编号 15 is taken as this lane's
    // own only in lane 2 and on row 15. 外来 is stored as 0, so outboxCondition() does not shut it
    // out.
    if (localId > 0 && r.originLane == lane && localId == r.originId) {
        // This lane's own card, as the station holds it.
        byId(localId);
        setKnown(kCards, rowKey, r.version, localId, false);
        ++out.written;
    } else if (localId > 0) {
        // This lane issued a card of the same number itself: it stays, and the station holds the
        // two as a card-number conflict for the administrator.
        ++out.keptLocal;
    } else {
        setKnown(kCards, rowKey, r.version, insert(), true);
        ++out.written;
    }
}

// Writes a pull as one transaction. Rows left out because of waiting changes are counted in
// skipped, and the version still moves past them.
MasterCopy::Applied MasterCopy::apply(const QList<Row>& rows, qint64 version, int lane)
{
    Applied out;
    // IMMEDIATE takes the write lock at once, so no other connection can add a mark between the
    // look at 主数据待传 and the commit. If it fails there is nothing to roll back yet.
    exec("BEGIN IMMEDIATE");
    try {
        {
            // Most pulls find nothing changed here: then no row needs its own look.
            Stmt s(m_db, m_prepared, QStringLiteral("SELECT 1 FROM 主数据待传 LIMIT 1"));
            m_anyDirty = s.row();
        }
        // Other connections never see this uncommitted flag, so their own changes are still
        // marked. A rollback restores 0.
        exec("UPDATE 主数据状态 SET 拉取中 = 1");
        for (const Row& r : rows)
            writeRow(r, lane, out);
        // The larger version wins, so a late reply cannot move it back: with 12 stored, a pull
        // that ends at 10 leaves 12.
        Stmt s(m_db, m_prepared, QStringLiteral("UPDATE 主数据状态 SET 版本 = max(版本, ?), 拉取中 = 0"));
        s.bind(1, version);
        s.run();
        exec("COMMIT");
    } catch (...) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    return out;
}

// Settles changes by position: `sent` must be the list the answers were made for, in its order.
// Changes beyond the last answer keep their marks and come up in changes() again.
MasterCopy::Applied MasterCopy::answered(const QList<Change>& sent, const QList<Answer>& answers, int lane)
{
    Applied out;
    m_anyDirty = true;
    exec("BEGIN IMMEDIATE");
    try {
        exec("UPDATE 主数据状态 SET 拉取中 = 1");
        for (int i = 0; i < answers.size() && i < sent.size(); ++i) {
            const Answer& a = answers[i];
            const Change& c = sent[i];
            if (a.status == QLatin1String("applied") || a.status == QLatin1String("same")) {
                {
                    // Changed again since it was read: the newer change is now based on this version.
                    Stmt s(m_db, m_prepared,
                           QStringLiteral("DELETE FROM 主数据待传 WHERE 表名 = ? AND 键 = ? AND 次数 = ?"));
                    // With c.mark 2 and 次数 now 4 the delete matches nothing, and the update below
                    // moves 基版本 from 7, say, to the server's 8, on which the next changes()
                    // builds. With 次数 still 2 the mark goes and the update finds no row.
                    s.bind(1, c.table);
                    s.bind(2, c.key);
                    s.bind(3, c.mark);
                    s.run();
                    Stmt u(m_db, m_prepared,
                           QStringLiteral("UPDATE 主数据待传 SET 基版本 = ? WHERE 表名 = ? AND 键 = ?"));
                    u.bind(1, a.current.version);
                    u.bind(2, c.table);
                    u.bind(3, c.key);
                    u.run();
                }
                if (a.current.deleted) {
                    Stmt s(m_db, m_prepared,
                           QStringLiteral("DELETE FROM 主数据版本 WHERE 表名 = ? AND 键 = ?"));
                    s.bind(1, c.table);
                    s.bind(2, c.key);
                    s.run();
                } else if (c.table == kCards) {
                    // Only the version changes here, as setKnown() would also overwrite 编号 and 外来,
                    // which tie the entry to the lane's row.
                    Stmt s(m_db, m_prepared,
                           QStringLiteral("UPDATE 主数据版本 SET 版本 = ? WHERE 表名 = ? AND 键 = ?"));
                    s.bind(1, a.current.version);
                    s.bind(2, c.table);
                    s.bind(3, c.key);
                    s.run();
                } else {
                    setKnown(c.table, a.current.row.value(keyColumn(c.table)).toString(), a.current.version,
                             0, false);
                }
                continue;
            }
            // Held as a conflict on the server (the lane's change is kept there) or refused: the
            // lane's copy follows the server's row.
            {
                // Deletes the mark whatever its 次数, unlike above; otherwise writeRow() would skip
                // the row as still waiting.
                Stmt s(m_db, m_prepared, QStringLiteral("DELETE FROM 主数据待传 WHERE 表名 = ? AND 键 = ?"));
                s.bind(1, c.table);
                s.bind(2, c.key);
                s.run();
            }
            // A refusal without v leaves the lane's row as it is. Otherwise the server's row is
            // written under the key that was sent, by which the lane's row and its entry are
            // found.
            if (a.status == QLatin1String("conflict") || a.withRow) {
                Row r = a.current;
                r.table = c.table;
                r.key = c.key;
                writeRow(r, lane, out);
            }
        }
        // 版本 stays as it was: the answers cover the sent keys only, and rows changed elsewhere
        // still have to come with a pull.
        exec("UPDATE 主数据状态 SET 拉取中 = 0");
        exec("COMMIT");
    } catch (...) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    return out;
}

} // namespace jet
