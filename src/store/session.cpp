/*
 * Checks the operator's role, resolves the database path and ties changes to their log rows.
 * logged() passes through loggedIf(), which commits only after AddLog() has written; the
 * transaction and the log row both use the connection string set on TempADO.
 */
#include "store/session.h"

#include "core/clock.h"
#include "jet/transaction.h"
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

bool Session::loggedIf(const QString& text, const std::function<bool()>& change)
{
    jet::Transaction transaction(TempADO.connectionString());
    // Returning here skips the commit, as does an exception from the change or from AddLog().
    if (!change())
        return false;
    AddLog(text);
    transaction.commit();
    return true;
}

void Session::logged(const QString& text, const std::function<void()>& change)
{
    loggedIf(text, [&change] {
        change();
        return true;
    });
}

} // namespace store
