#pragma once

#include <QString>

#include <chrono>
#include <map>
#include <mutex>
#include <string>

namespace server {
class Connection;
}

namespace web {

// Checks a sign-in against the station's own accounts as the server holds them (登陆表: the same
// Argon2id hashes the lanes keep). Only administrators ("管理员") may use the web view.
class SignIn
{
public:
    enum class Outcome { Accepted, Refused, NotAdministrator };

    // Throws server::Error when the server cannot be read.
    static Outcome check(server::Connection& conn, const QString& account, const QString& password);
};

// Slows down failed sign-ins per client address: every failure in a row doubles the wait before the
// answer (from half a second to eight seconds), a success clears it. Safe from every request thread.
class FailureThrottle
{
public:
    std::chrono::milliseconds delayFor(const std::string& address) const;
    void failed(const std::string& address);
    void succeeded(const std::string& address);

private:
    mutable std::mutex m_mutex;
    std::map<std::string, int> m_failures;
};

} // namespace web
