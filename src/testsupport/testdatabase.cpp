/*
 * Gives a test its own database file in a temporary folder and short helpers to run SQL on it. The
 * helpers open a query through the virtual connectionString(), so a derived class can change how
 * the file is opened and still use them unchanged. A failure during setup ends the program through
 * qFatal.
 */
#include "testdatabase.h"

#include "jet/connection.h"
#include "jet/database.h"
#include "jet/query.h"

#include <QFile>
#include <QtTest>

namespace testsupport {

TestDatabase::TestDatabase() : TestDatabase(true) {}

TestDatabase::TestDatabase(bool createSchema) : m_tmp(std::make_unique<QTemporaryDir>())
{
    if (!m_tmp->isValid())
        qFatal("no temporary folder");
    if (!createSchema)
        return;
    QFile schema(dataDir() + QStringLiteral("/schema.sql"));
    if (!schema.open(QIODevice::ReadOnly))
        qFatal("no schema at %s", qPrintable(schema.fileName()));
    jet::Database::runScript(databasePath(), QString::fromUtf8(schema.readAll()));
}

TestDatabase::~TestDatabase()
{
    // Runs before m_tmp is destroyed and its folder removed, so the engine lets go of the file
    // first.
    jet::Database::releaseAll();
}

QString TestDatabase::dataDir()
{
    return qEnvironmentVariable("WHARFTOLL_DATA_DIR");
}

QString TestDatabase::dir() const
{
    return m_tmp->path() + QLatin1Char('/');
}

QString TestDatabase::file(const QString& name) const
{
    return dir() + name;
}

QString TestDatabase::databasePath() const
{
    return file(QStringLiteral("ProjData.mdb"));
}

QString TestDatabase::connectionString() const
{
    return jet::buildConnectionString(QString(), databasePath());
}

void TestDatabase::exec(const QString& sql, const QVariantList& values)
{
    jet::Query q(connectionString());
    q.setSql(sql);
    // Names count from 1 while the list counts from 0: values[0] is bound to str1.
    for (int i = 0; i < values.size(); ++i)
        q.bind(QStringLiteral("str%1").arg(i + 1), values[i]);
    q.execute();
}

QString TestDatabase::scalar(const QString& sql, const QVariantList& values)
{
    jet::Query q(connectionString());
    q.setSql(sql);
    for (int i = 0; i < values.size(); ++i)
        q.bind(QStringLiteral("str%1").arg(i + 1), values[i]);
    q.open();
    if (q.isEmpty())
        return QString();
    return q.field(q.fieldNames().first()).asString();
}

int TestDatabase::count(const QString& table)
{
    // The table name goes into the SQL as it stands, because a name cannot be bound like a value.
    return scalar(QStringLiteral("select count(*) as n from ") + table).toInt();
}

} // namespace testsupport
