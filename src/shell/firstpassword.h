#pragma once

#include <QString>
#include <optional>

class QWidget;

namespace shell {

class LoginService;

// An administrator whose password is empty (a new station) sets one before the main window opens:
// the new password twice, until both agree and are not empty. There is no way past it.
class FirstPassword
{
public:
    static bool needed(const QString& role, const QString& passwordHash);
    // Asks for the new password and stores its hash for the account. The hash stored; nothing when
    // the administrator cancelled, and then the account keeps its empty password.
    static std::optional<QString> ask(QWidget* parent, LoginService& service, const QString& name);
};

} // namespace shell
