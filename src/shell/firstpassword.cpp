/*
 * Detects an administrator login with no password yet and runs the dialogs that set one, passing
 * only the hash to LoginService.
 */
#include "shell/firstpassword.h"

#include "shell/loginservice.h"
#include "store/accounts.h"
#include "store/passwords.h"
#include "ui/dialogs.h"

namespace shell {

namespace {
const QString kTitle = QStringLiteral("设置管理员密码");
}

// The account name stands twice in the text; one arg() call fills both %1 markers.
const QString FirstPassword::kSetOnServer =
    QStringLiteral("本站有多个车道：管理员“%1”还没有密码，管理员帐号只能在站点服务器上设置（wharftoll-server "
                   "set-account %1 管理员）。设置后，本车道取到站点服务器的帐号即可登录。");

bool FirstPassword::setOnServer(const QString& role)
{
    return store::Accounts::keptOnServer(role);
}

bool FirstPassword::needed(const QString& role, const QString& passwordHash)
{
    return role == QStringLiteral("管理员") && passwordHash.isEmpty();
}

std::optional<QString> FirstPassword::ask(QWidget* parent, LoginService& service, const QString& name)
{
    for (;;) {
        // Declared inside the loop, so after an empty or mismatched entry both passwords are typed
        // again from blank; only a cancelled dialog leaves without a password.
        QString first;
        if (!ui::Dialogs::input(parent, kTitle,
                                QStringLiteral("管理员“%1”还没有密码，请先设置新密码：").arg(name), first,
                                true))
            return std::nullopt;
        if (first.isEmpty()) {
            ui::Dialogs::information(parent, QStringLiteral("新密码不能为空。"));
            continue;
        }
        QString second;
        if (!ui::Dialogs::input(parent, kTitle, QStringLiteral("请再输入一次新密码："), second, true))
            return std::nullopt;
        if (first != second) {
            ui::Dialogs::information(parent, QStringLiteral("两次输入的新密码不一样，请重新设置。"));
            continue;
        }
        const QString hashed = store::Passwords::hash(first);
        // Throws core::Error when the account is gone, so a hash is returned only once it has been
        // stored.
        service.setPassword(name, hashed);
        return hashed;
    }
}

} // namespace shell
