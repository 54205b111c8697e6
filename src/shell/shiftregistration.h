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

// The refusal texts of the operations that need a registered shift.
namespace shift {
inline constexpr const char* kRegisterFirst = "请先进行上班登记!";
inline constexpr const char* kSettleRegisterFirst = "请先点击[登录操作]->[开始上班]菜单";
} // namespace shift

} // namespace shell
