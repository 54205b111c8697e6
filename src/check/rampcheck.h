#pragma once

#include "jet/query.h"
#include "store/ticketcode.h"

#include <QByteArray>
#include <QString>

namespace check {

// The ramp check on the station's database: each scanned ticket checked, and a valid one marked as
// boarded in the same transaction.
class RampCheck
{
public:
    RampCheck(const QString& connectionString, const QString& lane);
    // Throws jet::Error when the database cannot be read or written; nothing is marked then.
    store::TicketChecks::Result check(const QString& scanned);
    QString lane() const;

private:
    jet::Query m_query;
    QString m_lane;
    QByteArray m_key;
};

// What the window shows beside the result: the passage, when it boarded, or why the ticket is invalid.
QString detailText(const store::TicketChecks::Result& r);

} // namespace check
