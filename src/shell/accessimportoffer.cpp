#include "shell/accessimportoffer.h"

#include "store/accessimport.h"
#include "store/config.h"
#include "ui/dialogs.h"

#include <QCursor>
#include <QGuiApplication>

namespace shell {

namespace {
// The wait cursor for as long as the import runs, restored however it ends.
struct WaitCursor
{
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
};
} // namespace

void AccessImportOffer::run(QWidget* parent, const QString& path)
{
    if (!store::AccessImport::isAccessFile(path))
        return;
    const QString question =
        QStringLiteral("数据库文件“%1”是旧版 Access 格式，本系统不能直接打开它。\n\n"
                       "是否导入？导入会把其中的全部数据转入一个新的数据库文件，核对无误后用它代替旧文件；"
                       "旧文件的内容不作任何改动，改名保留在同一文件夹中。")
            .arg(path);
    if (!ui::Dialogs::question(parent, question))
        return;
    store::ImportSummary s;
    {
        WaitCursor wait;
        s = store::AccessImport::replace(path, store::Config::databasePassword());
    }
    qint64 rows = 0;
    for (const store::ImportedTable& t : s.tables)
        rows += t.rowsWritten;
    QString text = QStringLiteral("导入完成，共导入 %1 行数据，核对无误。\n旧数据库文件已改名为“%2”。")
                       .arg(rows)
                       .arg(s.keptSource);
    if (s.reportedValues > 0 || s.unknownValues > 0)
        text += QStringLiteral("\n有 %1 个值未能存入新数据库，详见导入报告“%2”。")
                    .arg(s.reportedValues + s.unknownValues)
                    .arg(s.reportFile);
    else if (!s.reportFile.isEmpty())
        text += QStringLiteral("\n详见导入报告“%1”。").arg(s.reportFile);
    ui::Dialogs::information(parent, text);
}

} // namespace shell
