#pragma once

#include <QString>
#include <QTemporaryDir>
#include <QVariantList>
#include <memory>

namespace testsupport {

// A database with the shipped schema and no rows, in a temporary folder: enough for the engine's
// own tests, which know nothing of the station above it.
class TestDatabase
{
public:
    TestDatabase();
    virtual ~TestDatabase();

    QString dir() const; // ends with '/'
    QString file(const QString& name) const;
    QString databasePath() const;
    virtual QString connectionString() const;
    // Runs one Jet statement with positional values bound to :str1, :str2, ...
    void exec(const QString& sql, const QVariantList& values = {});
    // First column of the first row as text (empty when no row).
    QString scalar(const QString& sql, const QVariantList& values = {});
    int count(const QString& table);

    // The folder of the shipped schema and seed rows (data/ of the source tree).
    static QString dataDir();

protected:
    // For TestStation, which lays out a whole station folder instead.
    explicit TestDatabase(bool createSchema);

private:
    std::unique_ptr<QTemporaryDir> m_tmp;
};

} // namespace testsupport
