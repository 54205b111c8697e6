#include "entry/lanedevices.h"

#include "devices/displayport.h"
#include "store/settings.h"

namespace entry {

void startDisplay(devices::DisplayPort& display, const store::Settings& settings)
{
    display.setPort(settings.DisplayPort, devices::SerialSettings::fromText(settings.DisplaySerial));
    display.setIdleText(settings.StationName);
    display.showIdle();
}

void showOnDisplay(devices::DisplayPort& display, const Passage& p, bool validCard)
{
    const bool cardPassage = validCard || p.remark.startsWith(QStringLiteral("月卡用户")) ||
                             p.remark == QStringLiteral("过期月卡");
    if (cardPassage)
        display.showCard(p.plate);
    else
        display.showPassage(p.plate, p.total);
}

} // namespace entry
