/*
 * Fills one grid with passages by either of two paths and lets the user act on the current row.
 * SpeedButton2Click chooses the path: the session's shared ListQuery for this lane, or openStation
 * for a read across the whole station. m_stationRows remembers which path filled the grid, and
 * m_stationRead makes an older station answer outdated. The correcting handlers all get their row
 * from currentPassage, which refuses station rows and a list query this page no longer holds. The
 * statistics handlers set up one shared date search dialog instead of querying here.
 */
#include "reports/datalistpage.h"

#include "core/clock.h"
#include "core/error.h"
#include "core/localformat.h"
#include "grid/column.h"
#include "grid/datagrid.h"
#include "grid/export.h"
#include "grid/gridprint.h"
#include "grid/layoutfile.h"
#include "jet/query.h"
#include "jet/queryrowsource.h"
#include "reports/passagecorrections.h"
#include "reports/stationview.h"
#include "reports/tpubdatesearch.h"
#include "store/passages.h"
#include "store/programdir.h"
#include "store/session.h"
#include "ui/dialogs.h"
#include "ui/guard.h"
#include "ui_datalistpage.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>

namespace {

const QString kNoRight = QStringLiteral("抱歉,您没有权限!");
const QString kChanged = QStringLiteral("更改成功,请稍候3-5秒钟缓冲,再查询数据.");

// The hourglass and the disabled query button while the list query runs, both undone however it ends.
class QueryRunning
{
public:
    // The button must outlive this object, since the destructor enables it again through the bare
    // pointer.
    explicit QueryRunning(QWidget* button) : m_button(button)
    {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        m_button->setEnabled(false);
    }
    ~QueryRunning()
    {
        m_button->setEnabled(true);
        QApplication::restoreOverrideCursor();
    }
    // Override cursors form a stack in Qt, so each set needs exactly one restore. A copy would
    // restore a second time and take away a cursor some other code had set.
    QueryRunning(const QueryRunning&) = delete;
    QueryRunning& operator=(const QueryRunning&) = delete;

private:
    QWidget* m_button;
};

// Both paths depend on this order and these fields: setStationView formats column 0 by its index,
// and openStation asks the station for the fields listed here. Inserting a column shifts the
// indexes used below and there.
QVector<grid::ColumnSpec> listColumns()
{
    QVector<grid::ColumnSpec> c{
        {QStringLiteral("流水号"), QStringLiteral("ID"), 77, QStringLiteral("######000000")},
        {QStringLiteral("ID卡号"), QStringLiteral("ID卡号"), 66},
        {QStringLiteral("车牌号"), QStringLiteral("车牌号"), 77},
        {QStringLiteral("车辆类型"), QStringLiteral("车辆类型"), 77},
        {QStringLiteral("车型费用"), QStringLiteral("车型费用"), 77},
        {QStringLiteral("超重额度"), QStringLiteral("超重额度"), 77},
        {QStringLiteral("超重费用"), QStringLiteral("超重费用"), 77},
        {QStringLiteral("总收费额"), QStringLiteral("总收费额"), 77},
        {QStringLiteral("进入时间"), QStringLiteral("进入时间"), 122},
        {QStringLiteral("操作员"), QStringLiteral("操作员"), 55},
        {QStringLiteral("备注"), QStringLiteral("备注"), 66},
    };
    // Indexes count from 0: 7 is 总收费额, summed in the footer, 9 is 操作员, present but hidden, and 10
    // is 备注, which cannot be sorted.
    c[7].footer = grid::FooterKind::Sum;
    c[9].visible = false;
    c[10].sortable = false;
    return c;
}

// 新宋体 where the station has it, the font installed with the program otherwise.
QFont listFont(int pixels)
{
    QFont f;
    f.setFamilies({QStringLiteral("新宋体"), QStringLiteral("WenQuanYi Micro Hei")});
    f.setPixelSize(pixels);
    return f;
}

// A value of the list as its field's text: numbers in their shortest form, nothing for NULL.
QString fieldText(const QVariant& v)
{
    if (v.isNull())
        return QString();
    // Only doubles need the number formatting; integers, dates and strings already read well
    // through toString.
    if (v.typeId() == QMetaType::Double)
        return core::fmt::number(v.toDouble());
    return v.toString();
}

// A row without an ID, or with one that is no number, gives 0 here, so callers pass rows that
// currentPassage has checked.
qint64 passageId(const QVariantMap& row)
{
    return row.value(QStringLiteral("ID")).toLongLong();
}

} // namespace

DataListPage::DataListPage(store::Session& session, QWidget* parent)
    : QWidget(parent), m_session(session), m_ui(std::make_unique<Ui::DataListPage>())
{
    m_ui->setupUi(this);

    grid::DataGrid* g = m_ui->DBGrid2;
    g->setFont(listFont(19));
    g->view()->horizontalHeader()->setFont(listFont(14));
    // The row height follows the metrics of the 19 pixel list font plus 6 pixels of room, so
    // changing the font size means changing it in both places.
    g->view()->verticalHeader()->setDefaultSectionSize(QFontMetrics(listFont(19)).height() + 6);
    g->setColumns(listColumns());
    g->setFooterVisible(true);

    // The pop-up menu of the list, in its order.
    m_popup = new QMenu(this);
    m_popup->setObjectName(QStringLiteral("PopupMenu1"));
    m_popup->addAction(m_ui->N1);
    m_popup->addSeparator();
    m_popup->addActions({m_ui->N14, m_ui->N23, m_ui->N25, m_ui->N28});
    m_popup->addSeparator();
    m_popup->addActions({m_ui->N6, m_ui->N18});
    m_popup->addSeparator();
    m_popup->addActions({m_ui->N19, m_ui->N22});
    m_popup->addSeparator();
    m_popup->addAction(m_ui->cancelItem); // only closes the menu
    g->view()->setContextMenuPolicy(Qt::CustomContextMenu);
    // For a scrolling view the position comes in viewport coordinates, so it is mapped through the
    // viewport; mapping through the view itself would shift the menu by the header sizes.
    connect(g->view(), &QWidget::customContextMenuRequested, this,
            [this, g](const QPoint& at) { m_popup->popup(g->view()->viewport()->mapToGlobal(at)); });

    // Binds a menu action to a member handler through the guarded connection, so every action of
    // the menu is wired the same way.
    auto on = [this](QAction* action, void (DataListPage::*handler)()) {
        ui::connectGuarded(action, &QAction::triggered, this, handler);
    };
    on(m_ui->N1, &DataListPage::N1Click);
    on(m_ui->N14, &DataListPage::N14Click);
    on(m_ui->N23, &DataListPage::N23Click);
    on(m_ui->N25, &DataListPage::N25Click);
    on(m_ui->N28, &DataListPage::N28Click);
    on(m_ui->N6, &DataListPage::N6Click);
    on(m_ui->N18, &DataListPage::N18Click);
    on(m_ui->N19, &DataListPage::N19Click);
    on(m_ui->N22, &DataListPage::N22Click);
    connect(m_ui->SpeedButton2, &QPushButton::clicked, this,
            [this] { ui::guard(this, [this] { SpeedButton2Click(); }); });
    connect(m_ui->FlatButton14, &QPushButton::clicked, this,
            [this] { ui::guard(this, [this] { FlatButton14Click(); }); });
    connect(g, &grid::DataGrid::rowDoubleClicked, this,
            [this] { ui::guard(this, [this] { DBGrid2DblClick(); }); });
    // Enter in the search box: the main window's key handling (the card reader's buffer) has seen
    // the key first, through its application-wide filter; then the box's own filter runs the query.
    m_ui->ComboBox1->installEventFilter(this);
    // A key press may be delivered to the combo box or to its inner edit, so both are watched. The
    // box has to be editable, because lineEdit() is null otherwise.
    m_ui->ComboBox1->lineEdit()->installEventFilter(this);
}

// Defined here because the unique_ptr needs the complete Ui::DataListPage to delete it, and the
// header only declares that type.
DataListPage::~DataListPage() = default;

void DataListPage::mainWindowShown()
{
    // One reading of the clock serves both pickers, so they cannot fall on different days around
    // midnight. Shown on 15 May, they go to 14 April and 16 May.
    const QDateTime now = core::Clock::now();
    m_ui->DateTimePicker3->setDate(now.addDays(-31).date());
    m_ui->DateTimePicker4->setDate(now.addDays(1).date());
    // The saved layout is applied to the columns the constructor has set, so it has to come after
    // setColumns.
    grid::restoreGridLayout(*m_ui->DBGrid2, store::programDir());
}

void DataListPage::focusList()
{
    m_ui->DBGrid2->view()->setFocus();
}

void DataListPage::saveLayout()
{
    grid::saveGridLayout(*m_ui->DBGrid2, store::programDir());
}

bool DataListPage::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == m_ui->ComboBox1 || watched == m_ui->ComboBox1->lineEdit()) &&
        event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            ui::guard(this, [this] { SpeedButton2Click(); });
            // The key is consumed here, so the combo box does not handle Enter as well after the
            // query has run. Other keys go on to the base class untouched.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Call this once per page: every call with a view for an administrator adds another connection to
// the switch, and each connection runs the query on a change.
void DataListPage::setStationView(const reports::StationView* view)
{
    m_station = view;
    if (!view)
        return;
    // The lane number goes into the quoted part of the format as fixed text, so only the display
    // changes. The row's ID stays the plain number that passageId reads.
    m_ui->DBGrid2->setDisplayFormat(0, QStringLiteral("\"%1-\"######000000").arg(view->lane()));
    if (!m_session.isAdmin())
        return;
    reports::StationView::fillSwitch(m_ui->ComboBox2);
    m_ui->ComboBox2->setVisible(true);
    // Connected after fillSwitch, so that filling the box does not itself start a query. From here
    // on, changing the scope queries at once.
    connect(m_ui->ComboBox2, &QComboBox::currentIndexChanged, this,
            [this] { ui::guard(this, [this] { SpeedButton2Click(); }); });
}

bool DataListPage::showsStation() const
{
    // The view is tested first, so the switch is consulted only where setStationView has filled
    // it: with a view and for an administrator.
    return m_station && m_session.isAdmin() && reports::StationView::stationChosen(m_ui->ComboBox2);
}

void DataListPage::showStationMessage(const QString& message)
{
    m_ui->Label31->setText(message);
    m_ui->Label31->setVisible(!message.isEmpty());
}

// Needs a non-null m_station, which showsStation has established for the caller. The rows count as
// station-wide from the moment the grid is cleared, so corrections are refused while the answer is
// still on its way, too.
void DataListPage::openStation()
{
    grid::DataGrid* g = m_ui->DBGrid2;
    g->clear();
    m_stationRows = true;
    QStringList fields;
    for (const grid::ColumnSpec& c : listColumns())
        fields << c.field;
    const server::StationQuery q = reports::StationView::passageQuery(
        m_ui->ComboBox3->currentText(), m_ui->ComboBox1->currentText(), m_ui->DateTimePicker3->date(),
        m_ui->DateTimePicker4->date(), fields);
    // The number is copied into the check passed below. If read 4 is under way and the user
    // queries again, the counter becomes 5, the check of read 4 gives false and only read 5 may
    // fill the grid.
    const int read = ++m_stationRead;
    m_station->openList(q, {QStringLiteral("总收费额")}, this,
                        {m_ui->SpeedButton2, m_ui->Label31, m_ui->DBGrid2, m_ui->Label30,
                         QStringLiteral("记录总数[ %1 ]")},
                        [this, read] { return read == m_stationRead; });
}

void DataListPage::SpeedButton2Click()
{
    // The station path returns before the lane's path begins, so it neither takes over the shared
    // query nor uses the hourglass guard.
    if (showsStation()) {
        openStation();
        return;
    }
    ++m_stationRead; // a station-wide read still on its way is no longer shown
    showStationMessage(QString());
    m_stationRows = false;
    // Lives to the end of the function, so the cursor and the button come back after the count is
    // shown or when the query throws.
    const QueryRunning running(m_ui->SpeedButton2);
    grid::DataGrid* g = m_ui->DBGrid2;
    // The list goes empty before the query closes under it; so does the grid that held it before.
    jet::Query& query = m_session.ListQuery.takeOver(this, [g] { g->clear(); });
    g->clear();
    store::Passages(query).openList(m_ui->ComboBox3->currentText(), m_ui->ComboBox1->currentText(),
                                    m_ui->DateTimePicker3->date(), m_ui->DateTimePicker4->date());
    // The source is attached only once openList has succeeded; if that throws, the grid stays as
    // empty as it was cleared above.
    g->setSource(std::make_shared<jet::QueryRowSource>(query));
    m_ui->Label30->setText(QStringLiteral("记录总数[ ") + QString::number(g->totalRowCount()) +
                           QStringLiteral(" ]"));
}

void DataListPage::N1Click()
{
    SpeedButton2Click();
}

// The gate for every action on a single passage. It returns the row by value, so the handlers keep
// the ID and old amounts they started with while a dialog is open.
QVariantMap DataListPage::currentPassage() const
{
    if (m_stationRows)
        throw core::Error(QStringLiteral("全站数据只供查看：请在该车道本机上更正或删除。"));
    const QVariantMap row = m_ui->DBGrid2->currentRow();
    // A selected row is not enough: if another page has taken the shared query meanwhile, the
    // passage is no longer this list's to act on.
    if (row.isEmpty() || !m_session.ListQuery.heldBy(this))
        throw core::Error(QStringLiteral("列表中没有数据记录，无法执行此操作。"));
    return row;
}

// Returns true when the user was refused and has already been told so; the caller then only has to
// leave.
bool DataListPage::refuseUnlessAdmin()
{
    if (m_session.isAdmin())
        return false;
    ui::Dialogs::information(this, kNoRight);
    return true;
}

void DataListPage::N14Click()
{
    if (refuseUnlessAdmin())
        return;
    const QVariantMap row = currentPassage();
    const QString plate = fieldText(row.value(QStringLiteral("车牌号")));
    if (!ui::Dialogs::question(this, QStringLiteral("确认要删除该数据记录吗？车牌号：") + plate,
                               QStringLiteral("提示"), ui::Dialogs::Icon::Warning))
        return;
    // The stored passage goes first and the grid row after it, so a deletion that throws leaves
    // the row in the list.
    reports::PassageCorrections(m_session).remove(passageId(row), plate);
    m_ui->DBGrid2->removeCurrentRow(); // the count label keeps its number
}

// The old amount is shown in the prompt through fieldText, so a NULL amount appears as nothing
// after the colon.
void DataListPage::N23Click()
{
    if (refuseUnlessAdmin())
        return;
    const QVariantMap row = currentPassage();
    QString answer;
    if (!ui::Dialogs::input(
            this, QStringLiteral("请输入新的总额，原来的为：") + fieldText(row.value(QStringLiteral("总额"))),
            QString(), answer))
        return;
    // A false result means the answer was blank or had no digit; nothing was changed and no
    // success message appears. After true, the list still shows the old amount until it is queried
    // again.
    if (reports::PassageCorrections(m_session).changeTotal(passageId(row), answer))
        ui::Dialogs::information(this, kChanged);
}

// Runs the same steps as N23Click for 免收金额: right, row, answer, change, message.
void DataListPage::N25Click()
{
    if (refuseUnlessAdmin())
        return;
    const QVariantMap row = currentPassage();
    QString answer;
    if (!ui::Dialogs::input(this,
                            QStringLiteral("请输入新的免收金额，原来的为：") +
                                fieldText(row.value(QStringLiteral("免收金额"))),
                            QString(), answer))
        return;
    if (reports::PassageCorrections(m_session).changeExempt(passageId(row), answer))
        ui::Dialogs::information(this, kChanged);
}

// Rows of the whole station are still refused here by currentPassage, whoever the user is. The
// prompt does not show the number on record.
void DataListPage::N28Click()
{
    // Every operator may change the owner's phone.
    const QVariantMap row = currentPassage();
    QString answer;
    if (!ui::Dialogs::input(this, QStringLiteral("请输入车主电话:"), QString(), answer))
        return;
    if (reports::PassageCorrections(m_session).changeOwnerPhone(passageId(row), answer))
        ui::Dialogs::information(this, kChanged);
}

void DataListPage::N6Click()
{
    if (!ui::Dialogs::question(this, QStringLiteral("是否真的要另存为EXCEL?")))
        return;
    grid::savegrid(m_ui->DBGrid2, QStringLiteral("车辆明细表"));
}

void DataListPage::N18Click()
{
    grid::printPreview(m_ui->DBGrid2, QStringLiteral("车辆数据明细"));
}

TPubDateSearch* DataListPage::dateSearch() const
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // Both the type and the object name must match, so another window of the same class is
        // passed over. The callers need no null test, because finding none throws.
        if (auto* d = qobject_cast<TPubDateSearch*>(w);
            d && d->objectName() == QLatin1String("PubDateSearch"))
            return d;
    }
    throw core::Error(QStringLiteral("综合查询窗口不存在。"));
}

void DataListPage::showDateSearch(TPubDateSearch* dialog)
{
    // The dialog may already be open behind other windows; show alone would leave it there, so it
    // is raised and activated as well.
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void DataListPage::FlatButton14Click()
{
    // The list of passages between two dates, under its own title: a title left by a grouped opener
    // would name a result this query does not give.
    TPubDateSearch* d = dateSearch();
    // A null view returns the dialog to the lane's own data, which matters when an earlier opening
    // had set the station view.
    d->setStationView(showsStation() ? m_station : nullptr);
    d->setTitle(QStringLiteral("综 合 查 询"));
    d->setGrouping(QString(), QString(), QString());
    showDateSearch(d);
}

// The dialog is shared and keeps its settings between openings, so each opener sets view, title
// and grouping before showing it. A new opener has to set all three.
void DataListPage::N19Click()
{
    TPubDateSearch* d = dateSearch();
    d->setStationView(showsStation() ? m_station : nullptr);
    d->setTitle(QStringLiteral("收费统计表"));
    const store::GroupedStatement g = store::Passages::chargeStatistics();
    d->setGrouping(g.select, g.dateColumn, g.groupBy);
    showDateSearch(d);
}

void DataListPage::N22Click()
{
    TPubDateSearch* d = dateSearch();
    d->setStationView(showsStation() ? m_station : nullptr);
    d->setTitle(QStringLiteral("车型统计表"));
    const store::GroupedStatement g = store::Passages::typeStatistics();
    d->setGrouping(g.select, g.dateColumn, g.groupBy);
    showDateSearch(d);
}

void DataListPage::DBGrid2DblClick()
{
    // An empty list or a station-wide row throws in currentPassage before the signal is sent, so
    // receivers get the ID of a passage in this lane's list.
    emit recordRequested(passageId(currentPassage()));
}
