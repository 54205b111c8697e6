#pragma once

class QWidget;

namespace store {
class Session;
}

namespace shell {

// Registers the clerk's shift when the main window is shown: the dated backup first, then the
// clerk's open shift goes on, or a new one starts. Sets and returns the session's ShiftOpen.
class ShiftRegistration
{
public:
    static bool run(store::Session& session, QWidget* parent);
};

} // namespace shell
