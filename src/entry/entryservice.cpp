/*
 * Reads and writes the entry page's passages and monthly cards through the session's one shared
 * query, TempADO. Each lookup wraps that query in a short-lived store object and returns its
 * answer, so no result is kept here between calls. Storing is the one step that groups several
 * writes.
 */
#include "entry/entryservice.h"

#include "jet/transaction.h"
#include "store/session.h"

namespace entry {

EntryService::EntryService(store::Session& session) : m_session(session) {}

QString EntryService::formatSerial(qint64 id)
{
    // Six is a minimum width: 42 gives "000042", while 1234567 keeps its seven digits.
    return QStringLiteral("%1").arg(id, 6, 10, QLatin1Char('0'));
}

QString EntryService::nextSerial()
{
    m_session.ListQuery.close();
    return formatSerial(store::Passages(m_session.TempADO).highestId() + 1);
}

std::optional<History> EntryService::latestPassage(const QString& text, bool byCard)
{
    store::Passages passages(m_session.TempADO);
    return byCard ? passages.latestByCard(text) : passages.latestByPlate(text);
}

std::optional<MonthlyCard> EntryService::cardByNumber(const QString& cardNumber)
{
    return store::MonthlyCards(m_session.TempADO).byNumber(cardNumber);
}

std::optional<MonthlyCard> EntryService::cardByPlate(const QString& plate)
{
    return store::MonthlyCards(m_session.TempADO).byPlate(plate);
}

std::optional<MonthlyCard> EntryService::validCard(const QString& cardNumber)
{
    return store::MonthlyCards(m_session.TempADO).validByNumber(cardNumber);
}

bool EntryService::isExpired(const MonthlyCard& card, const QDateTime& now)
{
    // An expiry equal to now still passes; one second later the card is expired.
    return !card.expiry.isValid() || now > card.expiry;
}

void EntryService::storePassage(const Passage& p)
{
    // Opened before both writes; if either throws, commit is never reached.
    jet::Transaction transaction(m_session.TempADO.connectionString());
    store::Passages(m_session.TempADO).insert(p);
    m_session.AddLog(QStringLiteral("车辆进入 车牌号: ") + p.plate);
    transaction.commit();
}

} // namespace entry
