/*
 * Applies a deletion or a single-value correction to one passage, always by the same path: check
 * the answer, convert it if it is an amount, run the change inside the session's logged() together
 * with its log sentence, then emit passagesChanged(). Callers learn from the returned bool whether
 * an answer was accepted.
 */
#include "reports/passagecorrections.h"

#include "core/isnumber.h"
#include "core/localformat.h"
#include "store/passages.h"
#include "store/session.h"

namespace reports {

PassageCorrections::PassageCorrections(store::Session& session) : m_session(session) {}

bool PassageCorrections::answered(const QString& answer)
{
    // This is only a first filter: an answer such as "12a" passes here and is stopped by
    // wholeNumber() in the two amount corrections.
    return !answer.trimmed().isEmpty() && core::Is_Number(answer);
}

void PassageCorrections::remove(qint64 id, const QString& plate)
{
    m_session.logged(QStringLiteral("删除记录:车牌号") + plate + QStringLiteral("，流水号：") +
                         QString::number(id),
                     [&] { store::Passages(m_session.TempADO).deletePassage(id); });
    emit m_session.changes.passagesChanged();
}

bool PassageCorrections::changeTotal(qint64 id, const QString& answer)
{
    if (!answered(answer))
        return false;
    // Converted before logged() is called, so an answer that throws here leaves neither a log
    // sentence nor a changed row.
    const int amount = core::fmt::wholeNumber(answer);
    m_session.logged(QStringLiteral("更改收费总额 流水号:") + QString::number(id) + QStringLiteral(" 改为 ") +
                         answer,
                     [&] { store::Passages(m_session.TempADO).setTotalAmount(id, amount); });
    emit m_session.changes.passagesChanged();
    return true;
}

bool PassageCorrections::changeExempt(qint64 id, const QString& answer)
{
    if (!answered(answer))
        return false;
    const int amount = core::fmt::wholeNumber(answer);
    m_session.logged(QStringLiteral("更改免收金额 流水号:") + QString::number(id) + QStringLiteral(" 改为 ") +
                         answer,
                     [&] { store::Passages(m_session.TempADO).setExemptAmount(id, amount); });
    emit m_session.changes.passagesChanged();
    return true;
}

bool PassageCorrections::changeOwnerPhone(qint64 id, const QString& answer)
{
    if (!answered(answer))
        return false;
    // The phone number stays text and is never converted, which keeps leading zeros and separators
    // as typed.
    m_session.logged(QStringLiteral("修改车主电话 流水号:") + QString::number(id) + QStringLiteral(" 改为 ") +
                         answer,
                     [&] { store::Passages(m_session.TempADO).setOwnerPhone(id, answer); });
    emit m_session.changes.passagesChanged();
    return true;
}

} // namespace reports
