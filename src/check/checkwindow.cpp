#include "check/checkwindow.h"

#include "check/rampcheck.h"
#include "ui/guard.h"
#include "ui_checkwindow.h"

#include <QLineEdit>

CheckWindow::CheckWindow(check::RampCheck& check, QWidget* parent)
    : QWidget(parent), m_check(check), m_ui(std::make_unique<Ui::CheckWindow>())
{
    m_ui->setupUi(this);
    setWindowTitle(QStringLiteral("登船验票 — %1号车道").arg(m_check.lane()));
    showResult(QStringLiteral("请扫码"), QStringLiteral("#606060"), QString());
    connect(m_ui->scanEdit, &QLineEdit::returnPressed, this,
            [this] { ui::guard(this, [this] { scanEditReturnPressed(); }); });
    m_ui->scanEdit->setFocus();
}

CheckWindow::~CheckWindow() = default;

void CheckWindow::scanEditReturnPressed()
{
    const QString scanned = m_ui->scanEdit->text();
    m_ui->scanEdit->clear();
    m_ui->scanEdit->setFocus();
    // A database that cannot be reached shows as no result at all: the error box says why, and the
    // last result does not stay on the screen as if it belonged to this ticket.
    showResult(QStringLiteral("请扫码"), QStringLiteral("#606060"), QString());
    const store::TicketChecks::Result r = m_check.check(scanned);
    using S = store::TicketChecks::Status;
    const QString colour = r.status == S::Valid  ? QStringLiteral("#1a7f37")
                           : r.status == S::Used ? QStringLiteral("#b35900")
                                                 : QStringLiteral("#c62828");
    showResult(store::TicketChecks::statusText(r.status), colour, check::detailText(r));
}

void CheckWindow::showResult(const QString& status, const QString& colour, const QString& detail)
{
    m_ui->resultLabel->setText(status);
    m_ui->resultLabel->setStyleSheet(
        QStringLiteral("font-size: 96pt; font-weight: bold; color: white; background: %1;").arg(colour));
    m_ui->detailLabel->setText(detail);
}
