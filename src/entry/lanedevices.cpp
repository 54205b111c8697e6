/*
 * Connects a lane's customer display and ticket codes to the station's settings and stored key.
 * The display is configured first and then shows either a card greeting or an amount, while ticket
 * codes are made on demand from a key kept in memory after its first use.
 */
#include "entry/lanedevices.h"

#include "devices/displayport.h"
#include "entry/ticketprinter.h"
#include "store/config.h"
#include "store/session.h"
#include "store/settings.h"
#include "store/ticketcode.h"

namespace entry {

void startDisplay(devices::DisplayPort& display, const store::Settings& settings)
{
    display.setPort(settings.DisplayPort, devices::SerialSettings::fromText(settings.DisplaySerial));
    display.setIdleText(settings.StationName);
    display.showIdle();
}

void showOnDisplay(devices::DisplayPort& display, const Passage& p, bool validCard)
{
    // The remark also counts because an expired card is not valid today, yet its passage is shown
    // as a card passage.
    const bool cardPassage = validCard || p.remark.startsWith(QStringLiteral("月卡用户")) ||
                             p.remark == QStringLiteral("过期月卡");
    if (cardPassage)
        display.showCard(p.plate);
    else
        display.showPassage(p.plate, p.total);
}

TicketCodes::TicketCodes(store::Session& session) : m_session(session) {}

QString TicketCodes::codeFor(const TicketValues& v)
{
    // After a failure the key stays empty, so the next ticket tries again.
    if (m_key.isEmpty()) {
        try {
            m_key = store::TicketKey(m_session.TempADO).obtain();
        } catch (const core::Error& e) {
            qWarning("验票密钥无法读取或保存，小票不带验票码：%s", qUtf8Printable(e.message()));
            return {};
        }
    }
    // Leading zeros are accepted, so "000042" gives ID 42; text that is not a plain number gives
    // no code.
    bool ok = false;
    const qint64 id = v.serial.toLongLong(&ok);
    if (!ok)
        return {};
    return store::TicketCode::make(m_key, store::Config::lane(), id, v.entryTime);
}

} // namespace entry
