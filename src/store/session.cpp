#include "store/session.h"

#include "core/clock.h"
#include "core/localformat.h"
#include "store/pathini.h"

namespace store {

bool Session::isAdmin() const
{
    return op.OperatorRole == QStringLiteral("管理员");
}

QString Session::workingDatabasePath() const
{
    return PathIni::resolve(WorkingDatabase);
}

void Session::pointQueriesAt(const QString& connectionString)
{
    for (jet::Query* q : {&TempADO, &ADOQuery1, &ListADO, &TADO2})
        q->setConnectionString(connectionString);
}

void Session::AddLog(const QString& text)
{
    TempADO.close();
    TempADO.clear();
    TempADO.setSql(QStringLiteral("insert into 日志表(操作员,操作,时间) values(:str0,:str1,:str2)"));
    TempADO.bind(QStringLiteral("str0"), op.OperatorName);
    TempADO.bind(QStringLiteral("str1"), text);
    TempADO.bind(QStringLiteral("str2"), core::fmt::dateTimeFull(core::Clock::now()));
    TempADO.execute();
    TempADO.close();
}

} // namespace store
