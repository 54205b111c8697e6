#pragma once

#include <QString>

namespace store {

// Program settings kept beside Path.INI in "wharftoll.ini" (section [security]):
//   DatabasePassword — goes into the connection string; default "tindrawopx".
//   ResetPassword    — the password an account is reset to; default "947".
// Absent file or key: the default. The defaults live here and nowhere else.
class Config
{
public:
    static QString filePath();
    static QString databasePassword();
    static QString resetPassword();
};

} // namespace store
