/*
 * Draws one statistics chart and offers a pop-up menu to change its form and background or save it
 * as a bitmap. The query button reads the chosen kind, runs the statistics on the session's chart
 * query and hands the groups to the chart, while the menu handlers only change how the chart
 * looks. Handlers started by a click run through ui::guard(), so a failed query or file write ends
 * in an error box. The page also follows the shared list query, which can make the chart drop its
 * data.
 */
#include "reports/chartpage.h"

#include "core/clock.h"
#include "core/error.h"
#include "reports/statisticschart.h"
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

ChartPage::ChartPage(store::Session& session, QWidget* parent)
    : QWidget(parent), m_session(session), m_ui(std::make_unique<Ui::ChartPage>())
{
    m_ui->setupUi(this);
    // Nothing is chosen at first, so SpeedButton1Click() asks for a choice instead of running a
    // default kind.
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
    // setChecked() emits toggled but not triggered, so this sets the mark without running
    // N72Click().
    bar->setChecked(true);
    m_menu->addSeparator();
    QAction* background = addItem("N76", QStringLiteral("背景"), &ChartPage::N76Click);
    background->setCheckable(true);
    // N76Click() flips the chart's own setting and does not read this mark, so the two agree only
    // while the chart starts with its gradient on.
    background->setChecked(true);
    m_menu->addSeparator();
    addItem("N20", QStringLiteral("导出分析图片"), &ChartPage::N20Click);
    m_menu->addSeparator();
    m_menu->addAction(QStringLiteral("取消"))->setObjectName(QStringLiteral("cancelItem"));

    reports::StatisticsChart* c = m_ui->YGChart1;
    connect(c, &QWidget::customContextMenuRequested, this,
            [this, c](const QPoint& at) { m_menu->popup(c->viewport()->mapToGlobal(at)); });
    connect(m_ui->SpeedButton1, &QPushButton::clicked, this,
            [this] { ui::guard(this, [this] { SpeedButton1Click(); }); });
    connect(m_ui->CheckBox7, &QCheckBox::clicked, this,
            [this](bool checked) { ui::guard(this, [this, checked] { CheckBox7Click(checked); }); });
    m_session.ListQuery.follow(this, [c] { c->detach(); });
}

ChartPage::~ChartPage()
{
    // The callback registered in the constructor holds the chart, which is destroyed with this
    // page, so it must not be called afterwards.
    m_session.ListQuery.unfollow(this);
}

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
    // The row number in the combo box is itself the kind, so its entries must keep the order
    // statistics() expects.
    const QVector<store::StatisticsGroup> groups =
        store::Passages(m_session.TADO2).statistics(kind, core::Clock::today());
    // Every new result is drawn as bars, whatever the menu marks ("柱状图" before the data, so that
    // the series is built once).
    N72Click();
    c->setData(groups);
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
    // "list" becomes "list.BMP", while "a.b" keeps its own suffix. This comes before the check for
    // an existing file, so that the question names the file really written.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".BMP"); // the default extension
    if (QFile::exists(path) &&
        !ui::Dialogs::question(this, QStringLiteral("文件“%1”已经存在，要替换它吗？").arg(path)))
        return;
    const QImage picture = m_ui->YGChart1->picture();
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target only in commit(). When an
    // earlier step fails the chain stops, and an existing file keeps its old content.
    if (!file.open(QIODevice::WriteOnly) || !picture.save(&file, "BMP") || !file.flush() || !file.commit())
        throw core::Error(QStringLiteral("无法写入文件“%1”：%2").arg(path, file.errorString()));
}
