#include "shell/application.h"

#include "core/diagnosticslog.h"
#include "core/error.h"
#include "store/newstation.h"
#include "store/programdir.h"
#include "ui/dialogs.h"

#include "shell/secondarywindows.h"
#include "shell/tform1.h"
#include "shell/tloginform.h"
#include "store/backup.h"

#include <QFileInfo>

namespace shell {

bool openStationFolder()
{
    const QString dir = store::programDir();
    bool made = false;
    if (store::runsInstalled()) {
        try {
            made = store::NewStation::layoutOnce(dir, qEnvironmentVariable("WHARFTOLL_ADMIN_PASSWORD"),
                                                 store::installedTemplatesDir());
        } catch (const core::Error& e) {
            ui::Dialogs::error(nullptr, e.message());
            return false;
        }
    }
    // A station folder that is not there is reported by the login; the log makes none.
    if (!QFileInfo(dir).isDir())
        return true;
    if (!core::DiagnosticsLog::install(dir + QStringLiteral("logs"), QStringLiteral("wharftoll")))
        qWarning("the diagnostics log cannot be written in %ls",
                 qUtf16Printable(dir + QStringLiteral("logs")));
    if (made)
        qInfo("station folder %ls made at the first start", qUtf16Printable(dir));
    qInfo("wharftoll started, station folder %ls", qUtf16Printable(dir));
    return true;
}

QString diagnosticsLogPath()
{
    const QString path = core::DiagnosticsLog::filePath();
    return path.isEmpty() ? store::programFile(QStringLiteral("logs/wharftoll.log")) : path;
}

Application::Application()
{
    m_main = std::make_unique<TForm1>();
    m_login = std::make_unique<TLoginForm>(m_main.get());
    m_login->setObjectName(QStringLiteral("LoginForm"));
    m_windows = createSecondaryWindows(m_main.get());
}

Application::~Application()
{
    // A dated copy still being made ends with the program's windows, as when the program quits: its
    // part file goes, and its checking thread is joined before the objects it reports to are gone.
    store::Backup::stopBackground();
    qDeleteAll(m_windows);
}

void Application::start()
{
    // The program runs alone now (its single-instance guard): part files in BakData are leftovers of
    // a run that was ended by force, never copies still being written.
    store::Backup::removeLeftovers();
    m_login->show();
}

TForm1* Application::mainForm() const
{
    return m_main.get();
}

TLoginForm* Application::loginForm() const
{
    return m_login.get();
}

QWidget* Application::window(const QString& objectName) const
{
    for (QWidget* w : m_windows) {
        if (w->objectName() == objectName)
            return w;
    }
    return nullptr;
}

} // namespace shell
