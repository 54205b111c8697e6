#include "store/accounts.h"

#include "core/error.h"
#include "jet/query.h"
#include "jet/statement.h"
#include "jet/transaction.h"
#include "store/config.h"
#include "store/passwords.h"

namespace store {

// Only a reference is kept, so the query object must outlive this one.
Accounts::Accounts(jet::Query& query) : m_query(query) {}

Accounts::LoginList Accounts::byLatestLogin()
{
    jet::Statement s(m_query, QStringLiteral("select * from 登陆表 order by 时间 DESC"));
    jet::Query& rows = s.open();
    LoginList list;
    // The sort puts the latest login first, so its time is taken before the loop moves on. An
    // empty table leaves both the time and the list empty.
    if (!rows.isEmpty())
        list.latestLoginTime = rows.field(QStringLiteral("时间")).asString();
    for (; !rows.eof(); rows.next())
        list.names << rows.field(QStringLiteral("帐号")).asString();
    return list;
}

std::optional<Account> Accounts::find(const QString& name)
{
    jet::Statement s(m_query, QStringLiteral("select * from 登陆表 where 帐号=:str1"));
    s.bind(QStringLiteral("str1"), name);
    jet::Query& rows = s.open();
    for (; !rows.eof(); rows.next()) {
        // The where clause can return several rows: with "Admin" and "admin" stored, a search for
        // "admin" passes over the first and returns the second.
        if (rows.field(QStringLiteral("帐号")).asString() == name) {
            return Account{rows.field(QStringLiteral("ID")).asString(), name,
                           rows.field(QStringLiteral("密码")).asString(),
                           rows.field(QStringLiteral("权限")).asString()};
        }
    }
    return std::nullopt;
}

// Stores the text exactly as given, so the caller hashes it first, as hashClearTexts() does.
void Accounts::setPassword(const QString& id, const QString& hashed)
{
    jet::Statement s(m_query, QStringLiteral("UPDATE 登陆表 SET 密码=:str1 where ID=:str2"));
    s.bind(QStringLiteral("str1"), hashed);
    s.bind(QStringLiteral("str2"), id);
    s.execute();
}

int Accounts::hashClearTexts()
{
    struct Found
    {
        QString id;
        // Holds the clear text until the hashing loop overwrites it with the hash.
        QString hash;
    };
    QList<Found> found;
    {
        jet::Statement s(m_query, QStringLiteral("select ID,密码 from 登陆表"));
        for (jet::Query& q = s.open(); !q.eof(); q.next()) {
            const QString stored = q.field(QStringLiteral("密码")).asString();
            if (Passwords::isClearText(stored))
                found.append({q.field(QStringLiteral("ID")).asString(), stored});
        }
    }
    // With nothing to convert, no transaction is opened.
    if (found.isEmpty())
        return 0;
    // Hashing takes a moment per account: done before the transaction, which then only writes.
    for (Found& f : found)
        f.hash = Passwords::hash(f.hash);
    jet::Transaction transaction(m_query.connectionString());
    for (const Found& f : found)
        setPassword(f.id, f.hash);
    // Reached only when every update went through; an exception from setPassword() skips it.
    transaction.commit();
    return int(found.size());
}

void Accounts::recordLogin(const QString& name, const QString& time)
{
    jet::Statement s(m_query, QStringLiteral("UPDATE 登陆表 SET 时间=:str3 where 帐号=:str1"));
    s.bind(QStringLiteral("str3"), time);
    s.bind(QStringLiteral("str1"), name);
    s.execute();
}

void Accounts::setAdministratorPasswords(const QString& hashed)
{
    jet::Statement s(m_query, QStringLiteral("UPDATE 登陆表 SET 密码=:str1 where 权限='管理员'"));
    s.bind(QStringLiteral("str1"), hashed);
    s.execute();
}

QStringList Accounts::names()
{
    jet::Statement s(m_query, QStringLiteral("select * from 登陆表 order by ID"));
    QStringList out;
    for (jet::Query& rows = s.open(); !rows.eof(); rows.next())
        out << rows.field(QStringLiteral("帐号")).asString();
    return out;
}

const QString Accounts::kAdministratorsOnServer =
    QStringLiteral("本站有多个车道：管理员帐号只能在站点服务器上设置（wharftoll-server set-account）。");

bool Accounts::keptOnServer(const QString& role)
{
    return role == QStringLiteral("管理员") && Config::severalLanes();
}

namespace {
// Shared by update() and remove(), which throw it when their statement touched no row.
const QString kGone = QStringLiteral("找不到这个帐号，它可能已被别处修改或删除，请点“刷新”后再试。");
}

TableRows Accounts::list()
{
    jet::Statement s(m_query, QStringLiteral("select * from 登陆表"));
    return TableRows::readAll(s.open());
}

QString Accounts::add(const QString& name, const QString& role)
{
    // The new row's number is read back in the same transaction, so it is this row's.
    jet::Transaction transaction(m_query.connectionString());
    {
        jet::Statement s(m_query, QStringLiteral("insert into 登陆表(帐号,权限) values(:str1,:str2)"));
        s.bind(QStringLiteral("str1"), name);
        s.bind(QStringLiteral("str2"), role);
        s.execute();
    }
    QString id;
    {
        // An aggregate without grouping yields exactly one row, so the field is read without an
        // eof check.
        jet::Statement s(m_query, QStringLiteral("select max(ID) as 编号 from 登陆表"));
        id = s.open().field(QStringLiteral("编号")).asString();
    }
    transaction.commit();
    return id;
}

void Accounts::update(const QString& id, const QString& name, const QString& role)
{
    jet::Statement s(m_query, QStringLiteral("UPDATE 登陆表 SET 帐号=:str1,权限=:str2 where ID=:str3"));
    s.bind(QStringLiteral("str1"), name);
    s.bind(QStringLiteral("str2"), role);
    s.bind(QStringLiteral("str3"), id);
    if (s.execute() == 0)
        throw core::Error(kGone);
}

void Accounts::remove(const QString& id)
{
    jet::Statement s(m_query, QStringLiteral("delete from 登陆表 where ID=:str1"));
    s.bind(QStringLiteral("str1"), id);
    if (s.execute() == 0)
        throw core::Error(kGone);
}

// Zero means no other administrator would remain: if only account 1 has the role, asking about 1
// gives 0, while asking about account 2 gives 1.
int Accounts::administratorsBesides(const QString& id)
{
    jet::Statement s(m_query,
                     QStringLiteral("select count(*) as 行数 from 登陆表 where 权限='管理员' and ID<>:str1"));
    s.bind(QStringLiteral("str1"), id);
    return s.open().field(QStringLiteral("行数")).asInteger();
}

} // namespace store
