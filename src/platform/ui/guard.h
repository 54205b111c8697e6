#pragma once

#include <functional>

class QWidget;

namespace ui {

// Runs one event handler. An error it does not catch itself is shown in the application's
// error box and ends the handler; what the handler already did stays done.
// Returns false when the handler ended with an error.
bool guard(QWidget* parent, const std::function<void()>& handler);

} // namespace ui
