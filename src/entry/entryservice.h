#pragma once

#include "store/monthlycards.h"
#include "store/passages.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace store {
class Session;
}

namespace entry {

// The passage row as the entry page hands it over.
using Passage = store::Passage;
// The latest earlier passage of a card or a plate.
using History = store::PassageHistory;
// The first monthly card found by a lookup.
using MonthlyCard = store::MonthlyCard;

// What the entry page reads and writes, through the session's shared query TempADO.
class EntryService
{
public:
    explicit EntryService(store::Session& session);

    // Highest passage ID plus one, at least six digits with leading zeros (an empty table gives
    // "000001"). Closes the data list's query ADOQuery1 first, as the list is stale from here on.
    QString nextSerial();
    static QString formatSerial(qint64 id);

    // The passage with the highest ID whose card number (byCard) or plate equals the text.
    std::optional<History> latestPassage(const QString& text, bool byCard);

    // The first monthly card with this card number / this plate.
    std::optional<MonthlyCard> cardByNumber(const QString& cardNumber);
    std::optional<MonthlyCard> cardByPlate(const QString& plate);
    // The first card with this number that is valid today: expiry on or after today's date.
    std::optional<MonthlyCard> validCard(const QString& cardNumber);

    // A card whose expiry is before this moment counts as expired; so does one without expiry.
    static bool isExpired(const MonthlyCard& card, const QDateTime& now);

    // Stores a confirmed vehicle: the passage and its log row "车辆进入 车牌号: <plate>" (and what
    // the triggers of the tables write with them) in one transaction, one commit. A value the engine
    // cannot take, or a write that fails, throws jet::Error and leaves none of it.
    void storePassage(const Passage& p);

private:
    store::Session& m_session;
};

} // namespace entry
