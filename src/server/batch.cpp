/*
 * Sends a lane's changes to a stored function on the server and turns its JSON answer into a
 * BatchResult. applyBatch tries the three-argument form first and falls back to the two-argument
 * form plus a separate UPDATE; reportPending runs that same UPDATE alone.
 */
#include "server/batch.h"

#include "server/connection.h"
#include "server/error.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace server {

namespace {
const QString kReport = QStringLiteral(
    "UPDATE lane_progress SET pending = $2::bigint, reported_at = now() WHERE lane = $1::integer");

} // namespace

void reportPending(Connection& conn, int lane, qint64 pending)
{
    conn.exec(kReport, {QString::number(lane), QString::number(pending)});
}

BatchResult applyBatch(Connection& conn, int lane, const QByteArray& changes, qint64 pendingAfter)
{
    const QByteArray laneText = QByteArray::number(lane);
    // A negative count stays a null QByteArray, which exec binds as SQL null; 0 is a real count
    // and goes out as text.
    const QByteArray pending = pendingAfter >= 0 ? QByteArray::number(pendingAfter) : QByteArray();
    QString answer;
    try {
        // The batch and the lane's pending count in one statement of one transaction.
        answer = inTransaction(conn, [&] {
            return conn
                .exec(QStringLiteral("SELECT wharftoll_apply($1::integer, $2::jsonb, $3::bigint)"),
                      QList<QByteArray>{laneText, changes, pending})
                .value(0);
        });
    } catch (const Error& e) {
        // 42883: a server whose schema is older than this program (not upgraded yet) has only the
        // first form.
        if (e.connectionLost() || e.sqlState() != QLatin1String("42883"))
            throw;
        // The failed call aborted its transaction and inTransaction rolled it back, so the second
        // form needs a new one.
        answer = inTransaction(conn, [&] {
            QString a = conn.exec(QStringLiteral("SELECT wharftoll_apply($1::integer, $2::jsonb)"),
                                  QList<QByteArray>{laneText, changes})
                            .value(0);
            // Inside the transaction, so the count is stored only if the batch is.
            if (pendingAfter >= 0)
                conn.exec(kReport, {QString::number(lane), QString::number(pendingAfter)});
            return a;
        });
    }
    // A key the answer lacks reads as 0.
    const QJsonObject o = QJsonDocument::fromJson(answer.toUtf8()).object();
    BatchResult b;
    b.received = o.value(QLatin1String("received")).toInt();
    b.fresh = o.value(QLatin1String("fresh")).toInt();
    b.duplicates = o.value(QLatin1String("duplicates")).toInt();
    b.conflicts = o.value(QLatin1String("conflicts")).toInt();
    b.quarantined = o.value(QLatin1String("quarantined")).toInt();
    // Read through a double, which is exact for whole numbers up to 2^53.
    b.lastSeq = qint64(o.value(QLatin1String("last_seq")).toDouble());
    return b;
}

} // namespace server
