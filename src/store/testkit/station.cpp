/*
 * Builds a throwaway station for tests: it points the home variable at a temporary folder, lays
 * out a new station there and offers small SQL helpers on its database. The variable belongs to
 * the whole process, so stations must not overlap unless they end in reverse order. Each helper
 * opens its own query on the station's connection string.
 */
#include "station.h"

#include "jet/connection.h"
#include "jet/database.h"
#include "jet/query.h"
#include "store/config.h"
#include "store/newstation.h"
#include "ui/dialogs.h"

#include <QDir>
#include <QtTest>

TestStation::TestStation(const QString& adminPassword) : m_tmp(std::make_unique<QTemporaryDir>())
{
    m_oldHome = qgetenv("WHARFTOLL_HOME");
    // Set before the layout, so code that looks up the home directory already finds the temporary
    // folder.
    qputenv("WHARFTOLL_HOME", m_tmp->path().toUtf8());
    ui::Dialogs::setTestMode(true);
    ui::Dialogs::clear();
    store::NewStation::layout(m_tmp->path(), adminPassword, qEnvironmentVariable("WHARFTOLL_DATA_DIR"));
}

TestStation::~TestStation()
{
    // The databases are let go before m_tmp, a member destroyed after this body, removes the
    // folder with their files.
    jet::Database::releaseAll();
    // A variable that was set but empty counts as unset here and is removed.
    if (m_oldHome.isEmpty())
        qunsetenv("WHARFTOLL_HOME");
    else
        qputenv("WHARFTOLL_HOME", m_oldHome);
}

QString TestStation::dir() const
{
    return m_tmp->path() + QLatin1Char('/');
}

QString TestStation::file(const QString& name) const
{
    return dir() + name;
}

QString TestStation::databasePath() const
{
    return file(QStringLiteral("ProjData.mdb"));
}

QString TestStation::connectionString() const
{
    return jet::buildConnectionString(store::Config::databasePassword(), databasePath());
}

void TestStation::exec(const QString& sql, const QVariantList& values)
{
    jet::Query q(connectionString());
    q.setSql(sql);
    // Values are numbered from 1: values[0] goes to :str1.
    for (int i = 0; i < values.size(); ++i)
        q.bind(QStringLiteral("str%1").arg(i + 1), values[i]);
    q.execute();
}

QString TestStation::scalar(const QString& sql, const QVariantList& values)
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

int TestStation::count(const QString& table)
{
    return scalar(QStringLiteral("select count(*) as n from ") + table).toInt();
}
