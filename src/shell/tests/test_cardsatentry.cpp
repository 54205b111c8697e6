#include "cards/tmemberform.h"
#include "core/clock.h"
#include "entry/recordviewpage.h"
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
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QtTest>

using testsupport::child;

namespace {

const QDateTime kNow(QDate(2024, 5, 3), QTime(14, 7, 9));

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
    QWidget* currentPage() { return main()->findChild<QStackedWidget*>("PageControl1")->currentWidget(); }
    TMemberForm* cards() { return qobject_cast<TMemberForm*>(app.window(QStringLiteral("MemberForm"))); }
    // The card reader typing into the main window: each character, then Enter.
    void swipe(const QString& number)
    {
        QApplication::setActiveWindow(main());
        auto key = [](int k, const QString& text) {
            QWidget* target =
                QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
            QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, text);
            QCoreApplication::sendEvent(target, &press);
        };
        for (const QChar c : number)
            key(0, QString(c));
        key(Qt::Key_Return, QStringLiteral("\r"));
    }
};

} // namespace

// Monthly cards issued and paid in the card window meet the entry page's swipe; the record view is a
// page of the main window.
class TestCardsAtEntry : public QObject
{
    Q_OBJECT
private slots:
    void init() { m_env = std::make_unique<testsupport::Environment>(kNow); }
    void cleanup() { m_env.reset(); }

    void cardIssuedAndPaidHereIsSwipedAtTheEntry()
    {
        testsupport::TestStation station;
        LoggedIn p;
        p.main()->findChild<QAction*>("ToolButton7")->trigger();
        TMemberForm* f = p.cards();
        QVERIFY(f->isVisible());
        // The main window filled the type list at its show.
        auto* type = child<QComboBox>(*f, "FlatComboBox1");
        QCOMPARE(type->count(), 6);
        QCOMPARE(type->itemText(0), QString("小型客车"));

        // A card for a month, and a temporary one.
        auto issue = [&](const QString& number, const QString& plate, const QString& kind, bool temporary) {
            child<QLineEdit>(*f, "FlatEdit21")->setText(number);
            child<QLineEdit>(*f, "FlatEdit2")->setText(plate);
            type->setCurrentIndex(type->findText(kind));
            child<QLineEdit>(*f, "FlatEdit3")->setText(QStringLiteral("100"));
            child<QCheckBox>(*f, "CheckBox1")->setChecked(temporary);
            if (!temporary)
                child<QDateEdit>(*f, "RzDateTimeEdit1")->setDate(QDate(2024, 6, 2));
            child<QPushButton>(*f, "FlatButton2")->click();
        };
        issue(QStringLiteral("8001"), QStringLiteral("粤B8001"), QStringLiteral("货车"), false);
        issue(QStringLiteral("8002"), QStringLiteral("粤B8002"), QStringLiteral("中型客车"), true);
        QCOMPARE(ui::Dialogs::shownTexts(), QStringList({"操作成功!", "操作成功!"}));
        QCOMPARE(station.count("缴费记录表"), 2);

        // The next swipe finds the card: its type, the charges zeroed, the total 0.
        ui::Dialogs::clear();
        p.swipe(QStringLiteral("8001"));
        QCOMPARE(ui::Dialogs::shownTexts(), QStringList());
        QCOMPARE(
            station.scalar("select ID卡号 || '/' || 车辆类型 || '/' || 车型费用 || '/' || 超重费用 || '/' || "
                           "总收费额 || '/' || 备注 from 数据表 order by ID desc"),
            QString("8001/货车/40.0/0.0/0.0/到期时间:2024-06-02"));

        // The temporary card is on file but expired.
        p.swipe(QStringLiteral("8002"));
        QCOMPARE(ui::Dialogs::shownTexts(), QStringList{"过期月卡,到期时间:2001-01-01"});
        QCOMPARE(
            station.scalar("select ID卡号 || '/' || 车辆类型 || '/' || 总收费额 || '/' || 备注 from 数据表 "
                           "order by ID desc"),
            QString("8002/中型客车/0.0/过期月卡"));

        // Paid for a month: the entry page treats it as valid.
        ui::Dialogs::clear();
        child<QLineEdit>(*f, "FlatEdit7")->setText(QStringLiteral("8002"));
        QTest::keyClick(child<QLineEdit>(*f, "FlatEdit7"), Qt::Key_Return);
        QCOMPARE(child<QLineEdit>(*f, "FlatEdit4")->text(), QString("粤B8002"));
        child<QDateEdit>(*f, "RzDateTimeEdit2")->setDate(QDate(2024, 6, 30));
        child<QPushButton>(*f, "FlatButton5")->click();
        QCOMPARE(ui::Dialogs::shownTexts(), QStringList{"操作成功!"});
        ui::Dialogs::clear();
        p.swipe(QStringLiteral("8002"));
        QCOMPARE(ui::Dialogs::shownTexts(), QStringList());
        QCOMPARE(station.scalar("select 总收费额 || '/' || 备注 from 数据表 order by ID desc"),
                 QString("0.0/到期时间:2024-06-30"));
        QCOMPARE(station.scalar("select count(*) from 缴费记录表 where 卡号='8002' and 操作员='管理员'"),
                 QString("2"));
    }

    // A double-click on a row of the data list shows that passage on the record view.
    void recordViewFromTheDataList()
    {
        testsupport::TestStation station;
        station.exec("insert into 数据表(ID,ID卡号,车牌号,车辆类型,车型费用,总收费额,进入时间,操作员) "
                     "values(41,'000041','粤C41','货车',40,40,'2024-05-02 08:00:00','张三')");
        station.exec("insert into 数据表(ID,ID卡号,车牌号,车辆类型,车型费用,总收费额,进入时间,操作员) "
                     "values(42,'000042','粤C42','货车',40,52.5,'2024-05-02 09:00:00','张三')");
        LoggedIn p;
        p.main()->findChild<QAction*>("ToolButton1")->trigger();
        QCOMPARE(p.currentPage()->objectName(), QString("Panel12"));
        auto* list = child<grid::DataGrid>(*p.main(), "DBGrid2");
        QCOMPARE(list->view()->model()->rowCount(), 2);
        // Newest first: the second row is passage 41.
        QTableView* view = list->view();
        const QRect cell = view->visualRect(view->model()->index(1, 2));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cell.center());
        QCOMPARE(p.currentPage()->objectName(), QString("Panel1"));
        auto* page = qobject_cast<RecordViewPage*>(p.currentPage());
        QVERIFY(page);
        QCOMPARE(page->ViewedRecordID(), QString("41"));
        QCOMPARE(child<QGroupBox>(*page, "GroupBox1")->title(), QString("流水号：000041"));
        QCOMPARE(child<QLineEdit>(*page, "FlatEdit3")->text(), QString("粤C41"));
        QCOMPARE(child<QLineEdit>(*page, "FlatEdit13")->text(), QString("40"));
        // An administrator's run: the corrections are open.
        QVERIFY(!child<QLineEdit>(*page, "FlatEdit13")->isReadOnly());
        QVERIFY(ui::Dialogs::shownTexts().isEmpty());
        // Esc: back to the list, on the same row, the list's focus on it.
        QTest::keyClick(child<QLineEdit>(*page, "FlatEdit13"), Qt::Key_Escape);
        QCOMPARE(p.currentPage()->objectName(), QString("Panel12"));
        QCOMPARE(list->currentRow().value("ID").toLongLong(), qint64(41));
        QCOMPARE(list->totalRowCount(), 2);
    }

private:
    std::unique_ptr<testsupport::Environment> m_env;
};

QTEST_MAIN(TestCardsAtEntry)
#include "test_cardsatentry.moc"
