/*
 * Runs the login's import dialogue from start to finish: it clears leftovers, checks the file's
 * format, asks for consent, imports, and reports the outcome. The import sits in a loop because
 * the first attempt may fail on missing tables. A second consent then sets one option and the same
 * import is tried again. Apart from that case, errors pass straight through to the caller, so the
 * closing message is reached only after a successful import.
 */
#include "shell/accessimportoffer.h"

#include "store/accessimport.h"
#include "store/config.h"
#include "store/importprocess.h"
#include "ui/dialogs.h"

#include <QCursor>
#include <QFileInfo>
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
    // What an import the program was killed in left beside the database goes first.
    store::ImportProcess::removeLeftovers(QFileInfo(path).absolutePath());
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
    store::ImportOptions options;
    for (;;) {
        try {
            // The cursor object lives inside the try block, so it is destroyed before the handler
            // below runs and the second question appears with the normal cursor.
            WaitCursor wait;
            s = store::ImportProcess::replace(path, store::Config::databasePassword(), {}, options);
            break;
        } catch (const store::MissingTablesError& e) {
            // Consent is asked for once only: if the import still reports missing tables after it
            // was given, the error goes to the caller instead of looping.
            if (options.allowMissingTables)
                throw;
            // Only an administrator who knows the file really lacks these tables goes on.
            const QString again =
                QStringLiteral(
                    "旧数据库文件“%1”中没有表“%2”。收费站的数据库都有这十个表，缺表通常说明文件已损坏，"
                    "这时应找一份完好的备份再导入。\n\n确实要在缺少这些表的情况下导入吗？"
                    "缺少的表在新数据库中是空的。")
                    .arg(path, e.tables().join(QStringLiteral("”“")));
            // Declining rethrows the error, so the caller sees a failed import, unlike "No" to the
            // first question, which returns quietly.
            if (!ui::Dialogs::question(parent, again, QStringLiteral("提示"), ui::Dialogs::Icon::Warning))
                throw;
            options.allowMissingTables = true;
        }
    }
    qint64 rows = 0;
    for (const store::ImportedTable& t : s.tables)
        rows += t.rowsWritten;
    QString text = QStringLiteral("导入完成，共导入 %1 行数据，核对无误。\n旧数据库文件已改名为“%2”。")
                       .arg(rows)
                       .arg(s.keptSource);
    if (!s.missingTables.isEmpty())
        text += QStringLiteral("\n按您的选择导入：旧数据库中没有表“%1”，新数据库中这些表是空的。")
                    .arg(s.missingTables.join(QStringLiteral("”“")));
    // Both kinds of lost value are added into one number: 2 reported and 1 unknown give 3. With
    // none lost, the report is mentioned only if it has a name.
    if (s.reportedValues > 0 || s.unknownValues > 0)
        text += QStringLiteral("\n有 %1 个值未能存入新数据库，详见导入报告“%2”。")
                    .arg(s.reportedValues + s.unknownValues)
                    .arg(s.reportFile);
    else if (!s.reportFile.isEmpty())
        text += QStringLiteral("\n详见导入报告“%1”。").arg(s.reportFile);
    ui::Dialogs::information(parent, text);
}

} // namespace shell
