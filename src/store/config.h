#pragma once

#include <QString>

namespace store {

// Program settings kept beside Path.INI in "wharftoll.ini" (section [security]):
//   DatabasePassword — goes into the connection string; default "tindrawopx".
//   ResetPassword    — the password an account is reset to; default "947".
// and section [station]:
//   Lane             — this lane's name on its tickets' QR codes (1 to 8 digits or capitals); default "1".
//                      On a station of several lanes the number set in [server] Lane wins.
// and section [server] (read by lanes::LaneSettings): its Lane makes this a lane of several.
// Absent file or key: the default. The defaults live here and nowhere else.
class Config
{
public:
    static QString filePath();
    static QString databasePassword();
    static QString resetPassword();
    static QString lane();
    // True on a lane of a station of several lanes ([server] Lane is set).
    static bool severalLanes();
};

} // namespace store
