#include "shell/tlogform.h"

#include "core/clock.h"
#include "grid/column.h"
#include "grid/datagrid.h"
#include "jet/queryrowsource.h"
#include "store/operationlog.h"
#include "store/session.h"
#include "ui/guard.h"
#include "ui/windows.h"

#include <QCloseEvent>
#include <QDateEdit>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TLogForm::TLogForm(store::Session& session, QWidget* parent) : QWidget(parent, Qt::Window), m_session(session)
{
    setObjectName(QStringLiteral("LogForm"));
    setWindowTitle(QStringLiteral("操作日志"));
    setFixedSize(516, 396);

    auto* band = new QHBoxLayout;
    band->addWidget(new QLabel(QStringLiteral("请选择查询时间段"), this));
    m_from = new QDateEdit(this);
    m_from->setObjectName(QStringLiteral("DateTimePicker1"));
    m_to = new QDateEdit(this);
    m_to->setObjectName(QStringLiteral("DateTimePicker2"));
    for (QDateEdit* d : {m_from, m_to}) {
        d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        d->setCalendarPopup(true);
    }
    band->addWidget(m_from);
    band->addWidget(new QLabel(QStringLiteral("到"), this));
    band->addWidget(m_to);
    auto* search = new QPushButton(QStringLiteral("开始查询"), this);
    search->setObjectName(QStringLiteral("SpeedButton2"));
    band->addWidget(search);
    band->addStretch(1);

    m_grid = new grid::DataGrid(this);
    m_grid->setObjectName(QStringLiteral("DBGrid1"));
    m_grid->setColumns({grid::ColumnSpec(QStringLiteral("操作员"), QStringLiteral("操作员"), 55),
                        grid::ColumnSpec(QStringLiteral("操作"), QStringLiteral("操作"), 120),
                        grid::ColumnSpec(QStringLiteral("时间"), QStringLiteral("时间"), 120)});
    m_grid->setFetchAll(true);
    m_grid->setFitColumnsToWidth(true);
    m_grid->setFooterVisible(false);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(band);
    layout->addWidget(m_grid, 1);
    connect(search, &QPushButton::clicked, this,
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

void TLogForm::closeEvent(QCloseEvent* event)
{
    m_grid->clear();
    m_query.close();
    event->accept();
}
