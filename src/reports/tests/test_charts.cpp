/*
 * Tests the statistics page against a small database whose passages lie on the edges of the
 * periods the charts cover. Before each test function, and each of its data rows, a fixed clock, a
 * station, a session on that station's database and the page are built in that order; afterwards
 * they go in reverse. A test picks a kind in the combo box, clicks the button and reads back the
 * chart's groups, its series and the dialogs recorded on the way. The chart loses its data when
 * another user takes the session's list query, so two tests take that query away on purpose.
 */
#include "environment.h"
#include "grid/datagrid.h"
#include "reports/chartpage.h"
#include "reports/datalistpage.h"
#include "reports/statisticschart.h"
#include "store/passages.h"
#include "store/session.h"
#include "teststation.h"
#include "ui/dialogs.h"
#include "widgets.h"

#include <QAbstractSeries>
#include <QAction>
#include <QBarCategoryAxis>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QImageReader>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using testsupport::child;
using Form = reports::StatisticsChart::Form;

namespace {

// Passages around the start dates of a run on 15 May 2024 (and one on 31 May).
void addPassages(testsupport::TestStation& s)
{
    // The plate is the same in all ten rows, so one plate search finds them all. The placeholders
    // take type, charge and entry time, in the order of the lists below.
    const QString ins = QStringLiteral(
        "insert into 数据表(车牌号,车辆类型,总收费额,进入时间) values('粤A1',:str1,:str2,:str3)");
    // The charges all differ, so a wrong sum tells which passage was counted or missed. Some rows
    // stand one second apart on the two sides of a period's start: 70 at 23:59:59 on 10 May and 80
    // at midnight of 11 May, where the five days up to 15 May begin. Only the second belongs to
    // them.
    const QList<QVariantList> rows{
        {"货车", 10, "2022-06-14 23:59:59"},     {"货车", 20, "2022-06-15 00:00:00"},
        {"小型客车", 30, "2023-12-31 12:00:00"}, {"小型客车", 40, "2024-03-15 23:59:59"},
        {"大型客车", 50, "2024-03-16 00:00:00"}, {"货车", 60, "2024-04-30 08:00:00"},
        {"小型客车", 70, "2024-05-10 23:59:59"}, {"小型客车", 80, "2024-05-11 00:00:00"},
        {"货车", 90, "2024-05-15 09:00:00"},     {"货车", 5, "2024-05-31 09:00:00"}};
    for (const QVariantList& r : rows)
        s.exec(ins, r);
}

// Read from the chart's data, in its order, not from the drawn axis; kinds() compares the axis
// with the same labels separately.
QStringList labels(const reports::StatisticsChart* c)
{
    QStringList out;
    for (const store::StatisticsGroup& g : c->data())
        out << g.label;
    return out;
}

// Same order as labels(), so index i in both lists belongs to one group. An empty list means the
// chart holds no data.
QList<double> values(const reports::StatisticsChart* c)
{
    QList<double> out;
    for (const store::StatisticsGroup& g : c->data())
        out << g.value;
    return out;
}

// Separators are written as "-", so a comparison also checks where the menu is divided.
QStringList menuTexts(QMenu* menu)
{
    QStringList out;
    for (QAction* a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

} // namespace

// The statistics page on a station of ten passages.
class TestCharts : public QObject
{
    Q_OBJECT
private slots:
    // QtTest calls this before each data row too, so no row sees what an earlier one changed. The
    // passages are in the table and the session points at the station before the page gets that
    // session.
    void init()
    {
        m_env = std::make_unique<testsupport::Environment>(QDateTime(QDate(2024, 5, 15), QTime(10, 0, 0)));
        m_station = std::make_unique<testsupport::TestStation>();
        addPassages(*m_station);
        m_session = std::make_unique<store::Session>();
        m_session->ConnectionString = m_station->connectionString();
        m_session->pointQueriesAt(m_session->ConnectionString);
        m_page = std::make_unique<ChartPage>(*m_session);
        m_page->resize(800, 560);
        m_page->show();
    }
    // One test object serves the whole run. Without these resets the next init() would replace the
    // environment and the session while the old page, built on that session, still existed. The
    // order is therefore the reverse of init().
    void cleanup()
    {
        m_page.reset();
        m_session.reset();
        m_station.reset();
        m_env.reset();
    }

    // Each chart covers what its name says: whole days, months or years up to the end of today.
    void startDates_data()
    {
        QTest::addColumn<QDate>("today");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QDate>("start"); // invalid: none
        const QDate may15(2024, 5, 15);
        // Kinds 0 and 1 have no start date. The invalid QDate stands for the empty optional that
        // startDates() expects from them.
        QTest::newRow("kind 0: all passages") << may15 << 0 << QDate();
        QTest::newRow("kind 1: all passages") << may15 << 1 << QDate();
        // Today is one of the five days: 15 May less 4 is 11 May. From 2 March 2024 the days are 2
        // and 1 March, then 29, 28 and 27 February, so the leap day counts.
        QTest::newRow("近日: five days") << may15 << 2 << QDate(2024, 5, 11);
        QTest::newRow("近日 across February") << QDate(2024, 3, 2) << 2 << QDate(2024, 2, 27);
        // The current month is one of the three, and the start is the first day of the earliest:
        // May, April, March give 1 March. From 31 January two months back is November 2023; that
        // November has no day 31 does not matter, as the start is its first.
        QTest::newRow("近月: three months") << may15 << 3 << QDate(2024, 3, 1);
        QTest::newRow("近月 across the year") << QDate(2024, 1, 31) << 3 << QDate(2023, 11, 1);
        // The current year is one of the three: 2024, 2023, 2022. On 1 January the period is thus
        // two full years and one day.
        QTest::newRow("近年: three years") << may15 << 4 << QDate(2022, 1, 1);
        QTest::newRow("近年 on 1 January") << QDate(2024, 1, 1) << 4 << QDate(2022, 1, 1);
        QTest::newRow("本月") << may15 << 5 << QDate(2024, 5, 1);
        QTest::newRow("本月 on its last day") << QDate(2024, 2, 29) << 5 << QDate(2024, 2, 1);
        QTest::newRow("本年") << may15 << 6 << QDate(2024, 1, 1);
    }
    void startDates()
    {
        // Calls the store's functions directly with the date passed in, so neither the page nor
        // the clock set by init() plays a part.
        QFETCH(QDate, today);
        QFETCH(int, kind);
        QFETCH(QDate, start);
        const std::optional<QDate> s = store::Passages::statisticsStart(kind, today);
        QCOMPARE(s.value_or(QDate()), start);
        const QString sql = store::Passages::statisticsStatement(kind, today);
        if (start.isValid()) {
            // The start's own midnight belongs to the period, while the end is a strict bound at
            // the next midnight. For 15 May that is <#2024-05-16#, which keeps a passage at
            // 23:59:59 today and drops one at midnight tomorrow.
            QVERIFY2(sql.contains("进入时间>=#" + start.toString("yyyy-MM-dd") + "#"), qPrintable(sql));
            QVERIFY2(sql.contains("进入时间<#" + today.addDays(1).toString("yyyy-MM-dd") + "#"),
                     qPrintable(sql));
        } else {
            // Dates in the statement stand between # marks, so a statement without that character
            // has no date limit.
            QVERIFY(!sql.contains('#'));
        }
    }

    // Each kind through the page, drawn as bars, groups in the order the database returns them, the
    // title naming the chart and what it covers, the values up a titled axis.
    void kinds_data()
    {
        QTest::addColumn<QDate>("today");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<QString>("covers");
        QTest::addColumn<QString>("valueTitle");
        const QDate may15(2024, 5, 15);
        const QStringList types{"大型客车", "小型客车", "货车"};
        const QString allPassages = "通行记录不记录离开时间：此图统计全部通行记录，“已离开”与“在场”相同";
        // Counts over all ten rows: one 大型客车, four 小型客车, five 货车. The passage of 31 May is counted
        // although it lies after today, because these two kinds have no dates.
        QTest::newRow("0 已离开车辆类型统计")
            << may15 << 0 << types << QList<double>{1, 4, 5} << allPassages << "车辆数（辆）";
        QTest::newRow("1 在场车辆类型统计")
            << may15 << 1 << types << QList<double>{1, 4, 5} << allPassages << "车辆数（辆）";
        // 80 falls on 11 May and 90 on 15 May; the 70 of 10 May stays out. A day without passages
        // forms no group, so five days give two bars here.
        QTest::newRow("2 近日销售额统计") << may15 << 2 << QStringList{"2024-05-11", "2024-05-15"}
                                          << QList<double>{80, 90} << "2024-05-11 至 2024-05-15，近5天"
                                          << "收费额（元）";
        // March is 40 + 50 = 90, April 60, May 70 + 80 + 90 = 240. The 5 of 31 May lies after
        // today and is left out.
        QTest::newRow("3 近月销售额统计") << may15 << 3 << QStringList{"2024-03", "2024-04", "2024-05"}
                                          << QList<double>{90, 60, 240} << "2024-03-01 至 2024-05-15，近3个月"
                                          << "收费额（元）";
        // 2022 is 10 + 20 = 30, 2023 is 30, and 2024 is 40 + 50 + 60 + 70 + 80 + 90 = 390.
        QTest::newRow("4 近年销售额统计") << may15 << 4 << QStringList{"2022", "2023", "2024"}
                                          << QList<double>{30, 30, 390} << "2022-01-01 至 2024-05-15，近3年"
                                          << "收费额（元）";
        // Passages are counted here, not charges: those of 70 and 80 are 小型客车, the one of 90 is
        // 货车. No 大型客车 came in May, so that type is absent instead of standing at zero.
        QTest::newRow("5 本月车辆类型统计") << may15 << 5 << QStringList{"小型客车", "货车"}
                                            << QList<double>{2, 1} << "2024-05-01 至 2024-05-15，本月"
                                            << "车辆数（辆）";
        // Of this year's passages up to 15 May, the 50 is 大型客车, the 40, 70 and 80 are 小型客车, the 60
        // and 90 are 货车.
        QTest::newRow("6 本年车辆类型统计")
            << may15 << 6 << types << QList<double>{1, 3, 2} << "2024-01-01 至 2024-05-15，本年"
            << "车辆数（辆）";
        // On the last day of the month the passage of 5 comes in, so May is 240 + 5 = 245, while
        // the start stays at 1 March.
        QTest::newRow("3 on 31 May") << QDate(2024, 5, 31) << 3
                                     << QStringList{"2024-03", "2024-04", "2024-05"}
                                     << QList<double>{90, 60, 245} << "2024-03-01 至 2024-05-31，近3个月"
                                     << "收费额（元）";
    }
    void kinds()
    {
        QFETCH(QDate, today);
        QFETCH(int, kind);
        QFETCH(QStringList, labels);
        QFETCH(QList<double>, values);
        QFETCH(QString, covers);
        QFETCH(QString, valueTitle);
        // The page was built while the clock stood at 15 May. The row for 31 May passes only if
        // the page takes the date when the button is clicked, not when it is constructed.
        m_env->clock().setTime(QDateTime(today, QTime(23, 0, 0)));
        auto* box = child<QComboBox>(*m_page, "ComboBox5");
        // The kind is the index in the combo box and also the number that statisticsStart() takes,
        // so the order of the box's items must not change by itself.
        box->setCurrentIndex(kind);
        child<QPushButton>(*m_page, "SpeedButton1")->click();
        QCOMPARE(ui::Dialogs::shownTexts(), QStringList());
        reports::StatisticsChart* c = m_page->chart();
        // The fetched locals labels and values hide the helper functions of the same names; the
        // leading :: reaches the helpers.
        QCOMPARE(::labels(c), labels);
        QCOMPARE(::values(c), values);
        QCOMPARE(c->form(), Form::Bar);
        QCOMPARE(c->series()->type(), QAbstractSeries::SeriesTypeBar);
        // The chart has a series even before the first query, so a count of one shows that drawing
        // replaced it.
        QCOMPARE(c->chart()->series().size(), 1);
        const QString title = c->chart()->title();
        // QChart reads its title as rich text, so the covered period is looked for in its
        // HTML-escaped form.
        QVERIFY2(title.startsWith(box->currentText()) && title.contains(covers.toHtmlEscaped()),
                 qPrintable(title));
        // Both axes shown: the groups' labels along the bottom, the values up the left.
        const QList<QAbstractAxis*> axes = c->chart()->axes();
        QCOMPARE(axes.size(), 2);
        for (QAbstractAxis* axis : axes) {
            QVERIFY(axis->isVisible() && axis->labelsVisible());
            // The two axes are told apart by type, so their order in the list does not matter. The
            // category axis must carry the same labels as the data, in the same order.
            if (auto* categories = qobject_cast<QBarCategoryAxis*>(axis))
                QCOMPARE(categories->categories(), labels);
            else
                QCOMPARE(axis->titleText(), valueTitle);
        }
    }

    void pageAsShown()
    {
        auto* box = child<QComboBox>(*m_page, "ComboBox5");
        // The state before any query: no kind is chosen and there is no data, but the title, the
        // background and one empty series are already in place.
        QCOMPARE(box->currentIndex(), -1);
        QCOMPARE(box->count(), 7);
        QCOMPARE(box->itemText(0), QString("已离开车辆类型统计"));
        QCOMPARE(box->itemText(6), QString("本年车辆类型统计"));
        QVERIFY(!box->isEditable());
        QCOMPARE(box->maxVisibleItems(), 15);
        QVERIFY(!child<QCheckBox>(*m_page, "CheckBox7")->isChecked());
        reports::StatisticsChart* c = m_page->chart();
        QCOMPARE(c->chart()->title(), QString("车辆数据统计图"));
        QVERIFY(c->chart()->titleFont().bold());
        QCOMPARE(c->chart()->titleFont().pixelSize(), 24);
        QCOMPARE(c->chart()->titleFont().family(), reports::StatisticsChart::titleFamily());
        QCOMPARE(c->chart()->titleBrush().color(), QColor(0, 0, 255));
        QVERIFY(c->backgroundGradient());
        QCOMPARE(c->chart()->backgroundBrush().style(), Qt::LinearGradientPattern);
        QVERIFY(c->threeD());
        QVERIFY(c->data().isEmpty());
        QCOMPARE(c->chart()->series().size(), 1);
        // A pie has no axes, so an empty list of axes is accepted for that form alone.
        QVERIFY(!c->chart()->axes().isEmpty() || c->form() == Form::Pie);
        QCOMPARE(menuTexts(m_page->chartMenu()), QStringList({"饼状图", "柱状图", "点阵图", "折线图", "-",
                                                              "背景", "-", "导出分析图片", "-", "取消"}));
    }

    void noKindChosen()
    {
        auto* box = child<QComboBox>(*m_page, "ComboBox5");
        // A first, valid query gives the chart data. Without it the last check could not tell
        // "left unchanged" from "never drawn".
        box->setCurrentIndex(0);
        child<QPushButton>(*m_page, "SpeedButton1")->click();
        box->setCurrentIndex(-1);
        child<QPushButton>(*m_page, "SpeedButton1")->click();
        QCOMPARE(ui::Dialogs::shownTexts(), QStringList({"请选择下拉列表，谢谢"}));
        QCOMPARE(values(m_page->chart()), (QList<double>{1, 4, 5})); // unchanged
    }

    // The menu's forms keep the data; "显示结果" always draws bars, whatever the menu marks.
    void formsAndTheMenuMarks()
    {
        QMenu* menu = m_page->chartMenu();
        // Looks actions up by object name; a form is chosen below by triggering its action, as a
        // click in the menu would.
        auto item = [&](const char* name) { return child<QAction>(*menu, name); };
        reports::StatisticsChart* c = m_page->chart();
        // N72 is the bar form and carries the mark at the start. N75, the scatter form, cannot be
        // marked, which is why choosing it below leaves the mark on another item.
        QVERIFY(item("N72")->isChecked());
        QVERIFY(!item("N75")->isCheckable());
        child<QComboBox>(*m_page, "ComboBox5")->setCurrentIndex(0);
        child<QPushButton>(*m_page, "SpeedButton1")->click();
        QVERIFY(c->orthogonal());

        // Choosing the pie moves the mark from N72 to N70 and replaces the series, while the
        // values stay as the query left them.
        item("N70")->trigger();
        QCOMPARE(c->form(), Form::Pie);
        QCOMPARE(c->series()->type(), QAbstractSeries::SeriesTypePie);
        QVERIFY(item("N70")->isChecked() && !item("N72")->isChecked());
        QCOMPARE(values(c), (QList<double>{1, 4, 5}));
        QVERIFY(c->orthogonal()); // stays

        // The button goes back to bars without touching the menu, so from here on the mark on N70
        // and the drawn form differ.
        child<QPushButton>(*m_page, "SpeedButton1")->click();
        QCOMPARE(c->series()->type(), QAbstractSeries::SeriesTypeBar);
        QVERIFY(item("N70")->isChecked());

        item("N75")->trigger();
        QCOMPARE(c->series()->type(), QAbstractSeries::SeriesTypeScatter);
        QVERIFY(item("N70")->isChecked()); // the mark stays where it was
        item("N73")->trigger();
        QCOMPARE(c->series()->type(), QAbstractSeries::SeriesTypeLine);
        QVERIFY(item("N73")->isChecked() && !item("N70")->isChecked());
        // After pie, bars, scatter and line there is still a single series, so a change of form
        // removes the one before.
        QCOMPARE(c->chart()->series().size(), 1);
        QCOMPARE(values(c), (QList<double>{1, 4, 5}));

        // N76 switches the gradient and its own mark together. Switched off, the background is one
        // plain colour, not empty.
        QVERIFY(item("N76")->isChecked());
        item("N76")->trigger();
        QVERIFY(!c->backgroundGradient() && !item("N76")->isChecked());
        QCOMPARE(c->chart()->backgroundBrush().style(), Qt::SolidPattern);
        item("N76")->trigger();
        QVERIFY(c->backgroundGradient() && item("N76")->isChecked());
    }

    // The chart starts in depth while the box is unchecked: the first click leaves it so.
    void depthFollowsTheBox()
    {
        auto* box = child<QCheckBox>(*m_page, "CheckBox7");
        reports::StatisticsChart* c = m_page->chart();
        // A click gives the chart the box's new state. The first click checks the box, and depth
        // was on already; the second is the first one that changes the chart.
        QTest::mouseClick(box, Qt::LeftButton);
        QVERIFY(box->isChecked() && c->threeD());
        QTest::mouseClick(box, Qt::LeftButton);
        QVERIFY(!box->isChecked() && !c->threeD());
        QTest::mouseClick(box, Qt::LeftButton);
        QVERIFY(c->threeD());
    }

    // A list query on the shared query detaches the series until the next "显示结果".
    void listQueriesDetachTheSeries()
    {
        child<QComboBox>(*m_page, "ComboBox5")->setCurrentIndex(3);
        child<QPushButton>(*m_page, "SpeedButton1")->click();
        QCOMPARE(m_page->chart()->data().size(), 3);
        int list = 0;
        // The address of a local int stands for another user of the query. The empty callback is
        // what that user would run on losing the query in its turn.
        m_session->ListQuery.takeOver(&list, [] {});
        QVERIFY(m_page->chart()->data().isEmpty());
        // A change of form builds a new series, which must not bring the lost groups back.
        child<QAction>(*m_page->chartMenu(), "N70")->trigger();
        QVERIFY(m_page->chart()->data().isEmpty());
        m_session->ListQuery.close(); // closing the query alone leaves the chart as it is
        child<QPushButton>(*m_page, "SpeedButton1")->click();
        QCOMPARE(m_page->chart()->data().size(), 3);
        // The chart was drawn again just before, and closing the query costs it none of its three
        // groups, unlike takeOver() above.
        m_session->ListQuery.close();
        QCOMPARE(m_page->chart()->data().size(), 3);
    }

    // The data list's query, run after the chart was drawn, leaves the chart without data.
    void dataListQueryDetachesTheSeries()
    {
        child<QComboBox>(*m_page, "ComboBox5")->setCurrentIndex(0);
        child<QPushButton>(*m_page, "SpeedButton1")->click();
        QCOMPARE(m_page->chart()->data().size(), 3);
        // The list page shares the session and so the list query. As a local object it is gone
        // before cleanup() resets the session.
        DataListPage list(*m_session);
        auto* criterion = child<QComboBox>(list, "ComboBox3");
        criterion->setCurrentIndex(criterion->findText("车牌号"));
        child<QComboBox>(list, "ComboBox1")->setEditText("粤A");
        QTest::mouseClick(child<QPushButton>(list, "SpeedButton2"), Qt::LeftButton);
        // All ten passages have the plate 粤A1. The count shows that the list's query did run, so
        // the chart's loss of data comes from it.
        QCOMPARE(child<grid::DataGrid>(list, "DBGrid2")->totalRowCount(), 10);
        QVERIFY(m_page->chart()->data().isEmpty());
        QCOMPARE(m_page->chart()->form(), Form::Bar);
    }

    void failedStatementLeavesNoData()
    {
        // The first query gives two groups, so the empty data at the end comes from the failed
        // statement.
        child<QComboBox>(*m_page, "ComboBox5")->setCurrentIndex(2);
        child<QPushButton>(*m_page, "SpeedButton1")->click();
        QCOMPARE(m_page->chart()->data().size(), 2);
        // Without the table the next statement fails in the database. The old groups must go then,
        // whereas a click with no kind chosen keeps them.
        m_station->exec("drop table 数据表");
        child<QPushButton>(*m_page, "SpeedButton1")->click();
        QCOMPARE(ui::Dialogs::shown().size(), 1);
        QCOMPARE(ui::Dialogs::shown().first().kind, ui::Dialogs::Kind::Error);
        QVERIFY(m_page->chart()->data().isEmpty());
    }

    // "导出分析图片": a Windows bitmap at the chart's size; the default extension BMP, with the question
    // before replacing a file.
    void pictureExport()
    {
        QTemporaryDir dir;
        child<QComboBox>(*m_page, "ComboBox5")->setCurrentIndex(0);
        child<QPushButton>(*m_page, "SpeedButton1")->click();
        QAction* exportItem = child<QAction>(*m_page->chartMenu(), "N20");

        // The file name is set before the trigger, because the save dialog is answered during that
        // call.
        ui::Dialogs::setNextFileName(dir.filePath("统计图"));
        exportItem->trigger();
        const QString path = dir.filePath("统计图.BMP");
        // The save dialog is the only one: a name not yet in use brings no question, and success
        // brings no message.
        QCOMPARE(ui::Dialogs::shown().size(), 1);
        QCOMPARE(ui::Dialogs::shown().first().kind, ui::Dialogs::Kind::SaveFile);
        QCOMPARE(ui::Dialogs::shown().first().text, QString("位图文件|*.BMP"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // A Windows bitmap begins with the letters BM. Together with the reader's format this
        // rules out another image format under a .BMP name.
        QCOMPARE(file.read(2), QByteArray("BM"));
        file.close();
        QImageReader reader(path);
        QCOMPARE(reader.format(), QByteArray("bmp"));
        const QImage image = reader.read();
        QCOMPARE(image.size(), m_page->chart()->size());
        // The top of the background gradient is the blue it starts from.
        const QColor corner = image.pixelColor(2, 2);
        QVERIFY2(corner.blue() > 200 && corner.red() < 60, qPrintable(corner.name()));

        // The same name again: asked, and "No" keeps the file.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Four bytes that are no picture: a size of 4 after the export proves that the file was
        // not written again.
        file.write("keep");
        file.close();
        ui::Dialogs::clear();
        ui::Dialogs::setNextFileName(dir.filePath("统计图"));
        ui::Dialogs::setNextAnswer(false);
        exportItem->trigger();
        // The save dialog comes first, then the question about the existing file, answered with
        // no.
        QCOMPARE(ui::Dialogs::shown().size(), 2);
        QCOMPARE(ui::Dialogs::shown().last().kind, ui::Dialogs::Kind::Question);
        QCOMPARE(QFile(path).size(), 4);

        // A name with its extension is written as it is, and asked about when it exists; cancel
        // writes nothing.
        ui::Dialogs::clear();
        ui::Dialogs::setNextFileName(dir.filePath("pie.bmp"));
        exportItem->trigger();
        // The lower-case .bmp counts as an extension, so nothing is added to the name.
        QVERIFY(QImage(dir.filePath("pie.bmp")).size() == m_page->chart()->size());
        ui::Dialogs::setNextFileName(dir.filePath("pie.bmp"));
        ui::Dialogs::setNextAnswer(true);
        exportItem->trigger();
        QCOMPARE(ui::Dialogs::shown().last().kind, ui::Dialogs::Kind::Question);
        ui::Dialogs::setNextFileName(QString()); // cancelled
        exportItem->trigger();
        // 统计图.BMP and pie.bmp: writing over a file and cancelling have added none.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2);

        // A folder that does not exist: the error box.
        ui::Dialogs::clear();
        ui::Dialogs::setNextFileName(dir.filePath("no/such/folder/x.BMP"));
        exportItem->trigger();
        QCOMPARE(ui::Dialogs::shown().last().kind, ui::Dialogs::Kind::Error);
    }

private:
    // Declared in the order they are built, so the default destruction also takes the page first
    // and the environment last.
    std::unique_ptr<testsupport::Environment> m_env;
    std::unique_ptr<testsupport::TestStation> m_station;
    std::unique_ptr<store::Session> m_session;
    std::unique_ptr<ChartPage> m_page;
};

// Widgets need a QApplication, which this macro creates. The .moc include has to follow the class,
// since a Q_OBJECT class in a .cpp file gets its meta-object code from there.
QTEST_MAIN(TestCharts)
#include "test_charts.moc"
