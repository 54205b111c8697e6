#include "jet/queryrowsource.h"

#include "jet/error.h"
#include "jet/query.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <sqlite3.h>
#include <string>

namespace jet {

namespace {

// A cursor steps over at most this many rows to reach a page; a farther one starts anew at an offset.
constexpr int kMaxSkip = 1000;

// The parameter that carries the text of a find.
const QString kFindParameter = QStringLiteral(":wharftoll_find");

// The statement with the insides of quoted strings blanked, positions kept.
QString withoutStrings(const QString& sql)
{
    QString out = sql;
    QChar quote;
    for (QChar& c : out) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            else
                c = u' ';
        } else if (c == u'\'' || c == u'"') {
            quote = c;
        }
    }
    return out;
}

// Parenthesis depth before each character.
QVector<int> depths(const QString& plain)
{
    QVector<int> d(plain.size() + 1);
    int depth = 0;
    for (qsizetype i = 0; i < plain.size(); ++i) {
        d[i] = depth;
        if (plain[i] == u'(')
            ++depth;
        else if (plain[i] == u')')
            --depth;
    }
    d[plain.size()] = depth;
    return d;
}

QString bareName(QString name)
{
    name = name.trimmed();
    const int dot = name.lastIndexOf(u'.');
    if (dot >= 0)
        name = name.mid(dot + 1);
    if (name.size() >= 2 &&
        ((name.front() == u'[' && name.back() == u']') || (name.front() == u'"' && name.back() == u'"')))
        name = name.mid(1, name.size() - 2);
    return name;
}

// Whether the statement reads one table, so that the autonumber tells its rows apart.
bool oneTable(const QString& plain)
{
    static const QRegularExpression several(
        QStringLiteral(
            "\\b(join|union|intersect|except)\\b|\\bfrom\\s+[^\\s,()]+(?:\\s+(?:as\\s+)?\\w+)?\\s*,"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return !plain.contains(several);
}

// The terms of the statement's own ORDER BY (the last one outside parentheses) as result columns.
// True with no terms when there is none; false when a term is no plain result column.
bool orderTerms(const QString& sql, const QStringList& fields, QList<std::pair<int, bool>>& terms)
{
    const QString plain = withoutStrings(sql);
    const QVector<int> depth = depths(plain);
    static const QRegularExpression orderBy(QStringLiteral("\\border\\s+by\\b"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression limit(QStringLiteral("\\blimit\\b"),
                                          QRegularExpression::CaseInsensitiveOption);
    qsizetype start = -1;
    for (auto it = orderBy.globalMatch(plain); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (depth[m.capturedStart()] == 0)
            start = m.capturedEnd();
    }
    terms.clear();
    if (start < 0)
        return true;
    qsizetype end = plain.size();
    for (auto it = limit.globalMatch(plain, start); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (depth[m.capturedStart()] == 0) {
            end = m.capturedStart();
            break;
        }
    }
    static const QRegularExpression term(
        QStringLiteral("^\\s*((?:[\\w\\[\\]\"]+\\.)?[\\w\\[\\]\"]+)\\s*(asc|desc)?\\s*$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    const QStringList parts = sql.mid(start, end - start).split(u',');
    for (const QString& part : parts) {
        const QRegularExpressionMatch m = term.match(part);
        if (!m.hasMatch())
            return false;
        const QString name = bareName(m.captured(1));
        int column = -1;
        for (int i = 0; i < fields.size(); ++i) {
            if (fields[i].compare(name, Qt::CaseInsensitive) == 0) {
                column = i;
                break;
            }
        }
        if (column < 0)
            return false;
        terms.append({column, m.captured(2).compare(QLatin1String("desc"), Qt::CaseInsensitive) == 0});
    }
    return true;
}

// A statement read straight through the engine's own interface: long results of one or two values
// per row (keys, sort values) without the per-value cost of the driver.
class RawRows
{
public:
    RawRows(Database& db, const QString& sql, const std::function<QVariant(const QString&)>& valueOf)
        : m_db(db)
    {
        sqlite3* handle = db.handle();
        if (!handle)
            throw Error(db.describe(QStringLiteral("no connection")));
        const QByteArray text = sql.toUtf8();
        if (sqlite3_prepare_v2(handle, text.constData(), int(text.size()), &m_statement, nullptr) !=
            SQLITE_OK)
            fail();
        for (int i = 1; i <= sqlite3_bind_parameter_count(m_statement); ++i) {
            const char* name = sqlite3_bind_parameter_name(m_statement, i);
            const QVariant v = valueOf(QString::fromUtf8(name ? name : ""));
            int rc = SQLITE_OK;
            switch (v.typeId()) {
            case QMetaType::UnknownType:
            case QMetaType::Nullptr:
                rc = sqlite3_bind_null(m_statement, i);
                break;
            case QMetaType::Bool:
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::LongLong:
            case QMetaType::ULongLong:
                rc = sqlite3_bind_int64(m_statement, i, v.toLongLong());
                break;
            case QMetaType::Double:
                rc = sqlite3_bind_double(m_statement, i, v.toDouble());
                break;
            default: {
                if (v.isNull()) {
                    rc = sqlite3_bind_null(m_statement, i);
                    break;
                }
                const QByteArray bytes = v.toString().toUtf8();
                rc =
                    sqlite3_bind_text(m_statement, i, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
            }
            }
            if (rc != SQLITE_OK)
                fail();
        }
    }
    ~RawRows() { sqlite3_finalize(m_statement); }
    RawRows(const RawRows&) = delete;
    RawRows& operator=(const RawRows&) = delete;

    bool next()
    {
        const int rc = sqlite3_step(m_statement);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            fail();
        return false;
    }
    sqlite3_stmt* statement() const { return m_statement; }

private:
    [[noreturn]] void fail()
    {
        const QString message = m_db.describe(QString::fromUtf8(sqlite3_errmsg(m_db.handle())));
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
        throw Error(message);
    }

    Database& m_db;
    sqlite3_stmt* m_statement = nullptr;
};

// A value of the current row as the driver gives it: whole numbers as qlonglong, reals as double,
// texts as QString, blobs as QByteArray, NULL as a null QString.
QVariant valueOf(sqlite3_stmt* st, int column)
{
    switch (sqlite3_column_type(st, column)) {
    case SQLITE_INTEGER:
        return QVariant(qlonglong(sqlite3_column_int64(st, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(st, column));
    case SQLITE_NULL:
        return QVariant(QMetaType::fromType<QString>());
    case SQLITE_BLOB:
        return QVariant(QByteArray(static_cast<const char*>(sqlite3_column_blob(st, column)),
                                   sqlite3_column_bytes(st, column)));
    default: {
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
        return QVariant(QString::fromUtf8(text, sqlite3_column_bytes(st, column)));
    }
    }
}

// A field's value as a row shows it: text fields that hold date-times in the station's date-time form.
QVariant shown(QVariant v, Kind kind)
{
    if (kind == Kind::DateTime && v.typeId() == QMetaType::QString)
        return Field(v, Kind::DateTime).asString();
    return v;
}

// One row's sort value and key, in SQLite's order of values: NULL, numbers, texts, blobs.
struct SortEntry
{
    qint64 key = 0;
    quint64 prefix = 0; // the text's first eight bytes, big end first: most comparisons end here
    union {
        double real;
        qint64 whole = 0;
    };
    quint32 textStart = 0;
    quint32 textLength = 0;
    quint32 position = 0; // in the order before the sort: ties keep it
    quint8 rank = 0;      // 0 NULL, 1 number, 2 text, 3 blob
    bool isReal = false;
};

int compareNumbers(const SortEntry& a, const SortEntry& b)
{
    if (!a.isReal && !b.isReal)
        return a.whole < b.whole ? -1 : (a.whole > b.whole ? 1 : 0);
    const double x = a.isReal ? a.real : double(a.whole);
    const double y = b.isReal ? b.real : double(b.whole);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Texts compare byte by byte in their UTF-8 form, the letters A to Z without regard to case in the
// station's text columns (which compare so); the shorter of two equal beginnings first. The texts
// are held folded already when case does not count.
int compareTexts(const SortEntry& a, const SortEntry& b, const char* base)
{
    if (a.prefix != b.prefix)
        return a.prefix < b.prefix ? -1 : 1;
    if (a.textLength > 8 && b.textLength > 8) {
        const quint32 n = std::min(a.textLength, b.textLength) - 8;
        const int c = std::memcmp(base + a.textStart + 8, base + b.textStart + 8, n);
        if (c != 0)
            return c < 0 ? -1 : 1;
    }
    return a.textLength < b.textLength ? -1 : (a.textLength > b.textLength ? 1 : 0);
}

// A field's text as the grid shows it without a picture: whole-valued numbers without a fraction,
// other numbers as the engine writes them, a date-time at midnight as its date, texts as they are.
QString shownText(const QString& field, Kind kind)
{
    if (kind == Kind::Text)
        return field;
    if (kind == Kind::DateTime)
        return QStringLiteral("(CASE WHEN substr(%1,12)='00:00:00' THEN substr(%1,1,10) ELSE %1 END)")
            .arg(field);
    return QStringLiteral("(CASE WHEN typeof(%1)='real' AND %1=CAST(%1 AS INTEGER) AND abs(%1)<1e15 THEN "
                          "CAST(CAST(%1 AS INTEGER) AS TEXT) ELSE CAST(%1 AS TEXT) END)")
        .arg(field);
}

// Without letter case, LIKE compares as a find does (the letters A to Z in either case); the text
// looked for is bound with its wildcards escaped. With letter case, instr() compares bytes.
QString matchCondition(const QString& shown, const core::FindRequest& r)
{
    if (!r.caseSensitive)
        return QStringLiteral("%1 LIKE %2 ESCAPE '\\'").arg(shown, kFindParameter);
    switch (r.match) {
    case core::FindMatch::AnyPart:
        return QStringLiteral("instr(%1,%2)>0").arg(shown, kFindParameter);
    case core::FindMatch::WholeField:
        return QStringLiteral("%1=%2 COLLATE BINARY").arg(shown, kFindParameter);
    case core::FindMatch::FromStart:
        return QStringLiteral("instr(%1,%2)=1").arg(shown, kFindParameter);
    }
    return QStringLiteral("0");
}

// The value bound to the find's parameter for matchCondition().
QString matchValue(const core::FindRequest& r)
{
    if (r.caseSensitive)
        return r.text;
    QString escaped = r.text;
    escaped.replace(u'\\', QStringLiteral("\\\\"))
        .replace(u'%', QStringLiteral("\\%"))
        .replace(u'_', QStringLiteral("\\_"));
    switch (r.match) {
    case core::FindMatch::AnyPart:
        return QLatin1Char('%') + escaped + QLatin1Char('%');
    case core::FindMatch::WholeField:
        return escaped;
    case core::FindMatch::FromStart:
        return escaped + QLatin1Char('%');
    }
    return escaped;
}

} // namespace

QueryRowSource::QueryRowSource(jet::Query& query) : m_query(query), m_generation(query.generation())
{
    if (!m_query.active())
        return;
    m_fields = m_query.m_fields;
    m_kinds = m_query.m_kinds;
    for (int i = 0; i < m_fields.size(); ++i)
        m_mapOrder.append(i);
    std::stable_sort(m_mapOrder.begin(), m_mapOrder.end(),
                     [this](int a, int b) { return m_fields[a] < m_fields[b]; });
    const QString plain = withoutStrings(m_query.m_translated);
    if (oneTable(plain))
        m_key = int(m_kinds.indexOf(Kind::AutoNumber));
    if (m_key < 0)
        return;
    QList<std::pair<int, bool>> terms;
    m_orderKnown = orderTerms(m_query.m_translated, m_fields, terms);
    if (!m_orderKnown)
        return;
    bool keyed = false;
    for (const auto& [column, descending] : std::as_const(terms)) {
        m_order.append({column, descending});
        keyed = keyed || column == m_key;
    }
    // The key settles ties, so that the order is the same in every statement and runs backwards exactly.
    if (!keyed)
        m_order.append({m_key, false});
    // Ordered by its key among its terms, the statement gives its rows in the pages' order itself.
    m_ownOrder = keyed;
}

QueryRowSource::~QueryRowSource() = default;

bool QueryRowSource::valid() const
{
    return m_query.active() && m_query.generation() == m_generation;
}

int QueryRowSource::columnOf(const QString& field) const
{
    for (int i = 0; i < m_fields.size(); ++i) {
        if (m_fields[i].compare(field, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QString QueryRowSource::quotedField(int column) const
{
    return QLatin1Char('"') + QString(m_fields[column]).replace(u'"', QStringLiteral("\"\"")) +
           QLatin1Char('"');
}

QString QueryRowSource::orderList(bool reversed) const
{
    QStringList parts;
    for (const Term& t : m_order)
        parts << quotedField(t.column) +
                     ((t.descending != reversed) ? QStringLiteral(" DESC") : QStringLiteral(" ASC"));
    return parts.join(QStringLiteral(", "));
}

QString QueryRowSource::orderBy(bool reversed) const
{
    return QStringLiteral(" ORDER BY ") + orderList(reversed);
}

QString QueryRowSource::over(const QString& what, bool ordered, bool reversed) const
{
    QString sql = QStringLiteral("SELECT ") + what + QStringLiteral(" FROM (") + m_query.m_translated +
                  QStringLiteral(")");
    if (ordered && m_orderKnown)
        sql += orderBy(reversed);
    return sql;
}

int QueryRowSource::rowCount()
{
    if (!valid())
        return 0;
    if (m_total < 0)
        m_total = m_byKeys ? int(m_keys.size()) : m_query.recordCount();
    return m_total;
}

QVariant QueryRowSource::sum(const QString& field)
{
    return valid() ? m_query.sum(field) : QVariant();
}

void QueryRowSource::expectSums(const QStringList& fields)
{
    if (valid())
        m_query.sumWithCount(fields);
}

QVector<QVariantMap> QueryRowSource::fetch(int offset, int count)
{
    if (!valid() || offset < 0 || count <= 0)
        return {};
    count = std::min(count, rowCount() - offset);
    if (count <= 0)
        return {};
    return m_byKeys ? fetchByKeys(offset, count) : fetchByCursor(offset, count);
}

QVector<QVariantMap> QueryRowSource::fetchByCursor(int offset, int count)
{
    const int last = offset + count - 1;
    // The first pages come from the query's own opening, which has read the first row already: no
    // statement of their own, no second search of the rows (a criterion that an index narrows, a scan).
    // A forward cursor that has passed them leaves them to a statement.
    constexpr int kOwnRows = 500;
    if (m_ownOrder && last < kOwnRows && offset >= m_query.m_firstKept) {
        QVector<QVariantMap> rows;
        rows.reserve(count);
        QVector<QVariant> values;
        for (int i = offset; i <= last && m_query.rowAt(i, values); ++i) {
            QVariantMap row;
            for (const int c : std::as_const(m_mapOrder))
                row.insert(row.cend(), m_fields[c], shown(values.value(c), m_kinds[c]));
            rows.append(std::move(row));
        }
        return rows;
    }
    if (m_forward && m_forward->next <= offset && offset - m_forward->next <= kMaxSkip)
        return readRows(*m_forward, offset - m_forward->next, count);
    if (m_backward && m_backward->next >= last && m_backward->next - last <= kMaxSkip)
        return readRows(*m_backward, m_backward->next - last, count);
    // A whole table in the order of its keys: the key at the offset comes from its kept totals, and
    // the cursor starts there, as fast at the five millionth row as at the first.
    if (offset > 0 && m_orderKnown && m_order.size() == 1 && m_order.first().column == m_key) {
        const QString table = m_query.wholeTable();
        const bool descending = m_order.first().descending;
        const std::optional<qint64> key =
            table.isEmpty() ? std::nullopt : m_query.m_db->keyAtPosition(table, offset, descending);
        if (key) {
            auto cursor = std::make_unique<Cursor>();
            cursor->statement = m_query.prepared(
                QStringLiteral("SELECT * FROM (") + m_query.m_translated + QStringLiteral(") WHERE ") +
                    quotedField(m_key) + (descending ? QStringLiteral(" <= ") : QStringLiteral(" >= ")) +
                    QString::number(*key) + orderBy(false),
                m_query.m_placeholders);
            if (!cursor->statement->exec())
                throw Error(m_query.errorOf(*cursor->statement));
            cursor->next = offset;
            m_forward = std::move(cursor);
            return readRows(*m_forward, 0, count);
        }
    }
    // A new cursor: from the nearer end of the list when the order is known both ways.
    const bool backwards = m_orderKnown && offset > rowCount() / 2;
    const int skip = backwards ? rowCount() - 1 - last : offset;
    auto cursor = std::make_unique<Cursor>();
    cursor->statement = m_query.prepared(over(QStringLiteral("*"), true, backwards) +
                                             QStringLiteral(" LIMIT -1 OFFSET ") + QString::number(skip),
                                         m_query.m_placeholders);
    if (!cursor->statement->exec())
        throw Error(m_query.errorOf(*cursor->statement));
    cursor->backwards = backwards;
    cursor->next = backwards ? last : offset;
    std::unique_ptr<Cursor>& slot = backwards ? m_backward : m_forward;
    slot = std::move(cursor);
    return readRows(*slot, 0, count);
}

QVector<QVariantMap> QueryRowSource::readRows(Cursor& cursor, int skip, int count)
{
    QSqlQuery& q = *cursor.statement;
    QVector<QVariantMap> rows;
    rows.reserve(count);
    auto step = [&]() {
        if (q.next()) {
            cursor.next += cursor.backwards ? -1 : 1;
            return true;
        }
        if (q.lastError().isValid())
            throw Error(m_query.errorOf(q));
        // The end: nothing more to read from this one.
        cursor.next = cursor.backwards ? -1 : rowCount();
        return false;
    };
    for (int i = 0; i < skip; ++i) {
        if (!step())
            return rows;
    }
    for (int i = 0; i < count && step(); ++i)
        rows.append(rowOf(q));
    if (cursor.backwards)
        std::reverse(rows.begin(), rows.end());
    return rows;
}

QVariantMap QueryRowSource::rowOf(const QSqlQuery& q) const
{
    // The fields go in in the map's own order, each at its end: no search for its place.
    QVariantMap row;
    for (const int i : m_mapOrder) {
        row.insert(row.cend(), m_fields[i], shown(q.value(i), m_kinds[i]));
    }
    return row;
}

QVector<QVariantMap> QueryRowSource::fetchByKeys(int offset, int count)
{
    QStringList keys;
    keys.reserve(count);
    for (int i = offset; i < offset + count && i < int(m_keys.size()); ++i)
        keys << QString::number(m_keys[size_t(i)]);
    if (keys.isEmpty())
        return {};
    // The keys are numbers read from the database, written back as numbers.
    PreparedStatement q =
        m_query.prepared(over(QStringLiteral("*"), false) + QStringLiteral(" WHERE ") + quotedField(m_key) +
                             QStringLiteral(" IN (") + keys.join(u',') + QStringLiteral(")"),
                         m_query.m_placeholders);
    if (!q->exec())
        throw Error(m_query.errorOf(*q));
    QHash<qint64, QVariantMap> byKey;
    while (q->next())
        byKey.insert(q->value(m_key).toLongLong(), rowOf(*q));
    if (q->lastError().isValid())
        throw Error(m_query.errorOf(*q));
    QVector<QVariantMap> rows;
    rows.reserve(keys.size());
    for (int i = offset; i < offset + count && i < int(m_keys.size()); ++i) {
        auto it = byKey.find(m_keys[size_t(i)]);
        if (it != byKey.end())
            rows.append(std::move(it.value()));
    }
    return rows;
}

bool QueryRowSource::canSort() const
{
    return m_key >= 0;
}

bool QueryRowSource::canFind() const
{
    return m_key >= 0;
}

void QueryRowSource::dropCursors()
{
    m_forward.reset();
    m_backward.reset();
}

void QueryRowSource::readKeysInOrder()
{
    auto valueOf = [this](const QString& name) { return m_query.parameterValue(name.mid(1)); };
    std::vector<qint64> keys;
    keys.reserve(size_t(std::max(0, rowCount())));
    // Without a known order the keys come from the very statement the pages run, so in their order.
    RawRows rows(*m_query.m_db,
                 m_orderKnown ? over(quotedField(m_key), true) : over(QStringLiteral("*"), false), valueOf);
    const int column = m_orderKnown ? 0 : m_key;
    while (rows.next())
        keys.push_back(sqlite3_column_int64(rows.statement(), column));
    m_keys = std::move(keys);
    m_byKeys = true;
    m_total = int(m_keys.size());
}

namespace {

// A number entry of a whole table's sort: 16 bytes a row, so that five million rows sort in 80 MB.
// The order is the value's place (NULL first, then the numbers by value) as one unsigned number, and
// the key as the ties take it: both turned so that the smaller comes first, whatever the direction.
struct NumberEntry
{
    quint64 order = 0;
    quint32 key = 0;
};

quint64 orderOf(double value)
{
    if (value == 0)
        value = 0; // -0 and 0 are equal
    quint64 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    // Negative numbers with all bits turned, positive ones above them: unsigned order is numeric order,
    // and 0 stays free for NULL.
    return (bits >> 63) ? ~bits : bits | (quint64(1) << 63);
}

// The value of column 0 of the current row, the letters A to Z folded for a text column of the
// station (which compares so): runs of equal values are told by it.
void foldedValue(sqlite3_stmt* st, bool nocase, std::string& out, int& type)
{
    type = sqlite3_column_type(st, 0);
    if (type == SQLITE_NULL) {
        out.clear();
        return;
    }
    if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
        // Equal numbers are equal whether whole or real.
        const double d = sqlite3_column_double(st, 0);
        out.assign(reinterpret_cast<const char*>(&d), sizeof d);
        type = SQLITE_FLOAT;
        return;
    }
    const char* text = static_cast<const char*>(sqlite3_column_blob(st, 0));
    out.assign(text ? text : "", size_t(sqlite3_column_bytes(st, 0)));
    if (nocase && type == SQLITE_TEXT) {
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z')
                c = char(c + 32);
        }
    }
}

} // namespace

bool QueryRowSource::sortWholeTable(int column, bool descending)
{
    // A whole table in the order of its keys: ties keep that order, so the engine may read the rows
    // in any order it likes, an index's above all.
    const QString table = m_query.wholeTable();
    if (table.isEmpty() || column == m_key || !m_orderKnown || m_order.size() != 1 ||
        m_order.first().column != m_key)
        return false;
    const bool tiesDescending = m_order.first().descending;
    Database& db = *m_query.m_db;
    auto noParameters = [](const QString&) { return QVariant(); };
    const QString field = quotedField(column);
    const QString from =
        QStringLiteral(" FROM \"") + QString(table).replace(u'"', QStringLiteral("\"\"")) + QLatin1Char('"');
    const QString key = quotedField(m_key);

    // An index that starts with the column: walked in its order, only the runs of equal values are put
    // in the order of their keys (already so for an index of the column alone).
    bool indexed = false;
    {
        auto literal = [](QString text) {
            return QLatin1Char('\'') + text.replace(u'\'', QStringLiteral("''")) + QLatin1Char('\'');
        };
        RawRows indexes(db,
                        QStringLiteral("SELECT 1 FROM pragma_index_list(%1) l, pragma_index_xinfo(l.name) x "
                                       "WHERE l.partial = 0 AND x.seqno = 0 AND x.name = %2 COLLATE NOCASE")
                            .arg(literal(table), literal(m_fields[column])),
                        noParameters);
        indexed = indexes.next();
    }
    std::vector<qint64> keys;
    keys.reserve(size_t(std::max(0, rowCount())));
    if (indexed) {
        const bool nocase = m_kinds[column] == Kind::Text;
        RawRows rows(db,
                     QStringLiteral("SELECT ") + field + QLatin1Char(',') + key + from +
                         QStringLiteral(" ORDER BY ") + field +
                         (descending ? QStringLiteral(" DESC") : QStringLiteral(" ASC")),
                     noParameters);
        sqlite3_stmt* st = rows.statement();
        std::string previous, current;
        int previousType = -1, currentType = 0;
        size_t runStart = 0;
        auto closeRun = [&]() {
            auto first = keys.begin() + qsizetype(runStart);
            if (tiesDescending)
                std::sort(first, keys.end(), std::greater<qint64>());
            else
                std::sort(first, keys.end());
        };
        while (rows.next()) {
            foldedValue(st, nocase, current, currentType);
            if (currentType != previousType || current != previous) {
                closeRun();
                runStart = keys.size();
                previous.swap(current);
                previousType = currentType;
            }
            keys.push_back(sqlite3_column_int64(st, 1));
        }
        closeRun();
    } else if (m_kinds[column] == Kind::Number || m_kinds[column] == Kind::Whole) {
        std::vector<NumberEntry> entries;
        entries.reserve(size_t(std::max(0, rowCount())));
        RawRows rows(db, QStringLiteral("SELECT ") + field + QLatin1Char(',') + key + from, noParameters);
        sqlite3_stmt* st = rows.statement();
        while (rows.next()) {
            const qint64 k = sqlite3_column_int64(st, 1);
            NumberEntry e;
            switch (sqlite3_column_type(st, 0)) {
            case SQLITE_NULL:
                e.order = 0;
                break;
            case SQLITE_INTEGER: {
                const qint64 whole = sqlite3_column_int64(st, 0);
                // Whole numbers a double holds exactly; others are sorted the general way.
                if (whole > (qint64(1) << 53) || whole < -(qint64(1) << 53))
                    return false;
                e.order = orderOf(double(whole));
                break;
            }
            case SQLITE_FLOAT:
                e.order = orderOf(sqlite3_column_double(st, 0));
                break;
            default:
                return false; // a text or a blob in a number column
            }
            if (k < 0 || k > qint64(std::numeric_limits<quint32>::max()))
                return false;
            // Descending, NULL comes last and the largest number first.
            if (descending)
                e.order = ~e.order;
            e.key = tiesDescending ? ~quint32(k) : quint32(k);
            entries.push_back(e);
        }
        std::sort(entries.begin(), entries.end(), [](const NumberEntry& a, const NumberEntry& b) {
            return a.order != b.order ? a.order < b.order : a.key < b.key;
        });
        for (NumberEntry& e : entries)
            e.key = tiesDescending ? ~e.key : e.key;
        for (const NumberEntry& e : entries)
            keys.push_back(e.key);
    } else {
        return false;
    }
    m_keys = std::move(keys);
    m_byKeys = true;
    m_sortColumn = column;
    m_sortDescending = descending;
    m_total = int(m_keys.size());
    return true;
}

void QueryRowSource::sort(const QString& field, Qt::SortOrder order)
{
    if (!valid() || !canSort())
        return;
    dropCursors();
    m_sortColumn = -1;
    if (field.isEmpty()) {
        m_byKeys = false;
        std::vector<qint64>().swap(m_keys);
        m_total = -1;
        return;
    }
    const int column = columnOf(field);
    if (column < 0)
        throw Error(QStringLiteral("找不到字段“%1”。").arg(field));
    if (sortWholeTable(column, order == Qt::DescendingOrder))
        return;

    // Every row's value and key, in the statement's order, ordered here: far faster than the engine's
    // sort of a million rows, and ties keep that order.
    auto valueOf = [this](const QString& name) { return m_query.parameterValue(name.mid(1)); };
    RawRows rows(*m_query.m_db, over(quotedField(column) + QLatin1Char(',') + quotedField(m_key), true),
                 valueOf);
    const bool nocase = m_kinds[column] == Kind::Text;
    std::vector<SortEntry> entries;
    entries.reserve(size_t(std::max(0, rowCount())));
    std::string texts;
    sqlite3_stmt* st = rows.statement();
    while (rows.next()) {
        SortEntry e;
        e.key = sqlite3_column_int64(st, 1);
        e.position = quint32(entries.size());
        switch (sqlite3_column_type(st, 0)) {
        case SQLITE_NULL:
            e.rank = 0;
            break;
        case SQLITE_INTEGER:
            e.rank = 1;
            e.whole = sqlite3_column_int64(st, 0);
            break;
        case SQLITE_FLOAT:
            e.rank = 1;
            e.isReal = true;
            e.real = sqlite3_column_double(st, 0);
            break;
        default: {
            e.rank = sqlite3_column_type(st, 0) == SQLITE_TEXT ? 2 : 3;
            const char* text = static_cast<const char*>(sqlite3_column_blob(st, 0));
            e.textLength = quint32(sqlite3_column_bytes(st, 0));
            e.textStart = quint32(texts.size());
            texts.append(text, e.textLength);
            if (nocase && e.rank == 2) {
                for (size_t i = e.textStart; i < texts.size(); ++i) {
                    if (texts[i] >= 'A' && texts[i] <= 'Z')
                        texts[i] = char(texts[i] + 32);
                }
            }
            for (quint32 i = 0; i < 8; ++i)
                e.prefix = (e.prefix << 8) |
                           (i < e.textLength ? static_cast<unsigned char>(texts[e.textStart + i]) : 0u);
        }
        }
        entries.push_back(e);
    }
    const bool descending = order == Qt::DescendingOrder;
    const char* base = texts.data();
    std::sort(entries.begin(), entries.end(), [&](const SortEntry& a, const SortEntry& b) {
        int c = int(a.rank) - int(b.rank);
        if (c == 0 && a.rank == 1)
            c = compareNumbers(a, b);
        else if (c == 0 && a.rank >= 2)
            c = compareTexts(a, b, base);
        if (c != 0)
            return descending ? c > 0 : c < 0;
        return a.position < b.position;
    });
    std::vector<qint64> keys;
    keys.reserve(entries.size());
    for (const SortEntry& e : entries)
        keys.push_back(e.key);
    m_keys = std::move(keys);
    m_byKeys = true;
    m_sortColumn = column;
    m_sortDescending = descending;
    m_total = int(m_keys.size());
}

int QueryRowSource::find(const core::FindRequest& request)
{
    if (!valid() || !canFind() || request.text.isEmpty())
        return -1;
    QStringList conditions;
    for (const QString& field : request.fields) {
        const int column = columnOf(field);
        if (column >= 0)
            conditions << matchCondition(shownText(quotedField(column), m_kinds[column]), request);
    }
    if (conditions.isEmpty())
        return -1;
    if (!m_byKeys) {
        dropCursors();
        readKeysInOrder();
    }
    const int n = int(m_keys.size());
    if (n == 0 || (request.forward && request.fromRow >= n) || (!request.forward && request.fromRow < 0))
        return -1;

    auto valueOf = [this, &request](const QString& name) {
        return name == kFindParameter ? QVariant(matchValue(request)) : m_query.parameterValue(name.mid(1));
    };
    RawRows rows(*m_query.m_db,
                 over(quotedField(m_key), false) + QStringLiteral(" WHERE ") +
                     conditions.join(QStringLiteral(" OR ")),
                 valueOf);
    std::vector<qint64> matches;
    while (rows.next())
        matches.push_back(sqlite3_column_int64(rows.statement(), 0));
    if (matches.empty())
        return -1;
    std::sort(matches.begin(), matches.end());
    const int from = std::clamp(request.fromRow, 0, n - 1);
    for (int i = from; request.forward ? i < n : i >= 0; i += request.forward ? 1 : -1) {
        if (std::binary_search(matches.begin(), matches.end(), m_keys[size_t(i)]))
            return i;
    }
    return -1;
}

void QueryRowSource::rowRemoved(int row)
{
    if (!valid() || row < 0 || row >= rowCount())
        return;
    dropCursors();
    // The query's own rows still hold the record.
    m_ownOrder = false;
    if (m_byKeys)
        m_keys.erase(m_keys.begin() + row);
    --m_total;
}

bool QueryRowSource::streamsStraight() const
{
    // Sorted by a statement whose order is not known, the rows come by their keys, page by page.
    return valid() && !(m_byKeys && m_sortColumn >= 0 && !m_orderKnown);
}

QString QueryRowSource::streamStatement(const QStringList& fields, QVector<int>& columns,
                                        QVector<Kind>& kinds) const
{
    // Sorted, the engine orders the rows as sort() did: NULL first, then numbers, then texts by their
    // bytes (the letters A to Z without case in text columns), ties in the statement's order. Its
    // sorter reads the rows once, in order, far faster than looking up a million rows by their keys.
    const bool sorted = m_byKeys && m_sortColumn >= 0;
    // The columns of the fields in the statement's result; a field named twice there is the later
    // column, as in a row's map.
    columns.clear();
    kinds.clear();
    bool unique = true;
    for (const QString& field : fields) {
        const int c = int(m_fields.lastIndexOf(field));
        columns.append(c);
        kinds.append(c < 0 ? Kind::Text : m_kinds.at(c));
        unique = unique && (c < 0 || m_fields.indexOf(field) == c);
    }
    // The statement the page cursors run, from the first row: the same rows in the same order. Only
    // the fields wanted are read when their names tell them apart (far less work per row).
    QString what = QStringLiteral("*");
    if (unique) {
        QStringList wanted;
        for (int& c : columns) {
            if (c >= 0) {
                wanted << quotedField(c);
                c = int(wanted.size() - 1);
            }
        }
        if (!wanted.isEmpty())
            what = wanted.join(u',');
    }
    QString sql = over(what, !sorted);
    if (sorted)
        sql += QStringLiteral(" ORDER BY ") + quotedField(m_sortColumn) +
               (m_kinds.at(m_sortColumn) == Kind::Text ? QStringLiteral(" COLLATE NOCASE") : QString()) +
               (m_sortDescending ? QStringLiteral(" DESC, ") : QStringLiteral(" ASC, ")) + orderList(false);
    return sql;
}

qint64 QueryRowSource::stream(const QStringList& fields, const RowSink& take, qint64 limit)
{
    if (!valid())
        return 0;
    if (!streamsStraight())
        return RowSource::stream(fields, take, limit);
    const qint64 total = limit < 0 ? qint64(rowCount()) : std::min<qint64>(limit, rowCount());
    QVector<int> columns;
    QVector<Kind> kinds;
    const QString sql = streamStatement(fields, columns, kinds);
    auto parameter = [this](const QString& name) { return m_query.parameterValue(name.mid(1)); };
    RawRows rows(*m_query.m_db, sql, parameter);
    sqlite3_stmt* st = rows.statement();
    // The texts of a column repeat from row to row (types, clerks, empty remarks): the last one of
    // each column is kept and shared while it stays the same.
    struct Last
    {
        std::string bytes; // keeps its storage from one text to the next
        QVariant value;
    };
    std::vector<Last> last(columns.size());
    QVector<QVariant> values(fields.size());
    qint64 handed = 0;
    while (handed < total && rows.next()) {
        values.resize(fields.size()); // the taker may have emptied it
        for (qsizetype i = 0; i < columns.size(); ++i) {
            const int c = columns.at(i);
            if (c < 0) {
                values[i] = QVariant();
                continue;
            }
            if (sqlite3_column_type(st, c) == SQLITE_TEXT) {
                const char* text = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
                const int n = sqlite3_column_bytes(st, c);
                Last& l = last[size_t(i)];
                if (!l.value.isValid() || l.bytes.size() != size_t(n) ||
                    std::memcmp(l.bytes.data(), text, size_t(n)) != 0) {
                    l.bytes.assign(text, size_t(n));
                    l.value = QVariant(QString::fromUtf8(text, n));
                    if (kinds.at(i) == Kind::DateTime)
                        l.value = shown(std::move(l.value), Kind::DateTime);
                }
                values[i] = l.value;
            } else {
                values[i] =
                    kinds.at(i) == Kind::DateTime ? shown(valueOf(st, c), Kind::DateTime) : valueOf(st, c);
            }
        }
        ++handed;
        if (!take(values))
            break;
    }
    return handed;
}

bool QueryRowSource::streamsRaw() const
{
    return streamsStraight();
}

qint64 QueryRowSource::streamRaw(const QStringList& fields, int rowsPerBatch, const RawSink& take,
                                 qint64 limit)
{
    if (!streamsStraight())
        return 0;
    const qint64 total = limit < 0 ? qint64(rowCount()) : std::min<qint64>(limit, rowCount());
    QVector<int> columns;
    const QString sql = streamStatement(fields, columns, m_rawKinds);
    auto parameter = [this](const QString& name) { return m_query.parameterValue(name.mid(1)); };
    RawRows rows(*m_query.m_db, sql, parameter);
    sqlite3_stmt* st = rows.statement();
    core::RawBatch batch;
    int inBatch = 0;
    qint64 handed = 0;
    while (handed < total && rows.next()) {
        for (const int c : std::as_const(columns)) {
            if (c < 0) {
                batch.addMissing();
                continue;
            }
            switch (sqlite3_column_type(st, c)) {
            case SQLITE_INTEGER:
                batch.addInteger(sqlite3_column_int64(st, c));
                break;
            case SQLITE_FLOAT:
                batch.addReal(sqlite3_column_double(st, c));
                break;
            case SQLITE_NULL:
                batch.addNull();
                break;
            case SQLITE_BLOB: {
                const char* data = static_cast<const char*>(sqlite3_column_blob(st, c));
                batch.addBytes(core::RawBatch::Type::Blob, data, sqlite3_column_bytes(st, c));
                break;
            }
            default: {
                const char* text = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
                batch.addBytes(core::RawBatch::Type::Text, text, sqlite3_column_bytes(st, c));
            }
            }
        }
        ++handed;
        if (++inBatch == rowsPerBatch) {
            const bool more = take(batch, inBatch);
            batch.clear();
            inBatch = 0;
            if (!more)
                return handed;
        }
    }
    if (inBatch > 0)
        take(batch, inBatch);
    return handed;
}

QVariant QueryRowSource::rawValue(const core::RawBatch& batch, qsizetype at, int field) const
{
    const bool dateTime = m_rawKinds.value(field, Kind::Text) == Kind::DateTime;
    switch (batch.type(at)) {
    case core::RawBatch::Type::Missing:
        return QVariant();
    case core::RawBatch::Type::Integer:
        return QVariant(qlonglong(batch.integer(at)));
    case core::RawBatch::Type::Real:
        return QVariant(batch.real(at));
    case core::RawBatch::Type::Blob:
        return QVariant(batch.bytes(at).toByteArray());
    case core::RawBatch::Type::Null: {
        QVariant v(QMetaType::fromType<QString>());
        return dateTime ? shown(std::move(v), Kind::DateTime) : v;
    }
    case core::RawBatch::Type::Text:
        break;
    }
    const QByteArrayView bytes = batch.bytes(at);
    QVariant v(QString::fromUtf8(bytes.data(), bytes.size()));
    return dateTime ? shown(std::move(v), Kind::DateTime) : v;
}

} // namespace jet
