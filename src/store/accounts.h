#pragma once

#include "store/tablerows.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace jet {
class Query;
}

namespace store {

// One row of 登陆表.
struct Account
{
    QString id;
    QString name;     // 帐号
    QString password; // 密码: a hash, empty for an account just added, clear text in older files
    QString role;     // 权限
};

// The statements of the accounts (登陆表), run on the query object it is given.
class Accounts
{
public:
    explicit Accounts(jet::Query& query);

    struct LoginList
    {
        QStringList names; // most recent login first
        QString latestLoginTime;
    };
    LoginList byLatestLogin();
    // The first account whose name equals `name` exactly, letter case included: the database itself
    // compares names without letter case.
    std::optional<Account> find(const QString& name);
    // The password of one account, by its key: another account whose name differs only in letter
    // case keeps its own.
    void setPassword(const QString& id, const QString& hashed);
    // Replaces every clear-text password by its hash, in one transaction: an older file keeps no
    // clear text, also of accounts that never log in. The number of passwords replaced. Throws
    // jet::Error; nothing is replaced then.
    int hashClearTexts();
    // The time of the account's latest login, as text "YYYY-MM-DD HH:MM:SS".
    void recordLogin(const QString& name, const QString& time);
    // The password of every administrator account.
    void setAdministratorPasswords(const QString& hashed);
    // Every account name, in the table's order.
    QStringList names();

    // "select * from 登陆表" read in full, for the users list of the settings dialog.
    TableRows list();
    // A new account without a password; returns its ID.
    QString add(const QString& name, const QString& role);
    // Name and role of one account, by its key. Throws core::Error when the account is gone.
    void update(const QString& id, const QString& name, const QString& role);
    // Deletes one account, by its key. Throws core::Error when the account is gone.
    void remove(const QString& id);
    // How many accounts other than this one have the role "管理员".
    int administratorsBesides(const QString& id);

    // On a station of several lanes the administrators' accounts are the station server's: a lane
    // makes none, changes none (name, role, password) and deletes none; the server refuses such a
    // change from a lane and every lane takes the server's. True when an account of this role is
    // set on the server only. A single lane keeps its own, as always.
    static bool keptOnServer(const QString& role);
    static const QString kAdministratorsOnServer;

private:
    jet::Query& m_query;
};

} // namespace store
