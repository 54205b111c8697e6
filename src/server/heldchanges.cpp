/*
 * Lists the conflicts and quarantined changes the server holds, settles them, and prepares their
 * rows for display. The lists are plain reads, whereas each settling call goes through settle,
 * which gives it a transaction and rewords a refusal for missing rights. The decisions themselves
 * are made by stored functions in the database. For display, differingColumns compares two JSON
 * rows and its result can be passed to rowLines, which marks those columns; both rely on
 * valueText, so what counts as different is what reads differently.
 */
#include "server/heldchanges.h"

#include "server/connection.h"
#include "server/error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace server {

namespace {

// A null time becomes an invalid QDateTime; without the check it would read as 0, the start of
// 1970.
QDateTime whenOf(const Result& r, int row, int col)
{
    if (r.isNull(row, col))
        return QDateTime();
    return QDateTime::fromSecsSinceEpoch(r.number(row, col));
}

// The cast to bigint is needed because Result::number turns a text with a fraction into 0.
QString epoch(const QString& column)
{
    return QStringLiteral("extract(epoch FROM %1)::bigint").arg(column);
}

// The values of a list's statement: $1 whether the settled rows come too, $2 how many at the most.
QStringList listValues(bool withSettled, int limit)
{
    // The limit is held within 1 to 10000: 0 becomes 1, and 50000 becomes 10000.
    return {withSettled ? QStringLiteral("true") : QStringLiteral("false"),
            QString::number(qBound(1, limit, 10000))};
}

// Runs one settling call as a transaction of its own.
Result settle(Connection& conn, const QString& sql, const QStringList& params)
{
    // inTransaction has already rolled back by the time the error is caught, so the connection can
    // be used again if it is still open. The reworded error keeps its SQLSTATE for callers that
    // test it.
    try {
        return inTransaction(conn, [&] { return conn.exec(sql, params); });
    } catch (const Error& e) {
        // Refused for want of the right: said in the station's words (a lane's role, a reader).
        if (e.sqlState() == QLatin1String("42501"))
            throw Error(
                QStringLiteral("只有站点管理员（站点服务器的管理角色）可以处理冲突和拒收的记录。\n（%1）")
                    .arg(e.message()),
                e.sqlState(), false);
        throw;
    }
}

// Serves both display and comparison, so a change here also changes which columns differingColumns
// reports. Null and a missing key both give a null QString.
QString valueText(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QString();
    case QJsonValue::String: {
        // Date-times as the station writes them, not in the JSON's ISO form.
        static const QRegularExpression iso(
            QStringLiteral("^(\\d{4}-\\d\\d-\\d\\d)T(\\d\\d:\\d\\d:\\d\\d)$"));
        // 2024-05-01T08:30:00 becomes 2024-05-01 08:30:00. The pattern is anchored at both ends,
        // so a text with a zone, a fraction or other words around it stays as it is.
        QString text = v.toString();
        return text.replace(iso, QStringLiteral("\\1 \\2"));
    }
    case QJsonValue::Double: {
        const double d = v.toDouble();
        // Whole numbers are written without a fraction or exponent: 1500000 stays 1500000, where
        // the 15-digit form is meant for values such as 12.5.
        return d == qint64(d) ? QString::number(qint64(d)) : QString::number(d, 'g', 15);
    }
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("是") : QStringLiteral("否");
    default:
        // Nested objects and arrays are shown as compact JSON.
        return QString::fromUtf8((v.isObject() ? QJsonDocument(v.toObject()) : QJsonDocument(v.toArray()))
                                     .toJson(QJsonDocument::Compact));
    }
}

// Text that is empty, malformed or not a JSON object gives an empty object, so the callers see a
// row without columns.
QJsonObject objectOf(const QString& json)
{
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

} // namespace

HeldChanges::HeldChanges(Connection& conn) : m_conn(conn) {}

// The fields are read by position, so the SELECT list and the indexes below must change together;
// %1 and %2 become columns 8 and 9. Open conflicts sort first because false comes before true,
// then the newest id, so the limit drops settled rows before open ones.
QList<HeldConflict> HeldChanges::conflicts(bool withSettled, int limit)
{
    // What the server holds: of a reused id, the row under that id as it is now; of a number sent
    // again, the row its first content changed, as it is now (or that first change's record when the
    // row is gone); of a card number, the other lane's card; of a gap, the last number that arrived.
    const Result r = m_conn.exec(
        QStringLiteral(
            "SELECT id, lane, kind, coalesce(tbl, ''), coalesce(row_id, 0), coalesce(seq, 0), "
            "       coalesce(CASE kind WHEN 'id-reused' THEN wharftoll_current_row(lane, tbl, row_id) "
            "                          WHEN 'resent-different' THEN wharftoll_current_row(lane, "
            "stored->>'tbl', "
            "                                                                (stored->>'row_id')::bigint) "
            "                          ELSE stored END, stored)::text, "
            "       incoming::text, %1, %2, coalesce(resolution, ''), coalesce(resolved_by, ''), "
            "       coalesce(resolved_account, ''), coalesce(note, '') "
            "  FROM conflicts WHERE $1::boolean OR resolved_at IS NULL "
            " ORDER BY resolved_at IS NOT NULL, id DESC LIMIT $2::integer")
            .arg(epoch(QStringLiteral("detected_at")), epoch(QStringLiteral("resolved_at"))),
        listValues(withSettled, limit));
    QList<HeldConflict> out;
    for (int i = 0; i < r.rows(); ++i) {
        HeldConflict c;
        c.id = r.number(i, 0);
        c.lane = int(r.number(i, 1));
        c.kind = r.value(i, 2);
        c.table = r.value(i, 3);
        c.rowId = r.number(i, 4);
        c.seq = r.number(i, 5);
        c.stored = r.value(i, 6);
        c.incoming = r.value(i, 7);
        c.detectedAt = whenOf(r, i, 8);
        // Stays invalid while the conflict is open.
        c.resolvedAt = whenOf(r, i, 9);
        c.resolution = r.value(i, 10);
        c.resolvedBy = r.value(i, 11);
        c.resolvedAccount = r.value(i, 12);
        c.note = r.value(i, 13);
        out << c;
    }
    return out;
}

// Ordered and limited like conflicts, and also read by position: %1 is column 8 and %2 column 11.
// A change without a payload gets an empty text, for which rowLines returns no lines.
QList<QuarantinedChange> HeldChanges::quarantined(bool withSettled, int limit)
{
    const Result r = m_conn.exec(
        QStringLiteral(
            "SELECT id, lane, seq, tbl, row_id, op, coalesce(payload::text, ''), reason, %1, attempts, "
            "       coalesce(last_reason, ''), %2, coalesce(resolution, ''), coalesce(settled_by, ''), "
            "       coalesce(settled_account, ''), coalesce(note, '') "
            "  FROM quarantine WHERE $1::boolean OR settled_at IS NULL "
            " ORDER BY settled_at IS NOT NULL, id DESC LIMIT $2::integer")
            .arg(epoch(QStringLiteral("received_at")), epoch(QStringLiteral("settled_at"))),
        listValues(withSettled, limit));
    QList<QuarantinedChange> out;
    for (int i = 0; i < r.rows(); ++i) {
        QuarantinedChange q;
        q.id = r.number(i, 0);
        q.lane = int(r.number(i, 1));
        q.seq = r.number(i, 2);
        q.table = r.value(i, 3);
        q.rowId = r.number(i, 4);
        q.op = r.value(i, 5);
        q.payload = r.value(i, 6);
        q.reason = r.value(i, 7);
        q.receivedAt = whenOf(r, i, 8);
        q.attempts = int(r.number(i, 9));
        q.lastReason = r.value(i, 10);
        q.settledAt = whenOf(r, i, 11);
        q.resolution = r.value(i, 12);
        q.settledBy = r.value(i, 13);
        q.settledAccount = r.value(i, 14);
        q.note = r.value(i, 15);
        out << q;
    }
    return out;
}

// Differs from takeIncoming only in the false passed to the function, which selects the stored
// side. The answer is ignored: a return without an exception means the transaction was committed.
void HeldChanges::keepStored(qint64 conflict, const QString& account, const QString& note)
{
    settle(m_conn, QStringLiteral("SELECT wharftoll_settle_conflict($1::bigint, false, $2, $3)"),
           {QString::number(conflict), account, note});
}

void HeldChanges::takeIncoming(qint64 conflict, const QString& account, const QString& note)
{
    settle(m_conn, QStringLiteral("SELECT wharftoll_settle_conflict($1::bigint, true, $2, $3)"),
           {QString::number(conflict), account, note});
}

// The function's answer is compared only after the commit, so all three outcomes, Refused
// included, are of a committed call. An answer other than the two known words counts as Refused; a
// failed statement throws instead.
HeldChanges::Retry HeldChanges::retry(qint64 change, const QString& account)
{
    const QString outcome =
        settle(m_conn, QStringLiteral("SELECT wharftoll_retry_quarantined($1::bigint, $2)"),
               {QString::number(change), account})
            .value(0);
    if (outcome == QLatin1String("applied"))
        return Retry::Applied;
    if (outcome == QLatin1String("superseded"))
        return Retry::Superseded;
    return Retry::Refused;
}

// The reason is bound as the third parameter; a null QString would arrive as SQL null, an empty
// one as an empty text.
void HeldChanges::discard(qint64 change, const QString& account, const QString& reason)
{
    settle(m_conn, QStringLiteral("SELECT wharftoll_discard_quarantined($1::bigint, $2, $3)"),
           {QString::number(change), account, reason});
}

// Reads the first row by position, so it depends on the order in which the function returns its
// columns. A null column reads as 0. As a single SELECT it needs no transaction of its own.
LaneSummary HeldChanges::laneSummary(Connection& conn, int lane)
{
    const Result r = conn.exec(QStringLiteral("SELECT * FROM wharftoll_lane_summary($1::integer)"),
                               {QString::number(lane)});
    LaneSummary s;
    s.openConflicts = r.number(0, 0);
    s.openQuarantined = r.number(0, 1);
    s.finalThrough = r.number(0, 2);
    return s;
}

// An unknown kind is returned unchanged, so it still shows up in the list.
QString HeldChanges::kindText(const QString& kind)
{
    if (kind == QLatin1String("resent-different"))
        return QStringLiteral("重发内容不同");
    if (kind == QLatin1String("id-reused"))
        return QStringLiteral("编号重复");
    if (kind == QLatin1String("gap"))
        return QStringLiteral("缺号");
    if (kind == QLatin1String("card-number"))
        return QStringLiteral("卡号重复");
    return kind;
}

// Lines follow the object's key order. A differing column that is empty is still listed, as its
// marked name with nothing after the colon, so that the reader sees which side lacks the value.
QStringList HeldChanges::rowLines(const QString& json, const QStringList& differing)
{
    QStringList lines;
    const QJsonObject o = objectOf(json);
    for (auto it = o.begin(); it != o.end(); ++it) {
        // Empty columns only where they make a difference.
        if (valueText(it.value()).isEmpty() && !differing.contains(it.key()))
            continue;
        // One arg call fills all three places at once, so a %1 inside a value is not replaced in
        // turn.
        lines << QStringLiteral("%1%2：%3")
                     .arg(differing.contains(it.key()) ? QStringLiteral("＊") : QString(), it.key(),
                          valueText(it.value()));
    }
    return lines;
}

// Compares the columns of both rows, those of a first and then those found only in b. Example:
// {"m":null,"n":1} against {"k":2,"n":1.0} gives only k, since a null m equals a missing one and
// both n read as 1. The number 1 and the text "1" count as equal too.
QStringList HeldChanges::differingColumns(const QString& a, const QString& b)
{
    const QJsonObject x = objectOf(a), y = objectOf(b);
    QStringList keys = x.keys();
    for (const QString& k : y.keys()) {
        if (!keys.contains(k))
            keys << k;
    }
    QStringList out;
    for (const QString& k : keys) {
        if (valueText(x.value(k)) != valueText(y.value(k)))
            out << k;
    }
    return out;
}

} // namespace server
