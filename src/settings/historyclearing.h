#pragma once

#include <QString>

class QWidget;

namespace jet {
class Query;
}

namespace settings {

// The settings dialog's "清空历史数据": asks, backs up and clears (store::HistoryClearing), then
// tells the user to restart. A failing statement throws to the caller's guard. False on "No".
bool clearHistory(QWidget* parent, jet::Query& tempAdo, const QString& workingDatabasePath);

} // namespace settings
