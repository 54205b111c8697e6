/*
 * Lists shifts begun between two dates, from the session's shared ListQuery or, when an
 * administrator has chosen it, from a station-wide read. FlatButton16Click drives both paths and
 * empties the grid before either starts. Raising m_stationRead there makes the answer of any
 * earlier station read outdated. Preview and export work on whatever rows the grid then holds.
 */
#include "reports/dutyrecordspage.h"

#include "core/clock.h"
#include "grid/datagrid.h"
#include "grid/export.h"
#include "grid/gridprint.h"
#include "jet/queryrowsource.h"
#include "reports/stationview.h"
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
    // Only index 1, 操作员, can be sorted; the loop sets the flag false for 0, 2 and 3.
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

// Defined where Ui::DutyRecordsPage is complete, as the unique_ptr needs to delete it.
DutyRecordsPage::~DutyRecordsPage() = default;

// The grid belongs to the page; callers borrow it and must not keep it beyond the page's life.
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
    g->clear();
    // Raised on both paths, not just for a station read, so a late station answer cannot overwrite
    // the lane's rows loaded after it.
    ++m_stationRead;
    m_ui->Label33->hide();
    if (showsStation()) {
        const server::StationQuery query = reports::StationView::query(
            store::Shifts::daysStatement(m_ui->DateTimePicker5->date(), m_ui->DateTimePicker6->date()), {},
            QStringLiteral("上班时间"), QStringLiteral("编号"), {});
        // The check compares this copy with the counter: a read numbered 2 is dropped once another
        // query has made the counter 3.
        const int read = m_stationRead;
        m_station->openList(query, {}, this,
                            {m_ui->FlatButton16, m_ui->Label33, m_ui->DBGridEh3, m_ui->Label24,
                             QStringLiteral("全站共 [ %1 ] 条")},
                            [this, read] { return read == m_stationRead; });
        return;
    }
    // The callback empties the grid when another user of the shared query takes it over, so no
    // rows are left reading a query that now serves someone else.
    jet::Query& q = m_session.ListQuery.takeOver(this, [g] { g->clear(); });
    store::Shifts(q).openDays(m_ui->DateTimePicker5->date(), m_ui->DateTimePicker6->date());
    // The query must be open before the grid reads it, and the count below is taken from the grid
    // after that.
    g->setSource(std::make_shared<jet::QueryRowSource>(q));
    m_ui->Label24->setText(QStringLiteral("共 [ ") + QString::number(g->totalRowCount()) +
                           QStringLiteral(" ] 条"));
}

void DutyRecordsPage::setStationView(const reports::StationView* view)
{
    m_station = view;
    if (!view || !m_session.isAdmin())
        return;
    // Filled before the signal is connected, so filling starts no query. Each later change of the
    // switch runs the query at once; a second call would connect it twice.
    reports::StationView::fillSwitch(m_ui->ComboBox8);
    m_ui->ComboBox8->setVisible(true);
    connect(m_ui->ComboBox8, &QComboBox::currentIndexChanged, this,
            [this] { ui::guard(this, [this] { FlatButton16Click(); }); });
}

bool DutyRecordsPage::showsStation() const
{
    return m_station && m_session.isAdmin() && reports::StationView::stationChosen(m_ui->ComboBox8);
}

void DutyRecordsPage::FlatButton15Click()
{
    grid::printPreview(m_ui->DBGridEh3, QStringLiteral("值班记录"));
}

void DutyRecordsPage::FlatButton89Click()
{
    grid::savegrid(m_ui->DBGridEh3, QStringLiteral("值班记录表"));
}
