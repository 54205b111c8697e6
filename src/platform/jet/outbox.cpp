#include "jet/outbox.h"

#include "jet/database.h"
#include "jet/error.h"
#include "jet/lanefile.h"
#include "jet/mastercopy.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>

#include <sqlite3.h>

namespace jet {

namespace {

// The SQL texts below spell this name out themselves, so a rename has to reach them too.
const QString kQueue = QStringLiteral("同步队列");

// The server folds unquoted names to lower case: 'ID卡号' is 'id卡号' there.
QString serverName(const QString& column)
{
    QString n = column;
    for (QChar& c : n) {
        // Only ASCII letters are folded; other characters stay as the column has them.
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

// Builds the SQL that makes the row's JSON: json_object takes keys and values in turn, as in
// json_object('id卡号', new."ID卡号"). `which` is new or old in a trigger, or the quoted table name
// when existing rows are queued.
QString rowJson(const QList<Column>& columns, const QString& which)
{
    QStringList parts;
    for (const Column& c : columns)
        parts << literal(serverName(c.name)) << which + QLatin1Char('.') + quoted(c.name);
    return QStringLiteral("json_object(%1)").arg(parts.join(QStringLiteral(", ")));
}

// The order insert, update, delete is relied on by index in install(). After a change of these
// names the old triggers would no longer be dropped and would go on queueing beside the new ones.
QStringList triggerNames(const QString& table)
{
    return {QStringLiteral("同步_%1_插入").arg(table), QStringLiteral("同步_%1_更新").arg(table),
            QStringLiteral("同步_%1_删除").arg(table)};
}

} // namespace

// The second name is the column stored as 行号. The order here is also the order in which existing
// rows are first queued. A table added later makes installed() false, so install() gives it
// triggers, but its old rows are not queued because 同步队列 exists by then.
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
        // Rows a pull writes, and the cards of other lanes, are the station's already. (A lambda
        // names the table through a reference of its own: clang 14 lets none name a binding.)
        const QString& tableName = table;
        const auto when = [&tableName](const QString& which) {
            const QString c = MasterCopy::outboxCondition(tableName, which);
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
    // A mark left by an earlier file of this name says nothing of this one.
    if (fresh)
        QFile::remove(markPath(db.path()));
    return true;
}

Outbox::Outbox(const QString& path) : m_path(path), m_db(openLaneFile(path)) {}

Outbox::~Outbox()
{
    sqlite3_close(m_db);
}

namespace {

// One statement's rows, the statement finalised whatever happens.
class Rows
{
public:
    Rows(sqlite3* db, const char* sql) : m_db(db)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_st, nullptr) != SQLITE_OK)
            throw sqliteError(db, QStringLiteral("读取同步队列出错"));
    }
    ~Rows() { sqlite3_finalize(m_st); }
    Rows(const Rows&) = delete;
    Rows& operator=(const Rows&) = delete;
    sqlite3_stmt* operator*() const { return m_st; }
    bool step()
    {
        const int rc = sqlite3_step(m_st);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            throw sqliteError(m_db, QStringLiteral("读取同步队列出错"));
        return false;
    }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_st = nullptr;
};

// What the reads of one call see is one state of the file: one read transaction, one short lock.
class ReadTransaction
{
public:
    explicit ReadTransaction(sqlite3* db) : m_db(db)
    {
        if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
            throw sqliteError(db, QStringLiteral("读取同步队列出错"));
    }
    ~ReadTransaction() { sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr); }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

private:
    sqlite3* m_db;
};

// The mark: "WTSENT <number> <digest of that change> <check>\n", always the same length, so that
// it is rewritten in place; a torn or foreign record fails its check and is not trusted.
constexpr int kMarkSize = 70;

QByteArray markRecord(qint64 seq, const QByteArray& digest)
{
    const QByteArray body = "WTSENT " + QByteArray::number(seq).rightJustified(20, '0') + ' ' + digest;
    return body + ' ' + QCryptographicHash::hash(body, QCryptographicHash::Md5).toHex().left(8) + '\n';
}

QByteArray rowDigest(const QByteArray& row)
{
    return QCryptographicHash::hash(row, QCryptographicHash::Md5).toHex();
}

struct Span
{
    qint64 min = 0; // 0: the queue is empty
    qint64 max = 0;
};

Span span(sqlite3* db)
{
    Rows r(db, "SELECT min(序号), max(序号) FROM 同步队列");
    Span s;
    if (r.step() && sqlite3_column_type(*r, 0) != SQLITE_NULL) {
        s.min = sqlite3_column_int64(*r, 0);
        s.max = sqlite3_column_int64(*r, 1);
    }
    return s;
}

} // namespace

QString Outbox::markPath(const QString& path)
{
    return path + QStringLiteral("-sent");
}

qint64 Outbox::sentMark()
{
    QFile f(markPath(m_path));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray record = f.read(kMarkSize + 1);
    f.close();
    const QList<QByteArray> parts = record.trimmed().split(' ');
    if (record.size() != kMarkSize || parts.size() != 4 || parts[0] != "WTSENT")
        return 0;
    bool ok = false;
    const qint64 seq = parts[1].toLongLong(&ok);
    if (!ok || seq <= 0 || markRecord(seq, parts[2]) != record)
        return 0;
    // The change it names must be the one this file holds under that number; a change already
    // removed from the file must lie before all the file still holds and before its next number.
    {
        Rows r(m_db, "SELECT 内容 FROM 同步队列 WHERE 序号 = ?");
        sqlite3_bind_int64(*r, 1, seq);
        if (r.step()) {
            const QByteArray row(reinterpret_cast<const char*>(sqlite3_column_blob(*r, 0)),
                                 sqlite3_column_bytes(*r, 0));
            return rowDigest(row) == parts[2] ? seq : 0;
        }
    }
    const Span s = span(m_db);
    if (s.min > 0)
        return s.min > seq ? seq : 0;
    Rows r(m_db, "SELECT seq FROM sqlite_sequence WHERE name = '同步队列'");
    return r.step() && sqlite3_column_int64(*r, 0) >= seq ? seq : 0;
}

QList<Outbox::Change> Outbox::next(int max, qint64 after, qint64* sentInFile)
{
    ReadTransaction t(m_db);
    const qint64 mark = sentMark();
    if (sentInFile) {
        const Span s = span(m_db);
        *sentInFile = s.min == 0 || mark < s.min ? 0 : qMin(mark, s.max) - s.min + 1;
    }
    const qint64 from = qMax(after, mark);
    Rows r(m_db, "SELECT 序号, 表名, 行号, 操作, 内容 FROM 同步队列 WHERE 序号 > ? ORDER BY 序号 LIMIT ?");
    sqlite3_bind_int64(*r, 1, from);
    sqlite3_bind_int(*r, 2, max);
    QList<Change> out;
    while (r.step()) {
        Change c;
        c.seq = sqlite3_column_int64(*r, 0);
        c.table = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(*r, 1)));
        c.rowId = sqlite3_column_int64(*r, 2);
        c.op = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(*r, 3)));
        c.row = QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(*r, 4)),
                           sqlite3_column_bytes(*r, 4));
        out.append(std::move(c));
    }
    return out;
}

qint64 Outbox::pending()
{
    // The numbers still queued are one run: sending removes them from the oldest on.
    ReadTransaction t(m_db);
    const Span s = span(m_db);
    if (s.min == 0)
        return 0;
    return qMax<qint64>(0, s.max - qMax(s.min - 1, sentMark()));
}

qint64 Outbox::sentInFile()
{
    ReadTransaction t(m_db);
    const Span s = span(m_db);
    const qint64 mark = sentMark();
    if (s.min == 0 || mark < s.min)
        return 0;
    return qMin(mark, s.max) - s.min + 1;
}

void Outbox::markSent(const Change& last)
{
    QFile f(markPath(m_path));
    const QByteArray record = markRecord(last.seq, rowDigest(last.row));
    if (f.open(QIODevice::ReadWrite) && f.write(record) == record.size() && f.resize(record.size()) &&
        f.flush())
        return;
    f.close();
    // No room for the mark: the changes leave the file itself, as it keeps every write.
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(m_db, "DELETE FROM 同步队列 WHERE 序号 <= ?", -1, &st, nullptr) != SQLITE_OK)
        throw sqliteError(m_db, QStringLiteral("更新同步队列出错"));
    sqlite3_bind_int64(st, 1, last.seq);
    const int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE)
        throw sqliteError(m_db, QStringLiteral("更新同步队列出错"));
}

void Outbox::trim()
{
    // Read and delete in one write transaction, so that the mark is judged on the state deleted from.
    if (sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        throw sqliteError(m_db, QStringLiteral("更新同步队列出错"));
    const auto rollback = [this] { sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr); };
    try {
        const qint64 mark = sentMark();
        if (mark > 0) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(m_db, "DELETE FROM 同步队列 WHERE 序号 <= ?", -1, &st, nullptr) !=
                SQLITE_OK)
                throw sqliteError(m_db, QStringLiteral("更新同步队列出错"));
            sqlite3_bind_int64(st, 1, mark);
            const int rc = sqlite3_step(st);
            sqlite3_finalize(st);
            if (rc != SQLITE_DONE)
                throw sqliteError(m_db, QStringLiteral("更新同步队列出错"));
        }
    } catch (...) {
        rollback();
        throw;
    }
    if (sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        const Error e = sqliteError(m_db, QStringLiteral("更新同步队列出错"));
        rollback();
        throw e;
    }
}

namespace {

// The end of the JSON string that opens at `from` (a '"'), just past its closing quote; -1 when
// there is none.
qsizetype stringEnd(const QByteArray& s, qsizetype from)
{
    for (qsizetype i = from + 1; i < s.size(); ++i) {
        if (s[i] == '\\')
            ++i;
        else if (s[i] == '"')
            return i + 1;
    }
    return -1;
}

// The row as the triggers wrote it (a flat JSON object), without its null members: the server
// takes a missing column as null, and a row of mostly empty columns travels at half the size.
// Anything but a flat object of strings, numbers and nulls is left as it is.
QByteArray withoutNulls(const QByteArray& row)
{
    if (row.size() < 2 || row.front() != '{' || row.back() != '}')
        return row;
    QByteArray out;
    out.reserve(row.size());
    out += '{';
    qsizetype i = 1;
    while (i < row.size() - 1) {
        if (row[i] != '"')
            return row;
        const qsizetype keyEnd = stringEnd(row, i);
        if (keyEnd < 0 || keyEnd >= row.size() - 1 || row[keyEnd] != ':')
            return row;
        const qsizetype valueStart = keyEnd + 1;
        qsizetype valueEnd;
        if (row[valueStart] == '"') {
            valueEnd = stringEnd(row, valueStart);
            if (valueEnd < 0)
                return row;
        } else {
            valueEnd = valueStart;
            while (valueEnd < row.size() - 1 && row[valueEnd] != ',') {
                const char c = row[valueEnd];
                if (c == '{' || c == '[' || c == '"')
                    return row;
                ++valueEnd;
            }
        }
        if (valueEnd > row.size() - 1 || (valueEnd < row.size() - 1 && row[valueEnd] != ','))
            return row;
        if (QByteArrayView(row.constData() + valueStart, valueEnd - valueStart) != "null") {
            if (out.size() > 1)
                out += ',';
            out.append(row.constData() + i, valueEnd - i);
        }
        i = valueEnd + 1;
    }
    out += '}';
    return out;
}

} // namespace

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
               QCryptographicHash::hash(c.row, QCryptographicHash::Md5).toHex() +
               "\",\"r\":" + withoutNulls(c.row) + '}';
    }
    out += ']';
    return out;
}

} // namespace jet
