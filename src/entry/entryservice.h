#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace store {
class Session;
}

namespace entry {

// The passage row as the entry page hands it over: every value is the text of its field, and the
// engine converts it to the column's kind.
struct Passage
{
    QString cardNumber; // ID卡号
    QString plate;      // 车牌号
    QString type;       // 车辆类型
    QString typeFee;    // 车型费用
    QString tonnage;    // 超重额度
    QString fee;        // 超重费用
    QString total;      // 总收费额
    QString remark;     // 备注
    QString entryTime;  // 进入时间
    QString icon;       // 图标
    QString operatorName;
};

// The latest earlier passage of a card or a plate.
struct History
{
    QString type;
    QString cardNumber;
    QString plate;
};

// The first monthly card found by a lookup.
struct MonthlyCard
{
    QString type;       // 车辆类型
    QDateTime expiry;   // 到期时间; invalid when empty
    QString expiryText; // 到期时间 as text in the system's date-time form
};

// The statements of the entry page, run through the session's shared query TempADO.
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

    // Inserts the passage into 数据表. A value the engine cannot take throws jet::Error and
    // stores nothing.
    void insertPassage(const Passage& p);

    static QString insertStatement();

private:
    std::optional<MonthlyCard> firstCard(const QString& sql, const QString& value);

    store::Session& m_session;
};

} // namespace entry
