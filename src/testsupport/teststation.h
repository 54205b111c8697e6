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

private:
    QByteArray m_oldHome;
};

} // namespace testsupport
