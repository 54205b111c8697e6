#pragma once

#include <QString>
#include <QStringList>

namespace jet {
class Query;
}

namespace store {

// The statements of the settings (设置表), run on the query object it is given. Values are returned
// as stored; a missing named row gives an empty value.
class SettingsTable
{
public:
    explicit SettingsTable(jet::Query& query);

    // 值 of the first `count` rows in ID order; fewer when the table holds fewer rows.
    QStringList valuesInIdOrder(int count);
    QString pricePassword();  // 价格修改密码
    QString adminOnlyCards(); // 管理员才能使用月卡管理
    QString confirmPrompt();  // 进出弹出提示
    QString defaultPlate();   // 默认车牌号
    QString stationName();    // the row with ID 23

    // Whether a row of that name exists.
    bool has(const QString& name);
    void insert(const QString& name, const QString& value);

private:
    QString valueOf(const QString& sql);

    jet::Query& m_query;
};

} // namespace store
