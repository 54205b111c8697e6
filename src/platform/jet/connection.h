#pragma once

#include <QString>

namespace jet {

// The parts of a provider connection string that the engine reads.
struct ConnectionInfo
{
    QString provider;
    QString password;
    QString dataSource;

    // Reads "Key=Value;..." pairs, keys compared without letter case. Values keep their blanks.
    static ConnectionInfo parse(const QString& connectionString);
};

// "Provider=Microsoft.Jet.OLEDB.4.0;Persist Security Info=True;Jet OLEDB:Database Password=" + password
// + ";Data Source=" + path.
QString buildConnectionString(const QString& password, const QString& dataSource);

} // namespace jet
