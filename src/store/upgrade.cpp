/*
 * Brings a database up to the settings rows, columns, search index and kept totals that the
 * program expects. run() works through a fixed list in which a step either looks for what is there
 * already or tolerates it, so the list can be repeated. Settings steps ask before they insert,
 * column steps try the change and swallow the failure, and the index and totals steps hand over to
 * the jet::Database behind the query's connection string. The caller's one query object serves
 * them all.
 */
#include "store/upgrade.h"

#include "jet/database.h"
#include "jet/error.h"
#include "jet/query.h"
#include "jet/statement.h"
#include "store/settingstable.h"

namespace store {

void Upgrade::AddSysSet(jet::Query& q, const QString& name, const QString& value)
{
    // Asking first keeps a value the station has changed; without the test a second run would
    // insert the name again.
    SettingsTable settings(q);
    if (!settings.has(name))
        settings.insert(name, value);
}

void Upgrade::AddZiduan(jet::Query& q, const QString& table, const QString& column, const QString& typeWord)
{
    // Names and type word are joined into the text because SQL takes no bound parameter for them.
    // 类别表, 日价 and integer give "ALTER TABLE 类别表 ADD COLUMN 日价 integer".
    jet::Statement s(q, QStringLiteral("ALTER TABLE ") + table + QStringLiteral(" ADD COLUMN ") + column +
                            QLatin1Char(' ') + typeWord);
    // Every jet::Error ends here, so a failing column step does not stop run(), unlike a failing
    // settings step.
    try {
        s.execute();
    } catch (const jet::Error&) {
        // The column is there already, or the table is missing: nothing to add.
    }
}

void Upgrade::AddSearchIndex(jet::Query& q, const QString& name, const QString& table,
                             const QStringList& columns)
{
    // Ends any result still open on this query before the schema is changed through the database
    // object.
    q.close();
    jet::Database::forConnectionString(q.connectionString())->addTrigramIndex(name, table, columns);
}

void Upgrade::AddKeptTotals(jet::Query& q, const QString& table, const QStringList& summed)
{
    q.close();
    jet::Database::forConnectionString(q.connectionString())->addKeptTotals(table, summed);
}

void Upgrade::run(jet::Query& q)
{
    AddSysSet(q, QStringLiteral("几小时算一天"), QStringLiteral("24"));
    AddSysSet(q, QStringLiteral("四舍五入"), QStringLiteral("否"));
    AddSysSet(q, QStringLiteral("当天重复进入不计费"), QStringLiteral("否"));
    AddZiduan(q, QStringLiteral("类别表"), QStringLiteral("日价"), QStringLiteral("integer"));
    AddSysSet(q, QStringLiteral("使用混合价"), QStringLiteral("否"));
    AddZiduan(q, QStringLiteral("数据表"), QStringLiteral("基价"), QStringLiteral("integer"));
    AddZiduan(q, QStringLiteral("数据表"), QStringLiteral("日价"), QStringLiteral("integer"));
    AddSysSet(q, QStringLiteral("过了零点算1天"), QStringLiteral("否"));
    AddSysSet(q, QStringLiteral("管理员才能使用月卡管理"), QStringLiteral("否"));
    AddSysSet(q, QStringLiteral("默认车牌号"), QStringLiteral(""));
    AddSysSet(q, QStringLiteral("价格修改密码"), QStringLiteral("947"));
    AddZiduan(q, QStringLiteral("月卡表"), QStringLiteral("到期时间"), QStringLiteral("datetime"));
    AddZiduan(q, QStringLiteral("缴费记录表"), QStringLiteral("到期时间"), QStringLiteral("datetime"));
    AddZiduan(q, QStringLiteral("数据表"), QStringLiteral("车位信息"), QStringLiteral("string"));
    AddZiduan(q, QStringLiteral("单位表"), QStringLiteral("车位信息"), QStringLiteral("string"));
    AddZiduan(q, QStringLiteral("数据表"), QStringLiteral("天数"), QStringLiteral("integer"));
    AddZiduan(q, QStringLiteral("数据表"), QStringLiteral("图标"), QStringLiteral("string"));
    AddZiduan(q, QStringLiteral("类别表"), QStringLiteral("图标"), QStringLiteral("string"));
    AddSysSet(q, QStringLiteral("时间段"), QStringLiteral("0"));
    AddSysSet(q, QStringLiteral("进出弹出提示"), QStringLiteral("否"));
    // The ramp check keeps a passage's boarding time in this column.
    AddZiduan(q, QStringLiteral("数据表"), QStringLiteral("验票时间"), QStringLiteral("datetime"));
    AddSysSet(q, QStringLiteral("打印机串口参数"), QStringLiteral("9600,8,N,1"));
    AddSysSet(q, QStringLiteral("显示屏串口参数"), QStringLiteral("9600,8,N,1"));
    AddSysSet(q, QStringLiteral("车牌识别可信度"), QStringLiteral("90"));
    // Index and totals come last: when one of them throws, the settings and columns above are
    // already in place.
    AddSearchIndex(q, QStringLiteral("数据表_检索"), QStringLiteral("数据表"),
                   {QStringLiteral("车牌号"), QStringLiteral("ID卡号")});
    AddKeptTotals(q, QStringLiteral("数据表"), {QStringLiteral("总收费额")});
}

} // namespace store
