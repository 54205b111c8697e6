#pragma once

#include "store/session.h"

#include <QMainWindow>
#include <QStringList>
#include <QTimer>
#include <memory>

namespace Ui {
class TForm1;
}
class QLabel;
class QTreeWidgetItem;
class EntryPage;

// The station's main window. It owns the session (operator, connection, settings snapshot,
// shift flag, shared queries) for the whole run; closing it ends the program.
class TForm1 : public QMainWindow
{
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    store::Session& session();
    EntryPage* entryPage() const;
    // The secondary windows the main window opens (log viewer, settings, cards, change password).
    void setWindows(QWidget* logForm, QWidget* setForm, QWidget* memberForm, QWidget* changePasswordForm);
    // Called by the login once the account is checked.
    void takeLogin(const store::OperatorContext& op, const QString& connectionString,
                   const QString& stationName, const QString& workingDatabase);
    void startCaptureTimer();
    // The vehicle-type names and the clerk filter read at start-up for the pages that list them.
    QStringList typeNames() const;
    QStringList clerkFilter() const;
    QString monthCounterText() const;
    QString todayCounterText() const;
    QString welcomeText() const;

public slots:
    void FormShow();
    // Updates the vehicle counters; false when the database could not be read and the restore
    // offer ran instead.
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
    void N5Click();
    void N8Click();
    void N2Click();
    void N9Click();
    void N10Click();
    void Timer1Timer();

signals:
    // The window has closed: the program ends.
    void closed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void bringToFront(QWidget* page);
    void showWindow(QWidget* window);
    bool refuseUnlessAdmin();
    void connectHandlers();
    // A dated backup found the working database damaged: say so and offer the standing copy.
    void offerRestoreOfDamaged(const QString& databasePath);

    std::unique_ptr<Ui::TForm1> m_ui;
    store::Session m_session;
    EntryPage* m_entry = nullptr;
    QLabel* m_monthLabel = nullptr;
    QLabel* m_todayLabel = nullptr;
    QLabel* m_statusWelcome = nullptr;
    QLabel* m_statusClock = nullptr;
    QTimer m_clockTimer;
    QTimer m_captureTimer;
    QWidget* m_logForm = nullptr;
    QWidget* m_setForm = nullptr;
    QWidget* m_memberForm = nullptr;
    QWidget* m_changePasswordForm = nullptr;
    QStringList m_typeNames;
    QStringList m_clerkFilter;
    bool m_shown = false;
};
