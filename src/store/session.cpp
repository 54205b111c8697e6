#include "store/session.h"

#include "store/pathini.h"
#include "ui/clock.h"
#include "ui/dialogs.h"
#include "ui/localformat.h"

namespace store {

bool Session::isAdmin() const
{
    return op.OperatorRole == QStringLiteral("管理员");
}

bool Session::requireShift(QWidget* parent, const QString& refusal) const
{
    if (ShiftOpen)
        return true;
    ui::Dialogs::information(parent, refusal);
    return false;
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
    TempADO.bind(QStringLiteral("str2"), ui::fmt::dateTimeFull(ui::Clock::now()));
    TempADO.execute();
    TempADO.close();
}

} // namespace store
