/*
 * Makes and checks the codes on tickets, and marks a passage as boarded the first time its ticket
 * is accepted. A code carries lane, ID and entry time in the clear, followed by a keyed check
 * value over them, so a changed part no longer matches. TicketKey keeps the key in the settings
 * table and creates it at the first need; the same key must serve for making and checking. The
 * ramp check parses the text, verifies it and compares the lane before it touches the database.
 */
#include "store/ticketcode.h"

#include "core/error.h"
#include "jet/query.h"
#include "jet/statement.h"
#include "jet/transaction.h"
#include "store/settingstable.h"

#include <QRegularExpression>
#include <sodium.h>

namespace store {

namespace {

const QString kKeyName = QStringLiteral("验票密钥");
const QString kPrefix = QStringLiteral("WT1");
const QString kCodeTime = QStringLiteral("yyyyMMddhhmmss");
const QString kDbTime = QStringLiteral("yyyy-MM-dd hh:mm:ss");

// One to eight digits or capitals: "A7" passes, "a7" and "车道" do not. A colon is excluded too, so
// a lane cannot shift the parts of the code.
bool isLane(const QString& lane)
{
    static const QRegularExpression re(QStringLiteral("^[0-9A-Z]{1,8}$"));
    return re.match(lane).hasMatch();
}

// Returns an empty array when the key has the wrong length or libsodium cannot start; both callers
// treat that as failure. sodium_init may be called repeatedly and is negative only on failure.
QByteArray macOf(const QByteArray& key, const QString& lane, qint64 id, const QDateTime& t)
{
    if (key.size() != TicketCode::KeyBytes || sodium_init() < 0)
        return {};
    // The signed text is the code without its last part, for example WT1:1:42:20240503140709.
    // Making and verifying share this function, so any change to the format invalidates tickets
    // already printed.
    const QByteArray message =
        QStringLiteral("%1:%2:%3:%4").arg(kPrefix, lane).arg(id).arg(t.toString(kCodeTime)).toLatin1();
    unsigned char out[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.constData()), key.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.constData()),
                                  message.size());
    crypto_auth_hmacsha256_final(&state, out);
    // Only the first MacBytes of the 32-byte result are kept, which shortens the code to be
    // scanned.
    const QByteArray mac(reinterpret_cast<const char*>(out), TicketCode::MacBytes);
    // sodium_memzero is used because a plain memset on variables about to go out of scope may be
    // optimised away.
    sodium_memzero(out, sizeof out);
    sodium_memzero(&state, sizeof state);
    return mac;
}

} // namespace

// Gives an empty string instead of an exception when no code can be made: a date without a time, a
// lane outside the pattern, an ID below 1 or an unusable key. Callers have to test for it.
QString TicketCode::make(const QByteArray& key, const QString& lane, qint64 id, const QString& entryTimeText)
{
    const QDateTime t = QDateTime::fromString(entryTimeText, kDbTime);
    if (!t.isValid() || !isLane(lane) || id <= 0)
        return {};
    const QByteArray mac = macOf(key, lane, id, t);
    if (mac.isEmpty())
        return {};
    return QStringLiteral("%1:%2:%3:%4:%5")
        .arg(kPrefix, lane)
        .arg(id)
        .arg(t.toString(kCodeTime), QString::fromLatin1(mac.toHex().toUpper()));
}

// Accepts one spelling per ticket: capitals only and no leading zero in the ID, so 042 is refused.
// Blanks and line ends around the scanned text are dropped first. The result is well formed but
// not yet verified.
std::optional<TicketCode> TicketCode::parse(const QString& text)
{
    static const QRegularExpression re(
        QStringLiteral("^WT1:([0-9A-Z]{1,8}):([1-9][0-9]{0,17}):([0-9]{14}):([0-9A-F]{32})$"));
    const QRegularExpressionMatch m = re.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    TicketCode c;
    c.lane = m.captured(1);
    // At most 18 digits pass the pattern, and 999999999999999999 still fits into 64 bits, so the
    // conversion cannot overflow.
    c.id = m.captured(2).toLongLong();
    c.entryTime = QDateTime::fromString(m.captured(3), kCodeTime);
    // The check value is computed from the time formatted again, not from the scanned digits, so
    // the time must come back digit for digit.
    if (!c.entryTime.isValid() || c.entryTime.toString(kCodeTime) != m.captured(3))
        return std::nullopt;
    c.mac = QByteArray::fromHex(m.captured(4).toLatin1());
    return c;
}

bool TicketCode::verify(const QByteArray& key) const
{
    const QByteArray expected = macOf(key, lane, id, entryTime);
    // Both lengths are checked before comparing, so a missing key gives false and the comparison
    // never reads past either array.
    if (expected.size() != MacBytes || mac.size() != MacBytes)
        return false;
    // Takes the same time wherever the first difference lies, unlike an ordinary comparison.
    return sodium_memcmp(expected.constData(), mac.constData(), MacBytes) == 0;
}

QString TicketCode::entryTimeText() const
{
    return entryTime.toString(kDbTime);
}

// ---- The key -----------------------------------------------------------------------------------

TicketKey::TicketKey(jet::Query& query) : m_query(query) {}

// Empty means that there is no row or that the decoded value has the wrong length; obtain() then
// makes a new key in either case.
QByteArray TicketKey::stored()
{
    jet::Statement s(m_query, QStringLiteral("select * from 设置表 where 名称=:str1"));
    s.bind(QStringLiteral("str1"), kKeyName);
    jet::Query& q = s.open();
    if (q.eof())
        return {};
    const QByteArray key = QByteArray::fromBase64(q.field(QStringLiteral("值")).asString().toLatin1());
    return key.size() == TicketCode::KeyBytes ? key : QByteArray();
}

// Returns the existing key if it is usable. Replacing a key makes every ticket signed with the old
// one fail its check.
QByteArray TicketKey::obtain()
{
    QByteArray key = stored();
    if (!key.isEmpty())
        return key;
    if (sodium_init() < 0)
        throw core::Error(QStringLiteral("无法生成验票密钥：随机数不可用"));
    key.resize(TicketCode::KeyBytes);
    randombytes_buf(key.data(), size_t(key.size()));
    const QString text = QString::fromLatin1(key.toBase64());
    sodium_memzero(key.data(), size_t(key.size()));
    // One statement: it needs no transaction of its own, and may run inside the caller's. A damaged
    // value (no ticket can carry it) is replaced.
    SettingsTable table(m_query);
    // A row can exist here although stored() gave nothing: its value is damaged. It is updated in
    // place so that the name stays unique.
    if (table.has(kKeyName)) {
        jet::Statement s(m_query, QStringLiteral("UPDATE 设置表 SET 值=:str1 where 名称=:str2"));
        s.bind(QStringLiteral("str1"), text);
        s.bind(QStringLiteral("str2"), kKeyName);
        s.execute();
    } else {
        table.insert(kKeyName, text);
    }
    // The key is read back because the local copy was wiped, and so that the caller works with
    // what the table really holds.
    return stored();
}

// ---- The ramp check ----------------------------------------------------------------------------

TicketChecks::TicketChecks(jet::Query& query, const QByteArray& key, const QString& lane)
    : m_query(query), m_key(key), m_lane(lane)
{
}

QString TicketChecks::statusText(Status s)
{
    switch (s) {
    case Status::Valid:
        return QStringLiteral("有效");
    case Status::Used:
        return QStringLiteral("已使用");
    default:
        return QStringLiteral("无效");
    }
}

// Until a row is found and judged, the result keeps its initial status, which is Invalid; the
// early returns only add a reason.
TicketChecks::Result TicketChecks::check(const QString& scanned, const QDateTime& now)
{
    Result r;
    const std::optional<TicketCode> code = TicketCode::parse(scanned);
    if (!code) {
        r.reason =
            scanned.trimmed().isEmpty() ? QStringLiteral("没有读到票码") : QStringLiteral("不是本站的票码");
        return r;
    }
    if (m_key.isEmpty() || !code->verify(m_key)) {
        r.reason = QStringLiteral("校验码不符：票被改动过，或不是本站的票");
        return r;
    }
    // The lane is compared after verification, so the lane named in the message is the one the
    // ticket was signed with.
    if (code->lane != m_lane) {
        r.reason = QStringLiteral("是%1号车道的票，本机核对%2号车道").arg(code->lane, m_lane);
        return r;
    }

    // Looking up and marking run in one transaction. The returns before commit() have changed no
    // row.
    jet::Transaction transaction(m_query.connectionString());
    // The ticket's passage: the row of its ID with its entry time. A ticket printed before its row was
    // stored carries the ID the passage was to get; where deleted passages moved the numbering on, the
    // passage is the first one from that ID on with the same entry time.
    bool found = false;
    {
        jet::Statement s(m_query,
                         QStringLiteral("select top 1 ID,车牌号,车辆类型,进入时间,验票时间 from 数据表 "
                                        "where ID>=:str1 and 进入时间=:str2 order by ID"));
        s.bind(QStringLiteral("str1"), QString::number(code->id));
        s.bind(QStringLiteral("str2"), code->entryTimeText());
        jet::Query& q = s.open();
        if (!q.eof()) {
            found = true;
            r.id = q.field(QStringLiteral("ID")).asString().toLongLong();
            r.plate = q.field(QStringLiteral("车牌号")).asString();
            r.type = q.field(QStringLiteral("车辆类型")).asString();
            r.entryTime = q.field(QStringLiteral("进入时间")).asString();
            r.checkedTime = q.field(QStringLiteral("验票时间")).asString();
        }
    }
    // With ticket ID 3 and the passage stored as 4, row 3 must be absent for 4 to count. A ticket
    // with ID 1 and the time of passage 4 is refused while row 1 exists.
    if (found && r.id != code->id) {
        // The row of the ticket's own ID is another passage: this ticket's passage was not the first
        // at that time, so the fallback must not take it.
        jet::Statement s(m_query, QStringLiteral("select ID from 数据表 where ID=:str1"));
        s.bind(QStringLiteral("str1"), QString::number(code->id));
        if (!s.open().eof())
            found = false;
    }
    if (!found) {
        // Clears the plate, type and times that may have been read from another passage.
        r = Result{};
        r.reason = QStringLiteral("没有这张票的通行记录");
        return r;
    }
    if (!r.checkedTime.isEmpty()) {
        r.status = Status::Used;
        return r;
    }
    const QString stamp = now.toString(kDbTime);
    int marked = 0;
    {
        // The null condition is repeated in the update, so a passage marked since the lookup is
        // not marked again; the row count then is 0 and the ticket counts as used.
        jet::Statement s(
            m_query, QStringLiteral("update 数据表 set 验票时间=:str1 where ID=:str2 and 验票时间 is null"));
        s.bind(QStringLiteral("str1"), stamp);
        s.bind(QStringLiteral("str2"), QString::number(r.id));
        marked = s.execute();
    }
    // Valid is set only after the commit has returned, so a commit that throws gives the ramp no
    // valid ticket.
    transaction.commit();
    r.status = marked == 1 ? Status::Valid : Status::Used;
    r.checkedTime = stamp;
    return r;
}

} // namespace store
