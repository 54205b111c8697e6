#include "core/clock.h"
#include "environment.h"
#include "firstlogin.h"
#include "grid/datagrid.h"
#include "mockclock.h"
#include "shell/application.h"
#include "shell/tform1.h"
#include "shell/tloginform.h"
#include "teststation.h"
#include "ui/dialogs.h"
#include "widgets.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QtTest>

using testsupport::child;

namespace {

// The whole program on a test station, logged in as the administrator.
struct LoggedIn
{
    shell::Application app;
    LoggedIn()
    {
        app.start();
        TLoginForm* login = app.loginForm();
        login->findChild<QComboBox*>("Edit1")->setEditText(QStringLiteral("管理员"));
        testsupport::answerFirstPassword(QStringLiteral("管理员"));
        QTest::mouseClick(login->findChild<QPushButton*>("Button1"), Qt::LeftButton);
        testsupport::forgetFirstPassword();
    }
    TForm1* main() { return app.mainForm(); }
    QAction* action(const char* name) { return main()->findChild<QAction*>(name); }
    QWidget* currentPage() { return main()->findChild<QStackedWidget*>("PageControl1")->currentWidget(); }
    grid::DataGrid* list() { return child<grid::DataGrid>(*main(), "DBGrid2"); }
    QComboBox* criterion() { return child<QComboBox>(*main(), "ComboBox3"); }
    QComboBox* searchBox() { return child<QComboBox>(*main(), "ComboBox1"); }
    QString countLabel() { return child<QLabel>(*main(), "Label30")->text(); }
    void treeClick(const QString& node)
    {
        auto* tree = child<QTreeWidget>(*main(), "TreeView1");
        QTreeWidgetItem* root = tree->topLevelItem(0);
        for (int i = 0; i < root->childCount(); ++i) {
            if (root->child(i)->text(0) == node) {
                const QRect r = tree->visualItemRect(root->child(i));
                QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
                return;
            }
        }
        QFAIL("no such node");
    }
};

// A key typed into whatever has the focus, as the keyboard or the card reader types it.
void type(int key, const QString& text = QString())
{
    QWidget* target =
        QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(target, &release);
}

void addPassages(testsupport::TestStation& s)
{
    const QString ins = QStringLiteral("insert into 数据表(ID卡号,车牌号,车辆类型,总收费额,进入时间,操作员) "
                                       "values(:str1,:str2,'小型客车',:str3,:str4,'管理员')");
    s.exec(ins, {"000001", "粤A10001", "10", "2024-05-01 08:00:00"});
    s.exec(ins, {"000002", "粤B10002", "20", "2024-05-02 08:00:00"});
    s.exec(ins, {"8001", "粤B8001", "0", "2024-05-03 08:00:00"});
}

} // namespace

// The data list page in the real main window: its doors, its steps of the show and of the closing,
// and Enter in its search box after the main window's own key handling.
class TestDataListDoors : public QObject
{
    Q_OBJECT
private slots:
    void init()
    {
        m_env = std::make_unique<testsupport::Environment>();
        m_clock.setTime(QDateTime(QDate(2024, 5, 3), QTime(14, 7, 9)));
        core::Clock::setInstance(&m_clock);
    }
    void cleanup()
    {
        core::Clock::setInstance(nullptr);
        m_env.reset();
    }

    void showSetsThePickers()
    {
        testsupport::TestStation station;
        LoggedIn p;
        QCOMPARE(child<QDateEdit>(*p.main(), "DateTimePicker3")->date(), QDate(2024, 4, 2));
        QCOMPARE(child<QDateEdit>(*p.main(), "DateTimePicker4")->date(), QDate(2024, 5, 4));
        QCOMPARE(p.countLabel(), QString("记录总数：[ 0 ]"));
        QCOMPARE(p.list()->totalRowCount(), 0);
    }

    // Tree and tool bar bring the page to the front and run the list query as the criteria stand;
    // the entry page's serial step and the duty records door empty the list again.
    void doorsRunTheQueryAndOtherPagesEmptyIt()
    {
        testsupport::TestStation station;
        addPassages(station);
        LoggedIn p;
        p.treeClick(QStringLiteral("数据总表"));
        QCOMPARE(p.currentPage()->objectName(), QString("Panel12"));
        QCOMPARE(p.list()->totalRowCount(), 3);
        QCOMPARE(p.countLabel(), QString("记录总数[ 3 ]"));

        p.action("ToolButton2")->trigger(); // 车辆进入: the serial step closes the list
        QCOMPARE(p.currentPage()->objectName(), QString("Panel27"));
        QCOMPARE(p.list()->totalRowCount(), 0);

        p.searchBox()->setEditText(QStringLiteral("粤B"));
        p.action("ToolButton1")->trigger();
        QCOMPARE(p.currentPage()->objectName(), QString("Panel12"));
        QCOMPARE(p.list()->totalRowCount(), 2);

        p.treeClick(QStringLiteral("值班记录"));
        QCOMPARE(p.list()->totalRowCount(), 0);
        p.treeClick(QStringLiteral("数据总表"));
        QCOMPARE(p.list()->totalRowCount(), 2);
        QVERIFY(ui::Dialogs::shown().isEmpty());
    }

    // The card reader's buffer sees every key first: a card number typed into the search box and
    // Enter register the card's passage, and then the list query runs and lists it.
    void enterInTheSearchBoxAfterTheCardReader()
    {
        testsupport::TestStation station;
        addPassages(station);
        station.exec(
            "insert into 月卡表(卡号,车牌号,车辆类型,月费,到期时间) values(:str1,:str2,:str3,:str4,:str5)",
            {"8001", "粤B8001", "小型客车", "100", "2024-06-01"});
        LoggedIn p;
        TForm1* w = p.main();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w));
        p.action("ToolButton1")->trigger();
        p.criterion()->setCurrentIndex(p.criterion()->findText(QStringLiteral("ID卡号")));
        p.searchBox()->setFocus();
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(p.searchBox()));

        for (const QChar c : QStringLiteral("1000"))
            type(0, QString(c));
        type(Qt::Key_Return, QStringLiteral("\r"));
        QCOMPARE(p.searchBox()->currentText(), QString("1000")); // not a card: nothing stored
        QCOMPARE(station.count("数据表"), 3);
        QCOMPARE(p.list()->totalRowCount(), 0);
        QCOMPARE(p.countLabel(), QString("记录总数[ 0 ]"));

        p.searchBox()->clearEditText();
        for (const QChar c : QStringLiteral("8001"))
            type(0, QString(c));
        type(Qt::Key_Return, QStringLiteral("\r"));
        QCOMPARE(station.count("数据表"), 4);
        QCOMPARE(p.list()->totalRowCount(), 2);
        QCOMPARE(p.list()->currentRow().value("ID").toLongLong(), qint64(4));
        QCOMPARE(p.countLabel(), QString("记录总数[ 2 ]"));
        QVERIFY(ui::Dialogs::shown().isEmpty());
    }

    // The layout is saved first when the window closes; a file that cannot be written is reported
    // and the window closes all the same.
    void layoutSavedAtClose_data()
    {
        QTest::addColumn<bool>("writable");
        QTest::newRow("written") << true;
        QTest::newRow("cannot be written") << false;
    }
    void layoutSavedAtClose()
    {
        QFETCH(bool, writable);
        testsupport::TestStation station;
        LoggedIn p;
        if (!writable)
            QVERIFY(QDir(station.dir()).mkdir("dbgirdset.ini"));
        grid::DataGrid* g = p.list();
        g->moveColumn(g->columnOf("车牌号"), 0);
        QSignalSpy closed(p.main(), &TForm1::closed);
        ui::Dialogs::clear();
        p.action("N7")->trigger();
        QCOMPARE(closed.size(), 1);
        if (writable) {
            QVERIFY(ui::Dialogs::shown().isEmpty());
            QFile ini(station.file("dbgirdset.ini"));
            QVERIFY(ini.open(QIODevice::ReadOnly));
            const QByteArray text = ini.readAll();
            QVERIFY(text.startsWith("[main]"));
            QVERIFY(text.contains("DBGrid2.ID="));
        } else {
            QCOMPARE(ui::Dialogs::shown().size(), 1);
            QCOMPARE(ui::Dialogs::shown().first().kind, ui::Dialogs::Kind::Error);
        }
    }

private:
    std::unique_ptr<testsupport::Environment> m_env;
    testsupport::MockClock m_clock{QDateTime()};
};

QTEST_MAIN(TestDataListDoors)
#include "test_datalistdoors.moc"
