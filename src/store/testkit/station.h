#pragma once

#include <QString>
#include <QTemporaryDir>
#include <QVariantList>
#include <memory>

// A fresh station in a temporary folder, made from the shipped schema and seed rows.
// It becomes the program directory (WHARFTOLL_HOME) for as long as it lives, and puts the
// dialogs facade in test mode.
class TestStation
{
public:
    explicit TestStation(const QString& adminPassword = QString());
    ~TestStation();

    QString dir() const; // ends with '/'
    QString file(const QString& name) const;
    QString databasePath() const;
    QString connectionString() const;
    // Runs one Jet statement with positional values bound to :str1, :str2, ...
    void exec(const QString& sql, const QVariantList& values = {});
    // First column of the first row as text (empty when no row).
    QString scalar(const QString& sql, const QVariantList& values = {});
    int count(const QString& table);

private:
    std::unique_ptr<QTemporaryDir> m_tmp;
    QByteArray m_oldHome;
};
