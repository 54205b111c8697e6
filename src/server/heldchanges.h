#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

namespace server {

class Connection;

// A change the server held back instead of applying it: what the administrator sees and decides.
struct HeldConflict
{
    qint64 id = 0;
    int lane = 0;
    QString kind;     // resent-different, id-reused, gap, card-number (see kindText)
    QString table;    // empty for a gap
    qint64 rowId = 0; // the lane-local id; 0 when none
    qint64 seq = 0;   // the lane's outbox number
    QString stored;   // what the server holds (JSON); for a resent change, the row as it is now
    QString incoming; // what arrived (JSON)
    QDateTime detectedAt;
    // Settled: when, kept or taken, by which server role and station account, with what note.
    QDateTime resolvedAt;
    QString resolution; // "kept" or "taken"; empty while open
    QString resolvedBy;
    QString resolvedAccount;
    QString note;
    bool isOpen() const { return !resolvedAt.isValid(); }
};

struct QuarantinedChange
{
    qint64 id = 0;
    int lane = 0;
    qint64 seq = 0;
    QString table;
    qint64 rowId = 0;
    QString op; // I, U or D
    QString payload;
    QString reason; // why the server refused it first
    QDateTime receivedAt;
    int attempts = 0;
    QString lastReason; // why the last retry was refused
    QDateTime settledAt;
    QString resolution; // "applied", "superseded", "discarded"; empty while open
    QString settledBy;
    QString settledAccount;
    QString note;
    bool isOpen() const { return !settledAt.isValid(); }
};

// What a lane's status line carries of the server's side: the station's open conflicts and
// quarantined changes, and the highest of the lane's settlements that is final station-wide.
struct LaneSummary
{
    qint64 openConflicts = 0;
    qint64 openQuarantined = 0;
    qint64 finalThrough = 0;
};

// The conflicts and quarantined changes the station server holds, read and settled by an
// administrator connected as a role of wharftoll_admins. Each settling call is one server
// transaction; nothing is deleted: a settled row stays with its decision, who and when. The
// server itself refuses any other role (a lane's role included). Throws server::Error.
class HeldChanges
{
public:
    explicit HeldChanges(Connection& conn);

    // Newest first, at most `limit`; with `withSettled` the settled ones too (the history).
    QList<HeldConflict> conflicts(bool withSettled, int limit = 1000);
    QList<QuarantinedChange> quarantined(bool withSettled, int limit = 1000);

    // Keep what the server holds. `account` is the station account of the administrator at the lane.
    void keepStored(qint64 conflict, const QString& account, const QString& note = QString());
    // Take what arrived (see the schema for what that means for each kind).
    void takeIncoming(qint64 conflict, const QString& account, const QString& note = QString());

    enum class Retry { Applied, Superseded, Refused };
    // Applies a quarantined change again; Refused leaves it in the quarantine with the new reason.
    Retry retry(qint64 change, const QString& account);
    // Gives a quarantined change up; the reason must not be empty.
    void discard(qint64 change, const QString& account, const QString& reason);

    // The status line's figures for `lane`, as that lane's own role may read them.
    static LaneSummary laneSummary(Connection& conn, int lane);

    // The kind of a conflict in words ("重发内容不同", ...); an unknown kind as it is.
    static QString kindText(const QString& kind);
    // A row's JSON as lines "列：值", empty columns left out; the columns named in `differing`
    // (those whose values differ between the two versions) marked with "＊" and always shown.
    static QStringList rowLines(const QString& json, const QStringList& differing = {});
    // The columns whose values differ between two rows' JSON.
    static QStringList differingColumns(const QString& a, const QString& b);

private:
    Connection& m_conn;
};

} // namespace server
