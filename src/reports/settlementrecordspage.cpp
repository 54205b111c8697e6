/*
 * Lists settlements of a date range for one clerk or for all, and lets an administrator correct a
 * listed total. FlatButton18Click requires a clerk, then reads either this lane's shared ListQuery
 * or the whole station. It records the choice in m_stationRows, which Button4Click later uses to
 * refuse changes to station-wide rows. A correction goes through TempADO, is logged before it is
 * written and ends by running the list query again.
 */
#include "reports/settlementrecordspage.h"

#include "core/clock.h"
#include "core/isnumber.h"
#include "core/localformat.h"
#include "grid/datagrid.h"
#include "grid/export.h"
#include "grid/gridprint.h"
#include "jet/queryrowsource.h"
#include "reports/stationview.h"
#include "store/accounts.h"
#include "store/session.h"
#include "store/settlements.h"
#include "ui/dialogs.h"
#include "ui/guard.h"
#include "ui_settlementrecordspage.h"

namespace {

// Both an entry of the clerk box and the value the query compares with: choosing it means no clerk
// condition at all.
const QString kAll = QStringLiteral("全部");

QString shownNumber(const QVariant& v)
{
    if (v.typeId() == QMetaType::Double)
        return core::fmt::number(v.toDouble());
    return v.toString();
}

// The page's columns; on a lane of several also 全站状态, whether the settlement is final station-wide.
QVector<grid::ColumnSpec> columnsFor(bool station)
{
    // One string serves as the column's title and its field name, so renaming a title here would
    // also change the field that is read.
    auto column = [](const QString& field, int width, bool sortable) {
        grid::ColumnSpec c(field, field, width);
        c.sortable = sortable;
        return c;
    };
    QVector<grid::ColumnSpec> columns{
        column(QStringLiteral("编号"), 55, false),  column(QStringLiteral("时间"), 120, true),
        column(QStringLiteral("结算员"), 55, true), column(QStringLiteral("收费次数"), 64, false),
        column(QStringLiteral("总额"), 50, true),   column(QStringLiteral("起时"), 120, false),
        column(QStringLiteral("止时"), 120, false)};
    // Index 4 is 总额, the column summed in the footer.
    columns[4].footer = grid::FooterKind::Sum;
    // The extra column must come last, as the eighth: FlatButton18Click recognises it by a column
    // count above 7. Adding another fixed column means changing that test too.
    if (station)
        columns << column(QStringLiteral("全站状态"), 64, false);
    return columns;
}

} // namespace

SettlementRecordsPage::SettlementRecordsPage(store::Session& session, QWidget* parent)
    : QWidget(parent), m_session(session), m_ui(std::make_unique<Ui::SettlementRecordsPage>())
{
    m_ui->setupUi(this);
    grid::DataGrid* g = m_ui->DBGridEh1;
    g->setColumns(columnsFor(false));
    g->setFitColumnsToWidth(true);
    g->setFooterVisible(true);

    connect(m_ui->FlatButton18, &QPushButton::clicked, this,
            [this] { ui::guard(this, [this] { FlatButton18Click(); }); });
    connect(m_ui->Button4, &QPushButton::clicked, this,
            [this] { ui::guard(this, [this] { Button4Click(); }); });
    connect(m_ui->FlatButton19, &QPushButton::clicked, this,
            [this] { ui::guard(this, [this] { FlatButton19Click(); }); });
    connect(m_ui->FlatButton20, &QPushButton::clicked, this,
            [this] { ui::guard(this, [this] { FlatButton20Click(); }); });
}

// The unique_ptr deletes Ui::SettlementRecordsPage here, where the type is complete.
SettlementRecordsPage::~SettlementRecordsPage() = default;

grid::DataGrid* SettlementRecordsPage::grid() const
{
    return m_ui->DBGridEh1;
}

void SettlementRecordsPage::mainWindowShown()
{
    // Both dates come from one clock reading; on 1 March of a common year they become 29 January
    // and 2 March.
    const QDateTime now = core::Clock::now();
    m_ui->DateTimePicker1->setDate(now.addDays(-31).date());
    m_ui->DateTimePicker2->setDate(now.addDays(1).date());
}

void SettlementRecordsPage::loadClerkFilter()
{
    QComboBox* box = m_ui->DBComboBoxEh1;
    // Clearing the box and adding its first item both change the current index; the signals stay
    // blocked until the function ends, so listeners do not react to half-filled contents.
    const QSignalBlocker block(box);
    box->clear();
    box->addItem(kAll);
    // Names are read through TempADO, which leaves the shared ListQuery and the list it feeds
    // alone.
    box->addItems(store::Accounts(m_session.TempADO).names());
    // The first item added to an empty box becomes current by itself. It is deselected again, so
    // the user has to choose a clerk before querying.
    box->setCurrentIndex(-1);
    box->setEditText(QString());
}

void SettlementRecordsPage::FlatButton18Click()
{
    const QString clerk = m_ui->DBComboBoxEh1->currentText();
    // Tested before anything is cleared, so a missing clerk leaves the present rows and their
    // count as they are.
    if (clerk.isEmpty()) {
        ui::Dialogs::information(this, QStringLiteral("请选择结算员"));
        return;
    }
    grid::DataGrid* g = m_ui->DBGridEh1;
    g->clear();
    ++m_stationRead;
    m_ui->Label32->hide();
    // Kept as a member because it describes the rows of this query, while the switch says what the
    // next one will read.
    m_stationRows = showsStation();
    // 全站状态 is the lane's own knowledge of its settlements: shown on the lane's rows only.
    const bool station = bool(m_session.finalSettlement) && !m_stationRows;
    // Columns are set again only when the extra one has to appear or go. With 7 columns and
    // station true, the test is true against false and 8 are set; the next such query compares
    // true with true and leaves them.
    if (station != (g->columns().size() > 7))
        g->setColumns(columnsFor(station));
    if (m_stationRows) {
        QHash<QString, QString> values;
        // The value str1 is supplied under the same condition that is passed to daysStatement
        // below; the two must agree, or statement and values would not match.
        if (clerk != kAll)
            values.insert(QStringLiteral("str1"), clerk);
        const server::StationQuery query = reports::StationView::query(
            store::Settlements::daysStatement(m_ui->DateTimePicker1->date(), m_ui->DateTimePicker2->date(),
                                              clerk != kAll),
            values, QStringLiteral("时间"), QStringLiteral("编号"), {});
        // Later queries and changes of the switch raise the counter, after which the check made
        // from this copy gives false and the answer is ignored.
        const int read = m_stationRead;
        m_station->openList(query, {QStringLiteral("总额")}, this,
                            {m_ui->FlatButton18, m_ui->Label32, m_ui->DBGridEh1, m_ui->Label22,
                             QStringLiteral("全站共 [ %1 ] 条")},
                            [this, read] { return read == m_stationRead; });
        return;
    }
    jet::Query& q = m_session.ListQuery.takeOver(this, [g] { g->clear(); });
    // An empty optional stands for all clerks. finalSettlement is called only when station is
    // true, which includes the test that it is set.
    store::Settlements(q).openDays(m_ui->DateTimePicker1->date(), m_ui->DateTimePicker2->date(),
                                   clerk == kAll ? std::nullopt : std::optional<QString>(clerk),
                                   station ? std::optional<qint64>(m_session.finalSettlement())
                                           : std::nullopt);
    g->setSource(std::make_shared<jet::QueryRowSource>(q));
    m_ui->Label22->setText(QStringLiteral("共 [ ") + QString::number(g->totalRowCount()) +
                           QStringLiteral(" ] 条"));
}

void SettlementRecordsPage::setStationView(const reports::StationView* view)
{
    m_station = view;
    if (!view || !m_session.isAdmin())
        return;
    reports::StationView::fillSwitch(m_ui->ComboBox6);
    m_ui->ComboBox6->setVisible(true);
    // Unlike a query, a change of scope only empties the page, since reading also needs a clerk to
    // be chosen. Connecting after fillSwitch keeps the filling from triggering this.
    connect(m_ui->ComboBox6, &QComboBox::currentIndexChanged, this, [this] {
        // The other scope's rows are read by 开始查询.
        ++m_stationRead;
        m_ui->DBGridEh1->clear();
        m_ui->Label32->hide();
        // The button was handed to the station read that has just become outdated, so it is
        // enabled here for the next query.
        m_ui->FlatButton18->setEnabled(true);
        // Without rows there is no count to show, so the label goes back to plain wording.
        m_ui->Label22->setText(QStringLiteral("数据总数"));
    });
}

bool SettlementRecordsPage::showsStation() const
{
    return m_station && m_session.isAdmin() && reports::StationView::stationChosen(m_ui->ComboBox6);
}

// The checks run from right to answer to scope to row, and nothing is logged or written until all
// have passed.
void SettlementRecordsPage::Button4Click()
{
    if (!m_session.isAdmin()) {
        ui::Dialogs::information(this, QStringLiteral("抱歉,您没有权限!"));
        return;
    }
    QString answer;
    // Cancel is turned into an empty answer, so the test below ends both cases without a message.
    if (!ui::Dialogs::input(this, QStringLiteral("请输入新总额!"), QString(), answer))
        answer.clear();
    if (answer.trimmed().isEmpty() || !core::Is_Number(answer))
        return;
    if (m_stationRows) {
        ui::Dialogs::information(this, QStringLiteral("全站数据只供查看：请在该车道本机上调整结算总额。"));
        return;
    }
    const QVariantMap row = m_ui->DBGridEh1->currentRow();
    if (row.isEmpty())
        return;
    // Converted before the log entry is written, so an answer that fails the conversion leaves
    // neither a log line nor a change.
    const int total = core::fmt::wholeNumber(answer);
    const qint64 number = row.value(QStringLiteral("编号")).toLongLong();
    // Logs the old total from the grid and the new one as typed. Settlement 7 going from 120 to
    // 100 gives "更改结算总额 编号:7总额 120 改为 100".
    m_session.AddLog(QStringLiteral("更改结算总额 编号:") + QString::number(number) +
                     QStringLiteral("总额 ") + shownNumber(row.value(QStringLiteral("总额"))) +
                     QStringLiteral(" 改为 ") + answer);
    store::Settlements(m_session.TempADO).setTotal(number, total);
    ui::Dialogs::information(this, QStringLiteral("更改成功,请稍候3-5秒钟缓冲,再查询数据."));
    // Reads the list again with the clerk and dates now on the page, so the corrected total and
    // the footer sum come from the stored data.
    FlatButton18Click();
}

void SettlementRecordsPage::FlatButton19Click()
{
    grid::printPreview(m_ui->DBGridEh1, QStringLiteral("结算明细"));
}

void SettlementRecordsPage::FlatButton20Click()
{
    grid::savegrid(m_ui->DBGridEh1, QStringLiteral("结算记录"));
}
