#include "server/batch.h"

#include "server/connection.h"
#include "server/error.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace server {

BatchResult applyBatch(Connection& conn, int lane, const QByteArray& changes)
{
    conn.exec(QStringLiteral("BEGIN"));
    QString answer;
    try {
        const Result r = conn.exec(QStringLiteral("SELECT wharftoll_apply($1, $2::jsonb)"),
                                   {QString::number(lane), QString::fromUtf8(changes)});
        answer = r.value(0);
        conn.exec(QStringLiteral("COMMIT"));
    } catch (const Error&) {
        if (conn.isOpen()) {
            try {
                conn.exec(QStringLiteral("ROLLBACK"));
            } catch (const Error&) {
            }
        }
        throw;
    }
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
