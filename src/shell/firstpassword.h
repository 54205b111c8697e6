#pragma once

#include <QString>
#include <optional>

class QWidget;

namespace shell {

class LoginService;

// An administrator whose password is empty (a new station) sets one before the main window opens:
// the new password twice, until both agree and are not empty. There is no way past it. On a lane of
// several the administrators' passwords are the station server's: the lane sets none and says where
// it is set (kSetOnServer); the administrator does not get in until the server's row has one.
class FirstPassword
{
public:
    static bool needed(const QString& role, const QString& passwordHash);
    // True when the password is set on the station server, not here.
    static bool setOnServer(const QString& role);
    static const QString kSetOnServer; // %1: the account
    // Asks for the new password and stores its hash for the account. The hash stored; nothing when
    // the administrator cancelled, and then the account keeps its empty password.
    static std::optional<QString> ask(QWidget* parent, LoginService& service, const QString& name);
};

} // namespace shell
