#pragma once

#include <QString>

class QWidget;

namespace store {
class Session;
}

namespace settings {

// The settings dialog's "清空历史数据": asks, backs up and clears (store::HistoryClearing), then
// tells the user to restart. The clearing and its row of the emptied log are one transaction: a
// failing statement takes it all back and throws to the caller's guard. False on "No".
bool clearHistory(QWidget* parent, store::Session& session);

} // namespace settings
