#include "settings/historyclearing.h"

#include "store/backup.h"
#include "ui/dialogs.h"

namespace settings {

bool clearHistory(QWidget* parent, jet::Query& tempAdo, const QString& workingDatabasePath)
{
    if (!ui::Dialogs::question(parent, QStringLiteral("您确定要清空历史数据吗?"), QStringLiteral("提示")))
        return false;
    store::HistoryClearing::run(tempAdo, workingDatabasePath);
    ui::Dialogs::information(parent, QStringLiteral("操作完毕，请重启软件。"));
    return true;
}

} // namespace settings
