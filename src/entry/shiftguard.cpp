/*
 * Refuses an operation with a message while the session has no open shift.
 */
#include "entry/shiftguard.h"

#include "store/session.h"
#include "ui/dialogs.h"

namespace entry {

bool requireShift(const store::Session& session, QWidget* parent, const QString& refusal)
{
    if (session.ShiftOpen)
        return true;
    ui::Dialogs::information(parent, refusal);
    return false;
}

} // namespace entry
