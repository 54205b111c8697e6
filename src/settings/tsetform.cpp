/*
 * Runs the settings dialog: the station's fields, three editable lists (accounts, prices, units),
 * the password reset and the rewriting of prices in the passages. mainWindowShown fills the fields
 * from the session's settings, while the lists are read from the database at each show and emptied
 * at each close. Every list has its own query, a row writer on that query and a model the grid
 * edits, and the buttons reach all three lists through the same four helpers. Other changes go
 * through m_session.logged, which writes them to the operation log, and a box confirms them only
 * after that call has returned.
 */
#include "settings/tsetform.h"

#include "core/localformat.h"
#include "devices/serialport.h"
#include "jet/transaction.h"
#include "settings/editgrid.h"
#include "settings/edittablemodel.h"
#include "settings/historyclearing.h"
#include "settings/listwriters.h"
#include "settings/passwordchange.h"
#include "store/accounts.h"
#include "store/backup.h"
#include "store/config.h"
#include "store/passages.h"
#include "store/session.h"
#include "store/settingstable.h"
#include "ui/dialogs.h"
#include "ui/guard.h"
#include "ui/windows.h"
#include "ui_tsetform.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>

namespace {
const QString kDone = QStringLiteral("操作完毕！");
const QString kYes = QStringLiteral("是");
const QString kNo = QStringLiteral("否");

// A port box offers the ports this machine has and takes any name typed (a device path, a file, the
// old names); the box's edit field carries the field's name.
void setUpPortBox(QComboBox* box, const QString& fieldName)
{
    // The box must be editable, as lineEdit() is null otherwise. With the object name set, a
    // search for the field by name finds this edit and not the box around it.
    QLineEdit* edit = box->lineEdit();
    edit->setObjectName(fieldName);
    edit->setMaxLength(255);
    edit->setToolTip(box->toolTip());
}

// Fills the list anew while keeping the text in the box, so it can run at every show without
// losing a port that was typed but not saved.
void offerPorts(QComboBox* box)
{
    // Clearing and filling move the current item; without the blocker each step would signal a
    // change nobody made.
    const QSignalBlocker blocker(box);
    const QString text = box->currentText();
    box->clear();
    for (const devices::PortChoice& port : devices::availablePorts()) {
        box->addItem(port.path);
        box->setItemData(box->count() - 1, port.description, Qt::ToolTipRole);
    }
    // QComboBox puts the first item added to an empty box into the edit field. Writing the text
    // back undoes that and keeps a port that is not in the list.
    box->setEditText(text);
}

// Has to run before showSerial, which can only select entries that are already listed.
void setUpSerialBoxes(QComboBox* speed, QComboBox* framing)
{
    for (const int s : devices::SerialSettings::standardSpeeds())
        speed->addItem(QString::number(s));
    framing->addItems(devices::SerialSettings::standardFramings());
}

// A value the boxes cannot show (none stored, or damaged) shows the speed and framing the port runs at.
void showSerial(QComboBox* speed, QComboBox* framing, const QString& text)
{
    // Shows the result of parsing and not the stored text. findText must meet the listed text, so
    // the speed is turned into a string the same way as in setUpSerialBoxes.
    const devices::SerialSettings s = devices::SerialSettings::fromText(text);
    speed->setCurrentIndex(speed->findText(QString::number(s.baudRate)));
    framing->setCurrentIndex(framing->findText(s.framing()));
}

// The form in which the settings are stored and which showSerial reads back: speed, a comma,
// framing. A speed of 9600 gives a text that begins with "9600,".
QString serialText(const QComboBox* speed, const QComboBox* framing)
{
    return speed->currentText() + u',' + framing->currentText();
}
} // namespace

// Builds the three lists from the inside out: the row writers keep references to the queries, the
// models to the row writers. The queries get their connection only in FormShow, so nothing may be
// read here.
TSetForm::TSetForm(store::Session& session, QWidget* parent)
    : QWidget(parent, Qt::Window), m_session(session), m_ui(std::make_unique<Ui::TSetForm>()),
      m_userRows(std::make_unique<settings::AccountRows>(m_ADOQuery1, session)),
      m_priceRows(std::make_unique<settings::PriceRows>(m_ADOQuery2, session)),
      m_unitRows(std::make_unique<settings::UnitRows>(m_ADOQuery3))
{
    m_ui->setupUi(this);
    setFixedSize(size());
    setUpPortBox(m_ui->printerPortBox, QStringLiteral("FlatEdit1"));
    setUpPortBox(m_ui->displayPortBox, QStringLiteral("FlatEdit2"));
    setUpSerialBoxes(m_ui->printerSpeedBox, m_ui->printerFramingBox);
    setUpSerialBoxes(m_ui->displaySpeedBox, m_ui->displayFramingBox);

    // The users grid shows name and role; the password column is not part of the grid at all.
    m_users = new settings::EditTableModel({{QStringLiteral("帐号"), QStringLiteral("帐号"), 160, {}},
                                            {QStringLiteral("权限"),
                                             QStringLiteral("权限"),
                                             120,
                                             {QStringLiteral("管理员"), QStringLiteral("操作员")}}},
                                           *m_userRows, this);
    // 日价, 时价 and 基价 are no columns of the grid, yet FlatButton18Click reads them from the model by
    // field name, so the rows must go on carrying them.
    m_prices = new settings::EditTableModel({{QStringLiteral("类别"), QStringLiteral("车辆类型"), 160, {}},
                                             {QStringLiteral("价格"), QStringLiteral("价格"), 100, {}},
                                             {QStringLiteral("图标"), QStringLiteral("图标"), 100, {}}},
                                            *m_priceRows, this);
    m_units =
        new settings::EditTableModel({{QStringLiteral("车属单位"), QStringLiteral("车属单位"), 220, {}},
                                      {QStringLiteral("车位信息"), QStringLiteral("车位信息"), 160, {}}},
                                     *m_unitRows, this);
    m_ui->DBGrid2->setEditModel(m_users);
    m_ui->priceGrid->setEditModel(m_prices);
    m_ui->unitGrid->setEditModel(m_units);

    connectHandlers();
}

TSetForm::~TSetForm() = default;

// Handlers run inside the guard because they may throw: a refused row or a failed statement then
// ends in an error box and not in Qt's event loop.
void TSetForm::connectHandlers()
{
    const auto on = [this](QPushButton* button, void (TSetForm::*handler)()) {
        ui::connectGuarded(button, &QPushButton::clicked, this, handler);
    };
    // Both "保存设置" buttons save the fields of both pages.
    on(m_ui->FlatButton3, &TSetForm::FlatButton9Click);
    on(m_ui->FlatButton9, &TSetForm::FlatButton9Click);
    on(m_ui->FlatButton19, &TSetForm::FlatButton19Click);
    on(m_ui->FlatButton2, &TSetForm::FlatButton2Click);
    on(m_ui->FlatButton4, &TSetForm::FlatButton4Click);
    on(m_ui->FlatButton5, &TSetForm::FlatButton5Click);
    on(m_ui->FlatButton6, &TSetForm::FlatButton6Click);
    on(m_ui->FlatButton7, &TSetForm::FlatButton7Click);
    on(m_ui->FlatButton17, &TSetForm::FlatButton17Click);
    on(m_ui->FlatButton8, &TSetForm::FlatButton8Click);
    on(m_ui->FlatButton10, &TSetForm::FlatButton10Click);
    on(m_ui->FlatButton11, &TSetForm::FlatButton11Click);
    on(m_ui->FlatButton12, &TSetForm::FlatButton12Click);
    on(m_ui->FlatButton18, &TSetForm::FlatButton18Click);
    on(m_ui->FlatButton13, &TSetForm::FlatButton13Click);
    on(m_ui->FlatButton14, &TSetForm::FlatButton14Click);
    on(m_ui->FlatButton15, &TSetForm::FlatButton15Click);
    on(m_ui->FlatButton16, &TSetForm::FlatButton16Click);
}

settings::EditGrid* TSetForm::userGrid() const
{
    return m_ui->DBGrid2;
}

settings::EditGrid* TSetForm::priceGrid() const
{
    return m_ui->priceGrid;
}

settings::EditGrid* TSetForm::unitGrid() const
{
    return m_ui->unitGrid;
}

// Fills the fields from the settings held in the session, without asking the database. FormShow
// does not repeat this, so fields typed and not saved are still there when the dialog is opened
// again.
void TSetForm::mainWindowShown()
{
    const store::Settings& s = m_session.settings;
    m_ui->FlatEdit9->setText(s.StationName);
    m_ui->FlatEdit11->setText(s.DefaultPlate);
    m_ui->CheckBox6->setChecked(s.AdminOnlyCards);
    m_ui->CheckBox10->setChecked(s.ConfirmPrompt);
    m_ui->Edit2->setText(s.PricePassword);
    m_ui->FlatEdit23->setText(s.TicketHeader1);
    m_ui->FlatEdit22->setText(s.TicketHeader2);
    m_ui->FlatEdit5->setText(s.TicketHeader3);
    m_ui->FlatEdit4->setText(s.TicketFooter1);
    m_ui->FlatEdit6->setText(s.TicketFooter2);
    m_ui->FlatEdit7->setText(s.TicketFooter3);
    // Anything other than "2", an empty value included, selects the first mode, so one of the two
    // buttons is always set.
    if (s.PrintMode == QLatin1String("2"))
        m_ui->RadioButton2->setChecked(true);
    else
        m_ui->RadioButton1->setChecked(true);
    // The lists come first; the stored port is written into the box afterwards and need not be
    // among the ports offered.
    offerPorts(m_ui->printerPortBox);
    offerPorts(m_ui->displayPortBox);
    m_ui->printerPortBox->setEditText(s.PrinterPort);
    showSerial(m_ui->printerSpeedBox, m_ui->printerFramingBox, s.PrinterSerial);
    showSerial(m_ui->displaySpeedBox, m_ui->displayFramingBox, s.DisplaySerial);
    // Text that is not a number becomes 0, which the spin box moves into its own range.
    m_ui->plateConfidenceBox->setValue(s.PlateConfidence.toInt());
    m_ui->CheckBox1->setChecked(s.AutoPrint);
    m_ui->displayPortBox->setEditText(s.DisplayPort);
    // Neither "1" nor "2" leaves the buttons as designed, "扫描仪" selected.
    if (s.ImageSource == QLatin1String("2"))
        m_ui->RadioButton4->setChecked(true);
    else if (s.ImageSource == QLatin1String("1"))
        m_ui->RadioButton3->setChecked(true);
}

void TSetForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A window brought back from the task bar is not shown anew.
    if (event->spontaneous())
        return;
    ui::centreOnScreen(this);
    // FormShow reads the database and may throw, and an exception must not leave an event handler.
    ui::guard(this, [this] { FormShow(); });
}

void TSetForm::closeEvent(QCloseEvent* event)
{
    ui::guard(this, [this] { FormClose(); });
    // Stands outside the guarded call, so trouble while closing the lists does not keep the window
    // open.
    event->accept();
}

// Brings the dialog to its starting state at every show: first page, current ports, lists fresh
// from the database. The fields of the settings are left alone.
void TSetForm::FormShow()
{
    m_ui->pageControl->setCurrentIndex(0);
    // A port plugged in since the last show is offered too.
    offerPorts(m_ui->printerPortBox);
    offerPorts(m_ui->displayPortBox);
    // Must come before the reload below, which reads through these queries.
    for (jet::Query* q : {&m_ADOQuery1, &m_ADOQuery2, &m_ADOQuery3})
        q->setConnectionString(m_session.ConnectionString);
    for (settings::EditGrid* grid : {m_ui->DBGrid2, m_ui->priceGrid, m_ui->unitGrid}) {
        grid->editModel()->reload();
        grid->setCurrentRowIndex(0);
    }
    // Without a standing copy there is no backup time to tell, only that there is none.
    const QString standing = store::Backup::standingCopyPath();
    m_ui->backupTimeLabel->setText(QFileInfo::exists(standing)
                                       ? QStringLiteral("备份时间: ") +
                                             core::fmt::dateTimeFull(store::fileLastAccessTime(standing, 3))
                                       : QStringLiteral("备份时间: 还没有备份"));
}

void TSetForm::FormClose()
{
    // The lists close: what was typed and not posted is dropped.
    for (settings::EditGrid* grid : {m_ui->DBGrid2, m_ui->priceGrid, m_ui->unitGrid})
        grid->editModel()->clear();
    // The next FormShow sets the connection and reads the lists again, so nothing is held open
    // while the dialog is hidden.
    for (jet::Query* q : {&m_ADOQuery1, &m_ADOQuery2, &m_ADOQuery3})
        q->close();
}

// Collects the fields of both pages and saves them as one logged step, whether they were changed
// or not. The price password is not among them; it has its own button.
void TSetForm::FlatButton9Click()
{
    store::DialogSettings v;
    v.stationName = m_ui->FlatEdit9->text();
    // The reverse of mainWindowShown, which turns "2" into RadioButton2 and anything else into
    // RadioButton1.
    v.printMode = m_ui->RadioButton1->isChecked() ? QStringLiteral("1") : QStringLiteral("2");
    v.ticketHeader1 = m_ui->FlatEdit23->text();
    v.ticketHeader2 = m_ui->FlatEdit22->text();
    v.ticketHeader3 = m_ui->FlatEdit5->text();
    v.printerPort = m_ui->printerPortBox->currentText();
    v.autoPrint = m_ui->CheckBox1->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
    v.displayPort = m_ui->displayPortBox->currentText();
    v.printerSerial = serialText(m_ui->printerSpeedBox, m_ui->printerFramingBox);
    v.displaySerial = serialText(m_ui->displaySpeedBox, m_ui->displayFramingBox);
    v.plateConfidence = QString::number(m_ui->plateConfidenceBox->value());
    v.ticketFooter1 = m_ui->FlatEdit4->text();
    v.ticketFooter2 = m_ui->FlatEdit6->text();
    v.ticketFooter3 = m_ui->FlatEdit7->text();
    v.imageSource = m_ui->RadioButton4->isChecked() ? QStringLiteral("2") : QStringLiteral("1");
    v.defaultPlate = m_ui->FlatEdit11->text();
    // These two are stored as 是 and 否, unlike autoPrint, which is stored as "1" and "0".
    v.adminOnlyCards = m_ui->CheckBox6->isChecked() ? kYes : kNo;
    v.confirmPrompt = m_ui->CheckBox10->isChecked() ? kYes : kNo;
    m_session.logged(QStringLiteral("保存系统设置"),
                     [&] { store::SettingsTable(m_session.TempADO).save(v); });
    // Not reached when saving throws, so the message appears only for settings that were written.
    ui::Dialogs::information(this, kDone);
}

void TSetForm::FlatButton19Click()
{
    // The log row says that the price password was changed but does not contain it.
    m_session.logged(QStringLiteral("修改价格密码"),
                     [&] { store::SettingsTable(m_session.TempADO).setPricePassword(m_ui->Edit2->text()); });
    ui::Dialogs::information(this, QStringLiteral("修改成功~"));
}

void TSetForm::FlatButton2Click()
{
    settings::clearHistory(this, m_session);
}

// Starts a new row in the list, at the end or before the selected row, and selects it for typing.
// The row is not posted here; that is left to postRow or to leaving the row.
void TSetForm::addRow(settings::EditGrid* grid, bool append)
{
    // Text in an open cell editor is not in the model yet; it has to get there before the rows
    // shift.
    grid->commitEditor();
    settings::EditTableModel* model = grid->editModel();
    // With three rows and row 1 selected the new row goes to 1; when appending, or with nothing
    // selected, it goes to 3, the end.
    const int at = append || grid->currentRowIndex() < 0 ? model->rowCount() : grid->currentRowIndex();
    // Selects the index the model returns, not the one asked for.
    grid->setCurrentRowIndex(model->insertRowAt(at));
    grid->setFocus();
}

void TSetForm::deleteRow(settings::EditGrid* grid)
{
    // At once, without a question; a row being typed loses what was typed.
    const int row = grid->currentRowIndex();
    if (row < 0)
        return;
    // Closed without taking its text, so the editor cannot write into the list while its row
    // disappears.
    grid->discardEditor();
    grid->editModel()->removeRowAt(row);
    // The row that moved up gets selected, or the new last one: deleting row 2 of three leaves two
    // rows and selects row 1, and deleting the only row gives -1, no selection. When the deletion
    // is refused by an exception, this line is not reached and the selection stays.
    grid->setCurrentRowIndex(qMin(row, grid->editModel()->rowCount() - 1));
}

void TSetForm::postRow(settings::EditGrid* grid)
{
    // Without this, posting would miss the text of the cell still being edited.
    grid->commitEditor();
    grid->editModel()->post();
}

// Reads the list again without posting first, so a row in edit goes back to what the database
// holds. This is also the way out after a refused change.
void TSetForm::reopen(settings::EditGrid* grid)
{
    grid->editModel()->reload();
    grid->setCurrentRowIndex(0);
}

// Accounts are inserted before the selected row, not appended.
void TSetForm::FlatButton4Click()
{
    addRow(m_ui->DBGrid2, false);
}

void TSetForm::FlatButton5Click()
{
    deleteRow(m_ui->DBGrid2);
}

void TSetForm::FlatButton6Click()
{
    postRow(m_ui->DBGrid2);
}

void TSetForm::FlatButton7Click()
{
    reopen(m_ui->DBGrid2);
}

// Gives the selected account the configured reset password after a question. The operator's own
// session is not touched, even when the account is the operator's.
void TSetForm::FlatButton17Click()
{
    settings::EditGrid* grid = m_ui->DBGrid2;
    grid->commitEditor();
    // The account as the grid shows it: a row being typed is posted (or, left empty, dropped) first.
    m_users->leaveRow();
    // Read after leaveRow, because a dropped row shortens the list; if it was the last one, the
    // index may now lie past the end, which the next check catches.
    const int row = grid->currentRowIndex();
    if (row < 0 || row >= m_users->rowCount())
        return;
    const QString name = m_users->text(row, QStringLiteral("帐号"));
    // Refused before the question, so nobody confirms something that cannot be done. The role is
    // the posted one, since the row was left above.
    if (store::Accounts::keptOnServer(m_users->text(row, QStringLiteral("权限")))) {
        ui::Dialogs::information(this, store::Accounts::kAdministratorsOnServer);
        return;
    }
    // Kept in a variable, so that the question and the final message name the same password.
    const QString reset = store::Config::resetPassword();
    if (!ui::Dialogs::question(this, QStringLiteral("确认将[") + name + QStringLiteral("]的密码重置为[") +
                                         reset + QStringLiteral("]吗？")))
        return;
    m_session.logged(QStringLiteral("重置密码 帐号:") + name, [&] {
        // The account is found by its ID, a field the grid does not show, so a name that was just
        // edited makes no difference. The log row names the account and not the password.
        settings::resetPassword(m_session.TempADO, m_users->text(row, QStringLiteral("ID")));
    });
    ui::Dialogs::information(this, QStringLiteral("重置密码为") + reset + QStringLiteral("成功！"));
}

void TSetForm::FlatButton8Click()
{
    // Unlike the other two lists, a new price row goes to the end, whatever row is selected.
    addRow(m_ui->priceGrid, true);
}

void TSetForm::FlatButton10Click()
{
    deleteRow(m_ui->priceGrid);
}

void TSetForm::FlatButton11Click()
{
    postRow(m_ui->priceGrid);
}

void TSetForm::FlatButton12Click()
{
    reopen(m_ui->priceGrid);
}

// Copies the current prices and the icon of every vehicle type in the list to the passages, as one
// logged step after a question.
void TSetForm::FlatButton18Click()
{
    if (!ui::Dialogs::question(this, QStringLiteral("确定要把数据总表里面的日价，时价全部改为最新的吗?"
                                                    "已收费的不会再重新计算总额。")))
        return;
    settings::EditGrid* grid = m_ui->priceGrid;
    grid->commitEditor();
    // The list as it stands in the database: a row being typed is posted first.
    m_prices->leaveRow();
    store::Passages passages(m_session.TempADO);
    // Every type or none: a price the database refuses leaves the passages as they were.
    m_session.logged(QStringLiteral("数据总表的日价、时价改为最新价格"), [&] {
        // Goes by the rows of the model and not by a new query, which is why the row in edit had
        // to be posted before. An empty list writes no prices.
        for (int row = 0; row < m_prices->rowCount(); ++row) {
            passages.setTypePrices(
                m_prices->text(row, QStringLiteral("类别")), m_prices->text(row, QStringLiteral("日价")),
                m_prices->text(row, QStringLiteral("时价")), m_prices->text(row, QStringLiteral("基价")),
                m_prices->text(row, QStringLiteral("图标")));
        }
    });
    grid->setCurrentRowIndex(0);
    ui::Dialogs::information(this, kDone);
}

// Units are inserted before the selected row, as accounts are.
void TSetForm::FlatButton13Click()
{
    addRow(m_ui->unitGrid, false);
}

void TSetForm::FlatButton14Click()
{
    deleteRow(m_ui->unitGrid);
}

void TSetForm::FlatButton15Click()
{
    postRow(m_ui->unitGrid);
}

// Drops what was typed and not posted, then selects the first unit.
void TSetForm::FlatButton16Click()
{
    reopen(m_ui->unitGrid);
}
