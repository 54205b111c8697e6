#pragma once

#include <QVariantMap>
#include <QWidget>
#include <memory>

namespace Ui {
class DataListPage;
}
namespace store {
class Session;
}
class QMenu;
class TPubDateSearch;
namespace reports {
class StationView;
}

// The data list page (Panel12): the passages of one chosen criterion, with their count and the sum of
// their totals; deletion and corrections of a passage, the way to the record view, export, print
// preview and the date-range query. The list reads the main window's shared list query ADOQuery1,
// which it takes over for each query; whoever takes it next (another list page, the entry page's
// serial step, the duty records door) empties the list.
class DataListPage : public QWidget
{
    Q_OBJECT
public:
    explicit DataListPage(store::Session& session, QWidget* parent = nullptr);
    ~DataListPage() override;

    // The main window's show, first of all: the date pickers go to 31 days back and to tomorrow,
    // and the grid's layout comes from "dbgirdset.ini".
    void mainWindowShown();
    // The main window is closing: the grid's layout goes to "dbgirdset.ini". Throws core::Error when
    // the file cannot be written.
    void saveLayout();

    // Runs the list query with the criterion, search text and dates as they stand; also what the
    // main window runs when it brings the page to the front. A failed query leaves the list empty.
    void SpeedButton2Click();
    void N1Click();
    void N14Click();
    void N23Click();
    void N25Click();
    void N28Click();
    void N6Click();
    void N18Click();
    void N19Click();
    void N22Click();
    void FlatButton14Click();
    void DBGrid2DblClick();

    // The keyboard focus to the list, on its current row.
    void focusList();

    // On a lane of several: the serials show their lane ("2-000123"), and an administrator gets the
    // switch 本车道 / 全站 (ComboBox2): the whole station's passages read on the station server, away
    // from the window's thread; a server that cannot be read is said in the window (Label31) and
    // the lane's own list goes on working. The view outlives the page.
    void setStationView(const reports::StationView* view);
    // Whether the list shows the whole station (or is being read for it).
    bool showsStation() const;

signals:
    // A double-click on a row asks for the record view of that passage.
    void recordRequested(qint64 id);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The passage of the list's current row; throws core::Error when the list holds none.
    QVariantMap currentPassage() const;
    bool refuseUnlessAdmin();
    // The station-wide list of the criterion, search text and dates as they stand.
    void openStation();
    void showStationMessage(const QString& message);
    // The date-range query dialog among the program's windows, shown modeless.
    TPubDateSearch* dateSearch() const;
    void showDateSearch(TPubDateSearch* dialog);

    store::Session& m_session;
    std::unique_ptr<Ui::DataListPage> m_ui;
    QMenu* m_popup = nullptr;
    const reports::StationView* m_station = nullptr;
    // The grid holds station-wide rows: nothing of them may be changed here.
    bool m_stationRows = false;
    // Each station-wide read is numbered: only the last one's answer is shown.
    int m_stationRead = 0;
};
