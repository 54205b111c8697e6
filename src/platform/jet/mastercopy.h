#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

struct sqlite3;
struct sqlite3_stmt;

namespace jet {

class Database;

// A lane's copy of the station's master data (月卡表, 类别表, 单位表, 登陆表 and the station-wide
// rows of 设置表), kept in the lane's own file on a lane of a multi-lane station:
//   主数据状态  the version of the station's master data the copy holds, and whether a pull is
//              writing (only ever seen set inside the pull's own transaction)
//   主数据版本  per master row the version the lane last received; for cards also the lane's 编号
//              of it and whether another lane issued it (外来)
//   主数据待传  the keys changed here since, with the version they were changed on, to send up
// Triggers mark a key as changed when the lane's own code writes it; the pull's writes mark
// nothing, and the outbox's triggers let them and the cards of other lanes pass. A single-lane
// station has none of this.
class MasterCopy
{
public:
    // A master row the server sent: its table and key, its version, its row (empty when deleted)
    // and, for a card, the lane that issued it and that lane's 编号.
    struct Row
    {
        QString table;
        QString key;
        qint64 version = 0;
        bool deleted = false;
        QJsonObject row;
        int originLane = 0;
        qint64 originId = 0;
    };
    // A key changed on the lane, with the row as the lane now holds it (none: deleted).
    struct Change
    {
        QString table;
        QString key;
        qint64 base = 0;
        qint64 mark = 0;
        bool deleted = false;
        QByteArray row;
    };
    // What the server answered for one change sent.
    struct Answer
    {
        QString table;
        QString key;
        QString status; // applied, same, conflict, refused
        Row current;    // the server's row now
        // A refusal that names the server's row (an administrator's account): the lane's copy
        // follows it. Other refusals carry none.
        bool withRow = false;
        QString reason; // why the server refused, when it says
    };
    struct Applied
    {
        int written = 0;   // rows written into the lane's tables
        int keptLocal = 0; // cards of another lane not written over this lane's own card of that number
        int skipped = 0;   // rows changed here and not yet sent: the lane's change goes first
    };

    // The master tables, each with its key column and the columns the station shares.
    static const QList<std::pair<QString, QStringList>>& tables();
    static QString keyColumn(const QString& table);
    // The settings all lanes share; every other row of 设置表 is the lane's own.
    static const QStringList& stationSettings();

    static bool installed(Database& db);
    // Makes the copy's tables and triggers when missing, all at once or not at all (the outbox
    // makes it first, as its 月卡表 triggers read it). True when made now. Throws jet::Error.
    static bool install(Database& db);
    // The condition under which the outbox queues a change of 月卡表 (`which` is new or old):
    // not written by a pull, and not a card another lane issued.
    static QString outboxCondition(const QString& table, const QString& which);

    // A connection of its own to the lane's file, for the puller's thread (used there only).
    explicit MasterCopy(const QString& path);
    ~MasterCopy();
    MasterCopy(const MasterCopy&) = delete;
    MasterCopy& operator=(const MasterCopy&) = delete;

    qint64 version();
    // The keys changed here, at most `max`, with their rows as they stand now. Throws jet::Error.
    QList<Change> changes(int max);
    static QByteArray toJson(const QList<Change>& changes);
    // The server's answers to `sent`, in one transaction: a change applied (or found there already)
    // leaves the list unless the key was changed again meanwhile, which is then based on the
    // server's new version; a change held as a conflict or refused leaves it and the lane takes the
    // server's row. Throws jet::Error.
    Applied answered(const QList<Change>& sent, const QList<Answer>& answers, int lane);
    // The rows pulled, written in one transaction with the new version. A card of another lane is
    // never written over a card this lane issued under the same number. Throws jet::Error.
    Applied apply(const QList<Row>& rows, qint64 version, int lane);

    // The server's JSON of changes ({"v":…, "c":[…]}) and of answers.
    static QList<Row> parseRows(const QByteArray& json, qint64* version);
    static QList<Answer> parseAnswers(const QByteArray& json);

private:
    void exec(const char* sql);
    void writeRow(const Row& r, int lane, Applied& out);
    void setKnown(const QString& table, const QString& key, qint64 version, qint64 id, bool foreign);
    bool dirty(const QString& table, const QString& key);

    sqlite3* m_db = nullptr;
    QHash<QString, sqlite3_stmt*> m_prepared;
    bool m_anyDirty = true;
};

} // namespace jet
