/*
 * Runs the clearing as a logged action of the session once the user agrees, and signals the change
 * only after it returns, so a throw skips signal and closing message.
 */
#include "settings/historyclearing.h"

#include "store/backup.h"
#include "store/session.h"
#include "ui/dialogs.h"

namespace settings {

bool clearHistory(QWidget* parent, store::Session& session)
{
    if (!ui::Dialogs::question(parent, QStringLiteral("您确定要清空历史数据吗?"), QStringLiteral("提示")))
        return false;
    session.logged(QStringLiteral("清空历史数据"),
                   [&] { store::HistoryClearing::run(session.TempADO, session.workingDatabasePath()); });
    emit session.changes.passagesChanged();
    ui::Dialogs::information(parent, QStringLiteral("操作完毕，请重启软件。"));
    return true;
}

} // namespace settings
