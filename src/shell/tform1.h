#pragma once

#include "store/session.h"

#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <memory>

namespace lanes {
class LaneSync;
}
namespace reports {
class StationView;
}

namespace Ui {
class TForm1;
}
class QLabel;
class QTreeWidgetItem;
class EntryPage;
class DataListPage;
class ChartPage;
class SettlementPage;
class SettlementRecordsPage;
class DutyRecordsPage;
class RecordViewPage;

// The station's main window. It owns the session (operator, connection, settings snapshot,
// shift flag, shared queries) for the whole run; closing it ends the program. It routes: the tree,
// tool bar, menus and function keys bring pages to the front and open the other windows, whose
// doors it guards; it shows the counters and the status line. Each page is a class of its own.
class TForm1 : public QMainWindow
{
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    store::Session& session();
    EntryPage* entryPage() const;
    // A secondary window the main window opens, known by its object name: "LogForm", "SetForm",
    // "MemberForm", "ChangePWSForm" and the others of the program.
    void addWindow(QWidget* window);
    QWidget* secondaryWindow(const QString& objectName) const;
    // Called by the login once the account is checked.
    void takeLogin(const store::OperatorContext& op, const QString& connectionString,
                   const QString& stationName, const QString& workingDatabase);
    void startCaptureTimer();
    QString monthCounterText() const;
    QString todayCounterText() const;
    QString welcomeText() const;

public slots:
    void FormShow();
    // Updates the vehicle counters. When the database cannot be read the restore offer runs instead;
    // false when it restored the standing copy and closed the window.
    bool UpdateLabel();
    void MenuItem2Click();
    void TreeView1Click(QTreeWidgetItem* item);
    void ToolButton1Click();
    void ToolButton2Click();
    void ToolButton7Click();
    void ToolButton5Click();
    void ToolButton3Click();
    void N3Click();
    void N15Click();
    void N16Click();
    void N26Click();
    // "冲突与拒收处理" (on a lane of several only): administrators settle what the station server holds.
    void N29Click();
    void N8Click();
    void N2Click();
    void N9Click();
    void N10Click();
    void Timer1Timer();
    // The status panel of the lane's sync ("StatusPanel2"); empty on a single lane.
    QString syncStatusText() const;

signals:
    // The window has closed: the program ends.
    void closed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void masterDataPulled();
    // Starts the sync with the station server when the start-up settings name one.
    void startLaneSync();
    void bringToFront(QWidget* page);
    void showWindow(const QString& objectName);
    bool refuseUnlessAdmin();
    void connectHandlers();
    // A dated backup found the working database damaged: say so and offer the standing copy.
    void offerRestoreOfDamaged(const QString& databasePath);

    std::unique_ptr<Ui::TForm1> m_ui;
    store::Session m_session;
    EntryPage* m_entry = nullptr;
    DataListPage* m_dataList = nullptr;
    ChartPage* m_charts = nullptr;
    SettlementPage* m_settlement = nullptr;
    SettlementRecordsPage* m_settlementRecords = nullptr;
    DutyRecordsPage* m_dutyRecords = nullptr;
    RecordViewPage* m_recordView = nullptr;
    QLabel* m_monthLabel = nullptr;
    QLabel* m_todayLabel = nullptr;
    QLabel* m_statusWelcome = nullptr;
    QLabel* m_statusClock = nullptr;
    // On a lane of several lanes: the sync with the station server and its status panel.
    std::unique_ptr<lanes::LaneSync> m_laneSync;
    // The administrators' station-wide lists of that lane; the destructor deletes the pages first.
    std::unique_ptr<reports::StationView> m_stationView;
    qint64 m_masterPulled = 0;
    QLabel* m_statusSync = nullptr;
    QTimer m_clockTimer;
    QTimer m_captureTimer;
    // The counters are counted again once the handler that changed passages has ended; several
    // changes in one handler count once.
    QTimer m_counterRefresh;
    QHash<QString, QPointer<QWidget>> m_windows;
    bool m_shown = false;
};
