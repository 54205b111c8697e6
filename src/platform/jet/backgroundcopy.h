#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

struct sqlite3;
struct sqlite3_backup;

namespace jet {

class Database;

// A consistent copy of an open database, made a few megabytes at a time between the events of
// the user-interface thread through the shared connection, so that a copy of a large file never
// holds up the clerk. Passages written through that connection meanwhile reach the copy too.
class BackgroundCopy : public QObject
{
    Q_OBJECT
public:
    ~BackgroundCopy() override;
    // Starts copying `source` into `target` (a missing or empty file); `finished` is called with
    // the outcome once the copy is complete or has failed. A copy cut short by the end of the
    // program is removed.
    static void start(const QString& source, const QString& target, std::function<void(bool)> finished);
    // Copies still running (for tests and for a clean end of the program).
    static int running();

private:
    BackgroundCopy(std::shared_ptr<Database> db, const QString& target, std::function<void(bool)> finished);
    void step();
    void finish(bool ok);

    std::shared_ptr<Database> m_db;
    QString m_target;
    std::function<void(bool)> m_finished;
    sqlite3* m_dest = nullptr;
    sqlite3_backup* m_backup = nullptr;
    bool m_done = false;
};

} // namespace jet
