/*
 * Runs the window that lists monthly cards and their payments, issues new cards, takes payments
 * and exports either list to a spreadsheet. Two queries owned by the window feed the two grids,
 * while lookups and writes go through the session's TempADO, so a write does not disturb a list
 * being read. Writes are wrapped in the session's logged or loggedIf with a line describing them,
 * and button and Enter handlers run inside ui::guard. Showing the window sets the connection
 * strings, opens both lists and resets the expiry pickers; issuing or paying does not reload the
 * grids, which a search or the next show does.
 */
#include "cards/tmemberform.h"

#include "cards/columnchoicedialog.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/isnumber.h"
#include "core/localformat.h"
#include "grid/datagrid.h"
#include "grid/export.h"
#include "jet/queryrowsource.h"
#include "store/monthlycards.h"
#include "store/session.h"
#include "store/vehicletypes.h"
#include "ui/dialogs.h"
#include "ui/guard.h"
#include "ui/windows.h"
#include "ui_tmemberform.h"

#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>

namespace {

const QString kDone = QStringLiteral("操作成功!");

// The field name doubles as the column title, so a caller's literal must match the query's field
// exactly. It is read as UTF-8 because the names are Chinese.
grid::ColumnSpec column(const char* field, int width)
{
    const QString name = QString::fromUtf8(field);
    return grid::ColumnSpec(name, name, width);
}

grid::ColumnSpec sumColumn(const char* field, int width)
{
    grid::ColumnSpec c = column(field, width);
    c.footer = grid::FooterKind::Sum;
    return c;
}

// Puts the subtotal label in the footer of a column that shows no figure of its own. Both grids
// place it directly left of the summed 月费 column, so the footer reads as label, then amount.
grid::ColumnSpec subtotalTitleColumn(const char* field, int width)
{
    grid::ColumnSpec c = column(field, width);
    c.footer = grid::FooterKind::Text;
    c.footerText = QStringLiteral("小计：");
    return c;
}

// A field the row does not have yields an empty string rather than an error.
QString text(const QVariantMap& row, const char* field)
{
    return row.value(QString::fromUtf8(field)).toString();
}

} // namespace

TMemberForm::TMemberForm(store::Session& session, QWidget* parent)
    : QWidget(parent, Qt::Window), m_session(session), m_ui(std::make_unique<Ui::TMemberForm>())
{
    m_ui->setupUi(this);
    m_ui->StatusBar1->addWidget(
        new QLabel(QStringLiteral("提醒：缴费操作后系统需要稍候3-5秒钟数据才会更新"), m_ui->StatusBar1), 1);
    m_ui->StatusBar1->setSizeGripEnabled(false);
    m_ui->TreeView1->expandAll();
    m_ui->PageControl1->setCurrentWidget(m_ui->Panel2);

    // Columns are set once here; showCards and showPayments only swap the source. The record key
    // 编号 is not among them, yet the delete handlers read it from the current row, so the queries
    // have to supply it.
    m_ui->DBGridEh1->setColumns({column("卡号", 80), column("车牌号", 80), column("车主名", 70),
                                 column("车辆类型", 80), subtotalTitleColumn("电话", 90),
                                 sumColumn("月费", 60), column("缴费时间", 130), column("到期时间", 90),
                                 column("注册时间", 130)});
    m_ui->DBGridEh2->setColumns({column("卡号", 80), column("车牌号", 80), column("车主名", 70),
                                 subtotalTitleColumn("车辆类型", 80), sumColumn("月费", 60),
                                 column("缴费时间", 130)});
    // The lists are short: every row is loaded, so that a title click sorts all of them.
    for (grid::DataGrid* g : {m_ui->DBGridEh1, m_ui->DBGridEh2})
        g->setFetchAll(true);

    // Turns a member handler into a slot that runs inside ui::guard. The handler pointer is
    // captured by value, because the returned slot is called long after this constructor has
    // ended.
    auto guarded = [this](void (TMemberForm::*handler)()) {
        return [this, handler] { ui::guard(this, [this, handler] { (this->*handler)(); }); };
    };
    // This handler needs the clicked item, which the guarded helper cannot pass on, so it gets its
    // own lambda.
    connect(m_ui->TreeView1, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { ui::guard(this, [this, item] { TreeView1Click(item); }); });
    // Reopens a branch as soon as it is folded, which keeps the page entries in view.
    connect(m_ui->TreeView1, &QTreeWidget::itemCollapsed, m_ui->TreeView1, &QTreeWidget::expandItem);
    connect(m_ui->FlatButton1, &QPushButton::clicked, this, guarded(&TMemberForm::FlatButton1Click));
    connect(m_ui->FlatEdit6, &QLineEdit::returnPressed, this, guarded(&TMemberForm::FlatButton1Click));
    connect(m_ui->FlatButton4, &QPushButton::clicked, this, guarded(&TMemberForm::FlatButton4Click));
    connect(m_ui->Button4, &QPushButton::clicked, this, guarded(&TMemberForm::Button4Click));
    connect(m_ui->DBGridEh1, &grid::DataGrid::rowDoubleClicked, this,
            guarded(&TMemberForm::DBGridEh1DblClick));
    connect(m_ui->FlatButton2, &QPushButton::clicked, this, guarded(&TMemberForm::FlatButton2Click));
    connect(m_ui->FlatButton3, &QPushButton::clicked, this, guarded(&TMemberForm::FlatButton3Click));
    // Unticked by the user or by closing the window: either way the picker follows.
    connect(m_ui->CheckBox1, &QCheckBox::toggled, this, guarded(&TMemberForm::CheckBox1Click));
    connect(m_ui->FlatEdit7, &QLineEdit::returnPressed, this, guarded(&TMemberForm::readmember));
    connect(m_ui->FlatButton5, &QPushButton::clicked, this, guarded(&TMemberForm::FlatButton5Click));
    connect(m_ui->FlatButton6, &QPushButton::clicked, this, guarded(&TMemberForm::FlatButton6Click));
    connect(m_ui->FlatButton8, &QPushButton::clicked, this, guarded(&TMemberForm::FlatButton8Click));
    connect(m_ui->FlatEdit9, &QLineEdit::returnPressed, this, guarded(&TMemberForm::FlatButton8Click));
    connect(m_ui->FlatButton9, &QPushButton::clicked, this, guarded(&TMemberForm::FlatButton9Click));
    connect(m_ui->FlatButton7, &QPushButton::clicked, this, guarded(&TMemberForm::FlatButton7Click));
}

// The grids are child widgets, deleted by the QWidget base destructor, which runs after this
// class's members are gone. Without the clearing here they would outlive the queries they read
// from.
TMemberForm::~TMemberForm()
{
    // The grids read from the queries of this window: they let go of them first.
    m_ui->DBGridEh1->clear();
    m_ui->DBGridEh2->clear();
}

grid::DataGrid* TMemberForm::cardGrid() const
{
    return m_ui->DBGridEh1;
}

grid::DataGrid* TMemberForm::paymentGrid() const
{
    return m_ui->DBGridEh2;
}

// ---- Show and close ------------------------------------------------------------------------------

void TMemberForm::loadTypes()
{
    // The names are fetched before the box is touched, so if the lookup throws, the old list stays
    // in place.
    const QStringList types = store::VehicleTypes(m_session.TempADO).names();
    const QSignalBlocker block(m_ui->FlatComboBox1);
    m_ui->FlatComboBox1->clear();
    // Adding entries to an empty combo box selects the first one, which is why the index is reset
    // afterwards.
    m_ui->FlatComboBox1->addItems(types);
    // The list offers the types; the box starts empty, as it is after each card issued.
    m_ui->FlatComboBox1->setCurrentIndex(-1);
}

// Runs on each show event, not just the first, so reopening the window gives fresh lists, the
// first page and new default dates.
void TMemberForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    ui::centreOnScreen(this);
    ui::guard(this, [this] { FormShow(); });
}

void TMemberForm::FormShow()
{
    // The connection strings must be in place before showCards and showPayments open these
    // queries.
    m_cardQuery.setConnectionString(m_session.ConnectionString);
    m_paymentQuery.setConnectionString(m_session.ConnectionString);
    showCards(true);
    showPayments(true);
    m_ui->TreeView1->expandAll();
    bringToFront(m_ui->Panel2);
    // Both pickers start 30 days ahead: a window shown on 10 March offers 9 April.
    const QDate expiry = core::Clock::today().addDays(30);
    m_ui->RzDateTimeEdit1->setDate(expiry);
    m_ui->RzDateTimeEdit2->setDate(expiry);
}

void TMemberForm::closeEvent(QCloseEvent* event)
{
    ui::guard(this, [this] { FormClose(); });
    event->accept();
}

// If the box was ticked, unticking it fires toggled and CheckBox1Click moves the picker off the
// temporary date. If it was already clear, nothing is emitted and the picker stays until FormShow
// sets it.
void TMemberForm::FormClose()
{
    m_ui->CheckBox1->setChecked(false);
}

void TMemberForm::bringToFront(QWidget* page)
{
    m_ui->PageControl1->setCurrentWidget(page);
    // The tree marks the page in front, also when the window brought it there itself.
    QTreeWidgetItem* root = m_ui->TreeView1->topLevelItem(0);
    const int index = m_ui->PageControl1->indexOf(page);
    // The page's index in PageControl1 is used as the child index under the tree's root, so both
    // must list the pages in the same order. A widget that is not a page gives -1 and leaves the
    // tree alone.
    if (root && index >= 0 && index < root->childCount()) {
        const QSignalBlocker block(m_ui->TreeView1);
        m_ui->TreeView1->setCurrentItem(root->child(index));
    }
}

void TMemberForm::TreeView1Click(QTreeWidgetItem* item)
{
    if (!item || !item->parent())
        return; // "控制总台"
    // Same order as the children of the root: clicking the third child gives index 2 and so
    // Panel6, the payment page. A new page needs an entry here, in the tree and in the limit
    // below.
    QWidget* const pages[] = {m_ui->Panel2, m_ui->Panel4, m_ui->Panel6, m_ui->Panel7};
    const int index = item->parent()->indexOfChild(item);
    if (index >= 0 && index < 4)
        bringToFront(pages[index]);
}

// ---- Lists ---------------------------------------------------------------------------------------

void TMemberForm::showCards(bool all)
{
    // The grid drops its source before m_cardQuery is reopened, since that source reads from the
    // same query.
    m_ui->DBGridEh1->clear();
    store::MonthlyCards cards(m_cardQuery);
    const QString typed = m_ui->FlatEdit6->text();
    // Blanks alone count as no search and list all cards. Otherwise the text is passed on as
    // typed, not trimmed.
    if (all || typed.trimmed().isEmpty()) {
        cards.openCards();
    } else {
        // The column box is a pick list of the three names, in this order.
        static const store::MonthlyCards::SearchColumn columns[] = {
            store::MonthlyCards::SearchColumn::CardNumber, store::MonthlyCards::SearchColumn::Plate,
            store::MonthlyCards::SearchColumn::Owner};
        // With nothing picked the index is -1, which becomes 0, so the search falls back to the
        // card number.
        const int i = std::clamp(m_ui->FlatComboBox3->currentIndex(), 0, 2);
        cards.openCards(columns[i], typed);
    }
    m_ui->DBGridEh1->setSource(std::make_shared<jet::QueryRowSource>(m_cardQuery));
}

void TMemberForm::showPayments(bool newestFirst)
{
    // Released first for the same reason as in showCards. The flag then wins over the search box:
    // opening the window ignores any text left in it, while the search button and Enter honour it.
    m_ui->DBGridEh2->clear();
    store::MonthlyCards cards(m_paymentQuery);
    const QString typed = m_ui->FlatEdit9->text();
    if (newestFirst)
        cards.openPaymentsNewestFirst();
    else if (typed.trimmed().isEmpty())
        cards.openPayments();
    else
        cards.openPayments(typed);
    m_ui->DBGridEh2->setSource(std::make_shared<jet::QueryRowSource>(m_paymentQuery));
}

void TMemberForm::FlatButton1Click()
{
    showCards(false);
}

void TMemberForm::FlatButton8Click()
{
    showPayments(false);
}

void TMemberForm::FlatButton4Click()
{
    // The row is copied out before the question is asked, so the card named in the prompt, the log
    // line and the deletion are the same one. An empty map means no row is selected.
    const QVariantMap row = m_ui->DBGridEh1->currentRow();
    if (row.isEmpty())
        return;
    if (!ui::Dialogs::question(this, QStringLiteral("真的要将该卡[") + text(row, "卡号") +
                                         QStringLiteral("]删除吗？")))
        return;
    // That one card; its payment records stay.
    m_session.logged(QStringLiteral("删除月卡 卡号:") + text(row, "卡号"), [&] {
        // Deletes by the record key 编号, not by the card number, and on TempADO because the grid is
        // still reading m_cardQuery.
        store::MonthlyCards(m_session.TempADO).deleteCard(row.value(QStringLiteral("编号")).toLongLong());
    });
    // Reached only when the deletion did not throw, so a failed one leaves the row on screen.
    // Taking out the single row saves reopening the list.
    m_ui->DBGridEh1->removeCurrentRow();
}

void TMemberForm::FlatButton9Click()
{
    const QVariantMap row = m_ui->DBGridEh2->currentRow();
    if (row.isEmpty())
        return;
    if (!ui::Dialogs::question(this, QStringLiteral("真的要把卡号[") + text(row, "卡号") +
                                         QStringLiteral("]的缴费记录删除吗？")))
        return;
    // That one record, not every record of the card; the card stays as it is.
    m_session.logged(QStringLiteral("删除缴费记录 卡号:") + text(row, "卡号") + QStringLiteral(" 编号:") +
                         text(row, "编号"),
                     [&] {
                         store::MonthlyCards(m_session.TempADO)
                             .deletePayment(row.value(QStringLiteral("编号")).toLongLong());
                     });
    m_ui->DBGridEh2->removeCurrentRow();
}

// Shortcut from the card list to a payment: the number goes into the payment page, the rest is
// looked up from it, and the page comes to the front.
void TMemberForm::DBGridEh1DblClick()
{
    const QVariantMap row = m_ui->DBGridEh1->currentRow();
    if (row.isEmpty())
        return;
    m_ui->FlatEdit7->setText(text(row, "卡号"));
    // Setting the text in code does not emit returnPressed, so the lookup has to be called here.
    readmember();
    bringToFront(m_ui->Panel6);
}

// ---- Issuing a card ------------------------------------------------------------------------------

void TMemberForm::FlatButton2Click()
{
    const QString number = m_ui->FlatEdit21->text();
    const QString plate = m_ui->FlatEdit2->text();
    const QString fee = m_ui->FlatEdit3->text();
    // A card number of blanks is a card number: only an empty box is refused.
    if (number.isEmpty()) {
        ui::Dialogs::information(this, QStringLiteral("卡号不能为空"));
        return;
    }
    if (!core::Is_Number(fee)) {
        ui::Dialogs::information(this, QStringLiteral("月费必须为数字!"));
        return;
    }
    // The duplicate checks come after the checks on the boxes, so the database is not asked about
    // input that would be refused anyway.
    store::MonthlyCards cards(m_session.TempADO);
    if (cards.byNumber(number)) {
        ui::Dialogs::information(this, QStringLiteral("该卡号已存在!"));
        return;
    }
    if (cards.byPlate(plate)) {
        ui::Dialogs::information(this, QStringLiteral("该车牌号已存在!"));
        return;
    }
    // Taken once, so that the card and its first payment carry the same time.
    const QDateTime now = core::Clock::now();
    const store::NewCard card{
        number, plate, m_ui->FlatComboBox1->currentText(), m_ui->FlatEdit1->text(), m_ui->FlatEdit10->text(),
        fee};
    // Issuing counts as the first payment: it repeats the card's details and adds the operator,
    // the time and the expiry from the picker. The fields are filled by position, so their order
    // must follow the struct.
    const store::CardPayment first{card.cardNumber,
                                   card.plate,
                                   card.type,
                                   card.owner,
                                   card.fee,
                                   m_session.op.OperatorName,
                                   now,
                                   m_ui->RzDateTimeEdit1->date()};
    m_session.logged(QStringLiteral("发放月卡 卡号:") + number + QStringLiteral(" 车牌号:") + plate,
                     [&] { cards.issue(card, first, now); });
    ui::Dialogs::information(this, kDone);
    // Clears the boxes only after success; each refusal above returns early and leaves the input
    // to be corrected.
    FlatButton3Click();
}

void TMemberForm::FlatButton3Click()
{
    // The expiry picker and the "临时卡" box keep their state.
    m_ui->FlatEdit21->clear();
    m_ui->FlatEdit2->clear();
    m_ui->FlatComboBox1->setCurrentIndex(-1);
    m_ui->FlatComboBox1->setEditText(QString());
    m_ui->FlatEdit1->clear();
    m_ui->FlatEdit10->clear();
    // The fee goes back to 0 rather than empty, unlike the payment page, where the fee box is left
    // blank and must be filled.
    m_ui->FlatEdit3->setText(QStringLiteral("0"));
}

void TMemberForm::CheckBox1Click()
{
    // A temporary card is on file but expired from the start.
    m_ui->RzDateTimeEdit1->setDate(m_ui->CheckBox1->isChecked() ? QDate(2001, 1, 1) : core::Clock::today());
}

// ---- Payment -------------------------------------------------------------------------------------

void TMemberForm::readmember()
{
    // Fills the payment page from the number in FlatEdit7. An unknown number changes nothing and
    // shows no message here; FlatButton5Click reports it when the payment is attempted.
    const std::optional<store::CardHolder> card =
        store::MonthlyCards(m_session.TempADO).holder(m_ui->FlatEdit7->text());
    if (!card)
        return;
    m_ui->FlatEdit4->setText(card->plate);
    m_ui->FlatComboBox2->setEditText(card->type);
    m_ui->FlatEdit5->setText(card->owner);
    m_ui->FlatEdit8->setText(card->fee);
}

void TMemberForm::FlatButton5Click()
{
    if (m_ui->FlatEdit7->text().isEmpty()) {
        ui::Dialogs::information(this, QStringLiteral("卡号不能为空"));
        return;
    }
    if (m_ui->FlatEdit8->text().isEmpty()) {
        ui::Dialogs::information(this, QStringLiteral("月费不能为空"));
        return;
    }
    // The expiry sent is the picker's date as it stands; nothing here adds a period to the card's
    // current one. Fields are filled by position, as in FlatButton2Click.
    const store::CardPayment payment{
        m_ui->FlatEdit7->text(), m_ui->FlatEdit4->text(),      m_ui->FlatComboBox2->currentText(),
        m_ui->FlatEdit5->text(), m_ui->FlatEdit8->text(),      m_session.op.OperatorName,
        core::Clock::now(),      m_ui->RzDateTimeEdit2->date()};
    // A payment for a number that is no card would extend nothing: it is refused, and nothing is
    // written, rather than recorded as taken.
    const QString what = QStringLiteral("月卡缴费 卡号:") + payment.cardNumber + QStringLiteral(" 月费:") +
                         payment.fee + QStringLiteral(" 到期时间:") + core::fmt::shortDate(payment.expiry);
    // The result of pay comes back through loggedIf: false means no card has this number. The
    // boxes then keep their contents, so the number can be corrected and sent again.
    if (!m_session.loggedIf(what, [&] { return store::MonthlyCards(m_session.TempADO).pay(payment); })) {
        ui::Dialogs::information(this, QStringLiteral("该卡号不存在!"));
        return;
    }
    ui::Dialogs::information(this, kDone);
    FlatButton6Click();
}

void TMemberForm::FlatButton6Click()
{
    // The picker keeps its date.
    m_ui->FlatEdit7->clear();
    m_ui->FlatEdit4->clear();
    m_ui->FlatComboBox2->setEditText(QString());
    m_ui->FlatEdit5->clear();
    m_ui->FlatEdit8->clear();
}

// ---- Export --------------------------------------------------------------------------------------

void TMemberForm::Button4Click()
{
    exportList(m_ui->DBGridEh1, QStringLiteral("月卡总表"));
}

void TMemberForm::FlatButton7Click()
{
    exportList(m_ui->DBGridEh2, QStringLiteral("缴费记录"));
}

// Shared by both export buttons: choose columns, choose a file, check it can be written, then
// write. Backing out of either dialog ends it without touching a file.
void TMemberForm::exportList(grid::DataGrid* grid, const QString& fileName)
{
    const std::optional<QVector<grid::ColumnSpec>> columns = cards::ColumnChoiceDialog::choose(this, *grid);
    if (!columns)
        return;
    // fileName is only the suggested name; the path returned is what counts, and an empty one
    // means the dialog was cancelled.
    QString path = ui::Dialogs::saveFileName(this, QStringLiteral("保存为"), fileName,
                                             QStringLiteral("微软电子表格(MS-EXCEL文件)|*.XLS"));
    if (path.isEmpty())
        return;
    // The default extension goes on a name typed without one.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".xls");
    // A file that is there but cannot be written to is left alone.
    if (QFileInfo::exists(path)) {
        QFile existing(path);
        // ReadWrite tests for write access without truncating, so the old contents survive the
        // test. The directory check comes first, since a folder of that name also counts as
        // existing. The handle closes at the end of this block, before the export opens the path.
        if (QFileInfo(path).isDir() || !existing.open(QIODevice::ReadWrite)) {
            ui::Dialogs::information(this, QStringLiteral("文件正在使用中,不能覆盖文件!"));
            return;
        }
    }
    // Takes the rows as the grid shows them, with the chosen columns rather than the grid's full
    // set.
    grid::ExportTable table = grid::ExportTable::fromColumns(*columns, grid::rowsAsShown(*grid));
    qint64 rows = 0;
    bool completed = false;
    {
        // The inner scope destroys the progress dialog before the closing message appears.
        // completed and rows are declared outside it because that message needs them.
        grid::ExportProgressDialog progress(this, table.source->rowCount());
        completed = grid::exportTable(table, path, grid::ExportFormat::Xls, &progress, &rows);
    }
    ui::Dialogs::information(this, completed ? grid::exportDoneMessage(path, rows)
                                             : grid::exportCancelledMessage(path));
}
