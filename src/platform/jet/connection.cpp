#include "jet/connection.h"

#include <QStringList>

namespace jet {

ConnectionInfo ConnectionInfo::parse(const QString& connectionString)
{
    ConnectionInfo info;
    const QStringList parts = connectionString.split(QLatin1Char(';'));
    for (const QString& part : parts) {
        const int eq = part.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        const QString key = part.left(eq).trimmed().toLower();
        const QString value = part.mid(eq + 1);
        if (key == QLatin1String("provider"))
            info.provider = value;
        else if (key == QLatin1String("jet oledb:database password"))
            info.password = value;
    }
    // The data source is the last key the station writes; it takes the rest of the text,
    // so that a path holding ';' still names the right file.
    const int ds = connectionString.indexOf(QLatin1String("data source="), 0, Qt::CaseInsensitive);
    if (ds >= 0)
        info.dataSource = connectionString.mid(ds + 12);
    return info;
}

QString buildConnectionString(const QString& password, const QString& dataSource)
{
    return QStringLiteral(
               "Provider=Microsoft.Jet.OLEDB.4.0;Persist Security Info=True;Jet OLEDB:Database Password=") +
           password + QStringLiteral(";Data Source=") + dataSource;
}

} // namespace jet
