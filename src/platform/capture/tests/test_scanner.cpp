/*
 * Runs Scanner against the real SANE library with its simulated devices instead of hardware. A
 * case first calls configure(), which writes the two configuration files and sets the environment,
 * and only then makes its Scanner; the other way round, the session would start on the previous
 * settings. The image is then judged by size, format and two opposite corner pixels, and a failure
 * by its status, its message and the untouched image.
 */
#include "capture/scanner.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using capture::Scanner;

// Each case gives SANE a configuration of its own, loading only the "test" backend (or none).
// SANE reads it when the first Scanner starts the session, so every case makes its own.
class TestScanner : public QObject
{
    Q_OBJECT
private:
    // One folder serves all cases, so configure() writes both files each time, even when a text is
    // empty; settings of an earlier row would otherwise live on.
    QTemporaryDir m_config;

    // Call it while no Scanner is alive, as a running session does not read the files again.
    void configure(const QByteArray& dllConf, const QByteArray& testConf)
    {
        QVERIFY(m_config.isValid());
        for (const auto& [name, text] : {std::pair{"dll.conf", dllConf}, std::pair{"test.conf", testConf}}) {
            // The file is closed at the end of each pass, so its text is on disk before SANE looks
            // for it.
            QFile file(m_config.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(text);
        }
        qputenv("SANE_CONFIG_DIR", QFile::encodeName(m_config.path()));
    }

private slots:
    void scan_data()
    {
        QTest::addColumn<QByteArray>("testConf");
        // Pixels are millimetres / 25.4 * 100 with the fraction dropped: 450 mm gives 1771.65, so
        // 1771, and 130 mm gives 511.8, so 511.
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("format");
        QTest::addColumn<QRgb>("colour");
        // 450 by 330 mm at 100 dpi.
        QTest::newRow("gray, frame within the glass")
            << QByteArray("geometry_max 500.0\n") << QSize(1771, 1299) << int(QImage::Format_Grayscale8)
            << qRgb(0, 0, 0);
        // The device's 200 mm limit: 200 by 130 mm.
        QTest::newRow("gray, frame clamped to the glass")
            << QByteArray() << QSize(787, 511) << int(QImage::Format_Grayscale8) << qRgb(0, 0, 0);
        // White is asked for because the device's picture is black by default, as the gray rows
        // expect.
        QTest::newRow("colour") << QByteArray("mode Color\ntest-picture \"Solid white\"\n") << QSize(787, 511)
                                << int(QImage::Format_RGB888) << qRgb(255, 255, 255);
        // The device sends one colour in each pass, blue first here, and the passes must still end
        // up in a single RGB888 image.
        QTest::newRow("three-pass colour")
            << QByteArray("mode Color\nthree-pass true\nthree-pass-order BGR\ntest-picture \"Solid white\"\n")
            << QSize(787, 511) << int(QImage::Format_RGB888) << qRgb(255, 255, 255);
        // SANE marks black with a set bit in line art. The white and the black row together catch
        // an inverted image.
        QTest::newRow("line art white") << QByteArray("depth 1\ntest-picture \"Solid white\"\n")
                                        << QSize(787, 511) << int(QImage::Format_Mono) << qRgb(255, 255, 255);
        QTest::newRow("line art black")
            << QByteArray("depth 1\n") << QSize(787, 511) << int(QImage::Format_Mono) << qRgb(0, 0, 0);
        // pixel() gives 8 bits a channel, so full 16-bit white reads as 255.
        QTest::newRow("16-bit gray") << QByteArray("depth 16\ntest-picture \"Solid white\"\n")
                                     << QSize(787, 511) << int(QImage::Format_Grayscale16)
                                     << qRgb(255, 255, 255);
    }
    void scan()
    {
        QFETCH(QByteArray, testConf);
        QFETCH(QSize, size);
        QFETCH(int, format);
        QFETCH(QRgb, colour);
        // The "test" line in dll.conf loads the backend, and one device is enough because scan()
        // takes the first.
        configure("test\n", "number_of_devices 1\n" + testConf);
        Scanner scanner;

        QImage image;
        QString error;
        QCOMPARE(scanner.scan(image, error), Scanner::Status::Ok);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(image.size(), size);
        QCOMPARE(int(image.format()), format);
        QCOMPARE(image.pixel(0, 0), colour);
        // The last pixel is right only if the image was filled to its end.
        QCOMPARE(image.pixel(size.width() - 1, size.height() - 1), colour);
    }

    void noDevice_data()
    {
        QTest::addColumn<QByteArray>("dllConf");
        QTest::addColumn<QByteArray>("testConf");
        // With no backend listed, or one that cannot be loaded, SANE itself still starts. Both
        // must count as no device, not as a failed scan.
        QTest::newRow("no backend") << QByteArray() << QByteArray();
        QTest::newRow("backend not installed") << QByteArray("nosuchbackend\n") << QByteArray();
    }
    void noDevice()
    {
        QFETCH(QByteArray, dllConf);
        QFETCH(QByteArray, testConf);
        configure(dllConf, testConf);
        Scanner scanner;
        QVERIFY(scanner.devices().isEmpty());

        QImage image;
        QString error;
        QCOMPARE(scanner.scan(image, error), Scanner::Status::NoDevice);
        QCOMPARE(error, QStringLiteral("没有发现扫描仪设备!"));
        QVERIFY(image.isNull());
        // acquire() gives false here as well; only scan() tells a missing device from a failed
        // scan.
        QVERIFY(!scanner.acquire(image, error));
    }

    // A scan whose data cannot become a picture is an error, not an empty photo. (A read error
    // in mid-transfer is not staged here: the test backend's reader thread is cancelled
    // asynchronously then and can deadlock the process.)
    void deviceFailure_data()
    {
        QTest::addColumn<QByteArray>("testConf");
        // One bit for each colour channel fits none of the image formats that scan() produces.
        QTest::newRow("one-bit colour") << QByteArray("mode Color\ndepth 1\n");
    }
    void deviceFailure()
    {
        QFETCH(QByteArray, testConf);
        configure("test\n", "number_of_devices 1\n" + testConf);
        Scanner scanner;

        // A visible image goes in, so that a scan which cleared or replaced it would be noticed.
        QImage image(1, 1, QImage::Format_RGB32);
        image.fill(Qt::red);
        QString error;
        QCOMPARE(scanner.scan(image, error), Scanner::Status::Failed);
        QVERIFY(!error.isEmpty());
        QCOMPARE(image.size(), QSize(1, 1)); // left as it was
    }

    // Scanners alive together share one session; the last one ends it.
    void sharedSession()
    {
        configure("test\n", "number_of_devices 2\n");
        // Held by pointer so that it can end before `second`, which was made later.
        auto first = std::make_unique<Scanner>();
        Scanner second;
        QCOMPARE(first->devices(), (QStringList{"test:0", "test:1"}));
        first.reset();
        // The session must outlive the Scanner that started it, for listing and for the scan
        // below.
        QCOMPARE(second.devices(), (QStringList{"test:0", "test:1"}));
        QImage image;
        QString error;
        QVERIFY2(second.acquire(image, error), qPrintable(error));
        QVERIFY(!image.isNull());
    }
};

QTEST_MAIN(TestScanner)
#include "test_scanner.moc"
