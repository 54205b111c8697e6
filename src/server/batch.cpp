#include "server/batch.h"

#include "server/connection.h"
#include "server/error.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace server {

namespace {
const QString kReport = QStringLiteral(
    "UPDATE lane_progress SET pending = $2::bigint, reported_at = now() WHERE lane = $1::integer");
}

void reportPending(Connection& conn, int lane, qint64 pending)
{
    conn.exec(kReport, {QString::number(lane), QString::number(pending)});
}

BatchResult applyBatch(Connection& conn, int lane, const QByteArray& changes, qint64 pendingAfter)
{
    const QString answer = inTransaction(conn, [&] {
        const Result r = conn.exec(QStringLiteral("SELECT wharftoll_apply($1, $2::jsonb)"),
                                   {QString::number(lane), QString::fromUtf8(changes)});
        if (pendingAfter >= 0)
            conn.exec(kReport, {QString::number(lane), QString::number(pendingAfter)});
        return r.value(0);
    });
    const QJsonObject o = QJsonDocument::fromJson(answer.toUtf8()).object();
    BatchResult b;
    b.received = o.value(QLatin1String("received")).toInt();
    b.fresh = o.value(QLatin1String("fresh")).toInt();
    b.duplicates = o.value(QLatin1String("duplicates")).toInt();
    b.conflicts = o.value(QLatin1String("conflicts")).toInt();
    b.quarantined = o.value(QLatin1String("quarantined")).toInt();
    b.lastSeq = qint64(o.value(QLatin1String("last_seq")).toDouble());
    return b;
}

} // namespace server
