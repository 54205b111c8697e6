/*
 * Leaves the session with an open shift by one of two paths. A start already on record for this
 * operator is shown and kept, without starting another shift; otherwise one starts at the current
 * clock time.
 */
#include "shell/shiftregistration.h"

#include "core/clock.h"
#include "store/backup.h"
#include "store/session.h"
#include "store/shifts.h"
#include "ui/dialogs.h"

namespace shell {

bool ShiftRegistration::run(store::Session& session, QWidget* parent)
{
    store::Backup::startDated(session.workingDatabasePath());

    store::Shifts shifts(session.TempADO);
    if (const std::optional<QString> start = shifts.openShiftStart(session.op.OperatorName)) {
        session.ShiftOpen = true;
        ui::Dialogs::information(parent, QStringLiteral("您上次没有执行下班操作，\n上班时间为：") + *start +
                                             QStringLiteral("\n注意：系统已改为上班状态。"));
        return true;
    }
    shifts.start(session.op.OperatorName, core::Clock::now());
    // Set only after start() has returned, so an exception there leaves the flag as it was.
    session.ShiftOpen = true;
    return true;
}

} // namespace shell
