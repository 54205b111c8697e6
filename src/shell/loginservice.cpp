#include "shell/loginservice.h"

#include "core/clock.h"
#include "core/localformat.h"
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
    Accounts a;
    m_query.close();
    m_query.clear();
    m_query.setSql(QStringLiteral("select * from 登陆表 order by 时间 DESC"));
    m_query.open();
    if (!m_query.isEmpty())
        a.lastLoginTime = m_query.field(QStringLiteral("时间")).asString();
    for (; !m_query.eof(); m_query.next())
        a.names << m_query.field(QStringLiteral("帐号")).asString();
    m_query.close();
    return a;
}

std::optional<LoginService::Account> LoginService::check(const QString& name, const QString& password)
{
    m_query.close();
    m_query.clear();
    m_query.setSql(QStringLiteral("select * from 登陆表 where 帐号=:str1"));
    m_query.bind(QStringLiteral("str1"), name);
    m_query.open();
    // The database compares names without letter case; the login takes only the exact name.
    std::optional<QString> stored;
    QString role;
    for (; !m_query.eof(); m_query.next()) {
        if (m_query.field(QStringLiteral("帐号")).asString() == name) {
            stored = m_query.field(QStringLiteral("密码")).asString();
            role = m_query.field(QStringLiteral("权限")).asString();
            break;
        }
    }
    m_query.close();
    if (name.isEmpty() || !stored || !store::Passwords::matches(*stored, password))
        return std::nullopt;
    // The first login on an older file: every clear-text password is replaced by its hash, this
    // account's and those of accounts that never log in, before the dated copy takes the file.
    store::Passwords::hashClearTexts(m_query);
    return Account{role};
}

void LoginService::recordLogin(const QString& name)
{
    m_query.close();
    m_query.clear();
    m_query.setSql(QStringLiteral("UPDATE 登陆表 SET 时间=:str3 where 帐号=:str1"));
    m_query.bind(QStringLiteral("str3"), core::fmt::dateTimeFull(core::Clock::now()));
    m_query.bind(QStringLiteral("str1"), name);
    m_query.execute();
}

} // namespace shell
