#pragma once

#include "entry/entryservice.h"

namespace devices {
class DisplayPort;
}
namespace store {
struct Settings;
}

namespace entry {

// The customer display as the lane uses it: the port and framing of the settings, the station's
// name when idle.
void startDisplay(devices::DisplayPort& display, const store::Settings& settings);
// After a stored passage: a monthly card holder's passage (a card valid today, or a card passage
// the card check marked) greets the driver, any other shows the plate and the amount due.
void showOnDisplay(devices::DisplayPort& display, const Passage& p, bool validCard);

} // namespace entry
