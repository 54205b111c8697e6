#pragma once

#include <QString>
#include <memory>

namespace jet {

class Database;

// One transaction on the shared connection of a data source: what the queries on that connection
// write between the start and commit() lands together, or not at all when the transaction ends
// without commit() (a statement failed and threw). Started while another one is open on the same
// connection, it is a part of that one (a savepoint): its commit() keeps its writes for the outer
// transaction to commit, and ending without commit() takes back only its own writes.
class Transaction
{
public:
    // Starts the transaction. Throws jet::Error when the database cannot be opened or is busy.
    explicit Transaction(const QString& connectionString);
    // The same on a connection already at hand (filling a new file).
    explicit Transaction(std::shared_ptr<Database> db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Throws jet::Error when the writes cannot be committed; they are then rolled back.
    void commit();

private:
    std::shared_ptr<Database> m_db;
    bool m_open = false;
    QString m_savepoint; // empty for a transaction of its own
};

} // namespace jet
