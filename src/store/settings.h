#pragma once

#include <QString>

namespace jet {
class Query;
}

namespace store {

// The settings snapshot: read once from 设置表 when the main window is shown, kept for the run.
// Values are taken as stored, compared exactly ("1" and "是" only as stored, no trimming).
struct Settings
{
    QString StationName;
    QString TicketHeader1, TicketHeader2, TicketHeader3;
    QString TicketFooter1, TicketFooter2, TicketFooter3;
    QString PrintMode;
    QString PrinterPort;
    bool AutoPrint = false;
    QString DisplayPort;
    QString ImageSource;
    QString PricePassword;
    bool AdminOnlyCards = false;
    bool ConfirmPrompt = false;
    QString DefaultPlate;
    // Speed and framing of a serial printer and of the customer display ("9600,8,N,1"); empty when the
    // file has no such row (the port then runs at 9600,8,N,1).
    QString PrinterSerial;
    QString DisplaySerial;
    // 车牌识别可信度: the least confidence (percent) at which a plate read from the photo is offered in
    // the plate field; "0" or empty: no reading.
    QString PlateConfidence;

    // Rows 1 to 12 by position in ID order, then the named rows, through the given query.
    // A named row the database lacks leaves its value empty or false.
    void load(jet::Query& q);
    // "select * from 设置表 where id=23": the station name, empty when the row is missing.
    static QString loadStationName(jet::Query& q);
};

} // namespace store
