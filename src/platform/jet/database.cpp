#include "jet/database.h"

#include "jet/connection.h"
#include "jet/error.h"

#include <QAtomicInt>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <sqlite3.h>
#include <sys/stat.h>

namespace jet {

namespace {

QMap<QString, std::shared_ptr<Database>>& registry()
{
    static QMap<QString, std::shared_ptr<Database>> r;
    return r;
}

QString absoluteKey(const QString& path)
{
    return QFileInfo(path).absoluteFilePath();
}

QAtomicInt g_connectionCounter;

QString fileIdentity(const QString& path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QString();
    return QStringLiteral("%1:%2").arg(st.st_dev).arg(st.st_ino);
}

Kind kindFromDeclared(const QString& declared, bool primaryKey)
{
    const QString t = declared.toUpper();
    if (primaryKey && t.startsWith(QLatin1String("INTEGER")))
        return Kind::AutoNumber;
    if (t.contains(QLatin1String("INT")))
        return Kind::Whole;
    if (t.contains(QLatin1String("DOUBLE")) || t.contains(QLatin1String("REAL")) ||
        t.contains(QLatin1String("FLOAT")) || t.contains(QLatin1String("NUMERIC")) ||
        t.contains(QLatin1String("CURRENCY")))
        return Kind::Number;
    if (t.contains(QLatin1String("DATE")) || t.contains(QLatin1String("TIME")))
        return Kind::DateTime;
    return Kind::Text;
}

// A name as a statement writes it: bare when it is one word, quoted otherwise.
QString sqlName(const QString& name)
{
    static const QRegularExpression word(QStringLiteral("^[^\\W\\d]\\w*$"),
                                         QRegularExpression::UseUnicodePropertiesOption);
    if (word.match(name).hasMatch())
        return name;
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
           QLatin1Char('"');
}

QString unquoted(QString text)
{
    text = text.trimmed();
    if (text.size() >= 2) {
        const QChar a = text.front(), b = text.back();
        if ((a == u'\'' && b == u'\'') || (a == u'"' && b == u'"') || (a == u'`' && b == u'`') ||
            (a == u'[' && b == u']'))
            text = text.mid(1, text.size() - 2);
    }
    return text;
}

// The arguments of "USING fts5(...)", split at the commas outside quotes.
QStringList moduleArguments(const QString& text)
{
    QStringList out;
    QString current;
    QChar quote;
    for (const QChar c : text) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == u'\'' || c == u'"' || c == u'`' || c == u'[') {
            quote = c == u'[' ? QChar(u']') : c;
        } else if (c == u',') {
            out << current.trimmed();
            current.clear();
            continue;
        }
        current += c;
    }
    out << current.trimmed();
    return out;
}

// A trigram index from its definition; none for other tables.
std::optional<TrigramIndex> trigramIndexOf(const QString& name, const QString& sql)
{
    static const QRegularExpression fts5(
        QStringLiteral("^\\s*create\\s+virtual\\s+table\\s+.*?\\busing\\s+fts5\\s*\\((.*)\\)\\s*$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = fts5.match(sql);
    if (!m.hasMatch())
        return std::nullopt;
    TrigramIndex index;
    index.name = name;
    bool trigram = false;
    for (const QString& argument : moduleArguments(m.captured(1))) {
        const int eq = argument.indexOf(u'=');
        if (eq < 0) {
            const QStringList words = argument.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (words.size() == 1)
                index.columns << unquoted(words.first());
            continue; // an UNINDEXED column is no help to a search
        }
        const QString key = argument.left(eq).trimmed().toLower();
        const QString value = unquoted(argument.mid(eq + 1));
        if (key == QLatin1String("content")) {
            index.table = value;
        } else if (key == QLatin1String("tokenize")) {
            // LIKE is served only with letter case folded: "case_sensitive 1" serves GLOB instead.
            const QStringList words = value.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
            trigram = !words.isEmpty() && unquoted(words.first()) == QLatin1String("trigram") &&
                      !value.contains(QRegularExpression(QStringLiteral("case_sensitive\\s+['\"]?1")));
        }
    }
    if (!trigram || index.table.isEmpty() || index.columns.isEmpty())
        return std::nullopt;
    return index;
}

QStringList trigramObjectNames(const QString& name)
{
    return {name, name + QStringLiteral("_插入"), name + QStringLiteral("_删除"),
            name + QStringLiteral("_更新")};
}

} // namespace

QString canonicalKey(const QString& name)
{
    return name.trimmed().toCaseFolded();
}

void Database::checkFile(const QString& path)
{
    QFileInfo fi(path);
    if (path.isEmpty())
        throw Error(QStringLiteral("没有指定数据库文件。"));
    if (!fi.exists() || !fi.isFile())
        throw Error(QStringLiteral("找不到数据库文件“%1”。").arg(path));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("无法读取数据库文件“%1”：%2").arg(path, f.errorString()));
    const QByteArray head = f.read(100);
    if (head.startsWith(QByteArrayLiteral("SQLite format 3\0")) && head.size() == 100)
        return;
    if (head.mid(4, 15) == QByteArrayLiteral("Standard Jet DB") ||
        head.mid(4, 15) == QByteArrayLiteral("Standard ACE DB"))
        throw Error(
            QStringLiteral("数据库文件“%1”是旧版 Access 格式，本系统不能直接打开它；文件未作任何改动。")
                .arg(path));
    throw Error(QStringLiteral("文件“%1”不是有效的数据库文件，或已损坏。").arg(path));
}

Database::Database(const QString& path) : m_path(path)
{
    checkFile(path);
    m_identity = fileIdentity(path);
    m_connectionName = QStringLiteral("wharftoll-%1").arg(g_connectionCounter.fetchAndAddRelaxed(1));
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    m_db.setDatabaseName(path);
    m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=2000"));
    if (!m_db.open()) {
        const QString text = m_db.lastError().text();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connectionName);
        throw Error(QStringLiteral("无法打开数据库文件“%1”：%2").arg(path, text));
    }
    QSqlQuery q(m_db);
    // A complete file between statements: rollback journal, full synchronous writes. A commit ends
    // with the journal's deletion; EXTRA also syncs the folder then, so that the journal cannot come
    // back after a power cut and roll back a transaction already acknowledged (FULL leaves that to
    // the file system). What a statement removes or replaces is overwritten with zeros, whatever the
    // library's built-in default, so that an old value (a clear-text password replaced by its hash)
    // lingers neither in the file nor in its copies.
    const char* pragmas[] = {"PRAGMA journal_mode=DELETE", "PRAGMA synchronous=EXTRA",
                             "PRAGMA secure_delete=ON", "SELECT count(*) FROM sqlite_master"};
    for (const char* p : pragmas) {
        if (!q.exec(QString::fromLatin1(p))) {
            const QString text = describe(q.lastError().text());
            q = QSqlQuery();
            m_db.close();
            m_db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_connectionName);
            throw Error(text);
        }
    }
}

Database::~Database()
{
    m_idle.clear();
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

std::shared_ptr<Database> Database::forConnectionString(const QString& connectionString)
{
    return forPath(ConnectionInfo::parse(connectionString).dataSource);
}

std::shared_ptr<Database> Database::forPath(const QString& path)
{
    if (path.isEmpty())
        throw Error(QStringLiteral("没有指定数据库文件。"));
    const QString key = absoluteKey(path);
    auto it = registry().find(key);
    if (it != registry().end()) {
        // A file replaced or removed behind our back is opened anew.
        if (fileIdentity(key) == it.value()->m_identity)
            return it.value();
        registry().erase(it);
    }
    std::shared_ptr<Database> db(new Database(key));
    registry().insert(key, db);
    return db;
}

void Database::release(const QString& path)
{
    registry().remove(absoluteKey(path));
}

void Database::releaseAll()
{
    registry().clear();
}

bool Database::copyConsistent(const QString& source, const QString& target)
{
    // SQLite's online backup on a read-only connection of its own: a consistent copy of the pages.
    sqlite3* src = nullptr;
    sqlite3* dest = nullptr;
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);
    bool ok = sqlite3_open_v2(from.constData(), &src, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
              sqlite3_open_v2(to.constData(), &dest, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) ==
                  SQLITE_OK;
    if (ok) {
        sqlite3_busy_timeout(src, 2000);
        sqlite3_backup* b = sqlite3_backup_init(dest, "main", src, "main");
        ok = b && sqlite3_backup_step(b, -1) == SQLITE_DONE;
        if (b && sqlite3_backup_finish(b) != SQLITE_OK)
            ok = false;
    }
    if (dest && sqlite3_close(dest) != SQLITE_OK)
        ok = false;
    sqlite3_close(src);
    return ok;
}

Soundness Database::quickCheck(const QString& path, const std::function<bool()>& stop)
{
    sqlite3* handle = nullptr;
    const QByteArray name = QFile::encodeName(path);
    if (sqlite3_open_v2(name.constData(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(handle);
        return Soundness::Unchecked;
    }
    if (stop) {
        // Asked every few thousand steps of the engine; non-zero interrupts the statement.
        constexpr int kSteps = 10000;
        sqlite3_progress_handler(
            handle, kSteps, [](void* s) { return (*static_cast<const std::function<bool()>*>(s))() ? 1 : 0; },
            const_cast<std::function<bool()>*>(&stop));
    }
    Soundness result = Soundness::Unchecked;
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(handle, "PRAGMA quick_check(1)", -1, &statement, nullptr);
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(statement);
        if (rc == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            result = text && qstrcmp(text, "ok") == 0 ? Soundness::Sound : Soundness::Damaged;
        }
    }
    // A page too damaged to be read at all fails the check itself.
    if (rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB)
        result = Soundness::Damaged;
    sqlite3_finalize(statement);
    sqlite3_close(handle);
    return result;
}

void Database::runScript(const QString& path, const QString& script)
{
    sqlite3* handle = nullptr;
    const QByteArray name = QFile::encodeName(path);
    if (sqlite3_open_v2(name.constData(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        const QString text = QString::fromUtf8(sqlite3_errmsg(handle));
        sqlite3_close(handle);
        throw Error(QStringLiteral("无法创建数据库文件“%1”：%2").arg(path, text));
    }
    char* err = nullptr;
    const int rc = sqlite3_exec(handle, script.toUtf8().constData(), nullptr, nullptr, &err);
    QString text;
    if (rc != SQLITE_OK)
        text = QString::fromUtf8(err ? err : sqlite3_errmsg(handle));
    sqlite3_free(err);
    sqlite3_close(handle);
    if (rc != SQLITE_OK)
        throw Error(QStringLiteral("数据库“%1”：%2").arg(path, text));
}

QSqlDatabase& Database::db()
{
    return m_db;
}

QString Database::path() const
{
    return m_path;
}

const QHash<QString, Kind>& Database::columns(const QString& table)
{
    const QString key = canonicalKey(table);
    auto it = m_kinds.find(key);
    if (it != m_kinds.end())
        return it.value();
    QHash<QString, Kind> cols;
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("SELECT name, type, pk FROM pragma_table_info(?)"));
    q.addBindValue(table.trimmed());
    if (q.exec()) {
        while (q.next())
            cols.insert(canonicalKey(q.value(0).toString()),
                        kindFromDeclared(q.value(1).toString(), q.value(2).toInt() > 0));
    }
    return m_kinds.insert(key, cols).value();
}

Kind Database::kind(const QString& table, const QString& column)
{
    return columns(table).value(canonicalKey(column), Kind::Unknown);
}

PreparedStatement::PreparedStatement(std::shared_ptr<Database> db, const QString& sql)
    : m_db(std::move(db)), m_sql(sql), m_query(m_db->takePrepared(sql))
{
}

PreparedStatement::~PreparedStatement()
{
    reset();
}

PreparedStatement::PreparedStatement(PreparedStatement&& other) noexcept
    : m_db(std::move(other.m_db)), m_sql(std::move(other.m_sql)), m_query(std::move(other.m_query))
{
}

PreparedStatement& PreparedStatement::operator=(PreparedStatement&& other) noexcept
{
    if (this != &other) {
        reset();
        m_db = std::move(other.m_db);
        m_sql = std::move(other.m_sql);
        m_query = std::move(other.m_query);
    }
    return *this;
}

PreparedStatement::operator bool() const
{
    return m_query != nullptr;
}

QSqlQuery& PreparedStatement::operator*() const
{
    return *m_query;
}

QSqlQuery* PreparedStatement::operator->() const
{
    return m_query.get();
}

void PreparedStatement::reset()
{
    if (m_query)
        m_db->giveBack(m_sql, std::move(m_query));
    m_db.reset();
}

void PreparedStatement::discard()
{
    m_query.reset();
    m_db.reset();
}

QStringList Database::tableNames()
{
    QStringList names;
    QSqlQuery q(m_db);
    // The search indexes are no tables of the station: neither their full-text tables nor the tables
    // that hold their contents.
    if (!q.exec(
            QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' "
                           "AND name NOT IN (SELECT name FROM pragma_table_list WHERE type IN "
                           "('virtual','shadow')) ORDER BY rowid")))
        throw Error(describe(q.lastError().databaseText()));
    while (q.next())
        names << q.value(0).toString();
    return names;
}

QList<Column> Database::columnList(const QString& table)
{
    QList<Column> list;
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("SELECT name, type, pk FROM pragma_table_info(?) ORDER BY cid"));
    q.addBindValue(table.trimmed());
    if (!q.exec())
        throw Error(describe(q.lastError().databaseText()));
    while (q.next())
        list.append({q.value(0).toString(), kindFromDeclared(q.value(1).toString(), q.value(2).toInt() > 0)});
    return list;
}

QString Database::integrityCheck(bool withSchemaChecks)
{
    QSqlQuery q(m_db);
    if (!withSchemaChecks)
        q.exec(QStringLiteral("PRAGMA ignore_check_constraints=ON"));
    QStringList lines;
    if (!q.exec(QStringLiteral("PRAGMA integrity_check")))
        lines << describe(q.lastError().databaseText());
    while (q.next())
        lines << q.value(0).toString();
    q.finish();
    if (!withSchemaChecks)
        q.exec(QStringLiteral("PRAGMA ignore_check_constraints=OFF"));
    return lines.join(QLatin1Char('\n'));
}

std::unique_ptr<QSqlQuery> Database::takePrepared(const QString& sql)
{
    auto it = m_idle.find(sql);
    if (it != m_idle.end()) {
        std::unique_ptr<QSqlQuery> q = std::move(it->second);
        m_idle.erase(it);
        return q;
    }
    auto q = std::make_unique<QSqlQuery>(m_db);
    q->setForwardOnly(true);
    if (!q->prepare(sql)) {
        const QSqlError e = q->lastError();
        throw Error(describe(e.databaseText().isEmpty() ? e.text() : e.databaseText()));
    }
    return q;
}

void Database::giveBack(const QString& sql, std::unique_ptr<QSqlQuery> query)
{
    // A handful of statements run on every vehicle; keep those, not every statement ever run.
    constexpr int kMaxIdle = 64;
    if (!query)
        return;
    query->finish();
    if (m_idle.size() >= kMaxIdle)
        m_idle.clear();
    m_idle.emplace(sql, std::move(query));
}

void Database::schemaChanged()
{
    m_idle.clear();
    m_kinds.clear();
    m_trigramIndexes.reset();
}

const QList<TrigramIndex>& Database::trigramIndexes()
{
    // The schema's version tells whether the list still holds: a transaction rolled back by its
    // owner may have taken an index added inside it away again.
    qint64 version = -1;
    {
        QSqlQuery v(m_db);
        if (v.exec(QStringLiteral("PRAGMA schema_version")) && v.next())
            version = v.value(0).toLongLong();
    }
    if (m_trigramIndexes && version == m_trigramSchemaVersion)
        return *m_trigramIndexes;
    m_trigramSchemaVersion = version;
    QList<TrigramIndex> candidates;
    QStringList triggers;
    QSqlQuery q(m_db);
    if (q.exec(QStringLiteral("SELECT type, name, sql FROM sqlite_master WHERE type IN ('table','trigger') "
                              "AND sql IS NOT NULL"))) {
        while (q.next()) {
            const QString sql = q.value(2).toString();
            if (q.value(0).toString() == QLatin1String("trigger")) {
                triggers << sql;
            } else if (auto index = trigramIndexOf(q.value(1).toString(), sql)) {
                candidates << *index;
            }
        }
    }
    static const QRegularExpression event(
        QStringLiteral(
            "\\b(?:after|before)\\s+(insert|delete|update)\\b\\s*(?:of\\b.*?)?\\bon\\s+([^\\s(]+)"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    QList<TrigramIndex> kept;
    for (const TrigramIndex& index : std::as_const(candidates)) {
        QSet<QString> events;
        for (const QString& sql : std::as_const(triggers)) {
            const QRegularExpressionMatch m = event.match(sql);
            if (m.hasMatch() && canonicalKey(unquoted(m.captured(2))) == canonicalKey(index.table) &&
                sql.contains(index.name, Qt::CaseInsensitive))
                events.insert(m.captured(1).toLower());
        }
        if (events.size() == 3)
            kept << index;
    }
    m_trigramIndexes = kept;
    return *m_trigramIndexes;
}

QStringList Database::trigramIndexStatements(const QString& name, const QString& table,
                                             const QStringList& columns, const QString& key)
{
    QStringList cols;
    QStringList newValues{QStringLiteral("new.") + sqlName(key)};
    QStringList oldValues{QStringLiteral("old.") + sqlName(key)};
    for (const QString& c : columns) {
        cols << sqlName(c);
        newValues << QStringLiteral("new.") + sqlName(c);
        oldValues << QStringLiteral("old.") + sqlName(c);
    }
    const QStringList names = trigramObjectNames(name);
    const QString n = sqlName(name), t = sqlName(table);
    const QString insertNew =
        QStringLiteral("INSERT INTO %1(rowid, %2) VALUES (%3);")
            .arg(n, cols.join(QStringLiteral(", ")), newValues.join(QStringLiteral(", ")));
    const QString deleteOld =
        QStringLiteral("INSERT INTO %1(%1, rowid, %2) VALUES ('delete', %3);")
            .arg(n, cols.join(QStringLiteral(", ")), oldValues.join(QStringLiteral(", ")));
    QString contentName = table;
    contentName.replace(QLatin1Char('\''), QStringLiteral("''"));
    QString keyName = key;
    keyName.replace(QLatin1Char('\''), QStringLiteral("''"));
    return {
        QStringLiteral("CREATE VIRTUAL TABLE %1 USING fts5(%2, content='%3', content_rowid='%4', "
                       "tokenize='trigram', detail=none, columnsize=0)")
            .arg(n, cols.join(QStringLiteral(", ")), contentName, keyName),
        QStringLiteral("CREATE TRIGGER %1 AFTER INSERT ON %2 BEGIN %3 END")
            .arg(sqlName(names[1]), t, insertNew),
        QStringLiteral("CREATE TRIGGER %1 AFTER DELETE ON %2 BEGIN %3 END")
            .arg(sqlName(names[2]), t, deleteOld),
        QStringLiteral("CREATE TRIGGER %1 AFTER UPDATE OF %2 ON %3 BEGIN %4 %5 END")
            .arg(sqlName(names[3]), (QStringList{sqlName(key)} + cols).join(QStringLiteral(", ")), t,
                 deleteOld, insertNew),
    };
}

bool Database::addTrigramIndex(const QString& name, const QString& table, const QStringList& columns)
{
    QStringList present;
    QString key;
    {
        QSqlQuery q(m_db);
        q.prepare(QStringLiteral("SELECT name, pk FROM pragma_table_info(?)"));
        q.addBindValue(table);
        if (!q.exec())
            throw Error(describe(q.lastError().text()));
        while (q.next()) {
            present << q.value(0).toString();
            if (q.value(1).toInt() > 0)
                key = q.value(0).toString();
        }
    }
    if (present.isEmpty())
        return false;
    for (const QString& c : columns) {
        if (!present.contains(c, Qt::CaseInsensitive))
            throw Error(QStringLiteral("找不到字段“%2”（数据库“%1”）。").arg(m_path, c));
    }
    if (key.isEmpty())
        throw Error(
            QStringLiteral("表“%1”没有自动编号字段，不能建立检索索引（数据库“%2”）。").arg(table, m_path));

    const QStringList names = trigramObjectNames(name);
    const QStringList statements = trigramIndexStatements(name, table, columns, key);
    QSet<QString> existing;
    {
        QSqlQuery q(m_db);
        if (!q.exec(QStringLiteral("SELECT lower(name) FROM sqlite_master")))
            throw Error(describe(q.lastError().text()));
        while (q.next())
            existing.insert(q.value(0).toString());
    }
    QStringList missing;
    for (int i = 0; i < names.size(); ++i) {
        if (!existing.contains(names[i].toLower()))
            missing << statements[i];
    }
    if (missing.isEmpty())
        return false;
    // As one unit: the index is there complete, filled and kept, or not at all.
    runTogether(missing +
                QStringList{QStringLiteral("INSERT INTO %1(%1) VALUES ('rebuild')").arg(sqlName(name))});
    return true;
}

int Database::runTogether(const QStringList& statements, int countOf)
{
    // A savepoint nests inside a transaction a caller holds open and is one of its own otherwise.
    const QString unit = QStringLiteral("wharftoll_unit");
    int changed = 0;
    QSqlQuery q(m_db);
    auto fail = [&](const QString& message) {
        q.exec(QStringLiteral("ROLLBACK TO ") + unit);
        q.exec(QStringLiteral("RELEASE ") + unit);
        q = QSqlQuery();
        schemaChanged();
        throw Error(message);
    };
    if (!q.exec(QStringLiteral("SAVEPOINT ") + unit))
        throw Error(describe(q.lastError().text()));
    for (int i = 0; i < statements.size(); ++i) {
        if (!q.exec(statements[i]))
            fail(describe(q.lastError().text()));
        if (i == countOf)
            changed = q.numRowsAffected();
    }
    if (!q.exec(QStringLiteral("RELEASE ") + unit))
        fail(describe(q.lastError().text()));
    q = QSqlQuery();
    schemaChanged();
    return changed;
}

QStringList Database::holdTrigramTriggers(const QString& table)
{
    QStringList ours;
    for (const TrigramIndex& index : trigramIndexes()) {
        if (canonicalKey(index.table) == canonicalKey(table))
            ours << trigramObjectNames(index.name).mid(1);
    }
    if (ours.isEmpty())
        return {};
    QStringList held, drops;
    {
        QSqlQuery q(m_db);
        q.prepare(QStringLiteral(
            "SELECT name, sql FROM sqlite_master WHERE type='trigger' AND lower(tbl_name)=lower(?)"));
        q.addBindValue(table);
        if (!q.exec())
            throw Error(describe(q.lastError().text()));
        while (q.next()) {
            if (!ours.contains(q.value(0).toString(), Qt::CaseInsensitive))
                continue;
            drops << QStringLiteral("DROP TRIGGER %1").arg(sqlName(q.value(0).toString()));
            held << q.value(1).toString();
        }
    }
    runTogether(drops);
    return held;
}

void Database::refillTrigramIndexes(const QString& table, const QStringList& held)
{
    QStringList statements;
    {
        // The indexes of the table, found by their definitions: without their triggers the list of
        // indexes the translator may choose leaves them out.
        QSqlQuery q(m_db);
        if (!q.exec(
                QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type='table' AND sql IS NOT NULL")))
            throw Error(describe(q.lastError().text()));
        while (q.next()) {
            const auto index = trigramIndexOf(q.value(0).toString(), q.value(1).toString());
            if (index && canonicalKey(index->table) == canonicalKey(table))
                statements
                    << QStringLiteral("INSERT INTO %1(%1) VALUES ('rebuild')").arg(sqlName(index->name));
        }
    }
    runTogether(statements + held);
}

int Database::deleteAllRows(const QString& table)
{
    QStringList ours;
    QStringList indexes;
    for (const TrigramIndex& index : trigramIndexes()) {
        if (canonicalKey(index.table) == canonicalKey(table)) {
            indexes << index.name;
            ours << trigramObjectNames(index.name).mid(1);
        }
    }
    QList<std::pair<QString, QString>> triggers;
    {
        QSqlQuery q(m_db);
        q.prepare(QStringLiteral(
            "SELECT name, sql FROM sqlite_master WHERE type='trigger' AND lower(tbl_name)=lower(?)"));
        q.addBindValue(table);
        if (!q.exec())
            throw Error(describe(q.lastError().text()));
        while (q.next()) {
            if (!ours.contains(q.value(0).toString(), Qt::CaseInsensitive))
                return -1;
            triggers.append({q.value(0).toString(), q.value(1).toString()});
        }
    }
    QStringList statements;
    for (const QString& index : std::as_const(indexes))
        statements << QStringLiteral("INSERT INTO %1(%1) VALUES ('delete-all')").arg(sqlName(index));
    for (const auto& trigger : std::as_const(triggers))
        statements << QStringLiteral("DROP TRIGGER %1").arg(sqlName(trigger.first));
    const int deleteAt = int(statements.size());
    statements << QStringLiteral("DELETE FROM %1").arg(sqlName(table));
    for (const auto& trigger : std::as_const(triggers))
        statements << trigger.second;

    return runTogether(statements, deleteAt);
}

sqlite3* Database::handle()
{
    const QVariant v = m_db.driver() ? m_db.driver()->handle() : QVariant();
    if (!v.isValid() || qstrcmp(v.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(v.data());
}

QString Database::describe(const QString& driverText) const
{
    const QString t = driverText;
    auto has = [&](const char* s) { return t.contains(QLatin1String(s), Qt::CaseInsensitive); };
    static const QRegularExpression noTable(QStringLiteral("no such table:\\s*(\\S+)"));
    static const QRegularExpression noColumn(QStringLiteral("no such column:\\s*(\\S+)"));
    QRegularExpressionMatch m;
    if ((m = noTable.match(t)).hasMatch())
        return QStringLiteral("数据库“%1”中找不到表“%2”。").arg(m_path, m.captured(1));
    if ((m = noColumn.match(t)).hasMatch())
        return QStringLiteral("找不到字段“%2”（数据库“%1”）。").arg(m_path, m.captured(1));
    if (has("database is locked") || has("database table is locked"))
        return QStringLiteral("数据库文件“%1”正被其他程序独占使用，请稍后再试。").arg(m_path);
    if (has("readonly database") || has("read-only"))
        return QStringLiteral("数据库文件“%1”是只读的，不能写入。").arg(m_path);
    if (has("not a database") || has("malformed"))
        return QStringLiteral("数据库文件“%1”已损坏，或不是有效的数据库文件。").arg(m_path);
    if (has("CHECK constraint failed"))
        return QStringLiteral("数据类型不匹配（数据库“%1”）：%2").arg(m_path, t);
    if (has("disk I/O") || has("unable to open"))
        return QStringLiteral("读写数据库文件“%1”出错：%2").arg(m_path, t);
    return QStringLiteral("数据库“%1”：%2").arg(m_path, t);
}

} // namespace jet
