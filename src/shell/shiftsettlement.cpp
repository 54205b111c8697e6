/*
 * Finds, totals and closes one operator's shift, with the start text linking the steps:
 * openShiftStart supplies it, figures takes it as the lower bound, and settle stores it in the
 * row. settle recalculates nothing; it writes the charge and total texts it is handed.
 */
#include "shell/shiftsettlement.h"

#include "core/localformat.h"
#include "jet/transaction.h"
#include "store/monthlycards.h"
#include "store/passages.h"
#include "store/session.h"
#include "store/settlements.h"
#include "store/shifts.h"

namespace shell {

QString ShiftFigures::chargesText() const
{
    return QString::number(charges);
}

QString ShiftFigures::totalText() const
{
    return core::fmt::number(total);
}

ShiftSettlement::ShiftSettlement(store::Session& session) : m_session(session) {}

std::optional<QString> ShiftSettlement::openShiftStart()
{
    return store::Shifts(m_session.TempADO).openShiftStart(m_session.op.OperatorName);
}

ShiftFigures ShiftSettlement::figures(const QString& start)
{
    const QString& name = m_session.op.OperatorName;
    store::Passages passages(m_session.TempADO);
    store::MonthlyCards cards(m_session.TempADO);
    ShiftFigures f;
    // Both results join two sources: three passages worth 30 and one card payment of 100 give
    // charges 4 and total 130.
    f.total = passages.feeSumSince(name, start) + cards.paymentSumSince(name, start);
    f.charges = cards.paymentCountSince(name, start) + passages.countSince(name, start);
    return f;
}

void ShiftSettlement::settle(const QString& start, const QString& charges, const QString& total,
                             const QDateTime& now)
{
    jet::Query& q = m_session.TempADO;
    jet::Transaction transaction(q.connectionString());
    store::Shifts(q).closeOpen(m_session.op.OperatorName, now);
    store::Settlements(q).insert(now, m_session.op.OperatorName, start, charges, total);
    // Logged before the commit, so an exception here also leaves the commit unreached.
    m_session.AddLog(QStringLiteral("下班结算 上班时间:") + start + QStringLiteral(" 收费次数:") + charges +
                     QStringLiteral(" 收费总额:") + total);
    transaction.commit();
}

QDateTime ShiftSettlement::startTime(const QString& start)
{
    // The whole text must match, so "2024-05-03" fails here and becomes 2024-05-03 00:00:00 below.
    // Text fitting neither pattern gives an invalid QDateTime.
    const QDateTime full = QDateTime::fromString(start, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    if (full.isValid())
        return full;
    return QDate::fromString(start, QStringLiteral("yyyy-MM-dd")).startOfDay();
}

} // namespace shell
