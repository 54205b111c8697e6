#include "shell/tform1.h"
#include "shell/application.h"
#include "shell/restoreoffer.h"

#include "cards/tmemberform.h"
#include "core/clock.h"
#include "core/localformat.h"
#include "devices/shellopen.h"
#include "entry/entrypage.h"
#include "entry/recordviewpage.h"
#include "grid/export.h"
#include "lanes/lanesync.h"
#include "reports/chartpage.h"
#include "reports/datalistpage.h"
#include "reports/dutyrecordspage.h"
#include "reports/settlementrecordspage.h"
#include "reports/stationview.h"
#include "settings/tsetform.h"
#include "shell/counters.h"
#include "shell/settlementpage.h"
#include "shell/shiftregistration.h"
#include "store/accounts.h"
#include "store/backup.h"
#include "store/programdir.h"
#include "store/upgrade.h"
#include "ui/dialogs.h"
#include "ui/guard.h"
#include "ui/windows.h"
#include "ui_tform1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

namespace {
const QString kNoRight = QStringLiteral("抱歉,您没有权限!");
}

TForm1::TForm1(QWidget* parent) : QMainWindow(parent), m_ui(std::make_unique<Ui::TForm1>())
{
    m_ui->setupUi(this);
    resize(1004, 700);
    // The pages scroll where the screen is smaller than they are (a large scale factor on a small
    // screen): the window then fits the screen with its menus, tool bar and status line.
    QStackedWidget* pages = m_ui->PageControl1;
    auto* scroller = new QScrollArea(pages->parentWidget());
    scroller->setObjectName(QStringLiteral("pageScroller"));
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setWidgetResizable(true);
    delete pages->parentWidget()->layout()->replaceWidget(pages, scroller);
    scroller->setWidget(pages);

    // Tool bar: the five large buttons, and the two counters on the right.
    // Icons of one size and style, drawn as SVG and so sharp at every scale factor; the style's own
    // where Qt's SVG icon engine is missing.
    QStyle* st = style();
    auto toolIcon = [st](const char* name, QStyle::StandardPixmap fallback) {
        const QIcon icon(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(name)));
        return icon.pixmap(QSize(32, 32)).isNull() ? st->standardIcon(fallback) : icon;
    };
    m_ui->ToolButton1->setIcon(toolIcon("datalist", QStyle::SP_FileDialogDetailedView));
    m_ui->ToolButton2->setIcon(toolIcon("entry", QStyle::SP_ArrowRight));
    m_ui->ToolButton7->setIcon(toolIcon("cards", QStyle::SP_DriveHDIcon));
    m_ui->ToolButton5->setIcon(toolIcon("log", QStyle::SP_FileDialogContentsView));
    m_ui->ToolButton3->setIcon(toolIcon("settings", QStyle::SP_ComputerIcon));
    auto* spacer = new QWidget(m_ui->ToolBar1);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_ui->ToolBar1->addWidget(spacer);
    auto* counters = new QWidget(m_ui->ToolBar1);
    auto* counterLayout = new QVBoxLayout(counters);
    counterLayout->setContentsMargins(4, 2, 8, 2);
    m_monthLabel = new QLabel(QStringLiteral("本月进出车辆总数：0000"), counters);
    m_monthLabel->setObjectName(QStringLiteral("Label1"));
    m_todayLabel = new QLabel(QStringLiteral("今天进出车辆总数：0000 "), counters);
    m_todayLabel->setObjectName(QStringLiteral("Label2"));
    for (QLabel* l : {m_monthLabel, m_todayLabel}) {
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        counterLayout->addWidget(l, 0, Qt::AlignLeft);
    }
    m_ui->ToolBar1->addWidget(counters);

    // Status bar: panel 0 (350 pixels, wider where the welcome line needs it) the welcome line,
    // panel 1 the clock.
    m_statusWelcome = new QLabel(m_ui->StatusBar1);
    m_statusWelcome->setObjectName(QStringLiteral("StatusPanel0"));
    m_statusWelcome->setMinimumWidth(350);
    m_statusClock = new QLabel(m_ui->StatusBar1);
    m_statusClock->setObjectName(QStringLiteral("StatusPanel1"));
    m_ui->StatusBar1->addWidget(m_statusWelcome);
    m_ui->StatusBar1->addWidget(m_statusClock, 1);

    // The tree: one root, always expanded, an icon per node.
    QTreeWidgetItem* root = m_ui->TreeView1->topLevelItem(0);
    root->setIcon(0, st->standardIcon(QStyle::SP_DesktopIcon));
    for (int i = 0; i < root->childCount(); ++i)
        root->child(i)->setIcon(0, st->standardIcon(QStyle::SP_FileIcon));
    m_ui->TreeView1->expandAll();

    // The entry page fills Panel27 below its title.
    m_entry = new EntryPage(m_session, m_ui->Panel27);
    // A lane device that is missing or fails is named in the status line, and nothing stops.
    auto* devicesPanel = new QLabel(m_ui->StatusBar1);
    devicesPanel->setObjectName(QStringLiteral("StatusPanel2"));
    m_ui->StatusBar1->addPermanentWidget(devicesPanel);
    connect(m_entry, &EntryPage::deviceProblem, devicesPanel, &QLabel::setText);
    m_ui->Panel27->layout()->addWidget(m_entry);
    m_ui->Panel27Title->hide(); // the entry page carries its title with the hot-key hint

    // The other pages, each a class of its own, in the page control's order after the entry page.
    m_dataList = new DataListPage(m_session);
    m_charts = new ChartPage(m_session);
    m_settlement = new SettlementPage(m_session);
    m_settlementRecords = new SettlementRecordsPage(m_session);
    m_dutyRecords = new DutyRecordsPage(m_session);
    m_recordView = new RecordViewPage(m_session, *m_entry);
    for (QWidget* page : std::initializer_list<QWidget*>{m_dataList, m_charts, m_settlement,
                                                         m_settlementRecords, m_dutyRecords, m_recordView})
        m_ui->PageControl1->addWidget(page);
    m_ui->PageControl1->setCurrentWidget(m_ui->Panel27);

    m_clockTimer.setInterval(1000);
    m_captureTimer.setSingleShot(true);
    m_captureTimer.setInterval(1000);
    m_counterRefresh.setSingleShot(true);
    m_counterRefresh.setInterval(0);
    connectHandlers();
    qApp->installEventFilter(this);
}

TForm1::~TForm1()
{
    qApp->removeEventFilter(this);
    // The pages refer to the session and leave it as they go (the chart page stops following the list
    // query): they go now, before the session, not after it with the window's other children.
    delete takeCentralWidget();
}

void TForm1::connectHandlers()
{
    auto on = [this](QAction* action, void (TForm1::*slot)()) {
        ui::connectGuarded(action, &QAction::triggered, this, slot);
    };
    on(m_ui->ToolButton1, &TForm1::ToolButton1Click);
    on(m_ui->ToolButton2, &TForm1::ToolButton2Click);
    on(m_ui->ToolButton7, &TForm1::ToolButton7Click);
    on(m_ui->ToolButton5, &TForm1::ToolButton5Click);
    on(m_ui->ToolButton3, &TForm1::ToolButton3Click);
    on(m_ui->N3, &TForm1::N3Click);
    on(m_ui->N15, &TForm1::N15Click);
    on(m_ui->N16, &TForm1::N16Click);
    on(m_ui->N26, &TForm1::N26Click);
    on(m_ui->N29, &TForm1::N29Click);
    on(m_ui->N8, &TForm1::N8Click);
    on(m_ui->N2, &TForm1::N2Click);
    on(m_ui->N9, &TForm1::N9Click);
    on(m_ui->N10, &TForm1::N10Click);
    connect(m_ui->N7, &QAction::triggered, this, &QWidget::close);
    // "取消" only closes the menu.
    connect(m_ui->TreeView1, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { ui::guard(this, [this, item] { TreeView1Click(item); }); });
    connect(m_ui->TreeView1, &QTreeWidget::itemCollapsed, m_ui->TreeView1, &QTreeWidget::expandItem);
    connect(&m_clockTimer, &QTimer::timeout, this, &TForm1::Timer1Timer);
    connect(&m_session.changes, &store::Changes::passagesChanged, &m_counterRefresh,
            qOverload<>(&QTimer::start));
    // Every export that left the program is on record: the file and the rows written.
    connect(&grid::ExportReports::instance(), &grid::ExportReports::exported, this,
            [this](const QString& path, qint64 rows) {
                if (m_shown)
                    ui::guard(this, [&] {
                        m_session.AddLog(QStringLiteral("导出文件 %1，共 %2 行")
                                             .arg(QDir::toNativeSeparators(path))
                                             .arg(rows));
                    });
            });
    connect(&m_counterRefresh, &QTimer::timeout, this, [this] {
        if (m_shown && isVisible())
            ui::guard(this, [this] { UpdateLabel(); });
    });
    connect(&m_captureTimer, &QTimer::timeout, this,
            [this] { ui::guard(this, [this] { m_entry->setupCapture(); }); });
    connect(m_entry, &EntryPage::frontRequested, this, [this] { bringToFront(m_ui->Panel27); });
    connect(m_settlement, &SettlementPage::programEndRequested, this, &QWidget::close);
    // The data list's double-click shows the passage on the record view, which comes to the front.
    connect(m_dataList, &DataListPage::recordRequested, this,
            [this](qint64 id) { ui::guard(this, [this, id] { m_recordView->loaddata(id); }); });
    // Esc on the record view: back to the list, on the same row, in the same order and place.
    connect(m_recordView, &RecordViewPage::backRequested, this, [this] {
        bringToFront(m_dataList);
        m_dataList->focusList();
    });
    connect(m_recordView, &RecordViewPage::frontRequested, this, [this] { bringToFront(m_recordView); });
    // Queued: the offer comes once the handler that made the backup (the shift registration, the
    // clearing) has finished, never in the middle of its statements.
    connect(
        &store::BackupReports::instance(), &store::BackupReports::workingDatabaseDamaged, this,
        [this](const QString& path) { ui::guard(this, [this, path] { offerRestoreOfDamaged(path); }); },
        Qt::QueuedConnection);
}

store::Session& TForm1::session()
{
    return m_session;
}

EntryPage* TForm1::entryPage() const
{
    return m_entry;
}

void TForm1::addWindow(QWidget* window)
{
    m_windows.insert(window->objectName(), window);
}

QWidget* TForm1::secondaryWindow(const QString& objectName) const
{
    return m_windows.value(objectName);
}

void TForm1::takeLogin(const store::OperatorContext& op, const QString& connectionString,
                       const QString& stationName, const QString& workingDatabase)
{
    m_session.op = op;
    m_session.ConnectionString = connectionString;
    m_session.WorkingDatabase = workingDatabase;
    m_session.settings.StationName = stationName;
    setWindowTitle(stationName);
}

void TForm1::startCaptureTimer()
{
    m_captureTimer.start();
}

QString TForm1::monthCounterText() const
{
    return m_monthLabel->text();
}

QString TForm1::todayCounterText() const
{
    return m_todayLabel->text();
}

QString TForm1::welcomeText() const
{
    return m_statusWelcome->text();
}

void TForm1::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    ui::centreOnScreen(this);
    ui::guard(this, [this] { FormShow(); });
}

void TForm1::FormShow()
{
    // Each page fills its own controls at its steps of the show.
    m_dataList->mainWindowShown();
    m_settlementRecords->mainWindowShown();
    m_dutyRecords->mainWindowShown();
    m_session.pointQueriesAt(m_session.ConnectionString);
    // The counters come before the type list: a database that cannot be read at all meets the
    // restore offer first. A declined or failed restore lets the show go on, and the next statement
    // that fails ends it with its message.
    if (!UpdateLabel())
        return;
    m_entry->loadTypes();
    startLaneSync();

    m_session.settings.load(m_session.TempADO);
    m_entry->startDevices();
    // The settings dialog opens showing the values just loaded.
    if (auto* settingsDialog = qobject_cast<TSetForm*>(secondaryWindow(QStringLiteral("SetForm"))))
        settingsDialog->mainWindowShown();

    m_ui->TreeView1->expandAll();
    m_session.AddLog(QStringLiteral("登陆系统"));
    m_statusWelcome->setText(QStringLiteral("欢迎您登陆 ") + m_session.op.OperatorName +
                             QStringLiteral(",权限：") + m_session.op.OperatorRole +
                             QStringLiteral(" 您上次登陆时间为：") + m_session.op.LastLoginTime);
    if (auto* cards = qobject_cast<TMemberForm*>(secondaryWindow(QStringLiteral("MemberForm"))))
        cards->loadTypes();
    m_settlementRecords->loadClerkFilter();

    m_entry->ToolButton2Click();
    Timer1Timer();
    m_clockTimer.start();
    MenuItem2Click();
}

void TForm1::offerRestoreOfDamaged(const QString& databasePath)
{
    if (!isVisible())
        return; // the program is ending
    const QString question = QStringLiteral("备份时检查发现数据库文件“%1”已损坏，本次备份没有保存，"
                                            "原有的备份文件保持不变。\n现在是否需要还原数据库？")
                                 .arg(QDir::toNativeSeparators(databasePath));
    if (shell::RestoreOffer::run(this, &m_session.TempADO, question) == shell::RestoreOffer::Result::Restored)
        close();
}

bool TForm1::UpdateLabel()
{
    shell::Counters counts;
    try {
        counts = shell::Counters::count(m_session.TempADO, core::Clock::now());
    } catch (const shell::CountersUnreadable& e) {
        // The database cannot be read: offer the standing copy; a restored file ends the program.
        qCritical("the working database cannot be read: %ls", qUtf16Printable(e.message()));
        if (shell::RestoreOffer::run(this, &m_session.TempADO) == shell::RestoreOffer::Result::Restored) {
            close();
            return false;
        }
        return true;
    }
    m_monthLabel->setText(QStringLiteral("本月进出车辆总数：") + QString::number(counts.month));
    m_todayLabel->setText(QStringLiteral("今天进入车辆总数：") + QString::number(counts.today));
    return true;
}

void TForm1::MenuItem2Click()
{
    const bool open = shell::ShiftRegistration::run(m_session, this);
    m_ui->MenuItem2->setChecked(open);
}

void TForm1::bringToFront(QWidget* page)
{
    m_ui->PageControl1->setCurrentWidget(page);
}

void TForm1::showWindow(const QString& objectName)
{
    QWidget* window = secondaryWindow(objectName);
    if (!window)
        return;
    window->show();
    window->raise();
    window->activateWindow();
}

bool TForm1::refuseUnlessAdmin()
{
    if (m_session.isAdmin())
        return false;
    ui::Dialogs::information(this, kNoRight);
    return true;
}

void TForm1::TreeView1Click(QTreeWidgetItem* item)
{
    if (!item || !item->parent())
        return; // "控制总台"
    const QString text = item->text(0);
    if (text == QStringLiteral("数据总表"))
        ToolButton1Click();
    else if (text == QStringLiteral("车辆进入"))
        ToolButton2Click();
    else if (text == QStringLiteral("数据统计"))
        bringToFront(m_charts);
    else if (text == QStringLiteral("下班结算"))
        N3Click();
    else if (text == QStringLiteral("结算记录"))
        bringToFront(m_settlementRecords);
    else if (text == QStringLiteral("值班记录")) {
        m_session.ListQuery.close();
        bringToFront(m_dutyRecords);
    }
}

void TForm1::ToolButton1Click()
{
    bringToFront(m_dataList);
    m_dataList->SpeedButton2Click();
}

void TForm1::ToolButton2Click()
{
    m_entry->ToolButton2Click();
}

void TForm1::ToolButton7Click()
{
    if (m_session.settings.AdminOnlyCards && !m_session.isAdmin()) {
        ui::Dialogs::information(this, kNoRight);
        return;
    }
    showWindow(QStringLiteral("MemberForm"));
}

void TForm1::ToolButton5Click()
{
    if (!refuseUnlessAdmin())
        showWindow(QStringLiteral("LogForm"));
}

void TForm1::ToolButton3Click()
{
    if (!refuseUnlessAdmin())
        showWindow(QStringLiteral("SetForm"));
}

void TForm1::N3Click()
{
    // The page comes to the front also when the computation is refused or fails.
    bringToFront(m_settlement);
    m_settlement->xiaban();
}

void TForm1::N15Click()
{
    QString why;
    switch (store::Backup::makeDated(m_session.workingDatabasePath(), &why)) {
    case store::Backup::Outcome::Made:
        m_session.AddLog(QStringLiteral("备份数据库 ") +
                         QDir::toNativeSeparators(store::Backup::datedTarget()));
        ui::Dialogs::information(this, QStringLiteral("数据库已备份为“%1”。")
                                           .arg(QDir::toNativeSeparators(store::Backup::datedTarget())));
        break;
    case store::Backup::Outcome::NotMade:
        ui::Dialogs::information(this, QStringLiteral("备份数据库失败：%1").arg(why));
        break;
    case store::Backup::Outcome::Damaged:
        break; // the offer to restore says what was found
    }
}

void TForm1::N16Click()
{
    // The restore program lives beside this one, whatever the current directory is.
    // An installed station's programs live apart from its station folder.
    const QString dir = store::programDir();
    m_session.AddLog(QStringLiteral("启动数据库还原程序 dbrestore"));
    devices::ShellOpen::startProgram(store::programsDir() + QStringLiteral("dbrestore"), dir);
    close();
}

void TForm1::N26Click()
{
    // An administrator's password on a lane of several is the station server's: said before
    // anything is typed (the dialog refuses it as well).
    if (store::Accounts::keptOnServer(m_session.op.OperatorRole)) {
        ui::Dialogs::information(this, store::Accounts::kAdministratorsOnServer);
        return;
    }
    showWindow(QStringLiteral("ChangePWSForm"));
}

void TForm1::N29Click()
{
    if (!refuseUnlessAdmin())
        showWindow(QStringLiteral("ConflictForm"));
}

void TForm1::N8Click()
{
    ui::Dialogs::information(this, QStringLiteral("车辆过渡收费管理系统 版本 V2.07\n"
                                                  "登记过渡车辆、打印小票、月卡管理与下班结算。\n\n"
                                                  "站点文件夹：%1\n诊断日志：%2")
                                       .arg(QDir::toNativeSeparators(store::programDir()),
                                            QDir::toNativeSeparators(shell::diagnosticsLogPath())));
}

void TForm1::N2Click()
{
    store::Upgrade::run(m_session.TempADO);
    ui::Dialogs::information(this, store::Upgrade::kDoneMessage);
}

void TForm1::N9Click()
{
    if (!refuseUnlessAdmin())
        m_entry->openTemplateDesigner();
}

void TForm1::N10Click()
{
    UpdateLabel();
}

void TForm1::Timer1Timer()
{
    m_statusClock->setText(QStringLiteral("现在时间是：") + core::fmt::dateTimeFull(core::Clock::now()));
    if (m_laneSync) {
        m_statusSync->setText(QStringLiteral("%1号车道　").arg(m_laneSync->lane()) +
                              lanes::LaneSync::statusText(m_laneSync->state(), core::Clock::now()));
        masterDataPulled();
    }
}

void TForm1::masterDataPulled()
{
    // The pull wrote station rows into the file: the settings are read again now, the types and
    // prices before the next vehicle.
    const qint64 pulled = m_laneSync->masterState().pulled;
    if (pulled == m_masterPulled)
        return;
    m_masterPulled = pulled;
    m_session.settings.load(m_session.TempADO);
    m_entry->masterDataChanged();
}

QString TForm1::syncStatusText() const
{
    return m_statusSync ? m_statusSync->text() : QString();
}

void TForm1::startLaneSync()
{
    if (m_laneSync || m_statusSync)
        return;
    m_statusSync = new QLabel(m_ui->StatusBar1);
    m_statusSync->setObjectName(QStringLiteral("StatusPanel2"));
    try {
        m_laneSync = lanes::LaneSync::startIfConfigured(m_session.workingDatabasePath());
    } catch (const core::Error& e) {
        // The lane works on without the server; the panel says why it does not send.
        m_statusSync->setText(QStringLiteral("服务器：") + e.message());
        m_ui->StatusBar1->addPermanentWidget(m_statusSync);
        return;
    }
    if (!m_laneSync) {
        delete m_statusSync;
        m_statusSync = nullptr;
        return;
    }
    m_ui->StatusBar1->addPermanentWidget(m_statusSync);
    m_ui->N29->setVisible(true);
    m_session.Lane = m_laneSync->lane();
    // The lists show the lane with each serial; administrators may read the whole station.
    m_stationView = std::make_unique<reports::StationView>(m_laneSync->lane(), m_laneSync->settings().reader,
                                                           m_laneSync->settings().readerProblem);
    m_dataList->setStationView(m_stationView.get());
    m_settlementRecords->setStationView(m_stationView.get());
    m_dutyRecords->setStationView(m_stationView.get());
    m_charts->setStationView(m_stationView.get());
    lanes::LaneSync* sync = m_laneSync.get();
    m_session.syncNote = [sync] { return lanes::LaneSync::slipNote(sync->state()); };
    m_session.finalSettlement = [sync] { return sync->state().finalSettlement; };
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || !m_shown || !watched->isWidgetType())
        return QMainWindow::eventFilter(watched, event);
    auto* widget = static_cast<QWidget*>(watched);
    // The key reaches the application's filter once for each widget it propagates to; act on the first.
    QWidget* focus = QApplication::focusWidget();
    if (widget->window() != this || (focus && widget != focus) || (!focus && widget != this))
        return QMainWindow::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    bool handled = true;
    ui::guard(this, [&] {
        switch (key->key()) {
        case Qt::Key_F6:
            m_entry->takePhoto();
            break;
        case Qt::Key_F8:
            m_entry->ToolButton2Click();
            break;
        case Qt::Key_F9:
            m_entry->FlatButton3Click();
            break;
        default:
            handled = false;
            if (!key->text().isEmpty() || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
                m_entry->FormKeyPress(key);
        }
    });
    return handled;
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // The data list's layout first; a file that cannot be written is reported and the window closes
    // all the same.
    ui::guard(this, [this] { m_dataList->saveLayout(); });
    // The program ends: a background copy still running goes, with its part files.
    store::Backup::stopBackground();
    try {
        m_captureTimer.stop();
        m_clockTimer.stop();
        for (jet::Query* q : {&m_session.TempADO, &m_session.ADOQuery1, &m_session.ListADO})
            q->close();
        m_entry->cleanupAtClose(); // images/temp.jpg and images/temp.BMP
    } catch (...) {
        qWarning("closing the main window: the queries or the working photo could not be put away");
        ui::Dialogs::information(this, QStringLiteral("111"));
    }
    event->accept();
    emit closed();
}
