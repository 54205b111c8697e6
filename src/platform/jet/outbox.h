#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

struct sqlite3;

namespace jet {

class Database;

// The outbox of a lane of a multi-lane station: every change of the tables the station must see is
// written to 同步队列 by triggers, in the same transaction as the change itself, so that no code
// path can forget one and none is queued for a change that was rolled back. Each entry carries the
// outbox number (序号, never reused), the table, the lane-local id, the kind of change (I, U, D)
// and the row as JSON in the server's column names. A single-lane station has none of this.
class Outbox
{
public:
    struct Change
    {
        qint64 seq = 0;
        QString table;
        qint64 rowId = 0;
        QString op;
        QByteArray row;
    };

    // The tables a lane sends, each with its autonumber column.
    static const QList<std::pair<QString, QString>>& tables();
    // Whether the file has the outbox and all its triggers.
    static bool installed(Database& db);
    // Makes the outbox and its triggers when missing, all at once or not at all. The first time,
    // every row already in the tables is queued as new, so that the server receives the lane's
    // history too. True when it was made now. Throws jet::Error.
    static bool install(Database& db);

    // A connection of its own to the lane's file, for the uploader's thread (used there only).
    // Throws jet::Error when the file cannot be opened.
    explicit Outbox(const QString& path);
    ~Outbox();
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;

    // The oldest changes not yet sent, at most `max`, beginning after outbox number `after`; with
    // `sentInFile`, also what sentInFile() says, in the same read. Throws jet::Error.
    QList<Change> next(int max, qint64 after = 0, qint64* sentInFile = nullptr);
    // Changes waiting.
    qint64 pending();
    // Records that the server has committed every change up to `last`. The mark is kept beside
    // the lane's file (`<file>-sent`), written without taking the file's lock or waiting on the
    // disk, so that it never holds up a passage; the changes leave the file itself in trim(). A
    // mark lost in a power cut only means the changes after the last kept one are sent again, and
    // the server recognises them. A mark that does not fit the file (the file replaced, put back
    // from a backup) is not trusted. Throws jet::Error.
    void markSent(const Change& last);
    // Changes marked sent that are still in the file.
    qint64 sentInFile();
    // Removes the changes marked sent from the file, in one transaction. Throws jet::Error.
    void trim();
    // The mark's file beside the lane's file.
    static QString markPath(const QString& path);
    // The batch as the server takes it: [{"s":…,"t":…,"i":…,"o":…,"d":digest,"r":{…}}, …]; the
    // digest (MD5 of the row's text as the lane wrote it) tells a change sent again from another;
    // the row travels without its null members (the server takes a missing column as null).
    static QByteArray toJson(const QList<Change>& changes);

private:
    // The outbox number marked sent, when the mark fits the file; else 0.
    qint64 sentMark();

    QString m_path;
    sqlite3* m_db = nullptr;
};

} // namespace jet
