/*
 * Signs an operator in and hands the session over to the main window. The first show reads the
 * start-up line, connects to the database it names and fills the account list. The login handler
 * then checks the typed name and password, settles an administrator's missing password, records
 * the login and shows the main window. The connection string is shared state: it is built at the
 * first show, rebuilt at every edit of the path, and handed over as it stands at login. Closing
 * the dialog before a login closes the main window too.
 */
#include "shell/tloginform.h"

#include "core/error.h"

#include "devices/clocksetter.h"
#include "devices/timeofday.h"
#include "devices/timeservice.h"
#include "jet/connection.h"
#include "lanes/lanesync.h"
#include "shell/accessimportoffer.h"
#include "shell/firstpassword.h"
#include "shell/tform1.h"
#include "store/config.h"
#include "store/pathini.h"
#include "store/programdir.h"
#include "ui/dialogs.h"
#include "ui/guard.h"
#include "ui/windows.h"
#include "ui_tloginform.h"

#include <QAction>
#include <QCloseEvent>
#include <QStyle>
#include <stdexcept>

// mainForm may be null: each use of m_main tests it first.
TLoginForm::TLoginForm(TForm1* mainForm, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint),
      m_ui(std::make_unique<Ui::TLoginForm>()), m_main(mainForm)
{
    m_ui->setupUi(this);
    setFixedSize(359, 250);
    // Qt sets this by itself only for windows of type Qt::Window; a dialog must ask for it to
    // count as a last window closed.
    setAttribute(Qt::WA_QuitOnClose, true);
    auto* browse = m_ui->RzButtonEdit1->addAction(style()->standardIcon(QStyle::SP_DirOpenIcon),
                                                  QLineEdit::TrailingPosition);
    browse->setObjectName(QStringLiteral("RzButtonEdit1Button"));
    connect(browse, &QAction::triggered, this,
            [this] { ui::guard(this, [this] { RzButtonEdit1ButtonClick(); }); });
    connect(m_ui->RzButtonEdit1, &QLineEdit::textChanged, this, &TLoginForm::RzButtonEdit1Change);
    connect(m_ui->Button1, &QPushButton::clicked, this,
            [this] { ui::guard(this, [this] { Button1Click(); }); });
    connect(m_ui->Edit2, &QLineEdit::returnPressed, this,
            [this] { ui::guard(this, [this] { Edit2KeyPress(); }); });
}

TLoginForm::~TLoginForm() = default;

QString TLoginForm::startupLine() const
{
    return m_startupLine;
}

void TLoginForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (m_shown)
        return;
    // Set before FormShow runs, so a show that fails is not repeated when the dialog is shown
    // again.
    m_shown = true;
    ui::centreOnScreen(this);
    ui::guard(this, [this] { FormShow(); });
}

void TLoginForm::FormShow()
{
    std::optional<QString> line;
    QString unreadable = QStringLiteral("读取[Path.INI]文件出错");
    try {
        line = store::PathIni::readDatabaseLine();
    } catch (const core::Error& e) {
        unreadable = e.message(); // no regular file, or too large: says which
    }
    if (!line) {
        ui::Dialogs::information(this, unreadable);
        // m_loggedIn is still false here, so closeEvent closes the main window as well.
        close();
        return;
    }
    m_startupLine = *line;
    // setText fires RzButtonEdit1Change, which builds the connection string from the raw line. The
    // assignment further down must come later, as it puts the resolved path in its place: for
    // "ProjData.mdb" the box keeps the bare name while the connection gets the full path.
    m_ui->RzButtonEdit1->setText(m_startupLine);
    QString path = m_startupLine;
    if (path == QLatin1String("ProjData.mdb"))
        path = store::programFile(QStringLiteral("ProjData.mdb"));
    shell::AccessImportOffer::run(this, path);
    m_connectionString = jet::buildConnectionString(store::Config::databasePassword(), path);
    m_service.connect(m_connectionString);

    m_stationName = m_service.loadStationName();
    m_ui->Label1->setText(m_stationName);
    ui::setApplicationTitle(m_stationName);
    if (m_main)
        m_main->setWindowTitle(m_stationName);

    const shell::LoginService::Accounts accounts = m_service.loadAccounts();
    m_ui->Edit1->clear();
    m_ui->Edit1->addItems(accounts.names);
    m_ui->Edit1->setCurrentIndex(accounts.names.isEmpty() ? -1 : 0);
    // Taken before recordLogin runs; the main window's welcome line shows it as the previous
    // login.
    m_lastLoginTime = accounts.lastLoginTime;
    // Reached only when the steps above have succeeded. Return in the password box obeys the same
    // enabled state.
    m_ui->Button1->setEnabled(true);
}

void TLoginForm::RzButtonEdit1Change(const QString& text)
{
    m_connectionString = jet::buildConnectionString(store::Config::databasePassword(), text);
}

void TLoginForm::RzButtonEdit1ButtonClick()
{
    const QString file =
        ui::Dialogs::openFileName(this, QString(), store::programDir(), QStringLiteral("*.mdb|*.mdb"));
    if (!file.isEmpty())
        m_ui->RzButtonEdit1->setText(file);
}

void TLoginForm::Edit2KeyPress()
{
    if (m_ui->Button1->isEnabled())
        Button1Click();
}

void TLoginForm::Button1Click()
{
    // Where the machine's time service keeps the clock, it is only compared with the server's.
    if (m_startupLine.startsWith(QLatin1Char('1'))) {
        const devices::ClockCheck check =
            devices::keepClock(m_startupLine, devices::TimeService::current(),
                               devices::ClockSetter::current(), devices::TimeOfDayClient::serverPort());
        // The login goes on after this message. The offset is in milliseconds and shown as whole
        // seconds without its sign: -75400 gives 75.
        if (check.offsetTooLarge())
            ui::Dialogs::information(this, QStringLiteral("本机时间与时间服务器“%1”相差 %2 秒，超过一分钟。"
                                                          "请检查本机的时间同步设置。")
                                               .arg(m_startupLine)
                                               .arg(qAbs(check.offsetMs) / 1000));
    }

    const QString name = m_ui->Edit1->currentText();
    const QString password = m_ui->Edit2->text();
    // A lane of several checks against the station's accounts as the server holds them now (a new
    // lane's administrators have their password only there); with the server away, against its copy.
    if (store::Config::severalLanes())
        lanes::LaneSync::refreshMasterData(store::PathIni::resolve(m_ui->RzButtonEdit1->text()));
    const auto account = m_service.check(name, password);
    if (!account) {
        ui::Dialogs::information(
            this, QStringLiteral("密码或用户名错误！新增帐号的不需输入密码，也就是密码为空。"));
        return;
    }
    QString passwordHash = account->passwordHash;
    // A new station's administrator has no password yet: one is set now, or nobody gets in.
    if (shell::FirstPassword::needed(account->role, passwordHash)) {
        if (shell::FirstPassword::setOnServer(account->role)) {
            ui::Dialogs::information(this, shell::FirstPassword::kSetOnServer.arg(name));
            return;
        }
        const std::optional<QString> set = shell::FirstPassword::ask(this, m_service, name);
        if (!set) {
            ui::Dialogs::information(this, QStringLiteral("管理员必须先设置密码，才能进入系统。"));
            return;
        }
        // The account was fetched before the password was set, so its own hash is out of date.
        passwordHash = *set;
    }
    store::OperatorContext op;
    op.OperatorName = name;
    op.OperatorPassword = passwordHash;
    op.OperatorRole = account->role;
    op.LastLoginTime = m_lastLoginTime;
    m_service.recordLogin(name);
    // A refused login returns earlier and leaves the stored path as it was.
    store::PathIni::write(m_ui->RzButtonEdit1->text());

    m_loggedIn = true;
    hide();
    if (m_main) {
        // Must precede show(): the main window's first show already uses the session's operator
        // and connection string.
        m_main->takeLogin(op, m_connectionString, m_stationName, m_ui->RzButtonEdit1->text());
        m_main->show();
        m_main->startCaptureTimer();
    }
}

void TLoginForm::closeEvent(QCloseEvent* event)
{
    // Closing the login window without logging in ends the program.
    event->accept();
    if (!m_loggedIn && m_main)
        m_main->close();
}

// Escape arrives here, and QDialog's own version would merely hide the dialog; close() leads
// through closeEvent, which ends the program. That handler must not call QDialog::closeEvent,
// which calls reject() again.
void TLoginForm::reject()
{
    close();
}
