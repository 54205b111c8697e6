#include "shell/application.h"

#include "shell/secondarywindows.h"
#include "shell/tform1.h"
#include "shell/tloginform.h"
#include "store/backup.h"

namespace shell {

Application::Application()
{
    m_main = std::make_unique<TForm1>();
    m_login = std::make_unique<TLoginForm>(m_main.get());
    m_login->setObjectName(QStringLiteral("LoginForm"));
    m_windows = createSecondaryWindows(m_main.get());
}

Application::~Application()
{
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
