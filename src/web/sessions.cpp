/*
 * Keeps a map from random token to account and time of last use, with one mutex around each
 * access. open() adds an entry and sweeps out the expired ones; account() checks the age of its
 * own entry and renews it.
 */
#include "web/sessions.h"

#include <sodium.h>

namespace web {

Sessions::Sessions(std::chrono::seconds idleLimit) : m_idleLimit(idleLimit) {}

std::string Sessions::open(const QString& account)
{
    unsigned char raw[32];
    // 32 random bytes become 64 hex digits, the length that account() demands before it looks
    // anything up.
    randombytes_buf(raw, sizeof raw);
    char hex[2 * sizeof raw + 1];
    sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
    const std::string token(hex);
    std::lock_guard lock(m_mutex);
    const Clock::time_point now = Clock::now();
    dropExpired(now);
    m_entries[token] = Entry{account, now};
    return token;
}

std::optional<QString> Sessions::account(const std::string& token)
{
    if (token.size() != 64)
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(token);
    if (it == m_entries.end())
        return std::nullopt;
    const Clock::time_point now = Clock::now();
    // An entry can outlive its limit until the next open(), so its age has to be checked here too.
    if (now - it->second.lastUse > m_idleLimit) {
        m_entries.erase(it);
        return std::nullopt;
    }
    it->second.lastUse = now;
    return it->second.account;
}

void Sessions::close(const std::string& token)
{
    std::lock_guard lock(m_mutex);
    m_entries.erase(token);
}

std::size_t Sessions::size() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

// The caller must already hold m_mutex, which is not recursive.
void Sessions::dropExpired(Clock::time_point now)
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (now - it->second.lastUse > m_idleLimit)
            it = m_entries.erase(it);
        else
            ++it;
    }
}

} // namespace web
