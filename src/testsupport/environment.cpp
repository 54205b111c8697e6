#include "environment.h"

#include "devices/shellopen.h"
#include "ui/dialogs.h"

namespace testsupport {

Environment::Environment()
{
    ui::Dialogs::setTestMode(true);
    ui::Dialogs::clear();
    devices::ShellOpen::setTestMode(true);
}

Environment::~Environment()
{
    ui::Dialogs::clear();
    devices::ShellOpen::setTestMode(false);
}

} // namespace testsupport
