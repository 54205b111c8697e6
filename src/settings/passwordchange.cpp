/*
 * Changes the logged-in operator's own password and resets a given account's password to the
 * configured one. A change passes three refusals in turn, then stores the new hash together with
 * its log row, and last of all replaces the hash the session compares against.
 */
#include "settings/passwordchange.h"

#include "core/error.h"
#include "store/accounts.h"
#include "store/config.h"
#include "store/passwords.h"
#include "store/session.h"

namespace settings {

PasswordChange::Result PasswordChange::run(store::Session& session, const QString& oldPassword,
                                           const QString& newPassword, const QString& repeated)
{
    if (store::Accounts::keptOnServer(session.op.OperatorRole))
        return Result::AdministratorOnServer;
    if (!store::Passwords::matches(session.op.OperatorPassword, oldPassword))
        return Result::WrongOldPassword;
    if (newPassword != repeated)
        return Result::NewPasswordsDiffer;
    store::Accounts accounts(session.TempADO);
    const std::optional<store::Account> account = accounts.find(session.op.OperatorName);
    if (!account)
        throw core::Error(QStringLiteral("帐号[") + session.op.OperatorName +
                          QStringLiteral("]已不存在，密码没有修改。"));
    // Hashed once, so that the account and the session hold the very same string.
    const QString hashed = store::Passwords::hash(newPassword);
    session.logged(QStringLiteral("修改密码"), [&] { accounts.setPassword(account->id, hashed); });
    // Reached only when the logged write went through; if that throws, the session goes on
    // expecting the old password.
    session.op.OperatorPassword = hashed;
    return Result::Changed;
}

void resetPassword(jet::Query& tempAdo, const QString& accountId)
{
    store::Accounts(tempAdo).setPassword(accountId, store::Passwords::hash(store::Config::resetPassword()));
}

} // namespace settings
