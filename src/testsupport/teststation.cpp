#include "teststation.h"

#include "jet/connection.h"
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

} // namespace testsupport
