#include "entry/entrypage.h"
#include "environment.h"
#include "pty.h"
#include "store/session.h"
#include "teststation.h"
#include "ui/dialogs.h"
#include "ui/guard.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStringEncoder>
#include <QtTest>

namespace {

QByteArray gbk(const QString& text)
{
    return QStringEncoder("GBK").encode(text);
}

QByteArray displayLines(const QString& one, const QString& two)
{
    return QByteArray("\x0c\x1f$\x01\x01") + gbk(one).leftJustified(20, ' ') + QByteArray("\x1f$\x01\x02") +
           gbk(two).leftJustified(20, ' ');
}

// A clerk on duty at the entry page, with the customer display on the given port.
struct Lane
{
    testsupport::TestStation station;
    store::Session session;
    std::unique_ptr<EntryPage> page;

    explicit Lane(const QString& displayPort)
    {
        session.pointQueriesAt(station.connectionString());
        session.op.OperatorName = QStringLiteral("张三");
        session.op.OperatorRole = QStringLiteral("操作员");
        session.ShiftOpen = true;
        session.settings.PrintMode = QStringLiteral("1");
        session.settings.StationName = QStringLiteral("轮渡码头收费站");
        session.settings.DisplayPort = displayPort;
        session.settings.DisplaySerial = QStringLiteral("9600,8,N,1");
        page = std::make_unique<EntryPage>(session);
    }
    // As the main window's show does.
    void start()
    {
        ui::guard(page.get(), [this] {
            page->loadTypes();
            page->startDevices();
            page->ToolButton2Click();
        });
    }
    QLineEdit* edit(const char* name) const { return page->findChild<QLineEdit*>(QString::fromLatin1(name)); }
    void confirm(const QString& card, const QString& plate, const QString& type)
    {
        edit("FlatEdit21")->setText(card);
        edit("FlatEdit2")->setText(plate);
        auto* types = page->findChild<QComboBox*>(QStringLiteral("FlatComboBox1"));
        types->setCurrentIndex(types->findText(type));
        edit("FlatEdit7")->setText(QStringLiteral("2.5"));
        QTest::keyClick(page->findChild<QPushButton*>(QStringLiteral("FlatButton3")), Qt::Key_Space);
    }
};

} // namespace

class TestLaneDevices : public QObject
{
    Q_OBJECT
    std::unique_ptr<testsupport::Environment> m_env;

private slots:
    void init() { m_env = std::make_unique<testsupport::Environment>(); }
    void cleanup() { m_env.reset(); }

    // The display as the driver sees it: the station's name from the start, then after each stored
    // passage its plate and the amount due, or the greeting of a monthly card holder.
    void displayFollowsThePassages()
    {
        testsupport::Pty pty;
        QVERIFY(pty.ok());
        Lane lane(pty.slave());
        lane.start();
        QByteArray expected = QByteArray("\x1b@") + displayLines("轮渡码头收费站", "");
        QCOMPARE(pty.read(expected.size()), expected);

        lane.confirm("000001", "粤B12345", "中型客车");
        QCOMPARE(lane.station.count("数据表"), 1);
        expected = displayLines("粤B12345", "应收 22.5 元");
        QCOMPARE(pty.read(expected.size()), expected);

        lane.station.exec(
            "insert into 月卡表(卡号,车牌号,车辆类型,到期时间) values('8001','浙C88888','小型客车',"
            "'2024-12-31 00:00:00')");
        lane.confirm("8001", "浙C88888", "小型客车");
        QCOMPARE(lane.station.count("数据表"), 2);
        expected = displayLines("浙C88888", "月卡车 欢迎");
        QCOMPARE(pty.read(expected.size()), expected);
        QCOMPARE(ui::Dialogs::shownTexts(), QStringList());
    }

    // A display that is not there: named once in the status line's signal, never in a box, and every
    // passage is stored.
    void missingDisplayNeverStopsAPassage()
    {
        Lane lane(QStringLiteral("/dev/ttyUSB-none"));
        QSignalSpy problems(lane.page.get(), &EntryPage::deviceProblem);
        lane.start();
        lane.confirm("000001", "粤B1", "中型客车");
        lane.confirm("000002", "粤B2", "中型客车");
        QCOMPARE(lane.station.count("数据表"), 2);
        QCOMPARE(ui::Dialogs::shownTexts(), QStringList());
        // Reported when the main window started the display, not again for the passages.
        QCOMPARE(problems.count(), 1);
        QVERIFY2(problems[0][0].toString().contains("/dev/ttyUSB-none"),
                 qPrintable(problems[0][0].toString()));
    }
};

QTEST_MAIN(TestLaneDevices)
#include "test_lanedevices.moc"
