/*
 * Lays out a station in the temporary folder of its base class and points WHARFTOLL_HOME there
 * until destruction. The variable belongs to the whole process, so stations that overlap must end
 * in the reverse order of their making.
 */
#include "teststation.h"

#include "jet/connection.h"
#include "jet/database.h"
#include "jet/query.h"
#include "store/config.h"
#include "store/newstation.h"

namespace testsupport {

TestStation::TestStation(const QString& adminPassword) : TestDatabase(false)
{
    m_oldHome = qgetenv("WHARFTOLL_HOME");
    qputenv("WHARFTOLL_HOME", dir().toUtf8());
    store::NewStation::layout(dir(), adminPassword, dataDir());
}

TestStation::~TestStation()
{
    if (m_oldHome.isEmpty())
        qunsetenv("WHARFTOLL_HOME");
    else
        qputenv("WHARFTOLL_HOME", m_oldHome);
}

QString TestStation::connectionString() const
{
    return jet::buildConnectionString(store::Config::databasePassword(), databasePath());
}

int TestStation::countIn(const QString& path, const QString& table)
{
    // The inner block ends the query before the release of its database.
    int n = -1;
    {
        jet::Query q(jet::buildConnectionString(store::Config::databasePassword(), path));
        q.setSql(QStringLiteral("select count(*) as n from ") + table);
        q.open();
        n = q.field(QStringLiteral("n")).asInteger();
    }
    jet::Database::release(path);
    return n;
}

void TestStation::addPassages(int n)
{
    // The recursion starts from an unconditional row 1, so n must be at least 1; with 3 it yields
    // 浙A1, 浙A2 and 浙A3.
    exec(QStringLiteral("insert into 数据表(车牌号,总收费额,进入时间) with recursive c(x) as "
                        "(select 1 union all select x+1 from c where x<%1) "
                        "select '浙A' || x, 10, '2024-05-03 09:00:00' from c")
             .arg(n));
}

} // namespace testsupport
