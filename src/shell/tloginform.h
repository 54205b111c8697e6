#pragma once

#include "shell/loginservice.h"

#include <QDialog>
#include <memory>

namespace Ui {
class TLoginForm;
}

class TForm1;

// The login window: reads Path.INI, connects, shows the station and the accounts, checks the
// account and hands the operator to the main window.
class TLoginForm : public QDialog
{
    Q_OBJECT
public:
    explicit TLoginForm(TForm1* mainForm, QWidget* parent = nullptr);
    ~TLoginForm() override;

    QString startupLine() const;

public slots:
    void FormShow();
    void Button1Click();
    void Edit2KeyPress();
    void RzButtonEdit1Change(const QString& text);
    void RzButtonEdit1ButtonClick();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void login();

    std::unique_ptr<Ui::TLoginForm> m_ui;
    TForm1* m_main;
    shell::LoginService m_service;
    QString m_startupLine;
    QString m_connectionString;
    QString m_stationName;
    QString m_lastLoginTime;
    bool m_shown = false;
    bool m_loggedIn = false;
};
