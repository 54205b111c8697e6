#pragma once

#include <QList>
#include <QWidget>

class TForm1;

namespace shell {

// The log viewer, settings dialog, monthly cards, result window, date-range query and
// change-password dialog, created hidden in that order and handed to the main window, which knows
// them by their object names. They live until the program ends.
QList<QWidget*> createSecondaryWindows(TForm1* main);

} // namespace shell
