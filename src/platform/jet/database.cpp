/*
 * Opens SQLite database files for the rest of the program and keeps one shared connection per
 * absolute path in a registry. A connection string is reduced to its data source, which leads
 * through forPath to a checked and configured Database. Statements are borrowed through
 * PreparedStatement, which returns them to the connection's idle store for reuse. Around the
 * station's tables the code can build trigram search indexes and kept totals, both fed by
 * triggers; their cached lists hold as long as the schema version does. Changes to these objects
 * go through runTogether as one unit that also drops the caches. A bulk load calls
 * holdTrigramTriggers first and refillTrigramIndexes, with the list it returned, last.
 */
#include "jet/database.h"

#include "core/fileerror.h"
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
// A driver or engine error turned into a message that names the file and says in words what happened.
QString engineMessage(const QString& m_path, const QString& driverText, sqlite3* h)
{
    // The text is matched in order: a missing table or column first, since those messages carry a
    // name worth showing, then a failed CHECK, then the table of SQLite texts. What matches
    // nothing is passed on in its own words behind the file's path, so no error is swallowed.
    const QString t = driverText;
    auto has = [&](const char* s) { return t.contains(QLatin1String(s), Qt::CaseInsensitive); };
    static const QRegularExpression noTable(QStringLiteral("no such table:\\s*(\\S+)"));
    static const QRegularExpression noColumn(QStringLiteral("no such column:\\s*(\\S+)"));
    QRegularExpressionMatch m;
    if ((m = noTable.match(t)).hasMatch())
        return QStringLiteral("数据库“%1”中找不到表“%2”。").arg(m_path, m.captured(1));
    if ((m = noColumn.match(t)).hasMatch())
        return QStringLiteral("找不到字段“%2”（数据库“%1”）。").arg(m_path, m.captured(1));
    if (has("CHECK constraint failed"))
        return QStringLiteral("数据类型不匹配（数据库“%1”）：%2").arg(m_path, t);
    // SQLite's own texts stand for its result codes; what the disk did comes from the system's error.
    static const std::pair<const char*, int> codes[] = {
        {"database or disk is full", SQLITE_FULL},
        {"database is locked", SQLITE_BUSY},
        {"database table is locked", SQLITE_LOCKED},
        {"readonly database", SQLITE_READONLY},
        {"disk I/O error", SQLITE_IOERR},
        {"unable to open database", SQLITE_CANTOPEN},
        {"access permission denied", SQLITE_PERM},
        {"malformed", SQLITE_CORRUPT},
        {"not a database", SQLITE_NOTADB},
        {"string or blob too big", SQLITE_TOOBIG},
        {"large file support is disabled", SQLITE_NOLFS},
    };
    // The search is for fragments, without letter case, because SQLite wraps them in longer
    // sentences: "attempt to write a readonly database" is found by "readonly database". The first
    // fragment found decides, so a new entry must not be contained in the text of a later one.
    for (const auto& [text, code] : codes) {
        if (!has(text))
            continue;
        // The system's error number is taken only if the handle still reports the same primary
        // code as the text; otherwise it could belong to another call. The mask strips the
        // extended part: SQLITE_IOERR_WRITE is 778, and 778 & 0xff is 10, which is SQLITE_IOERR.
        // With no handle the number stays 0.
        int systemErrno = 0;
        if (h && (sqlite3_errcode(h) & 0xff) == code)
            systemErrno = sqlite3_system_errno(h);
        using P = core::FileError::Problem;
        const P problem = core::FileError::fromSqlite(code, systemErrno);
        if (problem == P::Damaged)
            return QStringLiteral("数据库文件“%1”已损坏，或不是有效的数据库文件。").arg(m_path);
        // These four problems concern writing, so the message opens with the failed write; the
        // others keep the wording that covers reading and writing alike.
        const bool writing = problem == P::DiskFull || problem == P::TooLarge || problem == P::ReadOnly ||
                             problem == P::NoPermission;
        return core::FileError::message(writing ? QStringLiteral("无法写入数据库文件")
                                                : QStringLiteral("无法读写数据库文件"),
                                        m_path, problem, t);
    }
    return QStringLiteral("数据库“%1”：%2").arg(m_path, t);
}
} // namespace

namespace {

// Holds a shared reference to each registered connection, which keeps it open between uses until
// release, releaseAll or a changed file removes the entry. Being a local static it is built on
// first use. No lock guards it, and a Qt database connection belongs to the thread that made it,
// so calls must not come from several threads.
QMap<QString, std::shared_ptr<Database>>& registry()
{
    static QMap<QString, std::shared_ptr<Database>> r;
    return r;
}

// The path is made absolute without asking the disk, so release can still find the entry of a file
// that has since been deleted. Relative and absolute spellings of one path share a key.
QString absoluteKey(const QString& path)
{
    return QFileInfo(path).absoluteFilePath();
}

// Numbers the Qt connection names. A file opened anew may coexist with its old connection while
// somebody still holds that one, and addDatabase with a name already in use would replace the
// older connection.
QAtomicInt g_connectionCounter;

// Device and inode number tell whether a path still leads to the file that was opened: a file
// deleted and put back under the same name normally differs here. An empty string means that stat
// failed, for instance because the file is gone.
QString fileIdentity(const QString& path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QString();
    return QStringLiteral("%1:%2").arg(st.st_dev).arg(st.st_ino);
}

// The order of the tests matters. An INTEGER primary key is an AutoNumber before the general INT
// test can call it Whole, and a type that matches nothing is Text. For example "INTEGER" gives
// AutoNumber with the key flag and Whole without it, while "BIGINT" gives Whole in both cases.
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
    // One word means a letter or underscore followed by letters, digits or underscores, with
    // Unicode properties on so that Chinese names count as words and stay bare. A name such as my
    // table or 2024 is put in double quotes, and a double quote inside it is doubled.
    static const QRegularExpression word(QStringLiteral("^[^\\W\\d]\\w*$"),
                                         QRegularExpression::UseUnicodePropertiesOption);
    if (word.match(name).hasMatch())
        return name;
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
           QLatin1Char('"');
}

// Takes off one matching pair of quotes in any of the four styles SQLite accepts, after trimming,
// so [abc] and "abc" both give abc. Text without a matching pair is returned trimmed but otherwise
// whole.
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
    // quote holds the character that will end the quoted part, or null outside one; an opening
    // bracket waits for its closing one. The quotes stay in the pieces and are removed by the
    // caller. From a, content='x,y' come two pieces, a and content='x,y'. Empty text gives one
    // empty piece.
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
    // Only the stored CREATE text tells an fts5 table from others. The last parenthesis of the
    // statement closes the argument list, so the greedy group may itself contain parentheses.
    const QRegularExpressionMatch m = fts5.match(sql);
    if (!m.hasMatch())
        return std::nullopt;
    TrigramIndex index;
    index.name = name;
    bool trigram = false;
    for (const QString& argument : moduleArguments(m.captured(1))) {
        // A piece without an equals sign is a column, one with it is an option. Options other than
        // content and tokenize are skipped, as they don't affect whether the index can serve a
        // search.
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
    // All three are needed: the trigram tokenizer to serve LIKE, a content table so that a hit
    // leads back to a row, and at least one searchable column.
    if (!trigram || index.table.isEmpty() || index.columns.isEmpty())
        return std::nullopt;
    return index;
}

// The index comes first, then its insert, delete and update triggers. trigramIndexStatements
// returns its statements in this same order, and addTrigramIndex pairs the two lists by position;
// callers that want the triggers alone take mid(1).
QStringList trigramObjectNames(const QString& name)
{
    return {name, name + QStringLiteral("_插入"), name + QStringLiteral("_删除"),
            name + QStringLiteral("_更新")};
}

// Kept totals are recognised in a file by these suffixes alone. Changing either would leave the
// objects of existing files unrecognised, and their tables would turn up among the station's own
// in tableNames.
const QString kTotalsSuffix = QStringLiteral("_合计");
const QString kHolesSuffix = QStringLiteral("_空号");

// Positions 0 and 1 are the tables for totals and missing keys, 2 to 4 the insert, delete and
// update triggers. keptTotalsStatements follows the same order, and the callers rely on it when
// they take mid(2) for the triggers.
QStringList keptObjectNames(const QString& table)
{
    const QString name = table + kTotalsSuffix;
    return {name, table + kHolesSuffix, name + QStringLiteral("_插入"), name + QStringLiteral("_删除"),
            name + QStringLiteral("_更新")};
}

// A value's whole cents, when it is a whole number of cents (within the rounding of a decimal
// fraction held in binary) and far below the range where cents no longer fit a whole number.
QString centsExact(const QString& v)
{
    // 12.34 passes, because 12.34*100 lies within 1e-6 of 1234. 1.005 fails, because 100.5 is half
    // a cent from a whole number. The bound of 1e13 keeps cents below 1e15, well inside the range
    // a double holds exactly. The result is NULL for a NULL value.
    return QStringLiteral("(abs(%1) < 1e13 AND abs(%1*100 - round(%1*100)) < 1e-6)").arg(v);
}

// The value as an integer number of cents, or 0 where it has no exact one. Integer sums gather no
// rounding error, however often the triggers add and subtract. NULL also lands in the ELSE branch
// and adds 0.
QString centsOf(const QString& v)
{
    return QStringLiteral("(CASE WHEN %1 THEN CAST(round(%2*100) AS INTEGER) ELSE 0 END)")
        .arg(centsExact(v), v);
}

// Gives 1 for a value that centsOf had to count as 0, otherwise 0. The triggers add these up, and
// keptSum answers only while the count is 0. coalesce makes a test without a result count as not
// exact; NULL values are not counted at all.
QString oddOf(const QString& v)
{
    return QStringLiteral("(%1 IS NOT NULL AND NOT coalesce(%2, 0))").arg(v, centsExact(v));
}

} // namespace

// The form in which names are compared and used as cache keys. Both sides of a comparison must
// pass through it; quotes are not removed here, so a name taken from a statement goes through
// unquoted first.
QString canonicalKey(const QString& name)
{
    return name.trimmed().toCaseFolded();
}

// Runs before SQLite sees the path, because the Qt driver would otherwise create an empty database
// under a mistyped name. The file is opened for reading only and so stays unchanged even when it
// is refused.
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
    // 100 bytes is the length of the SQLite file header, and the first 16 of them are the
    // signature with its closing zero byte. A shorter file is refused even if its beginning
    // matches, and so is an empty one, which SQLite itself would accept as a new database.
    const QByteArray head = f.read(100);
    if (head.startsWith(QByteArrayLiteral("SQLite format 3\0")) && head.size() == 100)
        return;
    // The two Access formats carry these 15-character names from byte 4 on. They get a message of
    // their own, since such a file is not damaged, only of another kind.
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
    // Recorded at opening so that forPath can later compare it with the file then found under the
    // path.
    m_identity = fileIdentity(path);
    m_connectionName = QStringLiteral("wharftoll-%1").arg(g_connectionCounter.fetchAndAddRelaxed(1));
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    m_db.setDatabaseName(path);
    m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=2000"));
    if (!m_db.open()) {
        const QString text = m_db.lastError().text();
        // Qt wants no QSqlDatabase object left on a connection when it is removed, so the member
        // is emptied first. The cleanup has to happen here, because the destructor does not run
        // for an object whose constructor throws.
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
    // The closing SELECT is there to make SQLite read the schema, since opening alone reads
    // nothing. A file with a good header but damaged content is thus reported here and not at some
    // later statement.
    for (const char* p : pragmas) {
        if (!q.exec(QString::fromLatin1(p))) {
            // The text is built first, since describe asks the open handle for its error code.
            // After that the query must go before the connection, and the connection before its
            // name is removed.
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
    // Idle statements belong to the connection and have to be gone before it is closed. Borrowed
    // ones cannot be left over here, since a PreparedStatement holds a shared reference to its
    // Database.
    m_idle.clear();
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

std::shared_ptr<Database> Database::forConnectionString(const QString& connectionString)
{
    return forPath(ConnectionInfo::parse(connectionString).dataSource);
}

// Returns the registered connection if the path still leads to the same file. Otherwise the entry
// is dropped and a new Database made, whose checkFile throws if the file has vanished. Holders of
// the old connection keep it until they let go. Nothing is registered when the constructor throws.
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

// Removes the registry's reference only. The file is closed when the last holder, such as a live
// PreparedStatement, has let go as well, so whoever wants to replace the file must give those up
// first.
void Database::release(const QString& path)
{
    registry().remove(absoluteKey(path));
}

void Database::releaseAll()
{
    registry().clear();
}

// Returns false on failure and writes the message to error if one is given. A target that already
// holds a database is overwritten by the backup.
bool Database::copyConsistent(const QString& source, const QString& target, QString* error)
{
    // SQLite's online backup on a read-only connection of its own: a consistent copy of the pages.
    sqlite3* src = nullptr;
    sqlite3* dest = nullptr;
    const QByteArray from = QFile::encodeName(source);
    const QByteArray to = QFile::encodeName(target);
    QString message;
    // Keeps the first message only, so a later failure, such as one while closing, does not hide
    // the cause. It returns false so that it can stand inside the conditions below.
    const auto failed = [&](const QString& path, sqlite3* h) {
        if (message.isEmpty())
            message = engineMessage(path, QString::fromUtf8(sqlite3_errmsg(h)), h);
        return false;
    };
    bool ok = (sqlite3_open_v2(from.constData(), &src, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK ||
               failed(source, src)) &&
              (sqlite3_open_v2(to.constData(), &dest, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) ==
                   SQLITE_OK ||
               failed(target, dest));
    if (ok) {
        // Waits up to two seconds for a writer on the source instead of failing at once. The step
        // with -1 then copies all pages in one call, so a copy cannot be made up of two different
        // states of the source.
        sqlite3_busy_timeout(src, 2000);
        sqlite3_backup* b = sqlite3_backup_init(dest, "main", src, "main");
        ok = b && sqlite3_backup_step(b, -1) == SQLITE_DONE;
        // The backup must be finished even after a failed step, because this frees it and leaves
        // the error code on the target's handle, where the branch below looks for it.
        if (b && sqlite3_backup_finish(b) != SQLITE_OK)
            ok = false;
        if (!ok) {
            // The error of the copy is the target's; one that began in the source is the source's.
            if (sqlite3_errcode(dest) != SQLITE_OK)
                failed(target, dest);
            else
                failed(source, src);
        }
    }
    // SQLite hands out a handle even when opening fails, so both are closed on every way out;
    // closing a null pointer does nothing.
    if (dest && sqlite3_close(dest) != SQLITE_OK)
        ok = failed(target, dest);
    sqlite3_close(src);
    if (!ok && error)
        *error = message;
    return ok;
}

// Opens a read-only connection of its own, apart from the registry. Unchecked means that no
// verdict was reached: the file could not be opened, was locked, or stop asked for an end. Callers
// must not read it as Damaged.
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
        // SQLite keeps the plain pointer to stop, which is valid because the caller's function
        // outlives this call and the handle is closed before returning. An interrupted statement
        // gives neither a row nor a corruption code, so the result stays Unchecked.
        sqlite3_progress_handler(
            handle, kSteps, [](void* s) { return (*static_cast<const std::function<bool()>*>(s))() ? 1 : 0; },
            const_cast<std::function<bool()>*>(&stop));
    }
    Soundness result = Soundness::Unchecked;
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(handle, "PRAGMA quick_check(1)", -1, &statement, nullptr);
    if (rc == SQLITE_OK) {
        // The argument 1 limits the check to the first problem, so one step is enough: the row
        // says "ok" or names a fault.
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

// Runs a whole script on a separate connection and creates the file if there is none. Execution
// stops at the first error; statements before it stay in effect unless the script opened a
// transaction, which closing the connection rolls back.
void Database::runScript(const QString& path, const QString& script)
{
    sqlite3* handle = nullptr;
    const QByteArray name = QFile::encodeName(path);
    if (sqlite3_open_v2(name.constData(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        const QString message = engineMessage(path, QString::fromUtf8(sqlite3_errmsg(handle)), handle);
        sqlite3_close(handle);
        throw Error(message);
    }
    char* err = nullptr;
    const int rc = sqlite3_exec(handle, script.toUtf8().constData(), nullptr, nullptr, &err);
    QString message;
    // err belongs to SQLite and the handle supplies the system error, so the message is completed
    // before either is released, and the exception is thrown only afterwards.
    if (rc != SQLITE_OK)
        message = engineMessage(path, QString::fromUtf8(err ? err : sqlite3_errmsg(handle)), handle);
    sqlite3_free(err);
    sqlite3_close(handle);
    if (rc != SQLITE_OK)
        throw Error(message);
}

QSqlDatabase& Database::db()
{
    return m_db;
}

QString Database::path() const
{
    return m_path;
}

// Reads the column kinds of a table once and keeps them under canonical names. A table that is not
// found is remembered as having no columns, until schemaChanged empties the cache. The returned
// reference points into that cache, so it must not be held across a schema change.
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

// Borrows the statement for as long as this object lives. The query is fetched through m_db, not
// the parameter, which has been moved from by then; m_db must therefore be declared before m_query
// in the class. Throws if the SQL cannot be prepared.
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
        // The statement held so far goes back to its own connection before m_db is overwritten;
        // afterwards it would be given to the wrong one.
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

// Gives the query back for reuse and then lets go of the connection, in that order, as dropping
// the last reference destroys the Database. Calling it again, or after a move, does nothing,
// because m_query is then null.
void PreparedStatement::reset()
{
    if (m_query)
        m_db->giveBack(m_sql, std::move(m_query));
    m_db.reset();
}

// Unlike reset, destroys the query instead of storing it for the next user. The query goes first
// because it needs the connection.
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
    // Nor are the kept totals of a table, with their triggers in place or set aside.
    QStringList kept;
    // A name ending in the totals suffix is left out only if the table it would belong to and the
    // table of missing keys exist too; a station table that merely ends that way stays in the
    // list. The names are gathered first so that the list does not change while it is being
    // walked.
    for (const QString& name : std::as_const(names)) {
        if (name.endsWith(kTotalsSuffix)) {
            const QString table = name.left(name.size() - kTotalsSuffix.size());
            if (names.contains(table) && names.contains(table + kHolesSuffix))
                kept << name << table + kHolesSuffix;
        }
    }
    for (const QString& name : std::as_const(kept))
        names.removeAll(name);
    return names;
}

// Columns in the order of the table, read afresh on each call. An unknown table gives an empty
// list and no exception, which keptRefillOf and addKeptTotals rely on.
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

// A sound file gives "ok"; otherwise the findings come one per line, with an engine error added as
// a line and not thrown. Without schema checks, rows that break a CHECK constraint are not
// reported. That setting lasts as long as the connection, which is why it is switched back at the
// end.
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

// Gives up the protection set in the constructor for speed: the journal is kept in memory and
// nothing is synced. A crash can ruin the file, so this suits only one that can be thrown away and
// written again. The settings stay on the connection and so apply to whoever else shares it.
void Database::writeAsNewFile()
{
    const char* pragmas[] = {"PRAGMA journal_mode=MEMORY", "PRAGMA synchronous=OFF",
                             "PRAGMA locking_mode=EXCLUSIVE", "PRAGMA cache_size=-32768",
                             "PRAGMA mmap_size=1073741824"};
    QSqlQuery q(m_db);
    for (const char* p : pragmas) {
        if (!q.exec(QString::fromLatin1(p)))
            throw Error(describe(q.lastError().text()));
    }
}

std::unique_ptr<QSqlQuery> Database::takePrepared(const QString& sql)
{
    auto it = m_idle.find(sql);
    // An idle query is taken out of the store, not merely looked up, so two holders cannot step
    // the same statement at once. A second borrower of the same text gets a newly prepared one.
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
    // Ends the read in progress; a statement left in the middle of its rows would keep a lock on
    // the file while lying idle. At the limit the whole store is emptied, and statements in
    // regular use come back with their next run.
    query->finish();
    if (m_idle.size() >= kMaxIdle)
        m_idle.clear();
    m_idle.emplace(sql, std::move(query));
}

// Has to follow a change of tables, indexes or triggers on this connection; runTogether does it
// itself. Column kinds depend on it entirely, while the two lists of indexes and totals also
// compare the schema version. References and pointers into those caches are invalid afterwards.
void Database::schemaChanged()
{
    m_idle.clear();
    m_kinds.clear();
    m_trigramIndexes.reset();
    m_keptTotals.reset();
}

// SQLite raises this number with each schema change, whichever connection made it, so a change
// from elsewhere is noticed too. -1 stands for a failed query.
qint64 Database::schemaVersion()
{
    QSqlQuery v(m_db);
    if (v.exec(QStringLiteral("PRAGMA schema_version")) && v.next())
        return v.value(0).toLongLong();
    return -1;
}

// Lists only indexes that a search may rely on. An fts5 index over a content table does not follow
// that table by itself, so one lacking a trigger for insert, delete or update could miss rows and
// is left out.
const QList<TrigramIndex>& Database::trigramIndexes()
{
    // The schema's version tells whether the list still holds: a transaction rolled back by its
    // owner may have taken an index added inside it away again.
    const qint64 version = schemaVersion();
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
        // A trigger counts if it is on the index's table and mentions the index's name. The set
        // holds each kind of event once, so two insert triggers do not make up for a missing
        // delete trigger: size 3 means all three kinds are there.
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

const QList<KeptTotals>& Database::keptTotals()
{
    const qint64 version = schemaVersion();
    if (m_keptTotals && version == m_keptSchemaVersion)
        return *m_keptTotals;
    m_keptSchemaVersion = version;
    QSet<QString> objects;
    QStringList totalsTables;
    {
        QSqlQuery q(m_db);
        if (q.exec(QStringLiteral("SELECT type, name FROM sqlite_master"))) {
            while (q.next()) {
                const QString name = q.value(1).toString();
                // The type is part of the entry, such as "table abc" or "trigger abc", so that an
                // object of another type with the same name does not count as present.
                objects.insert(q.value(0).toString() + QLatin1Char(' ') + name.toLower());
                if (q.value(0).toString() == QLatin1String("table") && name.endsWith(kTotalsSuffix))
                    totalsTables << name;
            }
        }
    }
    QList<KeptTotals> kept;
    for (const QString& name : std::as_const(totalsTables)) {
        KeptTotals k;
        k.table = name.left(name.size() - kTotalsSuffix.size());
        k.name = name;
        k.holes = k.table + kHolesSuffix;
        const QStringList names = keptObjectNames(k.table);
        // With a table or trigger missing the totals may be out of date, so the entry is skipped
        // and the queries count for themselves. This is also the state between holdTrigramTriggers
        // and refillTrigramIndexes.
        bool complete = objects.contains(QStringLiteral("table ") + k.table.toLower()) &&
                        objects.contains(QStringLiteral("table ") + k.holes.toLower());
        for (int i = 2; i < names.size(); ++i)
            complete = complete && objects.contains(QStringLiteral("trigger ") + names[i].toLower());
        if (!complete)
            continue;
        for (const Column& c : columnList(k.table)) {
            if (c.kind == Kind::AutoNumber)
                k.key = c.name;
        }
        bool counts = false;
        for (const Column& c : columnList(name)) {
            // The summed columns are recovered from the totals table: 金额_分 stands for the column
            // 金额, the two characters of the suffix cut off. The row count column must exist as
            // well, and the table needs an AutoNumber key.
            if (c.name == QStringLiteral("行数"))
                counts = true;
            else if (c.name.endsWith(QStringLiteral("_分")))
                k.summed << c.name.left(c.name.size() - 2);
        }
        if (counts && !k.key.isEmpty())
            kept << k;
    }
    m_keptTotals = kept;
    return *m_keptTotals;
}

// Accepts the name as a statement writes it, quoted or not. The pointer leads into the cached list
// and is invalid once that list is read again or schemaChanged runs; null means the table has no
// complete kept totals.
const KeptTotals* Database::keptTotalsOf(const QString& table)
{
    const QString key = canonicalKey(unquoted(table));
    for (const KeptTotals& k : keptTotals()) {
        if (canonicalKey(k.table) == key)
            return &k;
    }
    return nullptr;
}

// Reads the count from the totals table instead of walking the rows. No value means that the
// caller has to count for itself; it does not mean zero.
std::optional<qint64> Database::keptRowCount(const QString& table)
{
    const KeptTotals* k = keptTotalsOf(table);
    if (!k)
        return std::nullopt;
    QSqlQuery q(m_db);
    // Exactly one row, or the figures are not to be trusted.
    if (!q.exec(QStringLiteral("SELECT min(行数), count(*) FROM %1").arg(sqlName(k->name))) || !q.next() ||
        q.value(1).toLongLong() != 1)
        return std::nullopt;
    return q.value(0).toLongLong();
}

// There are two kinds of nothing here. No value at all means the kept figures cannot answer: no
// totals, a column not summed, or a value that was no whole number of cents. A null QVariant is a
// real answer, the sum over no values. Otherwise 123456 cents come back as 1234.56.
std::optional<QVariant> Database::keptSum(const QString& table, const QString& column)
{
    const KeptTotals* k = keptTotalsOf(table);
    if (!k)
        return std::nullopt;
    QString summed;
    for (const QString& c : k->summed) {
        if (canonicalKey(c) == canonicalKey(column))
            summed = c;
    }
    if (summed.isEmpty())
        return std::nullopt;
    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("SELECT min(%1), min(%2), min(%3), count(*) FROM %4")
                    .arg(sqlName(summed + QStringLiteral("_个数")), sqlName(summed + QStringLiteral("_分")),
                         sqlName(summed + QStringLiteral("_零头")), sqlName(k->name))) ||
        !q.next() || q.value(3).toLongLong() != 1 || q.value(2).toLongLong() != 0)
        return std::nullopt;
    // A sum over no values is NULL, as the engine's sum() gives it.
    if (q.value(0).toLongLong() == 0)
        return QVariant();
    return QVariant(double(q.value(1).toLongLong()) / 100.0);
}

// Finds the key of the row at a zero-based position in key order without stepping over the rows
// before it. With keys 3, 4, 6, 7, 9 the missing ones are 5 and 8. An empty table, a position out
// of range or figures that don't agree give no value.
std::optional<qint64> Database::keyAtPosition(const QString& table, qint64 position, bool descending)
{
    const KeptTotals* k = keptTotalsOf(table);
    const std::optional<qint64> rows = keptRowCount(table);
    if (!k || !rows || position < 0 || position >= *rows)
        return std::nullopt;
    const QString t = sqlName(k->table), key = sqlName(k->key), holes = sqlName(k->holes);
    QSqlQuery q(m_db);
    // Each alone, so that the engine reads either from the end of the table's tree.
    if (!q.exec(QStringLiteral("SELECT (SELECT min(%1) FROM %2), (SELECT max(%1) FROM %2)").arg(key, t)) ||
        !q.next())
        return std::nullopt;
    // With keys 3, 4, 6, 7, 9 the check below reads 9 - 3 + 1 - 2 = 5, which is the row count.
    // Missing keys outside the two ends may linger in the table after rows at an end were deleted;
    // the bounds in the query leave them out.
    const qint64 low = q.value(0).toLongLong(), high = q.value(1).toLongLong();
    q.finish();
    // The missing keys between the lowest and the highest must make up the difference exactly: a key
    // given to a row out of turn, or a hole the triggers could not see, shows here.
    if (!q.exec(QStringLiteral("SELECT count(*) FROM %1 WHERE %2 > %3 AND %2 < %4")
                    .arg(holes, key, QString::number(low), QString::number(high))) ||
        !q.next() || high - low + 1 - q.value(0).toLongLong() != *rows)
        return std::nullopt;
    q.finish();
    // From the end the order starts at, each missing key passed moves the row one key farther.
    qint64 candidate = descending ? high - position : low + position;
    if (!q.exec(descending ? QStringLiteral("SELECT %2 FROM %1 WHERE %2 < %3 ORDER BY %2 DESC")
                                 .arg(holes, key, QString::number(high))
                           : QStringLiteral("SELECT %2 FROM %1 WHERE %2 > %3 ORDER BY %2 ASC")
                                 .arg(holes, key, QString::number(low))))
        return std::nullopt;
    while (q.next()) {
        const qint64 hole = q.value(0).toLongLong();
        if (descending ? hole < candidate : hole > candidate)
            break;
        candidate += descending ? -1 : 1;
    }
    return candidate;
}

// Builds the two tables and three triggers in the order of keptObjectNames. The totals table is
// created empty, and the triggers update it without a WHERE, so they have an effect only once
// keptTotalsRefill has put in its single row.
QStringList Database::keptTotalsStatements(const QString& table, const QStringList& summed,
                                           const QString& key)
{
    const QStringList names = keptObjectNames(table);
    const QString t = sqlName(table), k = sqlName(key), totals = sqlName(names[0]), holes = sqlName(names[1]);
    QStringList columns{QStringLiteral("行数 INTEGER NOT NULL DEFAULT 0")};
    QStringList added{QStringLiteral("行数=行数+1")}, taken{QStringLiteral("行数=行数-1")}, changed;
    QStringList updateOf{k};
    for (const QString& c : summed) {
        // Each summed column gets three counters: the values that are not NULL, their cents, and
        // the values with no exact cents. Inserting 12.34 adds 1, 1234 and 0; inserting 1.005 adds
        // 1, 0 and 1; NULL adds nothing. A delete takes off exactly what the same value once
        // added.
        const QString n = sqlName(c + QStringLiteral("_个数")), cents = sqlName(c + QStringLiteral("_分")),
                      odd = sqlName(c + QStringLiteral("_零头"));
        columns << n + QStringLiteral(" INTEGER NOT NULL DEFAULT 0")
                << cents + QStringLiteral(" INTEGER NOT NULL DEFAULT 0")
                << odd + QStringLiteral(" INTEGER NOT NULL DEFAULT 0");
        const QString nv = QStringLiteral("new.") + sqlName(c), ov = QStringLiteral("old.") + sqlName(c);
        added << QStringLiteral("%1=%1+(%2 IS NOT NULL)").arg(n, nv)
              << QStringLiteral("%1=%1+%2").arg(cents, centsOf(nv))
              << QStringLiteral("%1=%1+%2").arg(odd, oddOf(nv));
        taken << QStringLiteral("%1=%1-(%2 IS NOT NULL)").arg(n, ov)
              << QStringLiteral("%1=%1-%2").arg(cents, centsOf(ov))
              << QStringLiteral("%1=%1-%2").arg(odd, oddOf(ov));
        changed << QStringLiteral("%1=%1-(%2 IS NOT NULL)+(%3 IS NOT NULL)").arg(n, ov, nv)
                << QStringLiteral("%1=%1-%2+%3").arg(cents, centsOf(ov), centsOf(nv))
                << QStringLiteral("%1=%1-%2+%3").arg(odd, oddOf(ov), oddOf(nv));
        updateOf << sqlName(c);
    }
    const QString sep = QStringLiteral(", ");
    // A key given up lies between the lowest and the highest of the rows left (the lowest itself
    // going leaves none); a key given again is no longer missing.
    const QString holeLeft =
        QStringLiteral("INSERT OR IGNORE INTO %1(%2) SELECT old.%2 WHERE old.%2 > (SELECT min(%2) FROM %3);")
            .arg(holes, k, t);
    const QString holeFilled = QStringLiteral("DELETE FROM %1 WHERE %2=new.%2;").arg(holes, k);
    QStringList statements{
        QStringLiteral("CREATE TABLE %1 (%2)").arg(totals, columns.join(sep)),
        QStringLiteral("CREATE TABLE %1 (%2 INTEGER PRIMARY KEY)").arg(holes, k),
        QStringLiteral("CREATE TRIGGER %1 AFTER INSERT ON %2 BEGIN UPDATE %3 SET %4; %5 END")
            .arg(sqlName(names[2]), t, totals, added.join(sep), holeFilled),
        QStringLiteral("CREATE TRIGGER %1 AFTER DELETE ON %2 BEGIN UPDATE %3 SET %4; %5 END")
            .arg(sqlName(names[3]), t, totals, taken.join(sep), holeLeft),
    };
    // The trigger names the key and the summed columns, so updates of other columns do not fire
    // it. The row count needs no change here, and with no summed columns the UPDATE is left out,
    // since a SET without assignments is no valid statement.
    QString update = QStringLiteral("CREATE TRIGGER %1 AFTER UPDATE OF %2 ON %3 BEGIN ")
                         .arg(sqlName(names[4]), updateOf.join(sep), t);
    if (!changed.isEmpty())
        update += QStringLiteral("UPDATE %1 SET %2; ").arg(totals, changed.join(sep));
    // Matters only when the key itself changes: the old key may become a missing one, the new key
    // stops being one. Both parts compare old and new so that an ordinary change of an amount
    // leaves the list alone.
    update +=
        QStringLiteral("INSERT OR IGNORE INTO %1(%2) SELECT old.%2 WHERE old.%2 <> new.%2 AND old.%2 > "
                       "(SELECT min(%2) FROM %3); DELETE FROM %1 WHERE %2=new.%2 AND old.%2 <> new.%2; END")
            .arg(holes, k, t);
    statements << update;
    return statements;
}

// Counts everything anew from the table's rows. An aggregate without GROUP BY gives one row even
// for an empty table, which is the single row that keptRowCount and keptSum insist on. The old row
// must be deleted first, or there would be two. The formulas must match those of the triggers.
QStringList Database::keptTotalsRefill(const QString& table, const QStringList& summed, const QString& key)
{
    const QStringList names = keptObjectNames(table);
    const QString t = sqlName(table), k = sqlName(key), totals = sqlName(names[0]), holes = sqlName(names[1]);
    QStringList targets{QStringLiteral("行数")}, values{QStringLiteral("count(*)")};
    for (const QString& c : summed) {
        const QString v = sqlName(c);
        targets << sqlName(c + QStringLiteral("_个数")) << sqlName(c + QStringLiteral("_分"))
                << sqlName(c + QStringLiteral("_零头"));
        values << QStringLiteral("count(%1)").arg(v) << QStringLiteral("coalesce(sum(%1), 0)").arg(centsOf(v))
               << QStringLiteral("coalesce(sum(%1), 0)").arg(oddOf(v));
    }
    const QString sep = QStringLiteral(", ");
    return {
        QStringLiteral("DELETE FROM %1").arg(totals),
        QStringLiteral("INSERT INTO %1(%2) SELECT %3 FROM %4")
            .arg(totals, targets.join(sep), values.join(sep), t),
        QStringLiteral("DELETE FROM %1").arg(holes),
        // Each run of missing keys from the key after a row to the one before the next row; not when
        // the keys are so sparse that the list would be larger than the table (positions are then
        // counted, as without kept totals).
        QStringLiteral(
            "INSERT INTO %1(%2) WITH RECURSIVE gap(n, last) AS ("
            "SELECT a.%2 + 1, (SELECT min(b.%2) FROM %3 b WHERE b.%2 > a.%2) - 1 FROM %3 a "
            "WHERE a.%2 < (SELECT max(%2) FROM %3) AND NOT EXISTS (SELECT 1 FROM %3 c WHERE c.%2 = a.%2 + 1) "
            "AND (SELECT max(%2) - min(%2) + 1 - count(*) FROM %3) <= 1000000 "
            "UNION ALL SELECT n + 1, last FROM gap WHERE n < last) SELECT n FROM gap")
            .arg(holes, k, t),
    };
}

// Returns true if something was added, false if everything was there or the table has no
// AutoNumber key, which includes a table that does not exist. Calling it again on a complete table
// changes nothing.
bool Database::addKeptTotals(const QString& table, const QStringList& summed)
{
    QString key;
    for (const Column& c : columnList(table)) {
        if (c.kind == Kind::AutoNumber)
            key = c.name;
    }
    if (key.isEmpty())
        return false;
    QSet<QString> existing;
    {
        QSqlQuery q(m_db);
        if (!q.exec(QStringLiteral("SELECT lower(name) FROM sqlite_master")))
            throw Error(describe(q.lastError().text()));
        while (q.next())
            existing.insert(q.value(0).toString());
    }
    const QStringList names = keptObjectNames(table);
    const QStringList statements = keptTotalsStatements(table, summed, key);
    QStringList missing;
    for (int i = 0; i < names.size(); ++i) {
        if (!existing.contains(names[i].toLower()))
            missing << statements[i];
    }
    if (missing.isEmpty())
        return false;
    // As one unit: complete, filled and kept, or not at all. Triggers already there are dropped
    // and made again with the rest, so that the totals they keep start from the rows counted.
    QStringList drops;
    for (int i = 2; i < names.size(); ++i) {
        if (existing.contains(names[i].toLower()))
            drops << QStringLiteral("DROP TRIGGER %1").arg(sqlName(names[i]));
    }
    QStringList make;
    for (int i = 0; i < 2; ++i) {
        if (!existing.contains(names[i].toLower()))
            make << statements[i];
    }
    // The order counts: old triggers away, missing tables made, figures filled, then all three
    // triggers created. A trigger present during the refill is not needed, and creating one that
    // still exists would fail and undo the whole unit.
    runTogether(drops + make + keptTotalsRefill(table, summed, key) + statements.mid(2));
    return true;
}

// The index stores no text of its own but refers to the table through its key. To remove an entry
// it therefore has to be told the old values, in the special insert whose first column is the
// index's own name. The statements follow the order of trigramObjectNames.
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
    // Within the fts5 arguments the two names stand in single quotes, so single quotes in them are
    // doubled; sqlName, which uses double quotes, does not fit there.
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

// Returns false if the table does not exist or nothing was missing, and true after building. A
// missing column or key is an error instead, as the index could not be built as asked.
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
    // If only a trigger was missing, the index is still rebuilt from the table, because changes
    // made without that trigger never reached it.
    if (missing.isEmpty())
        return false;
    // As one unit: the index is there complete, filled and kept, or not at all.
    runTogether(missing +
                QStringList{QStringLiteral("INSERT INTO %1(%1) VALUES ('rebuild')").arg(sqlName(name))});
    return true;
}

// Runs the statements as all or nothing and returns the rows affected by the one at index countOf,
// or 0 if no statement has that index. On failure the file is as before the call, and a caller's
// own transaction stays open with its earlier work intact.
int Database::runTogether(const QStringList& statements, int countOf)
{
    // A savepoint nests inside a transaction a caller holds open and is one of its own otherwise.
    const QString unit = QStringLiteral("wharftoll_unit");
    int changed = 0;
    QSqlQuery q(m_db);
    auto fail = [&](const QString& message) {
        // ROLLBACK TO undoes the work but leaves the savepoint standing; RELEASE then removes it,
        // and with it the transaction if the savepoint had opened one. The message was built
        // before this, while the handle still held the error of the failed statement.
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

// Drops the triggers of the search indexes and kept totals on a table before many rows are
// written, and returns their CREATE texts. The caller has to pass these to refillTrigramIndexes
// afterwards; until then indexes and totals are out of date and left out of the lists. Empty if
// there was nothing to drop.
QStringList Database::holdTrigramTriggers(const QString& table)
{
    QStringList ours;
    for (const TrigramIndex& index : trigramIndexes()) {
        if (canonicalKey(index.table) == canonicalKey(table))
            ours << trigramObjectNames(index.name).mid(1);
    }
    // The kept totals too: counted once at the end instead of row by row.
    if (const KeptTotals* kept = keptTotalsOf(table))
        ours << keptObjectNames(kept->table).mid(2);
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
        // Only triggers known as ours are touched; others on the table keep firing during the
        // load. The texts are collected before the drops run, as they are gone from the schema
        // afterwards.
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

// The counterpart of holdTrigramTriggers. Indexes and totals are filled from the table's present
// rows first and the triggers made again last, all in one unit, so later changes build on correct
// figures.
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
    runTogether(statements + keptRefillOf(table) + held);
}

// Gives the refill statements for a table with kept totals, or none if it has no totals table or
// no AutoNumber key. The summed columns are read back from the names in the totals table, as
// keptTotals does.
QStringList Database::keptRefillOf(const QString& table)
{
    // Found by the table that holds them: with their triggers set aside the list of kept totals
    // leaves them out.
    const QList<Column> totals = columnList(table + kTotalsSuffix);
    if (totals.isEmpty())
        return {};
    QStringList summed;
    for (const Column& c : totals) {
        if (c.name.endsWith(QStringLiteral("_分")))
            summed << c.name.left(c.name.size() - 2);
    }
    QString key;
    for (const Column& c : columnList(table)) {
        if (c.kind == Kind::AutoNumber)
            key = c.name;
    }
    return key.isEmpty() ? QStringList() : keptTotalsRefill(table, summed, key);
}

// Empties a table without firing its triggers row by row, and returns the number of rows deleted.
// -1 means that nothing was done, because a trigger that is not ours sits on the table and has to
// see each row; the caller then needs an ordinary DELETE.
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
    // kept points into the cached list, which runTogether discards, so all that depends on it is
    // put into statements beforehand.
    const KeptTotals* kept = keptTotalsOf(table);
    if (kept)
        ours << keptObjectNames(kept->table).mid(2);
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
    // The position of the DELETE, so that runTogether reports its rows and not those of another
    // statement. With one search index and no kept totals, one delete-all and three drops come
    // before it, and the position is 4.
    const int deleteAt = int(statements.size());
    statements << QStringLiteral("DELETE FROM %1").arg(sqlName(table));
    // The kept totals of an empty table: no rows, nothing missing.
    if (kept)
        statements << keptTotalsRefill(kept->table, kept->summed, kept->key);
    for (const auto& trigger : std::as_const(triggers))
        statements << trigger.second;

    return runTogether(statements, deleteAt);
}

// The engine's own handle below Qt, or null if the driver offers none of that type. It stays the
// property of the driver, so it must not be closed and is valid only while m_db is open.
sqlite3* Database::handle()
{
    const QVariant v = m_db.driver() ? m_db.driver()->handle() : QVariant();
    if (!v.isValid() || qstrcmp(v.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(v.data());
}

QString Database::describe(const QString& driverText) const
{
    return engineMessage(m_path, driverText, const_cast<Database*>(this)->handle());
}

} // namespace jet
