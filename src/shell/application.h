#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>
#include <memory>

class TForm1;
class TLoginForm;

namespace shell {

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
