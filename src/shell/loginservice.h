#pragma once

#include "jet/query.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace shell {

// The login's work on the database opened when the login window is shown. It keeps that
// connection for the whole login, even when another database is chosen in the box.
class LoginService
{
public:
    struct Accounts
    {
        QStringList names; // most recent login first
        QString lastLoginTime;
    };
    struct Account
    {
        QString role;
        // The account's password as now stored: the hash of what was typed (empty for no password).
        // The session keeps it, never the typed text.
        QString passwordHash;
    };

    void connect(const QString& connectionString);
    QString loadStationName();
    Accounts loadAccounts();
    // The account whose name equals `name` exactly (letter case included) and whose password
    // matches; nothing otherwise. On a match, the clear-text passwords of an older
    // file, of every account, are replaced by their hashes.
    std::optional<Account> check(const QString& name, const QString& password);
    // Records the login time of the account, "YYYY-MM-DD HH:MM:SS".
    void recordLogin(const QString& name);
    // Stores a new password hash for the account. Throws core::Error when the account is gone.
    void setPassword(const QString& name, const QString& hashed);

private:
    jet::Query m_query;
};

} // namespace shell
