/*
 * Lists the operation log for a span of days picked in two date fields. Each showing of the window
 * resets the span and gives the query the session's connection string, and listing then opens the
 * log's query for the chosen days and hands the grid a row source over it. Grid and query are tied
 * together, so the grid is emptied before the query is reopened or closed.
 */
#include "shell/tlogform.h"

#include "core/clock.h"
#include "grid/column.h"
#include "grid/datagrid.h"
#include "jet/queryrowsource.h"
#include "store/operationlog.h"
#include "store/session.h"
#include "ui/guard.h"
#include "ui/windows.h"
#include "ui_tlogform.h"

#include <QCloseEvent>
#include <QDateEdit>
#include <QKeyEvent>
#include <QPushButton>

TLogForm::TLogForm(store::Session& session, QWidget* parent)
    : QWidget(parent, Qt::Window), m_session(session), m_ui(std::make_unique<Ui::TLogForm>())
{
    m_ui->setupUi(this);
    m_from = m_ui->DateTimePicker1;
    m_to = m_ui->DateTimePicker2;
    m_grid = m_ui->DBGrid1;
    m_grid->setColumns({grid::ColumnSpec(QStringLiteral("操作员"), QStringLiteral("操作员"), 55),
                        grid::ColumnSpec(QStringLiteral("操作"), QStringLiteral("操作"), 120),
                        grid::ColumnSpec(QStringLiteral("时间"), QStringLiteral("时间"), 120)});
    m_grid->setFetchAll(true);
    m_grid->setFitColumnsToWidth(true);
    m_grid->setFooterVisible(false);

    connect(m_ui->SpeedButton2, &QPushButton::clicked, this,
            [this] { ui::guard(this, [this] { SpeedButton2Click(); }); });
}

TLogForm::~TLogForm() = default;

grid::DataGrid* TLogForm::grid() const
{
    return m_grid;
}

void TLogForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    ui::centreOnScreen(this);
    ui::guard(this, [this] { FormShow(); });
}

void TLogForm::FormShow()
{
    const QDate today = core::Clock::today();
    // The end lies one day past today: on 15 May the fields read 14 April to 16 May.
    m_from->setDate(today.addDays(-31));
    m_to->setDate(today.addDays(1));
    m_query.setConnectionString(m_session.ConnectionString);
}

void TLogForm::SpeedButton2Click()
{
    m_grid->clear();
    store::OperationLog(m_query).openDays(m_from->date(), m_to->date());
    m_grid->setSource(std::make_shared<jet::QueryRowSource>(m_query));
}

void TLogForm::keyPressEvent(QKeyEvent* event)
{
    // Enter in a date field (which passes it on) lists the days, as the button does.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // The keypad's Enter carries KeypadModifier, which the test masks out; Enter with Ctrl,
        // Shift or Alt goes on to the base class.
        ui::guard(this, [this] { SpeedButton2Click(); });
        return;
    }
    QWidget::keyPressEvent(event);
}

void TLogForm::closeEvent(QCloseEvent* event)
{
    // The grid's source reads from m_query, so the grid lets go of it first.
    m_grid->clear();
    m_query.close();
    event->accept();
}
