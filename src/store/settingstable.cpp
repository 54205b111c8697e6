#include "store/settingstable.h"

#include "jet/query.h"
#include "jet/statement.h"

namespace store {

SettingsTable::SettingsTable(jet::Query& query) : m_query(query) {}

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

bool SettingsTable::has(const QString& name)
{
    jet::Statement s(m_query, QStringLiteral("select * from 设置表 where 名称=:str1"));
    s.bind(QStringLiteral("str1"), name);
    return !s.open().isEmpty();
}

void SettingsTable::insert(const QString& name, const QString& value)
{
    jet::Statement s(m_query, QStringLiteral("insert into 设置表(名称,值) values(:str1,:str2)"));
    s.bind(QStringLiteral("str1"), name);
    s.bind(QStringLiteral("str2"), value);
    s.execute();
}

} // namespace store
