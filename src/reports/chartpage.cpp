/*
 * Draws one chart of grouped passage statistics and exports it as a bitmap. A click on the result
 * button empties the chart, then either reads the session's own database at once or sends the same
 * statement to the station server; both ways meet in showGroups, which sets titles and form and
 * hands over the groups. The form and background entries of the menu change only the display and
 * run no query. Button, box and menu handlers run under ui::guard, so an exception from one ends
 * in an error box.
 */
#include "reports/chartpage.h"

#include "core/clock.h"
#include "core/durablefile.h"
#include "core/error.h"
#include "core/fileerror.h"
#include "core/localformat.h"
#include "jet/translator.h"
#include "reports/stationview.h"
#include "reports/statisticschart.h"
#include "server/connection.h"
#include "store/passages.h"
#include "store/session.h"
#include "ui/dialogs.h"
#include "ui/guard.h"
#include "ui_chartpage.h"

#include <QActionGroup>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QSaveFile>

#include <cerrno>

// The session is kept by reference and used again in the destructor, so it must outlive the page.
ChartPage::ChartPage(store::Session& session, QWidget* parent)
    : QWidget(parent), m_session(session), m_ui(std::make_unique<Ui::ChartPage>())
{
    m_ui->setupUi(this);
    // No kind is preselected; index -1 makes SpeedButton1Click ask for a choice instead of running
    // a query.
    m_ui->ComboBox5->setCurrentIndex(-1);

    // The chart menu. "饼状图", "柱状图" and "折线图" move one check mark; "点阵图" leaves it where it is.
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("YGChartMenu"));
    auto* forms = new QActionGroup(m_menu);
    forms->setExclusive(true);
    QAction* pie = addItem("N70", QStringLiteral("饼状图"), &ChartPage::N70Click);
    QAction* bar = addItem("N72", QStringLiteral("柱状图"), &ChartPage::N72Click);
    addItem("N75", QStringLiteral("点阵图"), &ChartPage::N75Click);
    QAction* line = addItem("N73", QStringLiteral("折线图"), &ChartPage::N73Click);
    for (QAction* a : {pie, bar, line}) {
        a->setCheckable(true);
        forms->addAction(a);
    }
    // setChecked() does not emit triggered(), so this only places the mark and N72Click does not
    // run.
    bar->setChecked(true);
    m_menu->addSeparator();
    QAction* background = addItem("N76", QStringLiteral("背景"), &ChartPage::N76Click);
    background->setCheckable(true);
    background->setChecked(true);
    m_menu->addSeparator();
    addItem("N20", QStringLiteral("导出分析图片"), &ChartPage::N20Click);
    m_menu->addSeparator();
    m_menu->addAction(QStringLiteral("取消"))->setObjectName(QStringLiteral("cancelItem"));

    reports::StatisticsChart* c = m_ui->YGChart1;
    // A scroll area reports the position relative to its viewport, hence the mapping through
    // viewport().
    connect(c, &QWidget::customContextMenuRequested, this,
            [this, c](const QPoint& at) { m_menu->popup(c->viewport()->mapToGlobal(at)); });
    connect(m_ui->SpeedButton1, &QPushButton::clicked, this,
            [this] { ui::guard(this, [this] { SpeedButton1Click(); }); });
    connect(m_ui->CheckBox7, &QCheckBox::clicked, this,
            [this](bool checked) { ui::guard(this, [this, checked] { CheckBox7Click(checked); }); });
    // The page itself is the key of this registration; the destructor removes it with the same
    // key.
    m_session.ListQuery.follow(this, [c] { c->detach(); });
}

ChartPage::~ChartPage()
{
    // Runs before the base class deletes the child widgets, so the callback can never reach a
    // deleted chart.
    m_session.ListQuery.unfollow(this);
}

// Appends the entry to m_menu, which must exist already; the order of calls is the order on the
// menu.
QAction* ChartPage::addItem(const char* name, const QString& text, void (ChartPage::*handler)())
{
    QAction* a = m_menu->addAction(text);
    a->setObjectName(QString::fromLatin1(name));
    connect(a, &QAction::triggered, this,
            [this, handler] { ui::guard(this, [this, handler] { (this->*handler)(); }); });
    return a;
}

reports::StatisticsChart* ChartPage::chart() const
{
    return m_ui->YGChart1;
}

QMenu* ChartPage::chartMenu() const
{
    return m_menu;
}

void ChartPage::SpeedButton1Click()
{
    const int kind = m_ui->ComboBox5->currentIndex();
    if (kind < 0) {
        ui::Dialogs::information(this, QStringLiteral("请选择下拉列表，谢谢"));
        return;
    }
    reports::StatisticsChart* c = m_ui->YGChart1;
    c->detach(); // a statement that fails leaves the series without data
    const QDate today = core::Clock::today();
    // Counted for lane runs too, so any newer run outdates a station read still under way: with
    // read 4 pending, the next run makes the count 5 and answer 4 is dropped.
    ++m_stationRead;
    m_ui->Label34->hide();
    if (showsStation()) {
        // The same statement over every lane's passages, its groups in the order of their labels.
        const jet::ServerStatement st =
            jet::translateForServer(store::Passages::statisticsStatement(kind, today), core::Clock::now());
        const QString label = store::Passages::statisticsLabelColumn(kind);
        const QString title = m_ui->ComboBox5->currentText();
        const int read = m_stationRead;
        m_ui->SpeedButton1->setEnabled(false);
        // The query runs away from the window's thread, so its lambda holds copies of the
        // statement and label and touches no widget.
        m_station->run(
            [st, label](server::Connection& conn) {
                const server::Result r = conn.exec(
                    QStringLiteral("SELECT 单位总值, %1 FROM (%2) s ORDER BY 2").arg(label, st.sql));
                QVariantList groups;
                // Each row becomes a pair of label and value, the reverse of the column order. The
                // pair is wrapped in a QVariant because << with a bare list would append its two
                // elements separately.
                for (int i = 0; i < r.rows(); ++i)
                    groups << QVariant(QVariantList{r.value(i, 1), r.real(i, 0)});
                return QVariant(groups);
            },
            this,
            [this, read, kind, today, title](const QVariant& result, const QString& message) {
                if (read != m_stationRead)
                    return;
                // Enabled again before the message is looked at, so that a failed read can be
                // repeated; the chart then stays without data.
                m_ui->SpeedButton1->setEnabled(true);
                m_ui->Label34->setText(message);
                m_ui->Label34->setVisible(!message.isEmpty());
                if (!message.isEmpty())
                    return;
                QVector<store::StatisticsGroup> groups;
                for (const QVariant& g : result.toList())
                    groups.append({g.toList().value(0).toString(), g.toList().value(1).toDouble()});
                // Kind, date and title are those of the click, even if the drop-down list has been
                // changed while the server was answering.
                showGroups(kind, today, QStringLiteral("全站 ") + title, groups);
            });
        return;
    }
    showGroups(kind, today, m_ui->ComboBox5->currentText(),
               store::Passages(m_session.TADO2).statistics(kind, today));
}

// The switch is filled and shown only if the session is an administrator's at this call;
// showsStation checks the right again at every run.
void ChartPage::setStationView(const reports::StationView* view)
{
    m_station = view;
    if (!view || !m_session.isAdmin())
        return;
    reports::StationView::fillSwitch(m_ui->ComboBox4);
    m_ui->ComboBox4->setVisible(true);
}

bool ChartPage::showsStation() const
{
    return m_station && m_session.isAdmin() && reports::StationView::stationChosen(m_ui->ComboBox4);
}

void ChartPage::showGroups(int kind, const QDate& today, const QString& title,
                           const QVector<store::StatisticsGroup>& groups)
{
    reports::StatisticsChart* c = m_ui->YGChart1;
    // The title names the chart and what it covers.
    c->setTitle(title, coverage(kind, today));
    // Groups labelled by time carry takings in yuan; all others carry numbers of vehicles.
    c->setValueTitle(store::Passages::statisticsLabelColumn(kind) == QStringLiteral("时间")
                         ? QStringLiteral("收费额（元）")
                         : QStringLiteral("车辆数（辆）"));
    // Every new result is drawn as bars, whatever the menu marks ("柱状图" before the data, so that
    // the series is built once).
    N72Click();
    c->setData(groups);
}

QString ChartPage::coverage(int kind, const QDate& today)
{
    const std::optional<QDate> start = store::Passages::statisticsStart(kind, today);
    if (!start)
        return QStringLiteral("通行记录不记录离开时间：此图统计全部通行记录，“已离开”与“在场”相同");
    // Indexed by kind without a range check: a kind that has a start date must lie between 0 and
    // 6. The two empty entries keep the positions aligned, so kind 5 gives "本月".
    static const QString spans[] = {QString(),
                                    QString(),
                                    QStringLiteral("近5天"),
                                    QStringLiteral("近3个月"),
                                    QStringLiteral("近3年"),
                                    QStringLiteral("本月"),
                                    QStringLiteral("本年")};
    return QStringLiteral("%1 至 %2，%3")
        .arg(core::fmt::shortDate(*start), core::fmt::shortDate(today), spans[kind]);
}

void ChartPage::CheckBox7Click(bool checked)
{
    m_ui->YGChart1->setThreeD(checked);
}

void ChartPage::N70Click()
{
    m_ui->YGChart1->setForm(reports::StatisticsChart::Form::Pie);
}

void ChartPage::N72Click()
{
    m_ui->YGChart1->setForm(reports::StatisticsChart::Form::Bar);
}

void ChartPage::N75Click()
{
    m_ui->YGChart1->setForm(reports::StatisticsChart::Form::Point);
}

void ChartPage::N73Click()
{
    m_ui->YGChart1->setForm(reports::StatisticsChart::Form::Line);
}

// Flips the chart's own state while the checkable entry flips its mark by itself; the two agree
// only if they start out equal.
void ChartPage::N76Click()
{
    reports::StatisticsChart* c = m_ui->YGChart1;
    c->setBackgroundGradient(!c->backgroundGradient());
}

void ChartPage::N20Click()
{
    int filterIndex = 1;
    QString path =
        ui::Dialogs::saveFileName(this, QString(), QString(), QStringLiteral("位图文件|*.BMP"), filterIndex);
    if (path.isEmpty())
        return;
    // Done before the check for an existing file, so the question concerns the name really
    // written: "a" becomes "a.BMP", while "a.v2" counts as having an extension and stays.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".BMP"); // the default extension
    if (QFile::exists(path) &&
        !ui::Dialogs::question(this, QStringLiteral("文件“%1”已经存在，要替换它吗？").arg(path)))
        return;
    const QImage picture = m_ui->YGChart1->picture();
    // QSaveFile writes to a temporary file; if opening or encoding fails, it is discarded
    // uncommitted and an existing picture stays as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !picture.save(&file, "BMP") || !core::DurableFile::commit(file)) {
        // Copied first, because later calls may overwrite errno.
        const int error = errno;
        throw core::Error(
            core::FileError::writeMessage(path, core::FileError::ofWrite(error, path), file.errorString()));
    }
}
