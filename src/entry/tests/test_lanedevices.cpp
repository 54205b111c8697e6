#include "devices/escpos.h"
#include "entry/entrypage.h"
#include "environment.h"
#include "fakecamera.h"
#include "jet/query.h"
#include "plates/platereader.h"
#include "plates/platesynth.h"
#include "pty.h"
#include "report/renderer.h"
#include "store/session.h"
#include "store/ticketcode.h"
#include "teststation.h"
#include "ui/dialogs.h"
#include "ui/guard.h"

#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>
#include <zbar.h>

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

QByteArray ticketLines(const QStringList& lines)
{
    QByteArray out;
    for (const QString& line : lines)
        out += gbk(line) + "\r\n";
    return out;
}

// Every QR code a real decoder finds in the picture.
QStringList decodeQr(const QImage& picture)
{
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    QByteArray pixels;
    for (int y = 0; y < grey.height(); ++y)
        pixels.append(reinterpret_cast<const char*>(grey.constScanLine(y)), grey.width());
    zbar::ImageScanner scanner;
    scanner.set_config(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    zbar::Image image(grey.width(), grey.height(), "Y800", pixels.constData(), pixels.size());
    scanner.scan(image);
    QStringList texts;
    for (auto sym = image.symbol_begin(); sym != image.symbol_end(); ++sym)
        texts << QString::fromStdString(sym->get_data());
    image.set_data(nullptr, 0);
    return texts;
}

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

    // A text ticket on a printer device: the fourteen lines, with the printer's own QR code after the
    // second rule; the code names the stored passage and passes the ramp check once.
    void textTicketCarriesThePrintersQrCode()
    {
        testsupport::Pty printer;
        QVERIFY(printer.ok());
        Lane lane{QString()};
        lane.session.settings.PrintMode = QStringLiteral("2");
        lane.session.settings.PrinterPort = printer.slave();
        lane.session.settings.AutoPrint = true;
        lane.start();
        lane.confirm("000001", "粤A12345", "大型客车");
        QCOMPARE(ui::Dialogs::shownTexts(), QStringList());
        QCOMPARE(lane.station.count("数据表"), 1);

        jet::Query q(lane.station.connectionString());
        const QByteArray key = store::TicketKey(q).stored();
        QCOMPARE(key.size(), store::TicketCode::KeyBytes);
        const QString code = store::TicketCode::make(key, "1", 1, "2024-05-03 14:07:09");
        const QString rule(25, '=');
        const QByteArray expected = ticketLines({"  ", "      进场登记信息", rule, "流水号:000001",
                                                 "ID卡号:000001", "车牌号:粤A12345", "车辆类型:大型客车",
                                                 "进入时间:2024-05-03 14:07:09", "操作员:张三", rule}) +
                                    devices::escpos::qrCode(code) + ticketLines({"  ", "  ", "  ", "  "});
        QCOMPARE(printer.read(expected.size()), expected);
        QVERIFY(expected.contains(code.toLatin1()));

        store::TicketChecks checks(q, key, "1");
        QCOMPARE(checks.check(code, testsupport::Environment::defaultNow()).status,
                 store::TicketChecks::Status::Valid);
        QCOMPARE(checks.check(code, testsupport::Environment::defaultNow()).status,
                 store::TicketChecks::Status::Used);
    }

    // A template ticket: the QR code is drawn on the page; the page of the PDF, as a picture, decodes
    // back to the code of the stored passage. The key is never printed.
    void templateTicketCarriesTheQrCodeAsAPicture()
    {
        QTemporaryDir out;
        const QString pdf = out.filePath("ticket.pdf");
        report::Renderer::setPrintRedirect(pdf);
        Lane lane{QString()};
        QVERIFY(QFile::exists(lane.station.file("登记小票.fr3"))); // the shipped template
        lane.session.settings.AutoPrint = true;
        lane.start();
        lane.confirm("000001", "粤A12345", "大型客车");
        QCOMPARE(ui::Dialogs::shownTexts(), QStringList());
        QVERIFY(QFile::exists(pdf));

        QProcess raster;
        raster.start("pdftoppm", {"-r", "200", "-gray", "-png", "-singlefile", pdf, out.filePath("page")});
        QVERIFY(raster.waitForFinished(30000));
        QCOMPARE(raster.exitCode(), 0);
        QImage page(out.filePath("page.png"));
        QVERIFY(!page.isNull());
        jet::Query q(lane.station.connectionString());
        const QByteArray key = store::TicketKey(q).stored();
        QCOMPARE(decodeQr(page), QStringList{store::TicketCode::make(key, "1", 1, "2024-05-03 14:07:09")});

        QFile f(pdf);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QVERIFY(!bytes.contains(key.toBase64()));
        QVERIFY(!bytes.contains(key.toHex()));
    }

    // The plate read from the photo lands in the plate field while the clerk has typed none; what the
    // clerk typed stays; a confirmation does not wait for the reading, and a reading that comes back
    // after it is not put on the next vehicle's page.
    void plateReadFromThePhoto_data()
    {
        QTest::addColumn<QString>("clerk"); // "typed", "confirmed" or nothing
        QTest::newRow("offered") << "";
        QTest::newRow("typed by the clerk") << "typed";
        QTest::newRow("confirmed before the reading") << "confirmed";
    }
    void plateReadFromThePhoto()
    {
        QFETCH(QString, clerk);
        plates::PlateSynth synth(3);
        plates::Conditions c;
        c.angle = 6;
        c.plateWidth = 280;
        const QImage photo = synth.photo("粤B12345", plates::Layout::Blue, c);
        const plates::Reading expected = plates::PlateReader().read(photo);
        QVERIFY(expected.found());

        Lane lane{QString()};
        lane.session.settings.ImageSource = QStringLiteral("2");
        lane.session.settings.PlateConfidence = QStringLiteral("1");
        lane.start();
        lane.page->setupCapture();
        QVERIFY(m_env->camera());
        m_env->camera()->setFrame(photo);
        QLineEdit* plate = lane.edit("FlatEdit2");
        if (clerk == "typed") {
            plate->clear();
            QTest::keyClicks(plate, "B999");
        }
        QTest::keyClick(lane.page->findChild<QPushButton*>(QStringLiteral("FlatButton8")), Qt::Key_Space);
        if (clerk == "confirmed") {
            QTest::keyClick(lane.page->findChild<QPushButton*>(QStringLiteral("FlatButton3")), Qt::Key_Space);
            QCOMPARE(lane.station.scalar("select 车牌号 from 数据表"), QString("000001"));
        }
        lane.page->waitForPlateReading();
        QCOMPARE(ui::Dialogs::shownTexts(), QStringList());
        if (clerk == "typed")
            QCOMPARE(plate->text(), QString("B999"));
        else if (clerk == "confirmed")
            QCOMPARE(plate->text(), QString("000002"));
        else
            QCOMPARE(plate->text(), expected.text);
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
