/*
 * Fills one grid from either of two sources: a local query run at once, or a station read whose
 * answer arrives later through a callback. Showing the window, or calling showResult() while it is
 * visible, leads to FormShow, which picks the source by whether a station is set. Both paths empty
 * the grid first, then build the columns from the result itself and attach the rows. A running
 * read number lets a late station answer be recognised and dropped once a newer run has begun.
 */
#include "reports/tshowsqltable.h"

#include "grid/column.h"
#include "grid/datagrid.h"
#include "grid/export.h"
#include "grid/gridprint.h"
#include "jet/queryrowsource.h"
#include "jet/statement.h"
#include "reports/stationview.h"
#include "store/session.h"
#include "ui/guard.h"
#include "ui/windows.h"
#include "ui_tshowsqltable.h"

#include <QKeyEvent>
#include <QLabel>

namespace {

bool isNumberKind(jet::Kind kind)
{
    return kind == jet::Kind::Number || kind == jet::Kind::Whole;
}

// A computed column (count(), sum()) has no table column behind it: it is a number column when
// its first value is a number.
bool isComputedNumber(jet::Query& q, int column)
{
    // With no rows there is no value to judge by, so the column gets no sum.
    if (q.isEmpty())
        return false;
    // This moves the query's cursor, so it has to happen before the grid is given the query as its
    // source.
    q.first();
    return grid::isNumberValue(q.row().value(column));
}

} // namespace

TShowSQLTable::TShowSQLTable(store::Session& session, QWidget* parent)
    : QWidget(parent, Qt::Window), m_session(session), m_ui(std::make_unique<Ui::TShowSQLTable>())
{
    m_ui->setupUi(this);
    setObjectName(QStringLiteral("ShowSQLTable"));
    QFont band = m_ui->RzPanel1->font();
    band.setPixelSize(14);
    m_ui->RzPanel1->setFont(band);
    QFont body(QStringLiteral("新宋体"));
    body.setPixelSize(14);
    m_ui->DBGridEh1->setFont(body);
    m_ui->DBGridEh1->setFitColumnsToWidth(true);
    m_ui->DBGridEh1->setFooterVisible(true);

    m_countPanel = new QLabel(QStringLiteral("记录数"), this);
    m_countPanel->setObjectName(QStringLiteral("StatusPanel0"));
    m_countPanel->setFixedWidth(200);
    auto* hint = new QLabel(QStringLiteral("提示：本窗口支持最大化。"), this);
    hint->setObjectName(QStringLiteral("StatusPanel1"));
    hint->setFixedWidth(180);
    auto* sortHint = new QLabel(QStringLiteral("可点击列标题进行排序，按CTRL+F 可进行查询。"), this);
    sortHint->setObjectName(QStringLiteral("StatusPanel2"));
    m_ui->StatusBar1->addWidget(m_countPanel);
    m_ui->StatusBar1->addWidget(hint);
    m_ui->StatusBar1->addWidget(sortHint, 1);
    m_ui->StatusBar1->setSizeGripEnabled(true);

    connect(m_ui->FlatButton1, &QPushButton::clicked, this,
            [this] { ui::guard(this, [this] { FlatButton1Click(); }); });
    connect(m_ui->FlatButton89, &QPushButton::clicked, this,
            [this] { ui::guard(this, [this] { FlatButton89Click(); }); });
    connect(m_ui->FlatButton2, &QPushButton::clicked, this, [this] { FlatButton2Click(); });
    // The record count is read again whenever the current row changes, as well as after each load.
    connect(m_ui->DBGridEh1, &grid::DataGrid::currentRowChanged, this, [this] { DataSource1DataChange(); });
}

TShowSQLTable::~TShowSQLTable() = default;

void TShowSQLTable::setTitle(const QString& title)
{
    m_ui->RzPanel1->setText(title);
}

QString TShowSQLTable::title() const
{
    return m_ui->RzPanel1->text();
}

grid::DataGrid* TShowSQLTable::grid() const
{
    return m_ui->DBGridEh1;
}

void TShowSQLTable::showResult()
{
    if (isVisible()) {
        raise();
        activateWindow();
        // show() on a visible window sends no show event, so the statement has to be run directly
        // here.
        ui::guard(this, [this] { FormShow(); });
        return;
    }
    // FormShow runs from showEvent on this path; calling it here too would run the statement
    // twice.
    show();
}

void TShowSQLTable::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (event->spontaneous())
        return; // shown again by the desktop (restored), not by a caller
    ui::centreOnScreen(this);
    ui::guard(this, [this] { FormShow(); });
}

void TShowSQLTable::openStation()
{
    grid::DataGrid* g = m_ui->DBGridEh1;
    // The grid may still hold the row source of an earlier local run, which is built on m_query,
    // so it is emptied before the query is closed.
    g->clear();
    m_query.close();
    m_countPanel->setText(QStringLiteral("正在读取全站数据…"));
    // Each run takes a new number and the callback keeps its own copy. If read 1 is still under
    // way when read 2 starts, the answer to read 1 finds m_stationRead at 2 and returns, leaving
    // the grid to read 2.
    const int read = ++m_stationRead;
    station->open(stationQuery, {QStringLiteral("*")}, this,
                  [this, read](std::shared_ptr<server::StationRowSource> source, const QString& message) {
                      if (read != m_stationRead)
                          return;
                      ui::guard(this, [&] {
                          // A null source means the read failed: the message replaces the progress
                          // text and the grid stays empty as cleared above.
                          if (!source) {
                              m_countPanel->setText(message);
                              return;
                          }
                          // The columns of the result, the serial with its lane in place of the lane.
                          QVector<grid::ColumnSpec> columns;
                          for (const server::StationRowSource::Column& c : source->columns()) {
                              if (c.name == QLatin1String("lane"))
                                  continue;
                              grid::ColumnSpec spec(c.name, c.name, 60);
                              spec.sortable = false;
                              if (c.number)
                                  spec.footer = grid::FooterKind::Sum;
                              columns << spec;
                          }
                          if (!columns.isEmpty()) {
                              // The first column carries the totals label, which replaces its sum
                              // if it is a number column.
                              columns.first().footer = grid::FooterKind::Text;
                              columns.first().footerText = QStringLiteral("合计：");
                          }
                          grid::DataGrid* g = m_ui->DBGridEh1;
                          g->setColumns(columns);
                          g->setSource(source);
                          // Replaces the progress text with the record count, so it must follow
                          // setSource.
                          DataSource1DataChange();
                          g->setFocus();
                      });
                  });
}

void TShowSQLTable::FormShow()
{
    // A set station takes precedence: SQLText and SQLValues are not used on that path.
    if (station) {
        openStation();
        return;
    }
    ++m_stationRead; // a station-wide read on its way is no longer shown
    grid::DataGrid* g = m_ui->DBGridEh1;
    g->clear();
    m_query.close();
    // Taken from the session on each run, so a changed connection string applies from the next
    // result on.
    m_query.setConnectionString(m_session.ConnectionString);
    {
        jet::Statement st(m_query, SQLText);
        for (const auto& [name, value] : SQLValues)
            st.bind(name, value);
        try {
            st.open();
        } catch (...) {
            // The grid was emptied above, so the panel is refreshed to drop the previous result's
            // count. The error then travels on to the ui::guard that both callers of FormShow in
            // this class put around it.
            DataSource1DataChange();
            throw;
        }
        st.keepOpen(); // the grid reads the rows, the count and the sums afterwards
    }

    const QStringList fields = m_query.fieldNames();
    const QVector<jet::Kind> kinds = m_query.fieldKinds();
    QVector<grid::ColumnSpec> columns;
    for (int i = 0; i < fields.size(); ++i) {
        grid::ColumnSpec c(fields[i], fields[i], 60);
        c.sortable = false;
        // A column missing from the kinds list counts as Unknown and is judged by its first value
        // instead.
        const jet::Kind kind = kinds.value(i, jet::Kind::Unknown);
        // Tested before the number check, since a numeric serial would otherwise get a sum.
        if (fields[i] == QStringLiteral("流水号")) {
            // The serial number as the data list shows it (six digits; on a lane of several with
            // its lane, "2-000123"), never summed.
            c.displayFormat = m_session.Lane > 0 ? QStringLiteral("\"%1-\"######000000").arg(m_session.Lane)
                                                 : QStringLiteral("######000000");
        } else if (isNumberKind(kind) || (kind == jet::Kind::Unknown && isComputedNumber(m_query, i))) {
            c.footer = grid::FooterKind::Sum;
        }
        columns << c;
    }
    if (!columns.isEmpty()) {
        // Done after the loop so that it overrides a sum given there. For a month, a count and an
        // amount, the footer shows the label, then two sums.
        columns.first().footer = grid::FooterKind::Text;
        columns.first().footerText = QStringLiteral("合计：");
    }
    g->setColumns(columns);
    // Attached last, once isComputedNumber no longer needs to move the query's cursor.
    g->setSource(std::make_shared<jet::QueryRowSource>(m_query));
    DataSource1DataChange();
    g->setFocus();
}

void TShowSQLTable::DataSource1DataChange()
{
    m_countPanel->setText(QStringLiteral("记录总数：") + QString::number(m_ui->DBGridEh1->totalRowCount()));
}

void TShowSQLTable::FlatButton1Click()
{
    grid::printPreview(m_ui->DBGridEh1, title());
}

void TShowSQLTable::FlatButton89Click()
{
    grid::savegrid(m_ui->DBGridEh1, title());
}

void TShowSQLTable::FlatButton2Click()
{
    close();
}

void TShowSQLTable::keyPressEvent(QKeyEvent* event)
{
    // Repeats from a held key are ignored: an Esc still held from another window must not count as
    // pressed here.
    if (event->key() == Qt::Key_Escape && !event->isAutoRepeat())
        m_escapePressed = true;
    QWidget::keyPressEvent(event);
}

void TShowSQLTable::keyReleaseEvent(QKeyEvent* event)
{
    // Only an Esc pressed here: the release of one that closed the window in front of this one
    // does not close this one too.
    if (event->key() == Qt::Key_Escape && !event->isAutoRepeat() && m_escapePressed) {
        // Cleared before closing because the same window object is shown again later, and a
        // leftover flag would let a stray release close it.
        m_escapePressed = false;
        FlatButton2Click();
        return;
    }
    QWidget::keyReleaseEvent(event);
}
