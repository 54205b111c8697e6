/*
 * Answers questions about the whole station's passages, shifts and settlements with SQL and
 * returns the rows as JSON. Each method runs one statement and reads its columns by position, so a
 * SELECT list and the code that reads it must change together; passageColumns and passageRows are
 * such a pair, shared by both passage lists. Values from the caller travel as numbered parameters:
 * whereOf fills the list first, and the paging cursor and the limit count on from there. Dates
 * become inclusive text bounds through dayStart and dayEnd.
 */
#include "server/stationreader.h"

#include "server/connection.h"

namespace server {

namespace {

// A to_char pattern, where MI is the minutes because MM means the month. It is pasted between
// single quotes in the statements, so it must not contain one.
const QString kDateTime = QStringLiteral("YYYY-MM-DD HH24:MI:SS");

// Needs a valid date: an invalid one formats as empty text and leaves only the clock time. whereOf
// checks this before calling.
QString dayStart(const QDate& d)
{
    return d.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:00");
}

// Meant for use with <=, so the same date as both bounds covers that one day.
QString dayEnd(const QDate& d)
{
    return d.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 23:59:59");
}

// A LIKE pattern that matches `text` as it is: its own % _ and \ lose their meaning.
QString containing(const QString& text)
{
    QString t = text;
    // The backslash goes first; done later, it would double the backslashes put before % and _.
    // For example, "A_5%" ends as "%a\_5\%%", where only the outer two % are wildcards.
    t.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    t.replace(QLatin1Char('%'), QLatin1String("\\%"));
    t.replace(QLatin1Char('_'), QLatin1String("\\_"));
    // Lower case here matches the lower(...) around the column in whereOf; without it, a search
    // typed in capitals would find nothing.
    return QLatin1Char('%') + t.toLower() + QLatin1Char('%');
}

// The WHERE clause of the criteria, its values appended to `params` ($1, $2, ... in order). Only
// fixed text goes into the statement.
QString whereOf(const PassageCriteria& c, QStringList& params)
{
    QStringList parts;
    // Appends the value, then names it by the new length of the list, so numbering stays right
    // whichever criteria are set. A plate "ab" with a from date of 2024-03-05 gives LIKE $1 and >=
    // $2::timestamp, with "%ab%" and "2024-03-05 00:00:00" as the values.
    const auto bind = [&](const QString& value) {
        params << value;
        return QStringLiteral("$%1").arg(params.size());
    };
    if (!c.plate.isEmpty())
        parts << QStringLiteral("lower(车牌号) LIKE %1").arg(bind(containing(c.plate)));
    if (!c.card.isEmpty())
        parts << QStringLiteral("lower(ID卡号) LIKE %1").arg(bind(containing(c.card)));
    // The type must match exactly, case included, unlike the plate and the card, which match on
    // any part.
    if (!c.vehicleType.isEmpty())
        parts << QStringLiteral("车辆类型 = %1").arg(bind(c.vehicleType));
    // Either date may be missing, which leaves the range open on that side.
    if (c.from.isValid())
        parts << QStringLiteral("进入时间 >= %1::timestamp").arg(bind(dayStart(c.from)));
    if (c.to.isValid())
        parts << QStringLiteral("进入时间 <= %1::timestamp").arg(bind(dayEnd(c.to)));
    // Without criteria the result is empty, not a bare WHERE; passageTotals relies on this to
    // choose its statement.
    return parts.isEmpty() ? QString() : QStringLiteral(" WHERE ") + parts.join(QStringLiteral(" AND "));
}

// A NULL amount becomes 0, so the field is a JSON number in every row.
QJsonValue number(const server::Result& r, int row, int col)
{
    if (r.isNull(row, col))
        return QJsonValue(0);
    return QJsonValue(r.real(row, col));
}

QJsonValue text(const server::Result& r, int row, int col)
{
    if (r.isNull(row, col))
        return QJsonValue(QString());
    return QJsonValue(r.value(row, col));
}

// The columns of a passage row as the pages show them, of the table named `t` ("" or "d.").
QString passageColumns(const QString& t = QString())
{
    // The order of these columns is what passageRows indexes, 0 for lane to 10 for 操作员. The prefix
    // is needed where the statement joins another table that also has a lane column.
    return QStringLiteral(
               "%1lane, %1ID, to_char(%1进入时间, '%2'), %1车牌号, %1ID卡号, %1车辆类型, %1车型费用, "
               "%1超重额度, %1超重费用, %1总收费额, %1操作员")
        .arg(t, kDateTime);
}

QJsonArray passageRows(const server::Result& r)
{
    QJsonArray rows;
    for (int i = 0; i < r.rows(); ++i) {
        // JSON numbers are doubles, so the 64-bit id is converted; it stays exact up to 2^53.
        rows.append(QJsonObject{{QStringLiteral("lane"), int(r.number(i, 0))},
                                {QStringLiteral("id"), double(r.number(i, 1))},
                                {QStringLiteral("time"), text(r, i, 2)},
                                {QStringLiteral("plate"), text(r, i, 3)},
                                {QStringLiteral("card"), text(r, i, 4)},
                                {QStringLiteral("type"), text(r, i, 5)},
                                {QStringLiteral("typeFee"), number(r, i, 6)},
                                {QStringLiteral("overweight"), number(r, i, 7)},
                                {QStringLiteral("overweightFee"), number(r, i, 8)},
                                {QStringLiteral("total"), number(r, i, 9)},
                                {QStringLiteral("clerk"), text(r, i, 10)}});
    }
    return rows;
}

} // namespace

StationReader::StationReader(Connection& conn) : m_conn(conn) {}

QJsonObject StationReader::overview(const QDate& today)
{
    // The LEFT JOINs keep a lane in the list even with no open shift, no passage today or no
    // progress row. An open shift is one without 下班时间; if a lane has several, the latest start
    // wins, then the highest 编号, and rows without a start time come last.
    const server::Result r = m_conn.exec(
        QStringLiteral(
            "SELECT l.lane, s.操作员, to_char(s.上班时间, '%1'), s.上班时间 IS NOT NULL, "
            "       coalesce(t.n, 0), coalesce(t.total, 0), to_char(p.last_upload AT TIME ZONE "
            "current_setting('TimeZone'), '%1'), "
            "       coalesce(p.last_seq, 0), p.pending, to_char(p.reported_at, '%1') "
            "  FROM lanes l "
            "  LEFT JOIN LATERAL (SELECT 操作员, 上班时间 FROM 上班表 u WHERE u.lane = l.lane AND u.下班时间 "
            "IS NULL "
            "                      ORDER BY 上班时间 DESC NULLS LAST, 编号 DESC LIMIT 1) s ON true "
            "  LEFT JOIN LATERAL (SELECT count(*) AS n, sum(总收费额) AS total FROM 数据表 d "
            "                      WHERE d.lane = l.lane AND d.进入时间 >= $1::timestamp AND d.进入时间 <= "
            "$2::timestamp) t ON true "
            "  LEFT JOIN lane_progress p ON p.lane = l.lane "
            " ORDER BY l.lane")
            .arg(kDateTime),
        {dayStart(today), dayEnd(today)});
    QJsonArray lanes;
    // The station totals are summed from the same rows the lanes are listed from, so the two
    // agree; passages of a lane absent from the lanes table are in neither.
    qint64 passages = 0;
    double takings = 0;
    int open = 0;
    for (int i = 0; i < r.rows(); ++i) {
        // A boolean arrives as the text "t" or "f". It is false both for a lane without an open
        // shift and for a shift that has no start time.
        const bool isOpen = r.value(i, 3) == QLatin1String("t");
        open += isOpen ? 1 : 0;
        passages += r.number(i, 4);
        takings += r.real(i, 5);
        // An unreported pending stays JSON null, so that it is not mistaken for a lane with 0 left
        // to send; lastSeq, by contrast, falls back to 0.
        lanes.append(QJsonObject{
            {QStringLiteral("lane"), int(r.number(i, 0))},
            {QStringLiteral("open"), isOpen},
            {QStringLiteral("clerk"), text(r, i, 1)},
            {QStringLiteral("since"), text(r, i, 2)},
            {QStringLiteral("passages"), double(r.number(i, 4))},
            {QStringLiteral("takings"), r.real(i, 5)},
            {QStringLiteral("lastUpload"), text(r, i, 6)},
            {QStringLiteral("lastSeq"), double(r.number(i, 7))},
            // What the lane last said it still holds for the server, and when.
            {QStringLiteral("pending"), r.isNull(i, 8) ? QJsonValue() : QJsonValue(double(r.number(i, 8)))},
            {QStringLiteral("pendingAt"), text(r, i, 9)}});
    }
    return QJsonObject{{QStringLiteral("day"), today.toString(QStringLiteral("yyyy-MM-dd"))},
                       {QStringLiteral("lanes"), lanes},
                       {QStringLiteral("openLanes"), open},
                       {QStringLiteral("passages"), double(passages)},
                       {QStringLiteral("takings"), takings}};
}

QJsonArray StationReader::passages(const PassageCriteria& criteria, const PassageCursor& cursor, int limit)
{
    QStringList params;
    const QString where = whereOf(criteria, params);
    // A search of three characters or more finds its rows through the trigram index first and
    // orders only those: walking the time index for a rare plate would read most of the table.
    const bool searched = criteria.plate.size() >= 3 || criteria.card.size() >= 3;
    // The criteria go into exactly one place: inside the WITH for a search, otherwise in the outer
    // WHERE. Their placeholders keep their numbers either way, as the whole statement shares one
    // parameter list.
    QString source = QStringLiteral("数据表");
    QString rest = searched ? QString() : where;
    QString with;
    if (searched) {
        // MATERIALIZED makes PostgreSQL compute the matches on their own; otherwise it could fold
        // them into the outer query and walk the time index after all.
        with = QStringLiteral("WITH m AS MATERIALIZED (SELECT * FROM 数据表%1) ").arg(where);
        source = QStringLiteral("m");
    }
    if (!cursor.isTop()) {
        params << cursor.time << QString::number(cursor.lane) << QString::number(cursor.id);
        // The number of the first of the three values just added: after two criteria the list
        // holds five, so t is 3 and the cursor uses $3, $4 and $5.
        const int t = params.size() - 2;
        // Continues after the cursor's row in the order time, lane, ID, all descending. Passages
        // with the same time are told apart by (lane, ID), so none is repeated or skipped at a
        // page break; these keys must match the ORDER BY below. The first comparison is implied by
        // the second but gives an index on the time a plain range.
        rest += (rest.isEmpty() ? QStringLiteral(" WHERE ") : QStringLiteral(" AND ")) +
                QStringLiteral("进入时间 <= $%1::timestamp AND (进入时间 < $%1::timestamp OR (lane, ID) < "
                               "($%2::integer, $%3::bigint))")
                    .arg(t)
                    .arg(t + 1)
                    .arg(t + 2);
    }
    // Added last, so that its placeholder is simply the length of the list. A limit of 0 or less
    // becomes 1, and one above 500 becomes 500.
    params << QString::number(qBound(1, limit, 500));
    const server::Result r = m_conn.exec(
        QStringLiteral("%1SELECT %2 FROM %3%4 ORDER BY 进入时间 DESC, lane DESC, ID DESC LIMIT $%5")
            .arg(with, passageColumns(), source, rest)
            .arg(params.size()),
        params);
    return passageRows(r);
}

QJsonObject StationReader::passageTotals(const PassageCriteria& criteria)
{
    QStringList params;
    const QString where = whereOf(criteria, params);
    // Every passage of the station: the count and sum the server keeps per lane, not a scan of all.
    const server::Result r = m_conn.exec(
        where.isEmpty()
            ? QStringLiteral("SELECT coalesce(sum(车次), 0), coalesce(sum(总收费额), 0) FROM 数据表_合计")
            : QStringLiteral("SELECT count(*), coalesce(sum(总收费额), 0) FROM 数据表%1").arg(where),
        params);
    // Both statements are aggregates without GROUP BY, so there is a row 0 even when nothing
    // matches, and coalesce turns the missing sum into 0.
    return QJsonObject{{QStringLiteral("count"), double(r.number(0, 0))},
                       {QStringLiteral("sum"), r.real(0, 1)}};
}

// One number for the whole station: lanes at 10 and 25 give 35, and an advance of one by either
// gives 36. It shows that something arrived but not from which lane, and is 0 with no progress
// rows.
qint64 StationReader::changeMark()
{
    return m_conn.exec(QStringLiteral("SELECT coalesce(sum(last_seq), 0) FROM lane_progress")).number(0, 0);
}

QJsonArray StationReader::settlements(const QDate& from, const QDate& to)
{
    // The range applies to the time of the settlement itself, not to the period it covers. One
    // without a status row counts as 未完整, and beyond 1000 the oldest are dropped.
    const server::Result r = m_conn.exec(
        QStringLiteral("SELECT s.lane, s.编号, to_char(s.时间, '%1'), s.结算员, to_char(s.起时, '%1'), "
                       "to_char(s.止时, '%1'), "
                       "       s.收费次数, s.总额, coalesce(z.状态, '未完整') "
                       "  FROM 结算表 s LEFT JOIN 结算状态 z ON z.lane = s.lane AND z.编号 = s.编号 "
                       " WHERE s.时间 >= $1::timestamp AND s.时间 <= $2::timestamp "
                       " ORDER BY s.时间 DESC, s.lane, s.编号 DESC LIMIT 1000")
            .arg(kDateTime),
        {dayStart(from), dayEnd(to)});
    QJsonArray rows;
    for (int i = 0; i < r.rows(); ++i) {
        rows.append(QJsonObject{{QStringLiteral("lane"), int(r.number(i, 0))},
                                {QStringLiteral("id"), double(r.number(i, 1))},
                                {QStringLiteral("time"), text(r, i, 2)},
                                {QStringLiteral("clerk"), text(r, i, 3)},
                                {QStringLiteral("from"), text(r, i, 4)},
                                {QStringLiteral("to"), text(r, i, 5)},
                                {QStringLiteral("count"), double(r.number(i, 6))},
                                {QStringLiteral("total"), number(r, i, 7)},
                                // 已完整 once every change of the lane up to it reached the server
                                {QStringLiteral("state"), text(r, i, 8)}});
    }
    return rows;
}

QJsonArray StationReader::settlementPassages(int lane, qint64 settlement)
{
    // A settlement's passages are found by lane, clerk and the span from 起时 to 止时, both ends
    // included. An unknown settlement, or one with either time NULL, gives an empty array.
    const server::Result r = m_conn.exec(
        QStringLiteral("SELECT %1 FROM 数据表 d, 结算表 s "
                       " WHERE s.lane = $1::integer AND s.编号 = $2::bigint AND d.lane = s.lane "
                       "   AND d.操作员 = s.结算员 AND d.进入时间 >= s.起时 AND d.进入时间 <= s.止时 "
                       " ORDER BY d.进入时间 DESC, d.ID DESC LIMIT 5000")
            .arg(passageColumns(QStringLiteral("d."))),
        {QString::number(lane), QString::number(settlement)});
    return passageRows(r);
}

QJsonArray StationReader::takings(Period period, const QDate& today, int count)
{
    // At least one period and at most 60, the current one included; hence the 1 - count below.
    count = qBound(1, count, 60);
    QDate first;
    QString unit, label;
    switch (period) {
    case Period::Day:
        // With today 2024-03-10 and a count of 7 this is 2024-03-04, which makes seven days with
        // today.
        first = today.addDays(1 - count);
        unit = QStringLiteral("day");
        label = QStringLiteral("YYYY-MM-DD");
        break;
    case Period::Month:
        // Steps back from the first of the month, because addMonths shortens a day the target
        // month lacks. March 2024 with a count of 12 starts at 2023-04-01.
        first = QDate(today.year(), today.month(), 1).addMonths(1 - count);
        unit = QStringLiteral("month");
        label = QStringLiteral("YYYY-MM");
        break;
    case Period::Year:
        // For 2024 and a count of 5 this is 2020-01-01.
        first = QDate(today.year() - count + 1, 1, 1);
        unit = QStringLiteral("year");
        label = QStringLiteral("YYYY");
        break;
    }
    // Every period of the range, those without passages as zero.
    const server::Result r = m_conn.exec(
        QStringLiteral(
            "SELECT to_char(g.p, '%1'), coalesce(t.total, 0), coalesce(t.n, 0) "
            "  FROM generate_series(date_trunc('%2', $1::timestamp), date_trunc('%2', $2::timestamp), "
            "                       interval '1 %2') g(p) "
            "  LEFT JOIN (SELECT date_trunc('%2', 进入时间) AS p, sum(总收费额) AS total, count(*) AS n "
            "               FROM 数据表 WHERE 进入时间 >= $1::timestamp AND 进入时间 <= $2::timestamp "
            "              GROUP BY 1) t ON t.p = g.p "
            " ORDER BY g.p")
            .arg(label, unit),
        {dayStart(first), dayEnd(today)});
    // Oldest first, one entry per period; the last runs only to the end of today. Here value is
    // the money and count the passages.
    QJsonArray rows;
    for (int i = 0; i < r.rows(); ++i)
        rows.append(QJsonObject{{QStringLiteral("label"), r.value(i, 0)},
                                {QStringLiteral("value"), r.real(i, 1)},
                                {QStringLiteral("count"), double(r.number(i, 2))}});
    return rows;
}

QJsonArray StationReader::vehicleTypes(const QDate& from, const QDate& to)
{
    // NULL and empty types fall into one group, since GROUP BY 1 means the coalesced column. Only
    // the 50 most frequent types are returned, so their sums can fall short of the range's total.
    const server::Result r = m_conn.exec(
        QStringLiteral("SELECT coalesce(车辆类型, ''), count(*), coalesce(sum(总收费额), 0) FROM 数据表 "
                       " WHERE 进入时间 >= $1::timestamp AND 进入时间 <= $2::timestamp "
                       " GROUP BY 1 ORDER BY 2 DESC, 1 LIMIT 50"),
        {dayStart(from), dayEnd(to)});
    QJsonArray rows;
    // Here value is the number of passages and total the money, unlike in takings, where value is
    // the money.
    for (int i = 0; i < r.rows(); ++i)
        rows.append(QJsonObject{{QStringLiteral("label"), r.value(i, 0)},
                                {QStringLiteral("value"), double(r.number(i, 1))},
                                {QStringLiteral("total"), r.real(i, 2)}});
    return rows;
}

} // namespace server
