/*
 * Tests how the dialog's fields are filled from the loaded settings and how they are written back.
 * Two triggers on the settings table serve the save tests: one records each update in its order,
 * the other makes one update fail. The fields come from the session's snapshot and not from the
 * table, so tests prepare rows before the dialog is built or fill it again with mainWindowShown.
 */
#include "dialogfixture.h"
#include "ui/dialogs.h"
#include "widgets.h"

#include "devices/ticketchannel.h"
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QtTest>

using testsupport::child;

namespace {

// Every update of 设置表 is recorded in the order it runs: row ID and value.
void recordUpdates(testsupport::TestStation& s)
{
    // The automatic number keeps the order in which the updates ran, which the row IDs of the
    // settings cannot show.
    s.exec("create table 写入记录 (序号 INTEGER PRIMARY KEY AUTOINCREMENT, 行 INTEGER, 值 TEXT)");
    // The trigger fires for each updated row, also when the new value equals the old one, so
    // unchanged settings are recorded too.
    s.exec("create trigger 记录写入 after update on 设置表 begin "
           "insert into 写入记录(行,值) values(new.ID, new.值); end");
}

QStringList updatesRecorded(testsupport::TestStation& s)
{
    // The inner select sorts before group_concat joins, giving entries such as 23=value in the
    // order they were written.
    const QString all = s.scalar("select group_concat(行 || '=' || 值, '|') from "
                                 "(select 行, 值 from 写入记录 order by 序号)");
    // Splitting an empty text would give a list with one empty entry, so no updates is handled
    // apart. A value containing the separator would come out as two entries.
    return all.isEmpty() ? QStringList() : all.split('|');
}

QString settingsRows(testsupport::TestStation& s)
{
    // Sorted by ID, so two calls give the same text exactly when the rows hold the same values.
    return s.scalar("select group_concat(ID || '=' || 值, '|') from (select ID, 值 from 设置表 order by ID)");
}

QString idOf(testsupport::TestStation& s, const char* name)
{
    // The expected lists take the IDs of these rows from the station by name, so they do not
    // depend on where the rows stand.
    return s.scalar("select ID from 设置表 where 名称=:str1", {QString::fromUtf8(name)});
}

void setText(TSetForm& f, const char* name, const QString& text)
{
    child<QLineEdit>(f, name)->setText(text);
}

} // namespace

// The settings fields of the dialog: filled from the snapshot, saved in one go, the price password
// on its own, the backup time.
class TestSettingsDialog : public QObject
{
    Q_OBJECT
private slots:
    void saveWritesTheFifteenValuesInOrder_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("on");
        // The two buttons sit on different pages but have to write the same full set. The rows
        // also swap all switches between on and off.
        QTest::newRow("保存设置 on 基础设置, everything on") << "FlatButton3" << true;
        QTest::newRow("保存设置 on 外接设置, everything off") << "FlatButton9" << false;
    }
    void saveWritesTheFifteenValuesInOrder()
    {
        QFETCH(QString, button);
        QFETCH(bool, on);
        // The recorder is installed while the station is prepared, so it is in place before the
        // dialog exists.
        DialogFixture d(recordUpdates);
        TSetForm& f = *d.form;
        setText(f, "FlatEdit9", "新码头");
        // A cleared field is written as an empty value rather than skipped; the list below expects
        // its entry to end at the equals sign.
        setText(f, "FlatEdit11", "");
        setText(f, "FlatEdit23", "顶'一");
        setText(f, "FlatEdit22", "顶二");
        setText(f, "FlatEdit5", "");
        setText(f, "FlatEdit4", "底一");
        setText(f, "FlatEdit6", "底二");
        setText(f, "FlatEdit7", "底三");
        setText(f, "FlatEdit1", "/tmp/lp");
        setText(f, "FlatEdit2", "COM2");
        // This field belongs to the price password, which has its own button. The save must leave
        // its row alone.
        setText(f, "Edit2", "never saved here");
        // The second button of each pair stands for the stored value 2, the first for 1.
        child<QRadioButton>(f, on ? "RadioButton2" : "RadioButton1")->setChecked(true);
        child<QRadioButton>(f, on ? "RadioButton4" : "RadioButton3")->setChecked(true);
        child<QCheckBox>(f, "CheckBox1")->setChecked(on);
        child<QCheckBox>(f, "CheckBox6")->setChecked(on);
        child<QCheckBox>(f, "CheckBox10")->setChecked(on);
        // Speed and framing are joined into one value with a comma: 19200 and 7,E,1 are stored as
        // 19200,7,E,1.
        child<QComboBox>(f, "displaySpeedBox")->setCurrentText(on ? "19200" : "9600");
        child<QComboBox>(f, "displayFramingBox")->setCurrentText(on ? "7,E,1" : "8,N,1");
        const QString before = d.session.settings.StationName;

        d.click(qPrintable(button));

        const QString yes = on ? "是" : "否";
        // Comparing the whole list checks the order and rules out extra updates. It has eighteen
        // entries: eleven rows with fixed IDs and seven looked up by name. The printer's serial
        // parameters were not touched in this test and are written all the same.
        QCOMPARE(updatesRecorded(d.station),
                 QStringList({"23=新码头", QString("4=") + (on ? "2" : "1"), "1=顶'一", "2=顶二",
                              "3=", "5=/tmp/lp", QString("6=") + (on ? "1" : "0"), "7=COM2", "8=底一",
                              "9=底二", "10=底三", idOf(d.station, "扫描1/摄像2") + "=" + (on ? "2" : "1"),
                              idOf(d.station, "默认车牌号") + "=",
                              idOf(d.station, "管理员才能使用月卡管理") + "=" + yes,
                              idOf(d.station, "进出弹出提示") + "=" + yes,
                              idOf(d.station, "打印机串口参数") + "=9600,8,N,1",
                              idOf(d.station, "显示屏串口参数") + "=" + (on ? "19200,7,E,1" : "9600,8,N,1"),
                              idOf(d.station, "车牌识别可信度") + "=90"}));
        QCOMPARE(d.station.scalar("select 值 from 设置表 where 名称='价格修改密码'"), QString("947"));
        QCOMPARE(ui::Dialogs::shownTexts(), QStringList{"操作完毕！"});
        // The running program keeps what it loaded.
        QCOMPARE(d.session.settings.StationName, before);
        // Stays false even in the row that has just saved 是: a save changes the table and not the
        // settings already loaded.
        QVERIFY(!d.session.settings.AdminOnlyCards);
    }

    // The port boxes offer the ports this machine has and keep what the snapshot names; speed and
    // framing show the stored values, or the 9600,8,N,1 a port runs at when the value is damaged; an
    // older file without the rows gets them at the save.
    void serialPortSettings()
    {
        DialogFixture d;
        TSetForm& f = *d.form;
        d.session.settings.PrinterPort = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
        d.session.settings.PrinterSerial = "115200,8,N,1";
        d.session.settings.DisplaySerial = "damaged";
        // Fills the fields again from the snapshot, which is how the three values set above reach
        // the widgets.
        f.mainWindowShown();
        // The port is shown as the snapshot names it, whether or not such a device is plugged in.
        QCOMPARE(child<QLineEdit>(f, "FlatEdit1")->text(), d.session.settings.PrinterPort);
        QCOMPARE(child<QComboBox>(f, "printerSpeedBox")->currentText(), QString("115200"));
        QCOMPARE(child<QComboBox>(f, "displaySpeedBox")->currentText(), QString("9600"));
        QCOMPARE(child<QComboBox>(f, "displayFramingBox")->currentText(), QString("8,N,1"));
        auto* ports = child<QComboBox>(f, "displayPortBox");
        // The names in the list may be short forms, so each is turned into its device path before
        // the file is looked for.
        for (int i = 0; i < ports->count(); ++i)
            QVERIFY2(QFile::exists(devices::devicePath(ports->itemText(i))), qPrintable(ports->itemText(i)));
        QCOMPARE(child<QLabel>(f, "displayPortLabel")->buddy(), ports);

        // With the two rows gone an update alone would change nothing, so the save has to create
        // them.
        d.station.exec("delete from 设置表 where 名称 in ('打印机串口参数','显示屏串口参数')");
        // Only the framing is chosen by hand. The speed is still the 9600 shown for the damaged
        // value, so 9600,8,E,1 is stored below.
        child<QComboBox>(f, "displayFramingBox")->setCurrentText("8,E,1");
        d.click("FlatButton9");
        // The printer's boxes were not touched, so the value comes back as the snapshot had it.
        QCOMPARE(d.station.scalar("select 值 from 设置表 where 名称='打印机串口参数'"),
                 QString("115200,8,N,1"));
        QCOMPARE(d.station.scalar("select 值 from 设置表 where 名称='显示屏串口参数'"),
                 QString("9600,8,E,1"));
        QCOMPARE(ui::Dialogs::shownTexts(), QStringList{"操作完毕！"});
    }

    void pricePasswordIsSavedAlone()
    {
        DialogFixture d(recordUpdates);
        // A changed field that this button must not save along with the price password.
        setText(*d.form, "FlatEdit9", "改了也不存");
        setText(*d.form, "Edit2", "12'34");
        d.click("FlatButton19");
        // One entry only: the other fields, changed or not, are left out.
        QCOMPARE(updatesRecorded(d.station), QStringList{idOf(d.station, "价格修改密码") + "=12'34"});
        QCOMPARE(ui::Dialogs::shownTexts(), QStringList{"修改成功~"});
    }

    void failingUpdateLeavesEverySettingAsItWas()
    {
        DialogFixture d([](testsupport::TestStation& s) {
            // Refuses the row with ID 9. In the order of the save, nine rows come before it, from
            // 23 to 8, so the values can only be intact afterwards if those updates are undone.
            s.exec("create trigger 拒绝 before update on 设置表 when new.ID=9 begin "
                   "select raise(abort, '底二不能写'); end");
        });
        const QString before = settingsRows(d.station);
        setText(*d.form, "FlatEdit9", "新码头");
        setText(*d.form, "FlatEdit23", "新顶一");
        d.click("FlatButton9");
        QCOMPARE(DialogFixture::errors().size(), 1);
        // The database's own text has to reach the operator in the error box.
        QVERIFY2(DialogFixture::errors().first().contains("底二不能写"),
                 qPrintable(DialogFixture::errors().first()));
        QVERIFY(!ui::Dialogs::shownTexts().contains("操作完毕！"));
        QCOMPARE(settingsRows(d.station), before);
        // Nothing is left open: once the fault is gone the same save goes through.
        d.station.exec("drop trigger 拒绝");
        // Removes the error from the record, so the list below holds only the second save.
        ui::Dialogs::clear();
        d.click("FlatButton9");
        QCOMPARE(ui::Dialogs::shownTexts(), QStringList{"操作完毕！"});
        // The name was not typed again: after the failed save the fields still held it.
        QCOMPARE(d.station.scalar("select 值 from 设置表 where ID=23"), QString("新码头"));
    }

    void fieldsShowTheSnapshot_data()
    {
        QTest::addColumn<QString>("printMode");
        QTest::addColumn<QString>("imageSource");
        QTest::addColumn<bool>("direct");
        QTest::addColumn<bool>("camera");
        QTest::newRow("port, camera") << "2"
                                      << "2" << true << true;
        QTest::newRow("printer, scanner") << "1"
                                          << "1" << false << false;
        // Only 2 selects the second button of a pair. An empty value and a 3 both fall back to the
        // first.
        QTest::newRow("empty, neither") << ""
                                        << "3" << false << false;
        // The stored text is compared as it is, without trimming, so a 2 with a blank before or
        // after it does not count as 2.
        QTest::newRow("blanks do not count") << " 2"
                                             << "2 " << false << false;
    }
    void fieldsShowTheSnapshot()
    {
        QFETCH(QString, printMode);
        QFETCH(QString, imageSource);
        QFETCH(bool, direct);
        QFETCH(bool, camera);
        DialogFixture d([&](testsupport::TestStation& s) {
            s.exec("update 设置表 set 值=:str1 where ID=4", {printMode});
            s.exec("update 设置表 set 值=:str1 where 名称='扫描1/摄像2'", {imageSource});
            // This row counts as on with 1, while the next one uses 是.
            s.exec("update 设置表 set 值='1' where ID=6");
            s.exec("update 设置表 set 值='是' where 名称='进出弹出提示'");
            s.exec("update 设置表 set 值='粤A' where 名称='默认车牌号'");
        });
        TSetForm& f = *d.form;
        QCOMPARE(child<QLineEdit>(f, "FlatEdit9")->text(),
                 d.station.scalar("select 值 from 设置表 where ID=23"));
        QCOMPARE(child<QLineEdit>(f, "FlatEdit23")->text(),
                 d.station.scalar("select 值 from 设置表 where ID=1"));
        QCOMPARE(child<QLineEdit>(f, "FlatEdit11")->text(), QString("粤A"));
        QCOMPARE(child<QLineEdit>(f, "Edit2")->text(), QString("947"));
        QCOMPARE(child<QLineEdit>(f, "Edit2")->echoMode(), QLineEdit::Password);
        QCOMPARE(child<QRadioButton>(f, "RadioButton2")->isChecked(), direct);
        QCOMPARE(child<QRadioButton>(f, "RadioButton1")->isChecked(), !direct);
        QCOMPARE(child<QRadioButton>(f, "RadioButton4")->isChecked(), camera);
        QCOMPARE(child<QRadioButton>(f, "RadioButton3")->isChecked(), !camera);
        QVERIFY(child<QCheckBox>(f, "CheckBox1")->isChecked());
        QVERIFY(child<QCheckBox>(f, "CheckBox10")->isChecked());
        // Its row was not set above, so a box that read one of the other two rows would be checked
        // by mistake.
        QVERIFY(!child<QCheckBox>(f, "CheckBox6")->isChecked());
    }

    void showingAgainKeepsTheFieldsAndBringsTheFirstPage()
    {
        DialogFixture d;
        TSetForm& f = *d.form;
        setText(f, "FlatEdit4", "typed, not saved");
        child<QTabWidget>(f, "pageControl")->setCurrentIndex(4);
        // Changes the table while the dialog is open. The old text expected at the end shows that
        // reopening does not read the table again.
        d.station.exec("update 设置表 set 值='changed behind' where ID=1");
        f.close();
        QVERIFY(!f.isVisible());
        f.show();
        // Page 4 was in front when the dialog was closed; showing it brings back page 0 while the
        // typed text stays.
        QCOMPARE(child<QTabWidget>(f, "pageControl")->currentIndex(), 0);
        QCOMPARE(child<QTabWidget>(f, "pageControl")->currentWidget()->objectName(), QString("basicPage"));
        QCOMPARE(child<QLineEdit>(f, "FlatEdit4")->text(), QString("typed, not saved"));
        QVERIFY(child<QLineEdit>(f, "FlatEdit23")->text() != "changed behind");
    }

    void backupTimeLabel_data()
    {
        QTest::addColumn<bool>("copyExists");
        QTest::addColumn<QString>("label");
        QTest::newRow("standing copy") << true << "备份时间: 2024-05-01 10:20:30";
        QTest::newRow("no standing copy") << false << "备份时间: 还没有备份";
    }
    void backupTimeLabel()
    {
        QFETCH(bool, copyExists);
        QFETCH(QString, label);
        DialogFixture d(
            [&](testsupport::TestStation& s) {
                // Removes a copy the fresh station may already have, so the row without one really
                // starts with none.
                QFile::remove(s.file("备份.mdb"));
                if (!copyExists)
                    return;
                QFile copy(s.file("备份.mdb"));
                QVERIFY(copy.open(QIODevice::WriteOnly));
                copy.write("x");
                // The byte has to be on disk before the time is set, or writing it at the close
                // would give the file the current time again.
                copy.flush();
                QVERIFY(copy.setFileTime(QDateTime(QDate(2024, 5, 1), QTime(10, 20, 30)),
                                         QFileDevice::FileModificationTime));
            },
            false);
        d.form->show();
        QCOMPARE(child<QLabel>(*d.form, "backupTimeLabel")->text(), label);
    }

    void captionsLengthsAndHints()
    {
        DialogFixture d;
        TSetForm& f = *d.form;
        QCOMPARE(f.windowTitle(), QString("系统设置"));
        // Equal limits mean that the window cannot be resized.
        QCOMPARE(f.minimumSize(), f.maximumSize());
        auto* pages = child<QTabWidget>(f, "pageControl");
        QStringList titles;
        for (int i = 0; i < pages->count(); ++i)
            titles << pages->tabText(i);
        QCOMPARE(titles, QStringList({"基础设置", "用户管理", "价格管理", "车属单位", "外接设置"}));
        for (const char* name : {"FlatEdit9", "FlatEdit11", "FlatEdit23", "FlatEdit22", "FlatEdit5",
                                 "FlatEdit4", "FlatEdit6", "FlatEdit7"})
            QCOMPARE(child<QLineEdit>(f, name)->maxLength(), 36);
        // Room for the device paths Linux has (/dev/serial/by-id/usb-…-if00-port0).
        QCOMPARE(child<QLineEdit>(f, "FlatEdit1")->maxLength(), 255);
        QCOMPARE(child<QLineEdit>(f, "FlatEdit2")->maxLength(), 255);
        QCOMPARE(child<QLineEdit>(f, "FlatEdit1")->toolTip(), QString("端口一般为LPT1或LPT2"));
        QCOMPARE(child<QLineEdit>(f, "FlatEdit2")->toolTip(), QString("端口一般为COM1或COM2"));
        // The label's buddy is the widget that gets the focus when the label's shortcut key is
        // pressed.
        QCOMPARE(child<QLabel>(f, "stationNameLabel")->buddy(), child<QLineEdit>(f, "FlatEdit9"));
        QCOMPARE(child<QLabel>(f, "Panel7")->text(),
                 QString("提示：请确保至少有一个帐号权限是\"管理员\"权限。"));
    }
};

// Supplies main() with a QApplication, which the widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestSettingsDialog)
#include "test_settingsdialog.moc"
