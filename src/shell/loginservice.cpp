#include "shell/loginservice.h"

#include "core/clock.h"
#include "core/error.h"
#include "core/localformat.h"
#include "store/accounts.h"
#include "store/passwords.h"
#include "store/settings.h"

namespace shell {

void LoginService::connect(const QString& connectionString)
{
    m_query.setConnectionString(connectionString);
}

QString LoginService::loadStationName()
{
    return store::Settings::loadStationName(m_query);
}

LoginService::Accounts LoginService::loadAccounts()
{
    const store::Accounts::LoginList list = store::Accounts(m_query).byLatestLogin();
    return Accounts{list.names, list.latestLoginTime};
}

std::optional<LoginService::Account> LoginService::check(const QString& name, const QString& password)
{
    store::Accounts accounts(m_query);
    const std::optional<store::Account> found = accounts.find(name);
    if (name.isEmpty() || !found || !store::Passwords::matches(found->password, password))
        return std::nullopt;
    // The first login on an older file: every clear-text password is replaced by its hash, this
    // account's and those of accounts that never log in, before the dated copy takes the file.
    accounts.hashClearTexts();
    // The session keeps the account's hash, never the text typed.
    QString stored = found->password;
    if (store::Passwords::isClearText(stored)) {
        const std::optional<store::Account> rehashed = accounts.find(name);
        stored = rehashed ? rehashed->password : store::Passwords::hash(password);
    }
    return Account{found->role, stored};
}

void LoginService::recordLogin(const QString& name)
{
    store::Accounts(m_query).recordLogin(name, core::fmt::dateTimeFull(core::Clock::now()));
}

void LoginService::setPassword(const QString& name, const QString& hashed)
{
    store::Accounts accounts(m_query);
    const std::optional<store::Account> account = accounts.find(name);
    if (!account)
        throw core::Error(QStringLiteral("帐号[") + name + QStringLiteral("]已不存在，密码没有设置。"));
    accounts.setPassword(account->id, hashed);
}

} // namespace shell
