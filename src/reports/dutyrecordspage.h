#pragma once

#include <QWidget>
#include <memory>

namespace Ui {
class DutyRecordsPage;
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

// The duty records page (Panel9): the shifts begun in a date range, on the shared list query.
class DutyRecordsPage : public QWidget
{
    Q_OBJECT
public:
    explicit DutyRecordsPage(store::Session& session, QWidget* parent = nullptr);
    ~DutyRecordsPage() override;

    // The main window's show, first of all: the from-date 31 days back, the to-date tomorrow.
    void mainWindowShown();

    // "开始查询": the shifts of the range, open ones included.
    void FlatButton16Click();
    // "打印预览" and "导出EXCEL" of the grid: the preview under "值班记录", the export suggesting
    // "值班记录表", with no question before the save dialog.
    void FlatButton15Click();
    void FlatButton89Click();

    grid::DataGrid* grid() const;

    // On a lane of several, for an administrator: the switch 本车道 / 全站 (ComboBox8); the whole
    // station's shifts read on the station server, each 编号 with its lane; a server that cannot be
    // read is said in Label33. The view outlives the page.
    void setStationView(const reports::StationView* view);
    bool showsStation() const;

private:
    store::Session& m_session;
    std::unique_ptr<Ui::DutyRecordsPage> m_ui;
    const reports::StationView* m_station = nullptr;
    int m_stationRead = 0;
};
