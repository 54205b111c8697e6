#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>
#include <memory>

class TForm1;
class TLoginForm;

namespace shell {

// Before the first window: an installed program makes its station folder at its first start, and
// the diagnostics log starts in the station folder's logs/. False, once the user has been told,
// when the station folder cannot be made.
bool openStationFolder();
// Where the diagnostics log of this run is written, for the about box.
QString diagnosticsLogPath();

// Creates every window of the program hidden, the main window first, and shows the login.
class Application
{
public:
    Application();
    ~Application();
    void start();
    TForm1* mainForm() const;
    TLoginForm* loginForm() const;
    // The other windows in creation order, found by object name.
    QWidget* window(const QString& objectName) const;

private:
    std::unique_ptr<TForm1> m_main;
    std::unique_ptr<TLoginForm> m_login;
    QList<QWidget*> m_windows;
};

} // namespace shell
