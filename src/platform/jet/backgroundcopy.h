#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

struct sqlite3;
struct sqlite3_backup;

namespace jet {

class Database;

// A consistent copy of an open database, made a few megabytes at a time between the events of
// the user-interface thread through the shared connection, so that a copy of a large file never
// holds up the clerk. Passages written through that connection meanwhile reach the copy too.
// The finished copy is then checked (SQLite's quick check) in a thread of its own.
class BackgroundCopy : public QObject
{
    Q_OBJECT
public:
    enum class Outcome {
        Copied, // complete and sound
        Failed, // the copy could not be made or read back; the target is removed
        Damaged // complete, but the check found the database damaged
    };

    ~BackgroundCopy() override;
    // Starts copying `source` into `target` (a missing or empty file); `finished` is called with
    // the outcome once the copy is complete and checked, or has failed.
    static void start(const QString& source, const QString& target, std::function<void(Outcome)> finished);
    // Stops every copy still running, its check included: the target and its journal are removed
    // and `finished` is not called. Runs by itself when the application quits.
    static void cancelAll();
    // Copies still running (for tests and for a clean end of the program).
    static int running();

private:
    BackgroundCopy(std::shared_ptr<Database> db, const QString& target,
                   std::function<void(Outcome)> finished);
    void step();
    void startCheck();
    void finish(Outcome outcome);
    bool releaseCopy();

    std::shared_ptr<Database> m_db;
    QString m_target;
    std::function<void(Outcome)> m_finished;
    sqlite3* m_dest = nullptr;
    sqlite3_backup* m_backup = nullptr;
    std::shared_ptr<std::atomic<bool>> m_stopCheck;
    std::thread m_checker;
    bool m_done = false;
};

} // namespace jet
