#pragma once

#include "entry/entryservice.h"

#include <QByteArray>

namespace devices {
class DisplayPort;
}
namespace store {
class Session;
struct Settings;
} // namespace store

namespace entry {

// The customer display as the lane uses it: the port and framing of the settings, the station's
// name when idle.
void startDisplay(devices::DisplayPort& display, const store::Settings& settings);
// After a stored passage: a monthly card holder's passage (a card valid today, or a card passage
// the card check marked) greets the driver, any other shows the plate and the amount due.
void showOnDisplay(devices::DisplayPort& display, const Passage& p, bool validCard);

struct TicketValues;

// The QR code text of a ticket, made with the station's ticket key (made at the first ticket that
// needs one). A key that cannot be read or stored leaves the ticket without a code and is named in
// the diagnostics; the key itself never is.
class TicketCodes
{
public:
    explicit TicketCodes(store::Session& session);
    QString codeFor(const TicketValues& v);

private:
    store::Session& m_session;
    QByteArray m_key;
};

} // namespace entry
