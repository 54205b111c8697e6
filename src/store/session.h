#pragma once

#include "jet/query.h"
#include "store/changes.h"
#include "store/settings.h"
#include "store/sharedlistquery.h"

#include <QString>
#include <functional>

namespace store {

// Who is logged in, set by the login for the whole run.
struct OperatorContext
{
    QString OperatorName;
    // The hash of the password typed at login (empty for none), never the text itself; the
    // change-password dialog checks the old password against it.
    QString OperatorPassword;
    QString OperatorRole;
    QString LastLoginTime;
};

// The state the main window owns for the run and hands to its pages and windows:
// operator context, connection string, settings snapshot, the shift flag and the four shared
// query objects.
class Session
{
public:
    OperatorContext op;
    QString ConnectionString;
    // The login window's database box text: the working database the backup copies.
    QString WorkingDatabase;
    Settings settings;
    bool ShiftOpen = false;
    // On a lane of several lanes: what the settlement slip says of rows not yet on the station
    // server (empty when none wait). Unset on a single lane.
    std::function<QString()> syncNote;
    // On a lane of several lanes: the highest 结算表 编号 that is final station-wide (every change of
    // the lane up to it on the station server), -1 while not known. Unset on a single lane.
    std::function<qint64()> finalSettlement;
    // This lane's number on a station of several lanes (tickets and the entry page show the serial
    // as "2-000123"); 0 on a single lane.
    int Lane = 0;

    jet::Query TempADO;
    jet::Query ADOQuery1;
    jet::Query ListADO;
    jet::Query TADO2;
    // Who has ADOQuery1 of the list pages and the charts; closing it empties their grid.
    SharedListQuery ListQuery{ADOQuery1};

    bool isAdmin() const;
    // The working database file: "ProjData.mdb" in the box is the program folder's file (a bare
    // name would otherwise follow the current directory and the copy would silently not be made).
    QString workingDatabasePath() const;
    void pointQueriesAt(const QString& connectionString);
    // One row of 日志表 for the logged-in operator, written through TempADO.
    void AddLog(const QString& text);
    // Makes a change and writes its row of 日志表 in one transaction: both or neither. The change
    // returns false when it found nothing to change; then no row is written and nothing commits.
    bool loggedIf(const QString& text, const std::function<bool()>& change);
    void logged(const QString& text, const std::function<void()>& change);

    Changes changes;
};

} // namespace store
