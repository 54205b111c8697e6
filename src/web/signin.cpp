#include "web/signin.h"

#include "server/connection.h"

#include <sodium.h>

namespace web {

SignIn::Outcome SignIn::check(server::Connection& conn, const QString& account, const QString& password)
{
    if (account.isEmpty() || account.size() > 64 || password.size() > 256)
        return Outcome::Refused;
    const server::Result r = conn.exec(
        QStringLiteral("SELECT 密码, 权限 FROM 登陆表 WHERE lower(帐号) = lower($1) ORDER BY 帐号 LIMIT 1"),
        {account});
    if (r.rows() == 0)
        return Outcome::Refused;
    const QByteArray stored = r.value(0, 0).toUtf8();
    // An account whose password was never set cannot sign in here: it has to be given one at a lane.
    if (stored.isEmpty() || !stored.startsWith("$argon2"))
        return Outcome::Refused;
    const QByteArray typed = password.toUtf8();
    if (crypto_pwhash_str_verify(stored.constData(), typed.constData(), typed.size()) != 0)
        return Outcome::Refused;
    if (r.value(0, 1) != QStringLiteral("管理员"))
        return Outcome::NotAdministrator;
    return Outcome::Accepted;
}

std::chrono::milliseconds FailureThrottle::delayFor(const std::string& address) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_failures.find(address);
    if (it == m_failures.end())
        return std::chrono::milliseconds(0);
    const int n = std::min(it->second, 5);
    return std::chrono::milliseconds(500LL << (n - 1));
}

void FailureThrottle::failed(const std::string& address)
{
    std::lock_guard lock(m_mutex);
    // Bounded: a flood of addresses cannot grow the table without end.
    if (m_failures.size() > 10000)
        m_failures.clear();
    ++m_failures[address];
}

void FailureThrottle::succeeded(const std::string& address)
{
    std::lock_guard lock(m_mutex);
    m_failures.erase(address);
}

} // namespace web
