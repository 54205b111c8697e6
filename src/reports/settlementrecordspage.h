#pragma once

#include <QWidget>
#include <memory>

namespace Ui {
class SettlementRecordsPage;
}
namespace store {
class Session;
}
namespace grid {
class DataGrid;
}
namespace reports {
class StationView;
}

// The settlement records page (Panel40): the shift settlements of a date range, of every operator
// or of one, on the shared list query, and the correction of a settlement's total.
class SettlementRecordsPage : public QWidget
{
    Q_OBJECT
public:
    explicit SettlementRecordsPage(store::Session& session, QWidget* parent = nullptr);
    ~SettlementRecordsPage() override;

    // The main window's show, first of all: the from-date 31 days back, the to-date tomorrow.
    void mainWindowShown();
    // The main window's show, after the login is logged: the operator box lists "全部" and every
    // account name of 登陆表, and holds no text.
    void loadClerkFilter();

    // "开始查询": the settlements of the range and the operator box's choice.
    void FlatButton18Click();
    // "调整所选记录的总额": an administrator changes the total of the current settlement.
    void Button4Click();
    // "打印预览" and "导出EXCEL" of the grid: the preview under "结算明细", the export suggesting
    // "结算记录", with no question before the save dialog.
    void FlatButton19Click();
    void FlatButton20Click();

    grid::DataGrid* grid() const;

    // On a lane of several, for an administrator: the switch 本车道 / 全站 (ComboBox6); the whole
    // station's settlements read on the station server, each 编号 with its lane ("2-000012");
    // a server that cannot be read is said in Label32. The view outlives the page.
    void setStationView(const reports::StationView* view);
    bool showsStation() const;

private:
    store::Session& m_session;
    std::unique_ptr<Ui::SettlementRecordsPage> m_ui;
    const reports::StationView* m_station = nullptr;
    bool m_stationRows = false;
    int m_stationRead = 0;
};
