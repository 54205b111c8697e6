#pragma once

#include <QString>

namespace jet {
class Query;
}
namespace store {
class Session;
}

namespace settings {

// The logged-in operator changes the own password ("修改密码").
class PasswordChange
{
public:
    enum class Result { Changed, WrongOldPassword, NewPasswordsDiffer, AdministratorOnServer };

    // The old password is checked against the one kept from the login (a hash), not against the
    // database. On success the account's password becomes the hash of the new one (an empty new
    // password stays empty: "no password"), the session keeps that hash, and "修改密码" goes to the
    // log. On a lane of several an administrator's password is the station server's: nothing is
    // checked or changed and the answer is AdministratorOnServer. Throws core::Error when the
    // account is no longer there, jet::Error when a statement fails.
    static Result run(store::Session& session, const QString& oldPassword, const QString& newPassword,
                      const QString& repeated);
};

// "重置密码": the account's password becomes the hash of the reset password (the ResetPassword
// setting). What the logged-in operator's change-password dialog expects stays as it was.
void resetPassword(jet::Query& tempAdo, const QString& accountId);

} // namespace settings
