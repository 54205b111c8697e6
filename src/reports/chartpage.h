#pragma once

#include <QDate>
#include <QVector>
#include <QWidget>
#include <memory>

namespace Ui {
class ChartPage;
}
namespace store {
class Session;
struct StatisticsGroup;
} // namespace store
namespace reports {
class StatisticsChart;
class StationView;
} // namespace reports
class QAction;
class QMenu;

// The statistics page (Panel4): one chart of the passages or takings of the kind chosen, drawn when
// asked for, on the chart query TADO2. The lists' queries of the shared list query detach it.
class ChartPage : public QWidget
{
    Q_OBJECT
public:
    explicit ChartPage(store::Session& session, QWidget* parent = nullptr);
    ~ChartPage() override;

    // "显示结果": runs the chosen statistics and draws them as bars.
    void SpeedButton1Click();
    // "立体效果": the depth effect follows the box.
    void CheckBox7Click(bool checked);
    // The chart menu: pie, bars, points, line, background, picture export.
    void N70Click();
    void N72Click();
    void N75Click();
    void N73Click();
    void N76Click();
    void N20Click();

    // What a chart of the kind run today covers, as its title says it below the name.
    static QString coverage(int kind, const QDate& today);

    // On a lane of several, for an administrator: the switch 本车道 / 全站 (ComboBox4); the whole
    // station's statistics read on the station server away from the window's thread; a server
    // that cannot be read is said in Label34. The view outlives the page.
    void setStationView(const reports::StationView* view);
    bool showsStation() const;

    reports::StatisticsChart* chart() const;
    QMenu* chartMenu() const;

private:
    QAction* addItem(const char* name, const QString& text, void (ChartPage::*handler)());
    void showGroups(int kind, const QDate& today, const QString& title,
                    const QVector<store::StatisticsGroup>& groups);

    store::Session& m_session;
    std::unique_ptr<Ui::ChartPage> m_ui;
    QMenu* m_menu = nullptr;
    const reports::StationView* m_station = nullptr;
    int m_stationRead = 0;
};
