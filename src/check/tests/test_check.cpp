#include "check/checkwindow.h"
#include "check/rampcheck.h"
#include "environment.h"
#include "jet/query.h"
#include "store/ticketcode.h"
#include "teststation.h"
#include "ui/dialogs.h"

#include <QLabel>
#include <QLineEdit>
#include <QtTest>

namespace {

// A scanner that types like a keyboard: the code's characters, then Enter.
void scan(QLineEdit* field, const QString& text)
{
    QTest::keyClicks(field, text);
    QTest::keyClick(field, Qt::Key_Return);
}

} // namespace

class TestCheck : public QObject
{
    Q_OBJECT
    std::unique_ptr<testsupport::Environment> m_env;

private slots:
    void init() { m_env = std::make_unique<testsupport::Environment>(); }
    void cleanup() { m_env.reset(); }

    // At the ramp: a ticket boards once; its copy, an altered ticket and garbage are shown in large type
    // for what they are, and the field is ready for the next ticket each time.
    void scannedTicketsAtTheRamp()
    {
        testsupport::TestStation station;
        station.addPassages(2);
        station.exec("update 数据表 set 车牌号='粤B12345', 车辆类型='大型客车' where ID=2");
        jet::Query q(station.connectionString());
        const QByteArray key = store::TicketKey(q).obtain();
        const QString good = store::TicketCode::make(key, "1", 2, "2024-05-03 09:00:00");

        check::RampCheck ramp(station.connectionString(), "1");
        CheckWindow window(ramp);
        window.show();
        auto* field = window.findChild<QLineEdit*>("scanEdit");
        auto* result = window.findChild<QLabel*>("resultLabel");
        auto* detail = window.findChild<QLabel*>("detailLabel");
        QVERIFY(field && result && detail);
        QCOMPARE(window.findChild<QLabel*>("scanLabel")->buddy(), field);

        scan(field, good);
        QCOMPARE(result->text(), QString("有效"));
        QVERIFY2(detail->text().contains("粤B12345"), qPrintable(detail->text()));
        QVERIFY(detail->text().contains("000002"));
        QVERIFY(field->text().isEmpty());
        QCOMPARE(station.scalar("select 验票时间 from 数据表 where ID=2"), QString("2024-05-03 14:07:09"));

        m_env->clock().setTime(QDateTime(QDate(2024, 5, 3), QTime(14, 20, 0)));
        scan(field, good);
        QCOMPARE(result->text(), QString("已使用"));
        QVERIFY2(detail->text().contains("2024-05-03 14:07:09"), qPrintable(detail->text()));

        scan(field, QString(good).replace(":2:", ":1:"));
        QCOMPARE(result->text(), QString("无效"));
        QVERIFY(detail->text().contains("校验码不符"));
        QCOMPARE(station.scalar("select count(*) from 数据表 where 验票时间 is not null"), QString("1"));

        scan(field, "not a ticket");
        QCOMPARE(result->text(), QString("无效"));
        scan(field, "");
        QCOMPARE(result->text(), QString("无效"));
        QCOMPARE(detail->text(), QString("没有读到票码"));
        QCOMPARE(ui::Dialogs::shownTexts(), QStringList());
    }

    // A database that cannot be read: the error box says why, nothing is shown as a result.
    void unreadableDatabase()
    {
        testsupport::TestStation station;
        station.exec("drop table 设置表");
        check::RampCheck ramp(station.connectionString(), "1");
        CheckWindow window(ramp);
        window.show();
        scan(window.findChild<QLineEdit*>("scanEdit"),
             "WT1:1:2:20240503090000:00112233445566778899AABBCCDDEEFF");
        QCOMPARE(window.findChild<QLabel*>("resultLabel")->text(), QString("请扫码"));
        QCOMPARE(ui::Dialogs::shownTexts(ui::Dialogs::Kind::Error).size(), 1);
    }
};

QTEST_MAIN(TestCheck)
#include "test_check.moc"
