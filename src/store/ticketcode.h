#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace jet {
class Query;
}

namespace store {

// The text of a ticket's QR code: the lane, the passage's ID, its entry time and a keyed check value
// (HMAC-SHA256 with the station's ticket key, its first 16 bytes), so that a copied ticket can be
// told by its use and an altered or made-up one by its check value:
//     WT1:<lane>:<ID>:<yyyyMMddhhmmss>:<32 hex digits>
// Only digits, capitals and ':' — the QR code's compact alphanumeric mode holds it.
struct TicketCode
{
    QString lane;
    qint64 id = 0;
    QDateTime entryTime;
    QByteArray mac; // 16 bytes

    static constexpr int KeyBytes = 32;
    static constexpr int MacBytes = 16;

    // The code of a passage; empty when the entry time is no date-time or the lane is no lane name
    // (1 to 8 digits or capitals). The key is KeyBytes long.
    static QString make(const QByteArray& key, const QString& lane, qint64 id, const QString& entryTimeText);
    // The parts of a scanned text; nullopt for anything that is no ticket code of this format.
    static std::optional<TicketCode> parse(const QString& text);
    // Whether the check value is the one the key gives (compared in constant time).
    bool verify(const QByteArray& key) const;
    // "yyyy-MM-dd hh:mm:ss", as 进入时间 holds it.
    QString entryTimeText() const;
};

// The station's ticket key, a setting of its own (设置表, 名称 "验票密钥"): 32 random bytes made at the
// first ticket that needs it. It is a secret: never logged, shown or printed, and left out of the
// settings snapshot.
class TicketKey
{
public:
    explicit TicketKey(jet::Query& query);
    // The key, made and stored (one statement) when the station has none yet.
    QByteArray obtain();
    // The key; empty when the station has none (no ticket carries a code then).
    QByteArray stored();

private:
    jet::Query& m_query;
};

// The ramp check of a scanned ticket against the passages (数据表.验票时间 holds when it boarded).
class TicketChecks
{
public:
    enum class Status { Valid, Used, Invalid };
    struct Result
    {
        Status status = Status::Invalid;
        QString reason; // why a ticket is invalid, for the ramp's clerk
        qint64 id = 0;  // the passage, when found
        QString plate;
        QString type;
        QString entryTime;
        QString checkedTime; // when it boarded: now for a valid ticket, earlier for a used one
    };

    TicketChecks(jet::Query& query, const QByteArray& key, const QString& lane);
    // Checks the scanned text and, for a valid ticket, marks its passage as boarded at `now` in the
    // same transaction, so that the same ticket (or a copy) is "used" at its next scan. Database
    // errors throw jet::Error and mark nothing.
    Result check(const QString& scanned, const QDateTime& now);

    static QString statusText(Status s); // 有效 / 已使用 / 无效

private:
    jet::Query& m_query;
    QByteArray m_key;
    QString m_lane;
};

} // namespace store
