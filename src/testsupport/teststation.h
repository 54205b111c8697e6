#pragma once

#include "testdatabase.h"

#include <QByteArray>

namespace testsupport {

// A fresh station in a temporary folder, made from the shipped schema and seed rows.
// It becomes the program directory (WHARFTOLL_HOME) for as long as it lives.
class TestStation : public TestDatabase
{
public:
    explicit TestStation(const QString& adminPassword = QString());
    ~TestStation() override;

    QString connectionString() const override;

    // Rows of a table in any station database file (a backup, a restored copy); the connection is
    // dropped afterwards, so that a file replaced later is read anew.
    static int countIn(const QString& path, const QString& table);
    // `n` passages 浙A1.. with a total of 10 each, entered on 2024-05-03 09:00:00.
    void addPassages(int n);

private:
    QByteArray m_oldHome;
};

} // namespace testsupport
