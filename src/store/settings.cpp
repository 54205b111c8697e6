#include "store/settings.h"

#include "jet/query.h"

namespace store {

namespace {
QString namedValue(jet::Query& q, const QString& sql)
{
    q.close();
    q.clear();
    q.setSql(sql);
    q.open();
    const QString v = q.isEmpty() ? QString() : q.field(QStringLiteral("值")).asString();
    q.close();
    return v;
}
} // namespace

void Settings::load(jet::Query& q)
{
    q.close();
    q.clear();
    q.setSql(QStringLiteral("select * from 设置表 order by ID"));
    q.open();
    QString* byPosition[] = {&TicketHeader1, &TicketHeader2, &TicketHeader3, &PrintMode,
                             &PrinterPort,   nullptr,        &DisplayPort,   &TicketFooter1,
                             &TicketFooter2, &TicketFooter3, nullptr,        &ImageSource};
    for (int row = 0; row < 12 && !q.eof(); ++row, q.next()) {
        const QString value = q.field(QStringLiteral("值")).asString();
        if (row == 5)
            AutoPrint = value == QLatin1String("1");
        else if (byPosition[row])
            *byPosition[row] = value;
    }
    q.close();

    PricePassword = namedValue(q, QStringLiteral("select * from 设置表 where 名称='价格修改密码' "));
    AdminOnlyCards =
        namedValue(q, QStringLiteral("select * from 设置表 where 名称='管理员才能使用月卡管理' ")) ==
        QStringLiteral("是");
    ConfirmPrompt = namedValue(q, QStringLiteral("select * from 设置表 where 名称='进出弹出提示' ")) ==
                    QStringLiteral("是");
    DefaultPlate = namedValue(q, QStringLiteral("select * from 设置表 where 名称='默认车牌号' "));
}

QString Settings::loadStationName(jet::Query& q)
{
    return namedValue(q, QStringLiteral("select * from 设置表 where id=23"));
}

} // namespace store
