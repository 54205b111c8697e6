/*
 * Checks scanned codes with the station's stored key and words each outcome for the window. While
 * the key is empty every scan reads it again; once found it is kept.
 */
#include "check/rampcheck.h"

#include "core/clock.h"

namespace check {

RampCheck::RampCheck(const QString& connectionString, const QString& lane)
    : m_query(connectionString), m_lane(lane)
{
}

QString RampCheck::lane() const
{
    return m_lane;
}

store::TicketChecks::Result RampCheck::check(const QString& scanned)
{
    // The station makes its key at its first ticket, which may come after this program started.
    if (m_key.isEmpty())
        m_key = store::TicketKey(m_query).stored();
    return store::TicketChecks(m_query, m_key, m_lane).check(scanned, core::Clock::now());
}

QString detailText(const store::TicketChecks::Result& r)
{
    using S = store::TicketChecks::Status;
    if (r.status == S::Invalid)
        return r.reason;
    // All four texts go in at one pass, so a "%2" inside a plate stays as it is; ID 2 is padded to
    // 000002.
    QString text =
        QStringLiteral("车牌号：%1　车辆类型：%2\n流水号：%3　进入时间：%4\n")
            .arg(r.plate, r.type, QStringLiteral("%1").arg(r.id, 6, 10, QLatin1Char('0')), r.entryTime);
    text += r.status == S::Valid ? QStringLiteral("验票时间：%1").arg(r.checkedTime)
                                 : QStringLiteral("已于 %1 验票登船").arg(r.checkedTime);
    return text;
}

} // namespace check
