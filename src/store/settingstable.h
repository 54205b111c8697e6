#pragma once

#include <QString>
#include <QStringList>

namespace jet {
class Query;
}

namespace store {

// The values the settings dialog saves, as the rows hold them.
struct DialogSettings
{
    QString stationName;   // ID 23
    QString printMode;     // ID 4: "1" or "2"
    QString ticketHeader1; // IDs 1 to 3
    QString ticketHeader2;
    QString ticketHeader3;
    QString printerPort;   // ID 5
    QString autoPrint;     // ID 6: "1" or "0"
    QString displayPort;   // ID 7
    QString ticketFooter1; // IDs 8 to 10
    QString ticketFooter2;
    QString ticketFooter3;
    QString imageSource;     // 扫描1/摄像2: "1" or "2"
    QString defaultPlate;    // 默认车牌号
    QString adminOnlyCards;  // 管理员才能使用月卡管理: "是" or "否"
    QString confirmPrompt;   // 进出弹出提示: "是" or "否"
    QString printerSerial;   // 打印机串口参数: speed and framing of a serial printer, "9600,8,N,1"
    QString displaySerial;   // 显示屏串口参数: the same for the customer display
    QString plateConfidence; // 车牌识别可信度: percent, "0" off
};

// The statements of the settings (设置表), run on the query object it is given. Values are returned
// as stored; a missing named row gives an empty value.
class SettingsTable
{
public:
    explicit SettingsTable(jet::Query& query);

    // 值 of the first `count` rows in ID order; fewer when the table holds fewer rows.
    QStringList valuesInIdOrder(int count);
    QString pricePassword();   // 价格修改密码
    QString adminOnlyCards();  // 管理员才能使用月卡管理
    QString confirmPrompt();   // 进出弹出提示
    QString defaultPlate();    // 默认车牌号
    QString stationName();     // the row with ID 23
    QString printerSerial();   // 打印机串口参数
    QString displaySerial();   // 显示屏串口参数
    QString plateConfidence(); // 车牌识别可信度

    // The fifteen updates of the settings dialog's save, in their order, then the two serial port
    // settings (a row an older file lacks is added), in one transaction: a failing one throws
    // jet::Error and leaves every row as it was.
    void save(const DialogSettings& values);
    // 价格修改密码, saved by its own button.
    void setPricePassword(const QString& value);

    // Whether a row of that name exists.
    bool has(const QString& name);
    void insert(const QString& name, const QString& value);

private:
    QString valueOf(const QString& sql);
    void setNamed(const QString& name, const QString& value);

    jet::Query& m_query;
};

} // namespace store
