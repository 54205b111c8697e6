/*
 * Carries master data as JSON text to and from SQL functions on the server; push opens its own
 * transaction, while changesSince and seed run in whatever the caller has open.
 */
#include "server/masterdata.h"

#include "server/connection.h"
#include "server/error.h"

namespace server::masterdata {

QByteArray changesSince(Connection& conn, qint64 since)
{
    return conn.exec(QStringLiteral("SELECT wharftoll_master_changes($1::bigint)"), {QString::number(since)})
        .value(0)
        .toUtf8();
}

QByteArray push(Connection& conn, int lane, const QByteArray& changes)
{
    return inTransaction(conn, [&] {
        return conn.exec(QStringLiteral("SELECT wharftoll_master_push($1::integer, $2::jsonb)"),
                         {QString::number(lane), QString::fromUtf8(changes)})
            .value(0)
            .toUtf8();
    });
}

int seed(Connection& conn, const QString& table, const QByteArray& rows, int lane)
{
    // A lane of 0 or less goes as a null QString, not as the text "0".
    return int(conn.exec(QStringLiteral("SELECT wharftoll_master_seed($1, $2::jsonb, $3::integer)"),
                         {table, QString::fromUtf8(rows), lane > 0 ? QString::number(lane) : QString()})
                   .number(0));
}

} // namespace server::masterdata
