/*
 * Turns two chosen dates into a statement, hands it to the result window and has that window run
 * it. Showing the dialog resets the dates; the button or Enter then builds either a grouped
 * statement or the plain list, depending on whether a select clause was set beforehand. Closing
 * clears the grouping but leaves the title and the station view, so openers must set these each
 * time they matter.
 */
#include "reports/tpubdatesearch.h"

#include "core/clock.h"
#include "core/error.h"
#include "core/localformat.h"
#include "reports/stationview.h"
#include "reports/tshowsqltable.h"
#include "store/passages.h"
#include "ui/guard.h"
#include "ui/windows.h"
#include "ui_tpubdatesearch.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>

TPubDateSearch::TPubDateSearch(store::Session& session, QWidget* parent)
    : QWidget(parent, Qt::Window), m_session(session), m_ui(std::make_unique<Ui::TPubDateSearch>())
{
    m_ui->setupUi(this);
    setObjectName(QStringLiteral("PubDateSearch"));
    setFixedSize(301, 223);
    QFont band = m_ui->TitleText->font();
    band.setPixelSize(16);
    m_ui->TitleText->setFont(band);
    connect(m_ui->FlatButton89, &QPushButton::clicked, this,
            [this] { ui::guard(this, [this] { FlatButton89Click(); }); });
}

TPubDateSearch::~TPubDateSearch() = default;

void TPubDateSearch::setTitle(const QString& title)
{
    m_ui->TitleText->setText(title);
}

QString TPubDateSearch::title() const
{
    return m_ui->TitleText->text();
}

void TPubDateSearch::setGrouping(const QString& selectClause, const QString& dateColumn,
                                 const QString& groupClause)
{
    // An empty select clause marks the dialog as ungrouped; the other two strings are then not
    // read.
    m_groupSelect = selectClause;
    m_groupDate = dateColumn;
    m_groupBy = groupClause;
}

QString TPubDateSearch::groupingSelect() const
{
    return m_groupSelect;
}

void TPubDateSearch::setStationView(const reports::StationView* view)
{
    // The pointer is not owned: the view must outlive its use here and in the result window, which
    // receives the same pointer.
    m_station = view;
}

void TPubDateSearch::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A window restored by the desktop keeps the dates already entered; FormShow would reset them.
    if (event->spontaneous())
        return;
    ui::centreOnScreen(this);
    ui::guard(this, [this] { FormShow(); });
}

void TPubDateSearch::keyPressEvent(QKeyEvent* event)
{
    // Enter in a date field (which passes it on) starts the query, as the button does.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        ui::guard(this, [this] { FlatButton89Click(); });
        return;
    }
    QWidget::keyPressEvent(event);
}

void TPubDateSearch::FormShow()
{
    const QDate today = core::Clock::today();
    m_ui->RzDateTimeEdit1->setDate(QDate(today.year(), today.month(), 1));
    // The end date is exclusive, so tomorrow is needed to include today: on 15 May the range is 1
    // May to 16 May.
    m_ui->RzDateTimeEdit2->setDate(today.addDays(1));
}

void TPubDateSearch::FlatButton89Click()
{
    TShowSQLTable* result = resultWindow();
    if (!result)
        throw core::Error(QStringLiteral("查询结果窗口不存在。"));
    const QDate from = m_ui->RzDateTimeEdit1->date();
    const QDate to = m_ui->RzDateTimeEdit2->date();
    // The grouped openers get their grouped result; the list of passages otherwise. The result says
    // what it shows and over which days (the last date at midnight, so not counted itself).
    const bool grouped = !m_groupSelect.isEmpty();
    result->SQLText =
        grouped ? store::Passages::groupedStatement({m_groupSelect, m_groupDate, m_groupBy}, from, to)
                : store::Passages::dateRangeStatement(from, to);
    // Assigned even when null, because the result window would otherwise repeat the station read
    // of an earlier search.
    result->station = m_station;
    if (m_station) {
        // Every lane's passages; the list of passages newest first by lane and serial, the groups
        // in the order of their first column.
        result->stationQuery = reports::StationView::query(
            grouped ? result->SQLText : store::Passages::stationDateRangeStatement(from, to), {},
            QStringLiteral("进入时间"), QStringLiteral("流水号"), {QStringLiteral("ID卡号")});
        if (grouped)
            result->stationQuery.order = QStringLiteral("1");
    }
    // The four-argument arg() substitutes in one pass, so a "%1" inside the title stays as text.
    // An end date of 16 May is shown as 15 May, the last day counted.
    result->setTitle(QStringLiteral(" %1%2（进入时间 %3 至 %4）")
                         .arg(m_station ? QStringLiteral("全站 ") : QString(),
                              grouped ? title() : QStringLiteral("车辆明细"), core::fmt::shortDate(from),
                              core::fmt::shortDate(to.addDays(-1))));
    // The dates are already in the statement, so values left by another caller must not be bound
    // to it.
    result->SQLValues.clear();
    result->showResult();
}

void TPubDateSearch::closeEvent(QCloseEvent* event)
{
    FormClose();
    event->accept();
}

void TPubDateSearch::FormClose()
{
    // Without this, the next opening for the plain list would still produce the grouped result.
    setGrouping(QString(), QString(), QString());
}

TShowSQLTable* TPubDateSearch::resultWindow() const
{
    // topLevelWidgets() includes hidden windows, so the result window is found before its first
    // showing.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* r = qobject_cast<TShowSQLTable*>(w); r && r->objectName() == QLatin1String("ShowSQLTable"))
            return r;
    }
    return nullptr;
}
