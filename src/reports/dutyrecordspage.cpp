/*
 * Lists duty shifts in a grid fed by the session's shared list query, and prints or exports that
 * grid. The date pickers get their starting range from mainWindowShown(), and FlatButton16Click()
 * reads them when it runs the query. The rows stay on show only while this page holds the shared
 * query. Preview and export take the grid as it stands and do not query again.
 */
#include "reports/dutyrecordspage.h"

#include "core/clock.h"
#include "grid/datagrid.h"
#include "grid/export.h"
#include "grid/gridprint.h"
#include "jet/queryrowsource.h"
#include "store/session.h"
#include "store/shifts.h"
#include "ui/guard.h"
#include "ui_dutyrecordspage.h"

DutyRecordsPage::DutyRecordsPage(store::Session& session, QWidget* parent)
    : QWidget(parent), m_session(session), m_ui(std::make_unique<Ui::DutyRecordsPage>())
{
    m_ui->setupUi(this);
    grid::DataGrid* g = m_ui->DBGridEh3;
    QVector<grid::ColumnSpec> columns{{QStringLiteral("编号"), QStringLiteral("编号"), 55},
                                      {QStringLiteral("操作员"), QStringLiteral("操作员"), 120},
                                      {QStringLiteral("上班时间"), QStringLiteral("上班时间"), 120},
                                      {QStringLiteral("下班时间"), QStringLiteral("下班时间"), 120}};
    // Sorting is offered on index 1, the operator, and on no other column; the index must follow
    // if the columns are reordered.
    for (int i = 0; i < columns.size(); ++i)
        columns[i].sortable = i == 1;
    g->setColumns(columns);
    g->setFitColumnsToWidth(true);
    g->setFooterVisible(false);

    connect(m_ui->FlatButton16, &QPushButton::clicked, this,
            [this] { ui::guard(this, [this] { FlatButton16Click(); }); });
    connect(m_ui->FlatButton15, &QPushButton::clicked, this,
            [this] { ui::guard(this, [this] { FlatButton15Click(); }); });
    connect(m_ui->FlatButton89, &QPushButton::clicked, this,
            [this] { ui::guard(this, [this] { FlatButton89Click(); }); });
}

DutyRecordsPage::~DutyRecordsPage() = default;

grid::DataGrid* DutyRecordsPage::grid() const
{
    return m_ui->DBGridEh3;
}

void DutyRecordsPage::mainWindowShown()
{
    const QDateTime now = core::Clock::now();
    m_ui->DateTimePicker5->setDate(now.addDays(-31).date());
    m_ui->DateTimePicker6->setDate(now.addDays(1).date());
}

void DutyRecordsPage::FlatButton16Click()
{
    grid::DataGrid* g = m_ui->DBGridEh3;
    // Emptied first, so a query that throws leaves no rows of the earlier range on show.
    g->clear();
    // The callback empties this grid when another holder takes the query, since the grid's source
    // is built on that same query object.
    jet::Query& q = m_session.ListQuery.takeOver(this, [g] { g->clear(); });
    store::Shifts(q).openDays(m_ui->DateTimePicker5->date(), m_ui->DateTimePicker6->date());
    g->setSource(std::make_shared<jet::QueryRowSource>(q));
    // The count is read after setSource(), as it comes from the grid and not from the query.
    m_ui->Label24->setText(QStringLiteral("共 [ ") + QString::number(g->totalRowCount()) +
                           QStringLiteral(" ] 条"));
}

void DutyRecordsPage::FlatButton15Click()
{
    grid::printPreview(m_ui->DBGridEh3, QStringLiteral("值班记录"));
}

void DutyRecordsPage::FlatButton89Click()
{
    grid::savegrid(m_ui->DBGridEh3, QStringLiteral("值班记录表"));
}
