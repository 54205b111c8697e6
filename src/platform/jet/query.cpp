/*
 * Runs SQL written in the Jet dialect on SQLite and offers the result as a cursor with a current
 * row. open() and execute() both take the translated text from a shared cache, let search indexes
 * change it where it holds "like", and bind the parameters by the kind of their target column.
 * After open(), rows are fetched only when asked for: ensureRow() is the one place that reads the
 * engine's cursor, and eof(), seek(), field() and rowAt() go through it. m_rows holds the rows
 * from number m_firstKept on, and m_pos is the current row's number in the whole result. Text and
 * parameters survive close(), so a query can be opened again.
 */
#include "jet/query.h"

#include "core/clock.h"
#include "core/localformat.h"
#include "jet/binding.h"
#include "jet/error.h"
#include "jet/translator.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlResult>
#include <sqlite3.h>

namespace jet {

namespace {

// Translations and parameter targets of the statements run so far: the same few statements run on
// every vehicle. Statements that read the clock (now(), date()) are translated each time.
struct Prepared
{
    QString translated;
    ParameterTargets targets;
    QStringList placeholders;
    bool readsClock = false;
    bool schemaChange = false;
    bool searches = false; // holds "like": a trigram index may serve it
    QString clears;        // "delete from <table>" without a condition: the table
};

// Gives each name once and without its colon, the form in which bind() stores names; binding by
// name then covers repeated uses.
QStringList placeholdersOf(const QString& translated)
{
    static const QRegularExpression placeholder(QStringLiteral(":(\\w+)"));
    QStringList names;
    for (auto it = placeholder.globalMatch(translated); it.hasNext();) {
        const QString n = it.next().captured(1);
        if (!names.contains(n))
            names << n;
    }
    return names;
}

// The reference is good only until the next call, which may move or clear the cache's entries. The
// cache is a plain static without a lock, so two threads must not be in here at once.
const Prepared& preparedText(const QString& jetSql)
{
    static QHash<QString, Prepared> cache;
    auto it = cache.find(jetSql);
    if (it == cache.end()) {
        static const QRegularExpression clock(QStringLiteral("\\b(now|date)\\s*\\("),
                                              QRegularExpression::CaseInsensitiveOption);
        static const QRegularExpression schema(QStringLiteral("^\\s*(alter|create|drop)\\b"),
                                               QRegularExpression::CaseInsensitiveOption);
        Prepared p;
        // Found by pattern only: a match inside a quoted text costs no more than a new translation
        // at each run.
        p.readsClock = jetSql.contains(clock);
        p.schemaChange = jetSql.contains(schema);
        p.translated = translate(jetSql, core::Clock::now());
        p.targets = ParameterTargets::of(jetSql);
        p.placeholders = placeholdersOf(p.translated);
        // A plain substring test, also true for a name that contains "like"; such a text is merely
        // passed through withSearchIndexes() as well.
        p.searches = p.translated.contains(QLatin1String("like"), Qt::CaseInsensitive);
        // "delete from 日志表;" gives 日志表. With a where clause more words follow the table, the
        // pattern fails and `clears` stays empty.
        static const QRegularExpression clearing(
            QStringLiteral("^\\s*delete\\s+from\\s+([^\\s;]+)\\s*;?\\s*$"),
            QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch cm = clearing.match(p.translated);
        if (cm.hasMatch())
            p.clears = cm.captured(1);
        // The cache is emptied as a whole when a new text arrives and it already holds 513, which
        // bounds texts built with values inside them.
        if (cache.size() > 512)
            cache.clear();
        return cache.insert(jetSql, p).value();
    }
    if (it->readsClock) {
        // now() and date() take the clock's value at each run.
        it->translated = translate(jetSql, core::Clock::now());
        // The parameter targets come from the Jet text, which has not changed, so they are kept.
        it->placeholders = placeholdersOf(it->translated);
    }
    return it.value();
}

// The engine's own statement behind an executed query, for the origin of its columns.
sqlite3_stmt* statementHandle(const QSqlQuery& q)
{
    // The driver's handle is typed, and the cast is valid only for SQLite's own type. A null
    // result makes open() treat the columns as computed.
    const QVariant v = q.result() ? q.result()->handle() : QVariant();
    if (!v.isValid() || qstrcmp(v.typeName(), "sqlite3_stmt*") != 0)
        return nullptr;
    return *static_cast<sqlite3_stmt* const*>(v.data());
}

// Lets callers bind ":ID" or "ID" for the same parameter.
QString normalName(const QString& name)
{
    return name.startsWith(QLatin1Char(':')) ? name.mid(1) : name;
}

} // namespace

Field::Field(const QVariant& value, Kind kind) : m_value(value), m_kind(kind) {}

bool Field::isNull() const
{
    return m_value.isNull();
}

QVariant Field::value() const
{
    return m_value;
}

QString Field::asString() const
{
    if (m_value.isNull())
        return QString();
    // The stored type decides before the kind: a number in a date-time column is still shown as a
    // number.
    switch (m_value.typeId()) {
    case QMetaType::Double:
        return core::fmt::number(m_value.toDouble());
    case QMetaType::LongLong:
    case QMetaType::Int:
        return QString::number(m_value.toLongLong());
    default:
        break;
    }
    if (m_kind == Kind::DateTime) {
        const QString text = m_value.toString();
        // Stored date-times are "YYYY-MM-DD HH:MM:SS": shown as they are, the date alone at midnight.
        if (text.size() == 19 && text[4] == QLatin1Char('-') && text[7] == QLatin1Char('-') &&
            text[10] == QLatin1Char(' ') && text[13] == QLatin1Char(':') && text[16] == QLatin1Char(':'))
            return text.endsWith(QLatin1String(" 00:00:00")) ? text.left(10) : text;
        // Other spellings of a date go through canonicalDateTime(); text that is no date is given
        // back unchanged.
        const QDateTime dt = asDateTime();
        if (dt.isValid())
            return core::fmt::dateTime(dt);
        return text;
    }
    return m_value.toString();
}

int Field::asInteger() const
{
    if (m_value.isNull())
        return 0;
    bool ok = false;
    // Reading as a double first lets the text "12.7" give 12, where a direct integer conversion
    // would fail and give 0. The fraction is cut off, so -3.9 gives -3. The value must fit an int.
    const double v = m_value.toDouble(&ok);
    return ok ? static_cast<int>(v) : 0;
}

double Field::asFloat() const
{
    return m_value.isNull() ? 0.0 : m_value.toDouble();
}

QDateTime Field::asDateTime() const
{
    if (m_value.isNull())
        return QDateTime();
    // Text that cannot be read as a date gives an invalid QDateTime, the same as null.
    const QString canon = canonicalDateTime(m_value.toString());
    if (canon.isEmpty())
        return QDateTime();
    return QDateTime::fromString(canon, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

Query::Query() = default;

Query::Query(const QString& connectionString) : m_connectionString(connectionString) {}

Query::~Query()
{
    close();
}

void Query::setConnectionString(const QString& connectionString)
{
    close();
    m_connectionString = connectionString;
}

QString Query::connectionString() const
{
    return m_connectionString;
}

void Query::setUnidirectional(bool on)
{
    m_unidirectional = on;
}

void Query::close()
{
    // Whoever remembers generation() can see that the rows it read are no longer current. An
    // open() counts up once more, so reopening is noticed as well.
    if (m_active)
        ++m_generation;
    finishCursor();
    m_rows.clear();
    m_fields.clear();
    m_kinds.clear();
    m_firstKept = 0;
    m_pos = 0;
    m_count = -1;
    m_sums.clear();
    m_active = false;
    // With no cursor left, this keeps ensureRow() from reading one.
    m_done = true;
    // Released last, after the cursor that runs on it.
    m_db.reset();
}

void Query::finishCursor()
{
    m_cursor.reset();
}

// An open result stays open and readable; only the text and parameters for the next run are
// dropped.
void Query::clear()
{
    m_sql.clear();
    m_params.clear();
}

void Query::setSql(const QString& sql)
{
    m_sql = sql;
}

void Query::addSql(const QString& sql)
{
    // No separator is added, so the caller brings the space or line break between pieces.
    m_sql += sql;
}

QString Query::sql() const
{
    return m_sql;
}

void Query::bind(const QString& name, const QVariant& value)
{
    const QString n = normalName(name);
    // A name bound again replaces its value, so the last bind before a run counts.
    for (auto& p : m_params) {
        if (p.first == n) {
            p.second = value;
            return;
        }
    }
    m_params.append({n, value});
}

// Needs m_db, so it must be called before close() or a reset releases the database.
QString Query::errorOf(const QSqlQuery& q) const
{
    const QSqlError e = q.lastError();
    return m_db->describe(e.databaseText().isEmpty() ? e.text() : e.databaseText());
}

QVariant Query::aggregate(const QString& expression)
{
    // The opened statement becomes a subquery, as in SELECT sum("金额") FROM (…), run as a statement
    // of its own so that the open cursor keeps its place.
    const QString sql = QStringLiteral("SELECT ") + expression + QStringLiteral(" FROM (") +
                        withoutOrder(m_translated) + QStringLiteral(")");
    const PreparedStatement q = prepared(sql, m_placeholders);
    if (!q->exec() || !q->next())
        throw Error(errorOf(*q));
    return q->value(0);
}

// A name never bound gives null. The value is converted for the column it is compared with or
// stored in; without a known column the kind is Unknown.
QVariant Query::parameterValue(const QString& name)
{
    QVariant v;
    for (const auto& p : std::as_const(m_params)) {
        if (p.first == name)
            v = p.second;
    }
    const QString column = m_targets.columnOf.value(name);
    const Kind kind = column.isEmpty() ? Kind::Unknown : m_db->kind(m_targets.table, column);
    return convertForColumn(v, kind, column);
}

// Binds from m_params as they are now. recordCount() and sum() come through here after open(), so
// parameters must stay unchanged until those are read, or they would describe other rows than the
// cursor.
PreparedStatement Query::prepared(const QString& translated, const QStringList& placeholders)
{
    PreparedStatement q(m_db, translated);
    for (const QString& n : placeholders)
        q->bindValue(QLatin1Char(':') + n, parameterValue(n));
    return q;
}

// The choice can depend on the values bound for this run, so the result is not stored in the
// shared cache.
QString Query::withSearchIndexes(const QString& translated)
{
    return chooseSearchIndexes(translated, m_db->trigramIndexes(), [this](const QString& name) {
        for (const auto& p : std::as_const(m_params)) {
            if (p.first == name)
                return p.second;
        }
        return QVariant();
    });
}

void Query::open()
{
    close();
    ++m_generation;
    m_db = Database::forConnectionString(m_connectionString);
    const Prepared& text = preparedText(m_sql);
    // The text, targets and placeholders are copied into the query, because counts and sums run
    // later, when the cache entry may be gone.
    m_translated = text.searches ? withSearchIndexes(text.translated) : text.translated;
    m_targets = text.targets;
    m_placeholders = text.placeholders;
    try {
        m_cursor = prepared(m_translated, m_placeholders);
        if (!m_cursor->exec())
            throw Error(errorOf(*m_cursor));
    } catch (...) {
        // The error text was already built from m_db, which this releases.
        close();
        throw;
    }
    const QSqlRecord rec = m_cursor->record();
    sqlite3_stmt* stmt = statementHandle(*m_cursor);
    for (int i = 0; i < rec.count(); ++i) {
        m_fields << rec.fieldName(i);
        // A column's kind is that of the table column it comes from, also under an alias
        // ("ID as 流水号" is an autonumber); a computed column has none.
        const char* table = stmt ? sqlite3_column_table_name(stmt, i) : nullptr;
        const char* origin = stmt ? sqlite3_column_origin_name(stmt, i) : nullptr;
        m_kinds << (table && origin ? m_db->kind(QString::fromUtf8(table), QString::fromUtf8(origin))
                                    : Kind::Unknown);
    }
    m_active = true;
    m_done = false;
    // The first row only: a count comes from the engine, further rows as they are read.
    ensureRow(0);
}

int Query::execute()
{
    close();
    m_db = Database::forConnectionString(m_connectionString);
    const Prepared& text = preparedText(m_sql);
    const QString translated = text.searches ? withSearchIndexes(text.translated) : text.translated;
    m_targets = text.targets;
    int affected = 0;
    try {
        // Emptying a table that a search index serves: the index goes with it at once.
        if (!text.clears.isEmpty()) {
            const QString table = text.clears;
            bool indexed = false;
            for (const TrigramIndex& index : m_db->trigramIndexes())
                indexed = indexed || canonicalKey(index.table) == canonicalKey(table);
            // A negative result means the quick way was not taken, and the ordinary delete below
            // runs instead; `affected` is then set back to 0.
            if (indexed && (affected = m_db->deleteAllRows(table)) >= 0) {
                m_db.reset();
                return affected;
            }
            affected = 0;
        }
        PreparedStatement q = prepared(translated, text.placeholders);
        if (!q->exec())
            throw Error(errorOf(*q));
        affected = q->numRowsAffected();
        if (text.schemaChange) {
            // The statement is let go before the database hears of the new schema; the affected
            // rows have been read by then.
            q.discard();
            m_db->schemaChanged();
        }
    } catch (...) {
        m_db.reset();
        throw;
    }
    m_db.reset();
    return affected;
}

bool Query::active() const
{
    return m_active;
}

quint64 Query::generation() const
{
    return m_generation;
}

// Reads forward until row `index` is held or the rows end. False means the row lies past the end
// or was already dropped. Throws when the engine fails in the middle of reading.
bool Query::ensureRow(int index)
{
    while (m_firstKept + m_rows.size() <= index && !m_done) {
        if (!m_cursor->next()) {
            // The message must be taken while the cursor still exists.
            const QString message = m_cursor->lastError().isValid() ? errorOf(*m_cursor) : QString();
            m_done = true;
            finishCursor();
            if (!message.isEmpty())
                throw Error(message);
            break;
        }
        QVector<QVariant> row;
        row.reserve(m_fields.size());
        for (int i = 0; i < m_fields.size(); ++i)
            row << m_cursor->value(i);
        if (m_unidirectional && m_pos > m_firstKept) {
            // A forward cursor keeps only the current row and what lies ahead of it.
            const int drop = qMin<int>(m_pos - m_firstKept, m_rows.size());
            m_rows.remove(0, drop);
            m_firstKept += drop;
        }
        m_rows.append(row);
    }
    return index >= m_firstKept && index < m_firstKept + m_rows.size();
}

QString Query::wholeTable() const
{
    // Matches a plain "select * from 数据表 order by ID" and gives 数据表. A where clause, a column list
    // or a subquery gives an empty string, and the caller then has to ask the engine.
    static const QRegularExpression whole(
        QStringLiteral("^\\s*select\\s+\\*\\s+from\\s+(\"[^\"]+\"|\\[[^\\]]+\\]|[^\\s;()\"\\[]+)\\s*"
                       "(?:order\\s+by\\s+[^;()'\"]*)?;?\\s*$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    if (!m_active)
        return QString();
    const QRegularExpressionMatch m = whole.match(m_translated);
    if (!m.hasMatch())
        return QString();
    QString table = m.captured(1);
    if (table.startsWith(u'"') || table.startsWith(u'['))
        table = table.mid(1, table.size() - 2);
    // A word of the statement taken for the table ("limit" after the order) is no table.
    static const QRegularExpression limit(QStringLiteral("\\blimit\\b"),
                                          QRegularExpression::CaseInsensitiveOption);
    return m_translated.contains(limit) ? QString() : table;
}

// Takes effect when recordCount() has to run its own select; the list is kept across close().
void Query::sumWithCount(const QStringList& fields)
{
    m_sumsWithCount = fields;
}

int Query::recordCount()
{
    if (!m_active)
        return 0;
    // Once the end was reached the total is known without a query: 120 rows dropped and 1 held
    // make 121.
    if (m_done)
        return m_firstKept + m_rows.size();
    if (m_count >= 0)
        return m_count;
    const QString table = wholeTable();
    if (!table.isEmpty()) {
        if (const std::optional<qint64> kept = m_db->keptRowCount(table)) {
            m_count = int(*kept);
            return m_count;
        }
    }
    // The count and the sums expected beside it in one pass over the rows.
    QStringList expressions{QStringLiteral("count(*)")};
    QStringList summed;
    for (const QString& field : std::as_const(m_sumsWithCount)) {
        // Unknown fields are left out, since one of them would make the whole select fail, and a
        // field named twice is summed once.
        if (!hasField(field) || summed.contains(canonicalKey(field)))
            continue;
        summed << canonicalKey(field);
        expressions << QStringLiteral("sum(\"") + QString(field).replace(u'"', QStringLiteral("\"\"")) +
                           QStringLiteral("\")");
    }
    const QString sql = QStringLiteral("SELECT ") + expressions.join(u',') + QStringLiteral(" FROM (") +
                        withoutOrder(m_translated) + QStringLiteral(")");
    const PreparedStatement q = prepared(sql, m_placeholders);
    if (!q->exec() || !q->next())
        throw Error(errorOf(*q));
    m_count = q->value(0).toInt();
    // Column 0 is count(*), so summed[i] stands in column i + 1; both lists must grow together.
    for (int i = 0; i < summed.size(); ++i)
        m_sums.insert(summed[i], q->value(i + 1));
    return m_count;
}

bool Query::isEmpty()
{
    return !m_active || !ensureRow(0);
}

// May read from the engine to find out, and so may throw.
bool Query::eof()
{
    return !m_active || !ensureRow(m_pos);
}

void Query::first()
{
    // Rows already dropped cannot be read again without a new open().
    if (m_firstKept > 0)
        throw Error(QStringLiteral("只进游标不能回到第一行。"));
    m_pos = 0;
}

void Query::next()
{
    // At the end the position stays one past the last row, however often this is called.
    if (!eof())
        ++m_pos;
}

bool Query::seek(int index)
{
    if (!m_active || index < m_firstKept)
        return false;
    // Moved even when there is no such row: the result is then false and eof() is true. Rows in
    // between are all read on the way. An index before the kept rows leaves the position alone.
    m_pos = index;
    return ensureRow(index);
}

// Tries the cheapest source first: an empty result, a sum read along with the count, a sum the
// database keeps for a whole table, and only then a pass over the rows. No rows give null, not 0.
QVariant Query::sum(const QString& field)
{
    if (!m_active)
        return QVariant();
    // No rows at all, as the opening found reading them all: a sum over none, without reading again.
    if (m_done && m_firstKept == 0 && m_rows.isEmpty())
        return QVariant();
    // A sum read with the count is given once: asked again (after a row was deleted) it is read anew.
    const auto known = m_sums.find(canonicalKey(field));
    if (known != m_sums.end())
        return m_sums.take(known.key());
    const QString table = wholeTable();
    if (!table.isEmpty() && hasField(field)) {
        if (const std::optional<QVariant> kept = m_db->keptSum(table, field))
            return *kept;
    }
    const QString quotedField = QLatin1Char('"') +
                                QString(field).replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
                                QLatin1Char('"');
    return aggregate(QStringLiteral("sum(") + quotedField + QStringLiteral(")"));
}

bool Query::hasField(const QString& name) const
{
    for (const QString& f : m_fields) {
        if (f.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QVector<Kind> Query::fieldKinds() const
{
    return m_kinds;
}

QStringList Query::fieldNames() const
{
    return m_fields;
}

Field Query::field(const QString& name)
{
    int col = -1;
    // When two columns share a name, the first one is taken.
    for (int i = 0; i < m_fields.size(); ++i) {
        if (m_fields[i].compare(name, Qt::CaseInsensitive) == 0) {
            col = i;
            break;
        }
    }
    if (col < 0)
        throw Error(QStringLiteral("找不到字段“%1”。").arg(name));
    // eof() also loads the current row, which makes the index below valid.
    if (eof())
        throw Error(QStringLiteral("没有当前记录（字段“%1”）。").arg(name));
    return Field(m_rows[m_pos - m_firstKept][col], m_kinds[col]);
}

// Looks at a row without moving the current one, which stays held even on a forward cursor.
// `values` is left as it was when the result is false.
bool Query::rowAt(int index, QVector<QVariant>& values)
{
    if (!m_active || index < m_firstKept || !ensureRow(index))
        return false;
    values = m_rows[index - m_firstKept];
    return true;
}

QVector<QVariant> Query::row()
{
    if (eof())
        return {};
    return m_rows[m_pos - m_firstKept];
}

} // namespace jet
