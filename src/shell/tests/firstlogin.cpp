/*
 * Lets a test log in whether or not the account still lacks a password. answerFirstPassword reads
 * the account's row before the login and queues input only for an administrator with an empty
 * password; forgetFirstPassword then clears the record of those boxes by their title.
 */
#include "firstlogin.h"

#include "jet/connection.h"
#include "jet/query.h"
#include "store/config.h"
#include "store/programdir.h"
#include "ui/dialogs.h"

namespace testsupport {

const QString kFirstPassword = QStringLiteral("新站密码");

void answerFirstPassword(const QString& name, const QString& database)
{
    const QString path = database.isEmpty() ? store::programFile(QStringLiteral("ProjData.mdb")) : database;
    bool needed = false;
    try {
        jet::Query q(jet::buildConnectionString(store::Config::databasePassword(), path));
        q.setSql(QStringLiteral("select 密码,权限 from 登陆表 where 帐号=:str1"));
        q.bind(QStringLiteral("str1"), name);
        q.open();
        // eof is tested first, so the fields are read only when the account exists; an unknown
        // name queues nothing.
        needed = !q.eof() && q.field(QStringLiteral("权限")).asString() == QStringLiteral("管理员") &&
                 q.field(QStringLiteral("密码")).asString().isEmpty();
        q.close();
    } catch (...) {
        return; // a database the login cannot read either: it asks nothing
    }
    if (needed) {
        ui::Dialogs::setNextInput(kFirstPassword);
        ui::Dialogs::setNextInput(kFirstPassword);
    }
}

void forgetFirstPassword()
{
    ui::Dialogs::forget(QStringLiteral("设置管理员密码"));
}

} // namespace testsupport
