#include "shell/secondarywindows.h"

#include "cards/tmemberform.h"
#include "reports/tpubdatesearch.h"
#include "reports/tshowsqltable.h"
#include "settings/tchangepwsform.h"
#include "settings/tsetform.h"
#include "shell/tform1.h"
#include "shell/tlogform.h"

namespace shell {

QList<QWidget*> createSecondaryWindows(TForm1* main)
{
    store::Session& session = main->session();
    auto* log = new TLogForm(session);
    auto* settings = new TSetForm(session);
    auto* cards = new TMemberForm(session);
    auto* result = new TShowSQLTable(session);
    auto* dateSearch = new TPubDateSearch(session);
    auto* changePassword = new TChangePWSForm(session);
    main->setWindows(log, settings, cards, changePassword);
    return {log, settings, cards, result, dateSearch, changePassword};
}

} // namespace shell
