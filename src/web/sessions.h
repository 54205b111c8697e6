#pragma once

#include <QString>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace web {

// The signed-in administrators of the web view, by the random token of their session cookie. Held in
// memory only: a restart of the program signs everybody out. Safe to use from every request thread.
class Sessions
{
public:
    using Clock = std::chrono::steady_clock;

    explicit Sessions(std::chrono::seconds idleLimit = std::chrono::hours(8));

    // A new session for the account; returns its token (64 hex digits from the system's random source).
    std::string open(const QString& account);
    // The account of a live session, which the call keeps alive; nothing for an unknown, closed or
    // idle-expired token.
    std::optional<QString> account(const std::string& token);
    void close(const std::string& token);
    std::size_t size() const;

private:
    struct Entry
    {
        QString account;
        Clock::time_point lastUse;
    };
    void dropExpired(Clock::time_point now);

    std::chrono::seconds m_idleLimit;
    mutable std::mutex m_mutex;
    std::map<std::string, Entry> m_entries;
};

} // namespace web
