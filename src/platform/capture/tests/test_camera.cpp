/*
 * Runs the camera classes under Qt Test, mostly through a FakeCamera whose drivers and connect
 * result each case sets, and through the real QtCamera where its own behaviour matters. A camera
 * is connected by driver index before it can give a frame; grabFrame() then writes a BMP, which
 * PhotoFiles::convertFrame() turns into the working JPEG. Refusals are checked by the return
 * value, the error text and the absence of a file. The camera factory is the state that cases
 * share, so it is reset after each one.
 */
#include "fakecamera.h"
#include "capture/photofiles.h"
#include "capture/qtcamera.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <QWidget>
#include <QWindow>
#include <QtTest>

using capture::Camera;
using capture::CameraDriver;
using capture::FakeCamera;

class TestCamera : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this after each test function and data row, also when a check has ended it
    // early. A factory holding a reference to a local of its case thus never reaches the next one.
    void cleanup() { Camera::setFactory({}); }

    void driverListJoinsNameAndVersion()
    {
        FakeCamera camera;
        // Name and version are joined as they stand. The space in "USB Video Version 2.1" is the
        // version's own, and without one the result is "Gate camera1.0".
        camera.setDrivers({{"USB Video", " Version 2.1"}, {"Gate camera", "1.0"}});
        QStringList list{"kept"};

        // The result counts the drivers added, not the list: it is 2 although the list then holds
        // 3 entries, since what the caller had in it is kept.
        QCOMPARE(camera.listDrivers(list), 2);
        QCOMPARE(list, (QStringList{"kept", "USB Video Version 2.1", "Gate camera1.0"}));

        camera.setDrivers({});
        QCOMPARE(camera.listDrivers(list), 0);
        QCOMPARE(list.size(), 3);
    }

    void factoryReplacesTheCamera()
    {
        QWidget panel;
        FakeCamera* made = nullptr;
        // The caller owns the camera, so the factory keeps only a plain pointer to recognise it
        // by.
        Camera::setFactory([&made](QWidget* p) {
            auto camera = std::make_unique<FakeCamera>(p);
            made = camera.get();
            return std::unique_ptr<Camera>(std::move(camera));
        });
        std::unique_ptr<Camera> camera = Camera::create(&panel);
        QCOMPARE(camera.get(), made);
        QCOMPARE(camera->panel(), &panel);

        Camera::setFactory({});
        // The assignment destroys the fake camera, so `made` dangles from here on.
        camera = Camera::create(&panel);
        QVERIFY(qobject_cast<capture::QtCamera*>(camera.get()));
    }

    void previewFollowsConnectAndScale()
    {
        QWidget panel;
        panel.resize(400, 300);
        panel.show(); // a hidden panel gets its resize events only when shown
        FakeCamera camera(&panel);
        QWidget* preview = camera.previewWidget();
        QVERIFY(preview);
        QCOMPARE(preview->parentWidget(), &panel);
        QCOMPARE(preview->geometry(), QRect(0, 0, 0, 0));

        camera.setScale(true); // no driver yet: the picture behind stays visible
        QCOMPARE(preview->size(), QSize(0, 0));
        camera.setScale(false);

        // The picture size is known once a driver is connected, and only then does the preview get
        // an area: 320 by 240 at the panel's top left corner.
        QVERIFY(camera.connectDriver(0));
        QCOMPARE(camera.imageSize(), QSize(320, 240));
        QCOMPARE(preview->geometry(), QRect(0, 0, 320, 240));

        camera.setScale(true);
        QCOMPARE(preview->geometry(), QRect(0, 0, 400, 300));
        // No second setScale() is needed, as the preview follows the panel. The new size also
        // shows that the picture's proportions are not kept: 320 by 240 is 4:3, 500 by 350 is not.
        panel.resize(500, 350);
        QCOMPARE(preview->size(), QSize(500, 350));

        camera.setScale(false);
        QCOMPARE(preview->size(), QSize(320, 240));
    }

    // An index is valid from 0 to the number of drivers less one, so with one driver both 1 and -1
    // are refused. Those rows let the driver succeed, which leaves the index as the only reason;
    // the last row has a valid index and a failing driver.
    void connectRefusals_data()
    {
        QTest::addColumn<int>("drivers");
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("connectResult");
        QTest::newRow("no drivers") << 0 << 0 << true;
        QTest::newRow("index beyond list") << 1 << 1 << true;
        QTest::newRow("negative index") << 1 << -1 << true;
        QTest::newRow("driver fails") << 1 << 0 << false;
    }
    void connectRefusals()
    {
        QFETCH(int, drivers);
        QFETCH(int, index);
        QFETCH(bool, connectResult);
        QTemporaryDir dir;
        QWidget panel;
        FakeCamera camera(&panel);
        camera.setDrivers(QList<CameraDriver>(drivers, {"cam", "1"}));
        camera.setConnectResult(connectResult);

        QVERIFY(!camera.connectDriver(index));
        QVERIFY(!camera.errorString().isEmpty());
        // A refused connection leaves the camera unconnected, so a grab must fail too and create
        // no file.
        QVERIFY(!camera.grabFrame(dir.filePath("temp.BMP")));
        QVERIFY(!QFile::exists(dir.filePath("temp.BMP")));
        QCOMPARE(camera.previewWidget()->size(), QSize(0, 0));
    }

    // The camera's whole path: frame to temp.BMP, then the working photo temp.jpg.
    void grabbedFrameBecomesWorkingPhoto()
    {
        QTemporaryDir dir;
        const QString images = dir.filePath("images");
        // The folder has to exist first, because grabFrame() does not create it.
        QVERIFY(capture::PhotoFiles::ensureFolder(images));
        FakeCamera camera;
        QVERIFY(camera.connectDriver(0));

        QVERIFY(camera.grabFrame(capture::PhotoFiles::framePath(images)));
        QImageReader frameReader(capture::PhotoFiles::framePath(images));
        QCOMPARE(frameReader.format(), QByteArray("bmp"));
        const QImage frame = frameReader.read();
        QCOMPARE(frame.size(), QSize(320, 240));
        QCOMPARE(frame.pixel(10, 10), FakeCamera::kFrameColour);

        QString error;
        QVERIFY2(capture::PhotoFiles::convertFrame(images, error), qPrintable(error));
        const QImage photo(capture::PhotoFiles::workingPath(images), "JPEG");
        QCOMPARE(photo.size(), QSize(320, 240));
        // The expected level comes from Qt's own gray conversion of the frame, so no weights are
        // written down here. JPEG is lossy, hence the allowance of 2 levels.
        const int gray = qGray(frame.convertToFormat(QImage::Format_Grayscale8).pixel(0, 0));
        QVERIFY(qAbs(qGray(photo.pixel(160, 120)) - gray) <= 2);
        // The conversion works from the file and must not grab a second frame.
        QCOMPARE(camera.grabCount(), 1);
    }

    // No capture devices on this machine: the Qt camera lists none, refuses with the reason, and
    // makes no window at all. A video preview made before a driver is connected, 0 by 0, was
    // mapped by the X server as a black 160 by 160 window over the main window's corner.
    void realCameraWithoutDriversMakesNoWindow()
    {
        QWidget top;
        top.resize(600, 400);
        auto* panel = new QWidget(&top);
        panel->setGeometry(100, 50, 400, 300);
        top.show();
        // The main window must be on screen before windows are counted, or the list compared below
        // would lack it.
        QVERIFY(QTest::qWaitForWindowExposed(&top));
        QTemporaryDir dir;
        capture::QtCamera camera(panel);
        if (!camera.drivers().isEmpty())
            QSKIP("this machine has a video input");

        QStringList list;
        QCOMPARE(camera.listDrivers(list), 0);
        QVERIFY(list.isEmpty());
        QVERIFY(!camera.connectDriver(0));
        QCOMPARE(camera.errorString(), QString("没有发现摄像头设备。"));
        camera.setScale(true);
        QVERIFY(!camera.grabFrame(dir.filePath("temp.BMP")));
        // errorString() tells of the latest failure: the grab's reason has replaced that of the
        // connection.
        QCOMPARE(camera.errorString(), QString("摄像头没有连接，无法取得画面。"));
        QVERIFY(!QFile::exists(dir.filePath("temp.BMP")));
        QVERIFY(!camera.previewWidget());
        QVERIFY(panel->findChildren<QWidget*>().isEmpty());
        // Lets pending events run, so that a window about to appear is counted as well.
        QCoreApplication::processEvents();
        QList<QWindow*> visible;
        for (QWindow* w : QGuiApplication::allWindows())
            if (w->isVisible())
                visible << w;
        QCOMPARE(visible, QList<QWindow*>{top.windowHandle()});

        // Without a panel there is nowhere to put a preview, and the camera must cope with that.
        capture::QtCamera withoutPanel(nullptr);
        QVERIFY(!withoutPanel.previewWidget());
        QVERIFY(!withoutPanel.connectDriver(0));
    }

    // A frame that cannot be written says why, in words for the staff.
    void frameThatCannotBeWritten()
    {
        QTemporaryDir dir;
        const QString frame = dir.filePath("temp.BMP");
        QVERIFY(QDir().mkpath(frame)); // a folder where the frame file goes
        FakeCamera camera;
        QVERIFY(camera.connectDriver(0));
        QVERIFY(!camera.grabFrame(frame));
        QCOMPARE(camera.errorString(),
                 QString("无法写入“%1”：已有同名的文件夹。").arg(QDir::toNativeSeparators(frame)));
        // Missing parent folders are reported, not created.
        QVERIFY(!camera.grabFrame(dir.filePath("no/such/folder/temp.BMP")));
        QVERIFY(camera.errorString().contains("不存在"));
    }

    void previewGoesWithTheCamera()
    {
        QWidget panel;
        {
            // The inner scope ends the camera before the panel. The preview is the panel's child,
            // so a camera that did not delete it would leave it there until the panel itself went.
            FakeCamera camera(&panel);
            QCOMPARE(panel.findChildren<QWidget*>().contains(camera.previewWidget()), true);
        }
        {
            capture::QtCamera camera(&panel);
        }
        QVERIFY(panel.findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty());
    }
};

QTEST_MAIN(TestCamera)
#include "test_camera.moc"
