#include "store/session.h"

#include "core/clock.h"
#include "store/operationlog.h"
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
    OperationLog(TempADO).add(op.OperatorName, text, core::Clock::now());
}

} // namespace store
