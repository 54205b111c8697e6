/*
 * Starts a camera in a Qt capture session, keeps the newest valid frame it delivers and writes
 * that frame out as a BMP file on request. Connecting waits in a nested event loop until the
 * camera runs, fails or times out; from then on the sink's signal hands frames to frameArrived,
 * and grabbing reads what is stored there. The camera, device id, stored frame and image size are
 * reset together by disconnectDriver, which runs before a new start, after a failed one and on
 * destruction.
 */
#include "capture/qtcamera.h"

#include "capture/photofiles.h"

#include <QCamera>
#include <QCameraDevice>
#include <QEventLoop>
#include <QImage>
#include <QMediaDevices>
#include <QTimer>
#include <QVideoWidget>

namespace capture {

QtCamera::QtCamera(QWidget* panel, QObject* parent) : Camera(panel, parent)
{
    // Frames go to the sink until a preview exists: a video widget holds a native window, made
    // only once a driver is connected (see connectDriver).
    m_session.setVideoSink(&m_sink);
    connect(&m_sink, &QVideoSink::videoFrameChanged, this, &QtCamera::frameArrived);
}

QtCamera::~QtCamera()
{
    // The session lets go of the camera and both outputs before the preview is deleted, so it
    // holds no pointer to a dead widget.
    disconnectDriver();
    m_session.setVideoOutput(nullptr);
    m_session.setVideoSink(nullptr);
    // The preview goes with the camera; the panel may live on.
    delete m_preview.data();
}

QList<CameraDriver> QtCamera::drivers() const
{
    QList<CameraDriver> list;
    // Qt reports no driver version; the description is the driver's name.
    for (const QCameraDevice& device : QMediaDevices::videoInputs())
        list.append({device.description(), QString()});
    return list;
}

void QtCamera::makePreview()
{
    // Made once and reused by later connections. Without a panel there is no preview and frames
    // keep arriving at m_sink.
    if (m_preview || !panel())
        return;
    // Made hidden; Camera::layoutPreview shows it at its size once the driver's image is known.
    m_preview = new QVideoWidget(panel());
    m_preview->setObjectName(QStringLiteral("MyCapture"));
    m_preview->setAspectRatioMode(Qt::IgnoreAspectRatio);
    m_preview->hide();
    // The widget's own sink replaces m_sink as the session's output, so frameArrived has to be
    // connected a second time.
    m_session.setVideoOutput(m_preview);
    connect(m_preview->videoSink(), &QVideoSink::videoFrameChanged, this, &QtCamera::frameArrived);
}

QVideoSink* QtCamera::frameSink() const
{
    return m_preview ? m_preview->videoSink() : const_cast<QVideoSink*>(&m_sink);
}

bool QtCamera::connectDriver(int index)
{
    const QList<QCameraDevice> devices = QMediaDevices::videoInputs();
    if (index < 0 || index >= devices.size()) {
        setErrorString(devices.isEmpty() ? QStringLiteral("没有发现摄像头设备。")
                                         : QStringLiteral("没有编号为%1的摄像头。").arg(index));
        return false;
    }
    const QCameraDevice& device = devices.at(index);

    // A camera already running on this device is kept and only the layout is redone. The id is
    // compared rather than the index, which can point to another device once one is plugged in or
    // removed.
    if (!(m_camera && m_deviceId == device.id() && m_camera->isActive())) {
        disconnectDriver();
        makePreview();
        m_camera = std::make_unique<QCamera>(device);
        m_deviceId = device.id();
        m_session.setCamera(m_camera.get());

        QEventLoop loop;
        QTimer timeout;
        timeout.setSingleShot(true);
        connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
        connect(m_camera.get(), &QCamera::activeChanged, &loop, &QEventLoop::quit);
        connect(m_camera.get(), &QCamera::errorOccurred, &loop, &QEventLoop::quit);
        m_camera->start();
        // start() may succeed or fail at once. Its signal has then already gone by, and the loop
        // would sit out the whole timeout.
        if (!m_camera->isActive() && m_camera->error() == QCamera::NoError) {
            timeout.start(kStartTimeoutMs);
            // User input is held back while waiting, so a click cannot start another connection or
            // grab from inside this one.
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        }
        if (!m_camera->isActive()) {
            const QString name = device.description();
            if (m_camera->error() != QCamera::NoError) {
                const QString detail = m_camera->errorString();
                setErrorString(
                    detail.isEmpty()
                        ? QStringLiteral("无法打开摄像头“%1”：设备出错。").arg(name)
                        : QStringLiteral("无法打开摄像头“%1”：设备出错（%2）。").arg(name, detail));
            } else {
                setErrorString(QStringLiteral("无法打开摄像头“%1”：%2秒内没有启动。")
                                   .arg(name)
                                   .arg(kStartTimeoutMs / 1000));
            }
            // Comes after the message is built, because it destroys the camera whose error text is
            // used there.
            disconnectDriver();
            return false;
        }
    }

    // The size comes from the active format, else the stored frame, else the first format the
    // device lists. If all are empty the preview stays hidden until grabFrame learns the size from
    // a picture.
    QSize size = m_camera->cameraFormat().resolution();
    if (size.isEmpty() && m_lastFrame.isValid())
        size = m_lastFrame.size();
    if (size.isEmpty() && !device.videoFormats().isEmpty())
        size = device.videoFormats().constFirst().resolution();
    setImageSize(size);
    layoutPreview();
    return true;
}

bool QtCamera::grabFrame(const QString& bmpPath)
{
    if (!m_camera || !m_camera->isActive()) {
        setErrorString(QStringLiteral("摄像头没有连接，无法取得画面。"));
        return false;
    }
    // A stored frame is used at once; only a camera that has not delivered one yet is waited for.
    if (!m_lastFrame.isValid()) {
        QEventLoop loop;
        QTimer timeout;
        timeout.setSingleShot(true);
        connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
        connect(frameSink(), &QVideoSink::videoFrameChanged, &loop, &QEventLoop::quit);
        connect(m_camera.get(), &QCamera::errorOccurred, &loop, &QEventLoop::quit);
        timeout.start(kStartTimeoutMs);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (!m_lastFrame.isValid()) {
        setErrorString(QStringLiteral("摄像头%1秒内没有送来画面。").arg(kStartTimeoutMs / 1000));
        return false;
    }
    const QImage image = m_lastFrame.toImage();
    if (image.isNull()) {
        setErrorString(QStringLiteral("摄像头的画面无法转换为图像。"));
        return false;
    }
    if (imageSize().isEmpty()) {
        setImageSize(image.size());
        layoutPreview();
    }
    QString error;
    if (!PhotoFiles::writeImage(image.convertToFormat(QImage::Format_RGB888), bmpPath, "BMP", -1, error)) {
        setErrorString(error);
        return false;
    }
    return true;
}

QWidget* QtCamera::previewWidget() const
{
    return m_preview;
}

void QtCamera::frameArrived(const QVideoFrame& frame)
{
    // An invalid frame does not overwrite the last good one.
    if (frame.isValid())
        m_lastFrame = frame;
}

void QtCamera::disconnectDriver()
{
    if (m_camera) {
        // The camera is stopped and detached before it is destroyed, since the session keeps only
        // a plain pointer to it.
        m_camera->stop();
        m_session.setCamera(nullptr);
        m_camera.reset();
    }
    m_deviceId.clear();
    // Dropping the frame keeps a later grab from returning the previous device's picture.
    m_lastFrame = QVideoFrame();
    // No driver, no picture to preview: the panel shows the captured photo again.
    setImageSize(QSize());
    layoutPreview();
}

} // namespace capture
