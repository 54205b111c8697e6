/*
 * Takes the old password and the new one twice, hands them to PasswordChange::run and turns its
 * answer into a message. Both buttons run their handlers inside ui::guard, so an exception from
 * the database does not escape into Qt's event loop. Closing only hides the window, and the same
 * object is shown again later.
 */
#include "settings/tchangepwsform.h"

#include "settings/passwordchange.h"
#include "store/accounts.h"
#include "store/session.h"
#include "ui/dialogs.h"
#include "ui/guard.h"
#include "ui/windows.h"
#include "ui_tchangepwsform.h"

#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

TChangePWSForm::TChangePWSForm(store::Session& session, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint), m_session(session),
      m_ui(std::make_unique<Ui::TChangePWSForm>())
{
    m_ui->setupUi(this);
    // The size comes from the designed form, so it can be fixed only after setupUi.
    setFixedSize(size());
    connect(m_ui->FlatButton1, &QPushButton::clicked, this,
            [this] { ui::guard(this, [this] { FlatButton1Click(); }); });
    connect(m_ui->FlatButton2, &QPushButton::clicked, this,
            [this] { ui::guard(this, [this] { SpeedButton1Click(); }); });
    // Enter moves from the old password to the new one and on; in the repeated one it submits.
    connect(m_ui->Edit1, &QLineEdit::returnPressed, m_ui->Edit2, qOverload<>(&QWidget::setFocus));
    connect(m_ui->Edit2, &QLineEdit::returnPressed, m_ui->Edit3, qOverload<>(&QWidget::setFocus));
    // Goes through the button, so Enter takes the same guarded path as a click.
    connect(m_ui->Edit3, &QLineEdit::returnPressed, m_ui->FlatButton1, &QPushButton::click);
}

TChangePWSForm::~TChangePWSForm() = default;

void TChangePWSForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A spontaneous event comes from the window system, such as a restore; the window then stays
    // where the operator put it.
    if (!event->spontaneous())
        ui::centreOnScreen(this);
}

void TChangePWSForm::FlatButton1Click()
{
    using Result = settings::PasswordChange::Result;
    const Result result = settings::PasswordChange::run(m_session, m_ui->Edit1->text(), m_ui->Edit2->text(),
                                                        m_ui->Edit3->text());
    if (result == Result::AdministratorOnServer) {
        ui::Dialogs::information(this, store::Accounts::kAdministratorsOnServer);
        return;
    }
    if (result == Result::WrongOldPassword) {
        ui::Dialogs::information(this, QStringLiteral("原密码不对！，请重新输入。"));
        return;
    }
    if (result == Result::NewPasswordsDiffer) {
        ui::Dialogs::information(this, QStringLiteral("两个新密码不一样，请重新输入。"));
        return;
    }
    // Only a successful change gets here. The refusals above return with the boxes and the window
    // untouched, so one wrong entry can be corrected.
    m_ui->Edit1->clear();
    m_ui->Edit2->clear();
    m_ui->Edit3->clear();
    ui::Dialogs::information(this, QStringLiteral("密码修改成功!"));
    close();
}

void TChangePWSForm::SpeedButton1Click()
{
    close();
}
