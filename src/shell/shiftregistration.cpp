#include "shell/shiftregistration.h"

#include "core/clock.h"
#include "store/backup.h"
#include "store/session.h"
#include "ui/dialogs.h"

namespace shell {

bool ShiftRegistration::run(store::Session& session, QWidget* parent)
{
    store::Backup::startDated(session.workingDatabasePath());

    jet::Query& q = session.TempADO;
    q.close();
    q.clear();
    q.setSql(QStringLiteral("select * from 上班表 where 操作员=:str1 and 下班时间 is NULL"));
    q.bind(QStringLiteral("str1"), session.op.OperatorName);
    q.open();
    if (!q.isEmpty()) {
        const QString start = q.field(QStringLiteral("上班时间")).asString();
        q.close();
        session.ShiftOpen = true;
        ui::Dialogs::information(parent, QStringLiteral("您上次没有执行下班操作，\n上班时间为：") + start +
                                             QStringLiteral("\n注意：系统已改为上班状态。"));
        return true;
    }
    q.close();
    q.clear();
    q.setSql(QStringLiteral("insert into 上班表(上班时间,操作员) values(:str1,:str2)"));
    q.bind(QStringLiteral("str1"), core::Clock::now());
    q.bind(QStringLiteral("str2"), session.op.OperatorName);
    q.execute();
    session.ShiftOpen = true;
    return true;
}

} // namespace shell
