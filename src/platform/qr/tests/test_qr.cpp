/*
 * Checks the QR encoder by letting zbar read its pictures back. The helper decode turns a picture
 * into the texts found in it, and the tests compare these with what was encoded, both for a
 * picture of the code alone and for a code painted on a larger page. Empty and oversized texts
 * must give an empty code.
 */
#include "qr/qrcode.h"

#include <QPainter>
#include <QtTest>
#include <zbar.h>

namespace {

// What a real decoder reads from the picture: every QR symbol's text.
QStringList decode(const QImage& picture)
{
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    QByteArray pixels;
    for (int y = 0; y < grey.height(); ++y)
        pixels.append(reinterpret_cast<const char*>(grey.constScanLine(y)), grey.width());
    zbar::ImageScanner scanner;
    // Switches off every kind of symbol before QR alone is switched on; the other way round
    // nothing would be read.
    scanner.set_config(zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    scanner.set_config(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    zbar::Image image(grey.width(), grey.height(), "Y800", pixels.constData(), pixels.size());
    scanner.scan(image);
    QStringList texts;
    for (auto s = image.symbol_begin(); s != image.symbol_end(); ++s)
        texts << QString::fromStdString(s->get_data());
    // The pixels belong to the QByteArray, so the image lets go of them before both are destroyed.
    image.set_data(nullptr, 0);
    return texts;
}

} // namespace

class TestQr : public QObject
{
    Q_OBJECT
private slots:
    void decodesBackToTheSameText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("module");
        QTest::newRow("ticket code") << "WT1:1:42:20240503140709:0123456789ABCDEF0123456789ABCDEF" << 4;
        QTest::newRow("one pixel a module")
            << "WT1:12:1:20241231235959:FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF" << 2;
        QTest::newRow("lower case and signs") << "wt1|lane=1|id=42&t=2024-05-03 14:07:09" << 4;
        QTest::newRow("long") << QString(300, 'A') << 3;
    }
    void decodesBackToTheSameText()
    {
        QFETCH(QString, text);
        QFETCH(int, module);
        const qr::Code code = qr::Code::encode(text);
        QVERIFY(!code.isEmpty());
        // Comparing with a list of one also fails when a second symbol is read.
        QCOMPARE(decode(code.image(module)), QStringList{text});
    }

    // Painted into a frame of a page, as a template ticket draws it beside its text.
    void paintedIntoAFrame()
    {
        const QString text = "WT1:1:7:20240503140709:00112233445566778899AABBCCDDEEFF";
        QImage page(400, 300, QImage::Format_RGB32);
        page.fill(Qt::white);
        QPainter p(&page);
        p.fillRect(QRect(0, 0, 400, 40), Qt::black); // something else on the page
        // The frame is taller than wide, so its width sets the size and the symbol is centred in
        // the height.
        qr::Code::encode(text).paint(p, QRectF(200, 60, 190, 230));
        p.end();
        QCOMPARE(decode(page), QStringList{text});
    }

    void emptyAndTooLong()
    {
        QVERIFY(qr::Code::encode("").isEmpty());
        // The largest symbol holds 2331 bytes at level M.
        QVERIFY(qr::Code::encode(QString(8000, 'x')).isEmpty());
        // A code without modules still gives a picture, 8 × 4 = 32 white pixels a side.
        QImage blank = qr::Code().image();
        QVERIFY(decode(blank).isEmpty());
    }
};

// Painting modules into a QImage needs no GUI application.
QTEST_GUILESS_MAIN(TestQr)
#include "test_qr.moc"
