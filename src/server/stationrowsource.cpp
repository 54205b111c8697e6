#include "server/stationrowsource.h"

#include "core/error.h"

#include <algorithm>

namespace server {

namespace {

// The types of pg_type the lists show as numbers.
constexpr unsigned kBool = 16, kInt8 = 20, kInt2 = 21, kInt4 = 23, kFloat4 = 700, kFloat8 = 701,
                   kNumeric = 1700, kTimestamp = 1114, kTimestampTz = 1184;

// The server folds an unquoted name's letters A to Z to lower case, and nothing else.
QString folded(const QString& name)
{
    QString f = name;
    for (QChar& c : f) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + 32);
    }
    return f;
}

QVariant cell(const Result& r, int row, int column)
{
    if (r.isNull(row, column))
        return QVariant();
    switch (r.typeOid(column)) {
    case kInt2:
    case kInt4:
    case kInt8:
        return QVariant(qlonglong(r.number(row, column)));
    case kFloat4:
    case kFloat8:
    case kNumeric:
        return QVariant(r.real(row, column));
    case kBool:
        return QVariant(r.value(row, column) == QLatin1String("t"));
    case kTimestamp:
    case kTimestampTz: {
        // As a lane's list gives a date-time: "yyyy-MM-dd hh:mm:ss", the date alone at midnight.
        QString t = r.value(row, column).left(19);
        if (t.endsWith(QLatin1String(" 00:00:00")))
            t.chop(9);
        return QVariant(t);
    }
    default:
        return QVariant(r.value(row, column));
    }
}

// Rows a page may step over from the nearest row read (or the end) before the list of every
// passage jumps by its kept day counts instead.
constexpr qint64 kNearRows = 100;

// The day (NULL: no time) that holds row $1 of every passage in the list's order, and the number of
// rows of the days before it.
constexpr const char* kDayOfRow =
    "SELECT d.日, d.before FROM ("
    "SELECT 日, n, sum(n) OVER (ORDER BY 日 DESC NULLS FIRST) - n AS before FROM ("
    "SELECT 日, sum(车次) AS n FROM 数据表_日计 GROUP BY 日 HAVING sum(车次) > 0) g) d "
    "WHERE d.before + d.n > $1::bigint ORDER BY d.日 DESC NULLS FIRST LIMIT 1";

} // namespace

QString laneSerial(int lane, qint64 serial)
{
    return QStringLiteral("%1-%2").arg(lane).arg(serial, 6, 10, QLatin1Char('0'));
}

StationRowSource::StationRowSource(std::shared_ptr<Connection> conn, StationQuery query)
    : m_conn(std::move(conn)), m_q(std::move(query))
{
}

StationRowSource::~StationRowSource() = default;

Result StationRowSource::run(const QString& sql, const QStringList& params)
{
    ++m_statements;
    m_last = sql;
    return m_conn->exec(sql, params);
}

int StationRowSource::statements() const
{
    return m_statements;
}

const QString& StationRowSource::lastStatement() const
{
    return m_last;
}

QString StationRowSource::serverName(const QString& field)
{
    // Only names of the statement's own columns reach a statement, and quoted.
    columns();
    const QString f = folded(field);
    if (!m_columns.contains(f))
        throw core::Error(QStringLiteral("全站列表没有“%1”这一列。").arg(field));
    return QStringLiteral("q.") + m_conn->quoteIdentifier(f);
}

QString StationRowSource::listName(const QString& name) const
{
    for (const QString& f : m_q.fields) {
        if (folded(f) == name)
            return f;
    }
    return name == folded(m_q.idColumn) ? m_q.idColumn : name;
}

QVector<StationRowSource::Column> StationRowSource::columns()
{
    if (m_columns.isEmpty()) {
        const Result r = run(QStringLiteral("%1 LIMIT 0").arg(from()), m_q.params);
        for (int c = 0; c < r.columns(); ++c) {
            m_columns << r.columnName(c);
            m_types << r.typeOid(c);
        }
    }
    QVector<Column> out;
    for (int c = 0; c < m_columns.size(); ++c) {
        const unsigned t = m_types.at(c);
        const bool number =
            t == kInt2 || t == kInt4 || t == kInt8 || t == kFloat4 || t == kFloat8 || t == kNumeric;
        const bool key = m_columns.at(c) == QLatin1String("lane") || m_columns.at(c) == folded(m_q.idColumn);
        out.append({listName(m_columns.at(c)), number && !key});
    }
    return out;
}

QString StationRowSource::from() const
{
    return m_q.materialize ? QStringLiteral("WITH m AS MATERIALIZED (%1) SELECT * FROM m q").arg(m_q.select)
                           : QStringLiteral("SELECT * FROM (%1) q").arg(m_q.select);
}

void StationRowSource::expectSums(const QStringList& fields)
{
    for (const QString& f : fields) {
        if (!m_expected.contains(f))
            m_expected << f;
    }
}

void StationRowSource::totals(const QStringList& fields)
{
    QStringList wanted;
    for (const QString& f : fields) {
        if (!m_sums.contains(f))
            wanted << f;
    }
    if (m_q.keptPassageTotals) {
        // The kept count and sum per lane; another field's sum is read over the rows.
        const Result r = run(
            QStringLiteral("SELECT coalesce(sum(车次), 0), coalesce(sum(总收费额), 0) FROM 数据表_合计"), {});
        m_count = int(r.number(0, 0));
        m_sums.insert(QStringLiteral("总收费额"), r.real(0, 1));
        wanted.removeAll(QStringLiteral("总收费额"));
        if (wanted.isEmpty())
            return;
    }
    QStringList columns{QStringLiteral("count(*)")};
    for (const QString& f : wanted)
        columns << QStringLiteral("sum(%1)").arg(serverName(f));
    const QString select = m_q.materialize ? QStringLiteral("WITH m AS MATERIALIZED (%1) SELECT %2 FROM m q")
                                           : QStringLiteral("SELECT %2 FROM (%1) q");
    const Result r = run(select.arg(m_q.select, columns.join(QStringLiteral(", "))), m_q.params);
    if (!m_q.keptPassageTotals)
        m_count = int(r.number(0, 0));
    for (int i = 0; i < wanted.size(); ++i)
        m_sums.insert(wanted.at(i), r.isNull(0, i + 1) ? QVariant(0.0) : QVariant(r.real(0, i + 1)));
}

void StationRowSource::prepare(const QStringList& sums, int firstRows)
{
    expectSums(sums);
    totals(m_expected);
    m_prefetched = fetch(0, firstRows);
}

int StationRowSource::rowCount()
{
    if (m_count < 0)
        totals(m_expected);
    return m_count;
}

QVariant StationRowSource::sum(const QString& field)
{
    if (!m_sums.contains(field))
        totals({field});
    return m_sums.value(field);
}

bool StationRowSource::canSort() const
{
    return true;
}

void StationRowSource::sort(const QString& field, Qt::SortOrder order)
{
    m_prefetched.clear();
    if (field.isEmpty()) {
        m_sortColumn.clear();
        return;
    }
    m_sortColumn = serverName(field);
    m_sortOrder = order;
    if (folded(field) == folded(m_q.idColumn))
        m_sortColumn = QStringLiteral("q.lane");
}

QVector<QVariantMap> StationRowSource::rows(const Result& r, bool reversed)
{
    const int n = r.rows();
    int lane = -1, id = -1;
    QStringList names;
    for (int c = 0; c < r.columns(); ++c) {
        const QString name = r.columnName(c);
        QString listName = name;
        for (const QString& f : m_q.fields) {
            if (folded(f) == name)
                listName = f;
        }
        if (name == QLatin1String("lane"))
            lane = c;
        if (name == folded(m_q.idColumn)) {
            id = c;
            listName = m_q.idColumn;
        }
        names << listName;
    }
    QVector<QVariantMap> out;
    out.reserve(n);
    for (int i = 0; i < n; ++i) {
        const int row = reversed ? n - 1 - i : i;
        QVariantMap values;
        for (int c = 0; c < names.size(); ++c)
            values.insert(names.at(c), cell(r, row, c));
        if (lane >= 0 && id >= 0 && !r.isNull(row, id))
            values.insert(m_q.idColumn, laneSerial(int(r.number(row, lane)), r.number(row, id)));
        out.append(values);
    }
    return out;
}

QVector<QVariantMap> StationRowSource::fetch(int offset, int count)
{
    // The first page read before the grid had the source (all the rows when fewer came).
    if (offset == 0 && !m_prefetched.isEmpty() &&
        (count <= m_prefetched.size() || m_prefetched.size() == m_count))
        return m_prefetched.mid(0, count);
    if (count <= 0 || offset < 0)
        return {};
    if (m_sortColumn.isEmpty() && m_q.order.isEmpty())
        return fetchByKey(offset, count);
    const QString dir = m_sortOrder == Qt::AscendingOrder ? QStringLiteral("ASC NULLS FIRST")
                                                          : QStringLiteral("DESC NULLS LAST");
    const QString key =
        QStringLiteral("q.lane %1, q.%2 %1")
            .arg(m_sortOrder == Qt::AscendingOrder ? QStringLiteral("ASC") : QStringLiteral("DESC"),
                 m_conn->quoteIdentifier(folded(m_q.idColumn)));
    // Ties keep the list's own order: lane and serial, or the list's own ORDER BY.
    QString order;
    if (m_sortColumn.isEmpty())
        order = m_q.order;
    else if (m_sortColumn == QLatin1String("q.lane"))
        order = key;
    else
        order = QStringLiteral("%1 %2, %3").arg(m_sortColumn, dir, m_q.order.isEmpty() ? key : m_q.order);
    QStringList params = m_q.params;
    params << QString::number(offset) << QString::number(count);
    const int n = int(params.size());
    return rows(
        run(QStringLiteral("%1 ORDER BY %2 OFFSET $%3 LIMIT $%4").arg(from(), order).arg(n - 1).arg(n),
            params),
        false);
}

QVector<QVariantMap> StationRowSource::fetchByKey(int offset, int count)
{
    const QString t = QStringLiteral("q.") + m_conn->quoteIdentifier(folded(m_q.timeColumn));
    const QString id = QStringLiteral("q.") + m_conn->quoteIdentifier(folded(m_q.idColumn));
    if (m_q.keptPassageTotals && m_count < 0)
        totals(m_expected);
    if (m_count >= 0)
        count = std::min(count, m_count - offset);
    if (count <= 0)
        return {};

    // The nearest row before the page whose key is known, and how many rows lie between.
    auto anchor = m_keys.lower_bound(offset);
    const bool hasAnchor = anchor != m_keys.begin();
    if (hasAnchor)
        --anchor;
    const qint64 forwardSkip = hasAnchor ? offset - anchor->first - 1 : offset;
    const qint64 backwardSkip = m_count >= 0 ? qint64(m_count) - offset - count : forwardSkip + 1;

    QStringList params = m_q.params;
    const auto bind = [&params](const QString& value) {
        params << value;
        return QStringLiteral("$%1").arg(params.size());
    };
    QString sql;
    bool reversed = false;
    if (m_q.keptPassageTotals && std::min(forwardSkip, backwardSkip) > kNearRows) {
        // Far from every row read and from the end: the kept count per day of 进入时间 (the days
        // in the list's order, rows without a time first) gives the day that holds row `offset`
        // and how many rows come before it; the page is read from that day's first row on.
        const Result day = run(QString::fromUtf8(kDayOfRow), {QString::number(offset)});
        if (day.rows() == 0)
            return {};
        QString within;
        if (!day.isNull(0, 0))
            within = QStringLiteral(" WHERE %1 < (%2::date + 1)::timestamp").arg(t, bind(day.value(0, 0)));
        sql = QStringLiteral("%1%2 ORDER BY %3 DESC, q.lane DESC, %4 DESC OFFSET %5 LIMIT %6")
                  .arg(from(), within, t, id, bind(QString::number(offset - day.number(0, 1))),
                       bind(QString::number(count)));
    } else if (backwardSkip < forwardSkip) {
        // Near the end: read from the last row backwards.
        reversed = true;
        sql = QStringLiteral("%1 ORDER BY %2 ASC NULLS LAST, q.lane ASC, %3 ASC OFFSET %4 LIMIT %5")
                  .arg(from(), t, id, bind(QString::number(backwardSkip)), bind(QString::number(count)));
    } else {
        QString after;
        if (hasAnchor) {
            const Key& k = anchor->second;
            const QString lane = bind(QString::number(k.lane)), key = bind(QString::number(k.id));
            if (k.time.isNull()) {
                // Rows without a time come first, the rest after them.
                after = QStringLiteral(
                            " WHERE ((%1 IS NULL AND (q.lane, %2) < (%3::integer, %4::bigint)) OR %1 IS NOT "
                            "NULL)")
                            .arg(t, id, lane, key);
            } else {
                const QString time = bind(k.time);
                after = QStringLiteral(" WHERE %1 <= %2::timestamp AND (%1 < %2::timestamp OR (q.lane, %3) < "
                                       "(%4::integer, %5::bigint))")
                            .arg(t, time, id, lane, key);
            }
        }
        sql =
            QStringLiteral("%1%2 ORDER BY %3 DESC, q.lane DESC, %4 DESC OFFSET %5 LIMIT %6")
                .arg(from(), after, t, id, bind(QString::number(forwardSkip)), bind(QString::number(count)));
    }
    const Result r = run(sql, params);
    // The keys of the page's first and last rows.
    int ct = -1, cl = -1, ci = -1;
    for (int c = 0; c < r.columns(); ++c) {
        const QString name = r.columnName(c);
        if (name == folded(m_q.timeColumn))
            ct = c;
        else if (name == QLatin1String("lane"))
            cl = c;
        else if (name == folded(m_q.idColumn))
            ci = c;
    }
    const int n = r.rows();
    if (ct >= 0 && cl >= 0 && ci >= 0 && n > 0) {
        if (m_keys.size() > 100000)
            m_keys.clear();
        for (const int i : {0, n - 1}) {
            const int row = reversed ? n - 1 - i : i;
            Key k;
            // The server's own text of the time, as it compares it back.
            if (!r.isNull(row, ct))
                k.time = r.value(row, ct);
            k.lane = r.number(row, cl);
            k.id = r.number(row, ci);
            m_keys[offset + i] = k;
        }
    }
    return rows(r, reversed);
}

} // namespace server
