/*
 * Asks whether to restore, puts the standing copy in place of the working database, and reports
 * the result both to the user and in the log. The returned value tells the caller which of the
 * three endings occurred.
 */
#include "shell/restoreoffer.h"

#include "jet/query.h"
#include "store/backup.h"
#include "ui/dialogs.h"

namespace shell {

RestoreOffer::Result RestoreOffer::run(QWidget* parent, jet::Query* tempAdo, const QString& question)
{
    const QString asked =
        question.isEmpty() ? QStringLiteral("打开数据库失败!请检查数据库文件是否损坏,现在是否需要还原数据库?")
                           : question;
    if (!ui::Dialogs::question(parent, asked, QStringLiteral("提示")))
        return Result::Declined;
    // Comes after the consent, so a declined offer leaves the shared query as it was.
    if (tempAdo)
        tempAdo->close();
    if (store::Backup::restoreStandingCopy()) {
        qWarning("the standing copy %ls was put in place of the working database",
                 qUtf16Printable(store::Backup::standingCopyPath()));
        ui::Dialogs::information(parent, QStringLiteral("恢复成功,请重新打开软件。"));
        return Result::Restored;
    }
    qCritical("the standing copy %ls could not be put in place of the working database",
              qUtf16Printable(store::Backup::standingCopyPath()));
    ui::Dialogs::information(parent,
                             QStringLiteral("恢复失败,请查询备份文件是否存在,或者数据库文件被独占。"));
    return Result::Failed;
}

} // namespace shell
