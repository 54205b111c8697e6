/*
 * Shows the figures of the clerk's open shift, settles it, and lists the charges and card payments
 * behind it. xiaban fills the page, and the settlement button later reads the same fields back, so
 * the edit boxes hold the state shared between the two. Before storing, the figures are computed
 * again and refreshed if they have moved. Settling then prints the optional slip and asks for the
 * program to end.
 */
#include "shell/settlementpage.h"

#include "core/clock.h"
#include "core/error.h"
#include "reports/tshowsqltable.h"
#include "shell/shiftsettlement.h"
#include "store/monthlycards.h"
#include "store/passages.h"
#include "store/session.h"
#include "ui/dialogs.h"
#include "ui/guard.h"
#include "ui_settlementpage.h"

#include <QApplication>

namespace {
const QString kNoShift = QStringLiteral("您还没有进行上班登记，无法执行下班操作。");
}

SettlementPage::SettlementPage(store::Session& session, QWidget* parent)
    : QWidget(parent), m_session(session), m_ui(std::make_unique<Ui::SettlementPage>())
{
    m_ui->setupUi(this);
    connect(m_ui->FlatButton9, &QPushButton::clicked, this,
            [this] { ui::guard(this, [this] { FlatButton9Click(); }); });
    connect(m_ui->FlatButton11, &QPushButton::clicked, this,
            [this] { ui::guard(this, [this] { FlatButton11Click(); }); });
    connect(m_ui->FlatButton13, &QPushButton::clicked, this,
            [this] { ui::guard(this, [this] { FlatButton13Click(); }); });
}

// Defined here because destroying the unique_ptr needs the complete Ui::SettlementPage, which the
// generated header supplies.
SettlementPage::~SettlementPage() = default;

// Fills the page for the open shift. Every early return comes before the figures are written, so
// the fields may still show what an earlier call left in them.
void SettlementPage::xiaban()
{
    if (!m_session.ShiftOpen) {
        ui::Dialogs::information(this, QStringLiteral("请先点击[登录操作]->[开始上班]菜单"));
        return;
    }
    m_ui->CheckBox3->setChecked(m_session.settings.AutoPrint);
    m_session.ListQuery.close();

    shell::ShiftSettlement settlement(m_session);
    // Nothing means there is no open shift; an empty text means the shift exists but its start
    // could not be read. The two get different messages.
    const std::optional<QString> start = settlement.openShiftStart();
    if (!start) {
        ui::Dialogs::information(this, kNoShift);
        return;
    }
    m_ui->FlatEdit22->setText(*start);
    if (start->isEmpty()) {
        ui::Dialogs::information(this, QStringLiteral("读取上班时间失败！"));
        return;
    }
    const shell::ShiftFigures figures = settlement.figures(*start);
    m_ui->FlatEdit6->setText(figures.totalText());
    m_ui->FlatEdit23->setText(m_session.op.OperatorName);
    m_ui->FlatEdit5->setText(figures.chargesText());
}

// Settles the shift in this order: refresh the figures, ask, store, print, end the program.
// Nothing is stored before the clerk agrees to the question.
void SettlementPage::FlatButton9Click()
{
    if (m_ui->FlatEdit23->text().isEmpty() || m_ui->FlatEdit22->text().isEmpty())
        return; // the figures were never computed in this run

    shell::ShiftSettlement settlement(m_session);
    // The figures stored are those of this moment: a passage registered or a card paid since the page
    // was computed belongs to this settlement, or no settlement would ever count it.
    if (const std::optional<QString> start = settlement.openShiftStart(); start && !start->isEmpty()) {
        const shell::ShiftFigures now = settlement.figures(*start);
        // The comparison uses the displayed texts, so it reacts to exactly what the clerk would
        // see change. If the page shows 12 charges and there are now 13, the fields are rewritten
        // and the clerk is told before being asked to confirm.
        if (now.chargesText() != m_ui->FlatEdit5->text() || now.totalText() != m_ui->FlatEdit6->text() ||
            *start != m_ui->FlatEdit22->text()) {
            m_ui->FlatEdit22->setText(*start);
            m_ui->FlatEdit5->setText(now.chargesText());
            m_ui->FlatEdit6->setText(now.totalText());
            ui::Dialogs::information(this, QStringLiteral("收费数据已有变化，已重新计算：\n收费次数：") +
                                               now.chargesText() + QStringLiteral("\n共计收款：") +
                                               now.totalText());
        }
    }

    if (!ui::Dialogs::question(this, QStringLiteral("确定要进行下班结算操作吗？结算后程序将退出。")))
        return;
    // The start is read again because the question may have stood open for a while; a shift no
    // longer open by now is not settled.
    const std::optional<QString> start = settlement.openShiftStart();
    if (!start) {
        ui::Dialogs::information(this, kNoShift);
        return;
    }
    // The stored figures are the texts in the fields, the same ones the clerk confirmed and the
    // slip prints.
    settlement.settle(*start, m_ui->FlatEdit5->text(), m_ui->FlatEdit6->text(), core::Clock::now());
    // The clerk is told that the program ends, before it does.
    const bool slip = m_ui->CheckBox3->isChecked();
    ui::Dialogs::information(this, slip ? QStringLiteral("下班登记完成。打印结算小票后程序将退出。")
                                        : QStringLiteral("下班登记完成，程序将退出。"));
    // A failed slip returns before ShiftOpen is cleared and before the end of the program is
    // requested.
    if (slip && !printSlip())
        return; // the shift is settled; the program stays open with the port message
    m_session.ShiftOpen = false;
    emit programEndRequested();
}

// Prints the slip from the page's fields. Only the text mode, PrintMode "2", can return false;
// every other value takes the template path, which returns true.
bool SettlementPage::printSlip()
{
    const shell::SlipValues values{m_session.op.OperatorName, m_ui->FlatEdit22->text(),
                                   m_ui->FlatEdit5->text(), m_ui->FlatEdit6->text(),
                                   m_session.syncNote ? m_session.syncNote() : QString()};
    const store::Settings& s = m_session.settings;
    if (s.PrintMode != QLatin1String("2")) {
        m_slip.printTemplate(values);
        return true;
    }
    if (!m_slip.printText(s.PrinterPort, s.TicketHeader1, values)) {
        ui::Dialogs::information(this, QStringLiteral("端口错误，无法打印小票!"));
        return false;
    }
    return true;
}

void SettlementPage::FlatButton11Click()
{
    const std::optional<QString> start = shell::ShiftSettlement(m_session).openShiftStart();
    if (!start) {
        ui::Dialogs::information(this, QStringLiteral("您还没有进行上班登记。"));
        return;
    }
    TShowSQLTable* result = resultWindow();
    result->setTitle(QStringLiteral(" 交班收费明细 "));
    // The shift's start is built into this statement, whereas the payments list passes its values
    // separately.
    result->SQLText = store::Passages::shiftListStatement(shell::ShiftSettlement::startTime(*start));
    // The result window is shared, so values left by an earlier query, such as the payments list,
    // must not reach this statement.
    result->SQLValues.clear();
    result->showResult();
}

void SettlementPage::FlatButton13Click()
{
    const std::optional<QString> start = shell::ShiftSettlement(m_session).openShiftStart();
    if (!start) {
        ui::Dialogs::information(this, QStringLiteral("您还没有进行上班登记。"));
        return;
    }
    TShowSQLTable* result = resultWindow();
    result->setTitle(QStringLiteral(" 交班缴费明细 "));
    result->SQLText = store::MonthlyCards::shiftPaymentsStatement();
    result->SQLValues = store::MonthlyCards::shiftPaymentsValues(m_session.op.OperatorName,
                                                                 shell::ShiftSettlement::startTime(*start));
    result->showResult();
}

// Finds the shared result window by type and object name among the top-level widgets, which
// include hidden ones. The caller never gets null: a missing window throws.
TShowSQLTable* SettlementPage::resultWindow() const
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* r = qobject_cast<TShowSQLTable*>(w); r && r->objectName() == QLatin1String("ShowSQLTable"))
            return r;
    }
    throw core::Error(QStringLiteral("查询结果窗口不存在。"));
}
