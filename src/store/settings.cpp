/*
 * Fills the settings snapshot from SettingsTable: the first twelve rows by position, then the
 * named rows, with flags turned into bools. load() leaves StationName alone; loadStationName()
 * returns that value to its caller.
 */
#include "store/settings.h"

#include "store/settingstable.h"

namespace store {

void Settings::load(jet::Query& q)
{
    SettingsTable table(q);
    const QStringList values = table.valuesInIdOrder(12);
    // The index is the position minus one, so values[6] goes to DisplayPort. Index 5 is null
    // because AutoPrint is a bool, set below; index 10 is read and dropped.
    QString* byPosition[] = {&TicketHeader1, &TicketHeader2, &TicketHeader3, &PrintMode,
                             &PrinterPort,   nullptr,        &DisplayPort,   &TicketFooter1,
                             &TicketFooter2, &TicketFooter3, nullptr,        &ImageSource};
    for (int row = 0; row < values.size(); ++row) {
        if (row == 5)
            AutoPrint = values[row] == QLatin1String("1");
        else if (byPosition[row])
            *byPosition[row] = values[row];
    }

    PricePassword = table.pricePassword();
    AdminOnlyCards = table.adminOnlyCards() == QStringLiteral("是");
    ConfirmPrompt = table.confirmPrompt() == QStringLiteral("是");
    DefaultPlate = table.defaultPlate();
    PrinterSerial = table.printerSerial();
    DisplaySerial = table.displaySerial();
    PlateConfidence = table.plateConfidence();
}

QString Settings::loadStationName(jet::Query& q)
{
    return SettingsTable(q).stationName();
}

} // namespace store
