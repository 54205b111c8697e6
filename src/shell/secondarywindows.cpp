/*
 * Builds the secondary windows on the main window's session, attaches them to it and registers
 * each there.
 */
#include "shell/secondarywindows.h"

#include "cards/tmemberform.h"
#include "reports/tpubdatesearch.h"
#include "reports/tshowsqltable.h"
#include "settings/tchangepwsform.h"
#include "settings/tsetform.h"
#include "shell/tconflictform.h"
#include "shell/tform1.h"
#include "shell/tlogform.h"
#include "ui/windows.h"

namespace shell {

QList<QWidget*> createSecondaryWindows(TForm1* main)
{
    store::Session& session = main->session();
    const QList<QWidget*> windows{new TLogForm(session),       new TSetForm(session),
                                  new TMemberForm(session),    new TShowSQLTable(session),
                                  new TPubDateSearch(session), new TChangePWSForm(session),
                                  new TConflictForm(session)};
    // Without Qt::Window, setParent would embed the widget in the main window's area.
    for (QWidget* window : windows) {
        // Each stays above the main window that opens it, and Esc closes it.
        window->setParent(main, window->windowFlags() | Qt::Window);
        ui::closeOnEscape(window);
        main->addWindow(window);
    }
    // Application deletes these in its destructor, before the main window; a deleted child leaves
    // its parent, so none is deleted twice.
    return windows;
}

} // namespace shell
