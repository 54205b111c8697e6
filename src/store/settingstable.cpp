/*
 * Reads and writes the rows of 设置表 through one borrowed query object. The named getters go through
 * valueOf(); save() runs its fixed updates and then setNamed(), which picks between update and
 * insert, inside one transaction. The statements all work on the same m_query, so a result has to
 * be copied out before the next statement runs.
 */
#include "store/settingstable.h"

#include "jet/query.h"
#include "jet/statement.h"
#include "jet/transaction.h"

namespace store {

SettingsTable::SettingsTable(jet::Query& query) : m_query(query) {}

// Counts rows, not IDs: Settings::load() takes the third value as that of ID 3, while save()
// writes by ID. The two agree only as long as IDs 1 to 12 are all present; without ID 2, the value
// of ID 3 would come second.
QStringList SettingsTable::valuesInIdOrder(int count)
{
    jet::Statement s(m_query, QStringLiteral("select * from 设置表 order by ID"));
    jet::Query& rows = s.open();
    QStringList values;
    for (; values.size() < count && !rows.eof(); rows.next())
        values << rows.field(QStringLiteral("值")).asString();
    return values;
}

QString SettingsTable::valueOf(const QString& sql)
{
    jet::Statement s(m_query, sql);
    jet::Query& rows = s.open();
    // A missing row gives an empty string, which isEmpty() does not tell from a row holding empty
    // text.
    return rows.isEmpty() ? QString() : rows.field(QStringLiteral("值")).asString();
}

QString SettingsTable::pricePassword()
{
    return valueOf(QStringLiteral("select * from 设置表 where 名称='价格修改密码' "));
}

QString SettingsTable::adminOnlyCards()
{
    return valueOf(QStringLiteral("select * from 设置表 where 名称='管理员才能使用月卡管理' "));
}

QString SettingsTable::confirmPrompt()
{
    return valueOf(QStringLiteral("select * from 设置表 where 名称='进出弹出提示' "));
}

QString SettingsTable::defaultPlate()
{
    return valueOf(QStringLiteral("select * from 设置表 where 名称='默认车牌号' "));
}

QString SettingsTable::stationName()
{
    return valueOf(QStringLiteral("select * from 设置表 where id=23"));
}

QString SettingsTable::printerSerial()
{
    return valueOf(QStringLiteral("select * from 设置表 where 名称='打印机串口参数' "));
}

QString SettingsTable::displaySerial()
{
    return valueOf(QStringLiteral("select * from 设置表 where 名称='显示屏串口参数' "));
}

QString SettingsTable::plateConfidence()
{
    return valueOf(QStringLiteral("select * from 设置表 where 名称='车牌识别可信度' "));
}

void SettingsTable::setNamed(const QString& name, const QString& value)
{
    // has() finishes its select before the update or insert uses m_query. In a file without
    // 车牌识别可信度 the update would match no row and the value would be lost, hence the insert.
    if (!has(name)) {
        insert(name, value);
        return;
    }
    jet::Statement s(m_query, QStringLiteral("UPDATE 设置表 SET 值=:str1 where 名称=:str2"));
    s.bind(QStringLiteral("str1"), value);
    s.bind(QStringLiteral("str2"), name);
    s.execute();
}

void SettingsTable::save(const DialogSettings& v)
{
    // Pairs each statement with the address of its value in v, which outlives the loop. These rows
    // are only updated: unlike with setNamed() below, one that is absent is not added.
    const std::pair<const char16_t*, const QString*> updates[] = {
        {u"UPDATE 设置表 SET 值=:str1 where ID=23 ", &v.stationName},
        {u"UPDATE 设置表 SET 值=:str1 where ID=4 ", &v.printMode},
        {u"UPDATE 设置表 SET 值=:str1 where ID=1 ", &v.ticketHeader1},
        {u"UPDATE 设置表 SET 值=:str1 where ID=2 ", &v.ticketHeader2},
        {u"UPDATE 设置表 SET 值=:str1 where ID=3 ", &v.ticketHeader3},
        {u"UPDATE 设置表 SET 值=:str1 where ID=5 ", &v.printerPort},
        {u"UPDATE 设置表 SET 值=:str1 where ID=6 ", &v.autoPrint},
        {u"UPDATE 设置表 SET 值=:str1 where ID=7 ", &v.displayPort},
        {u"UPDATE 设置表 SET 值=:str1 where ID=8 ", &v.ticketFooter1},
        {u"UPDATE 设置表 SET 值=:str1 where ID=9 ", &v.ticketFooter2},
        {u"UPDATE 设置表 SET 值=:str1 where ID=10 ", &v.ticketFooter3},
        {u"UPDATE 设置表 SET 值=:str1 where 名称='扫描1/摄像2'", &v.imageSource},
        {u"UPDATE 设置表 SET 值=:str1 where 名称='默认车牌号' ", &v.defaultPlate},
        {u"UPDATE 设置表 SET 值=:str1 where 名称='管理员才能使用月卡管理' ", &v.adminOnlyCards},
        {u"UPDATE 设置表 SET 值=:str1 where 名称='进出弹出提示' ", &v.confirmPrompt},
    };
    // One save is one change: a statement that fails leaves none of them written.
    jet::Transaction transaction(m_query.connectionString());
    for (const auto& [sql, value] : updates) {
        jet::Statement s(m_query, QString::fromUtf16(sql));
        s.bind(QStringLiteral("str1"), *value);
        s.execute();
    }
    setNamed(QStringLiteral("打印机串口参数"), v.printerSerial);
    setNamed(QStringLiteral("显示屏串口参数"), v.displaySerial);
    setNamed(QStringLiteral("车牌识别可信度"), v.plateConfidence);
    // Reached only when no statement threw; setNamed() writes through m_query too, so its rows
    // commit together with the updates above.
    transaction.commit();
}

void SettingsTable::setPricePassword(const QString& value)
{
    jet::Statement s(m_query, QStringLiteral("UPDATE 设置表 SET 值=:str1 where 名称='价格修改密码' "));
    s.bind(QStringLiteral("str1"), value);
    s.execute();
}

bool SettingsTable::has(const QString& name)
{
    jet::Statement s(m_query, QStringLiteral("select * from 设置表 where 名称=:str1"));
    s.bind(QStringLiteral("str1"), name);
    return !s.open().isEmpty();
}

// Does not look for an existing row, so a caller asks has() first, as setNamed() does, or the name
// could stand twice.
void SettingsTable::insert(const QString& name, const QString& value)
{
    jet::Statement s(m_query, QStringLiteral("insert into 设置表(名称,值) values(:str1,:str2)"));
    s.bind(QStringLiteral("str1"), name);
    s.bind(QStringLiteral("str2"), value);
    s.execute();
}

} // namespace store
