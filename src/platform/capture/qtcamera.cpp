#include "capture/qtcamera.h"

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
    QVideoSink* sink = &m_sink;
    if (panel) {
        m_preview = new QVideoWidget(panel);
        m_preview->setObjectName(QStringLiteral("MyCapture"));
        m_preview->setAspectRatioMode(Qt::IgnoreAspectRatio);
        m_preview->setGeometry(0, 0, 0, 0);
        m_preview->show();
        m_session.setVideoOutput(m_preview);
        sink = m_preview->videoSink();
    } else {
        m_session.setVideoSink(&m_sink);
    }
    connect(sink, &QVideoSink::videoFrameChanged, this, &QtCamera::frameArrived);
}

QtCamera::~QtCamera()
{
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

bool QtCamera::connectDriver(int index)
{
    const QList<QCameraDevice> devices = QMediaDevices::videoInputs();
    if (index < 0 || index >= devices.size())
        return false;
    const QCameraDevice& device = devices.at(index);

    if (!(m_camera && m_deviceId == device.id() && m_camera->isActive())) {
        disconnectDriver();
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
        if (!m_camera->isActive() && m_camera->error() == QCamera::NoError) {
            timeout.start(kStartTimeoutMs);
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        }
        if (!m_camera->isActive()) {
            disconnectDriver();
            return false;
        }
    }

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
    if (!m_camera || !m_camera->isActive())
        return false;
    if (!m_lastFrame.isValid()) {
        QEventLoop loop;
        QTimer timeout;
        timeout.setSingleShot(true);
        connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
        QVideoSink* sink = m_preview ? m_preview->videoSink() : &m_sink;
        connect(sink, &QVideoSink::videoFrameChanged, &loop, &QEventLoop::quit);
        connect(m_camera.get(), &QCamera::errorOccurred, &loop, &QEventLoop::quit);
        timeout.start(kStartTimeoutMs);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (!m_lastFrame.isValid())
        return false;
    const QImage image = m_lastFrame.toImage();
    if (image.isNull())
        return false;
    if (imageSize().isEmpty()) {
        setImageSize(image.size());
        layoutPreview();
    }
    return image.convertToFormat(QImage::Format_RGB888).save(bmpPath, "BMP");
}

QWidget* QtCamera::previewWidget() const
{
    return m_preview;
}

void QtCamera::frameArrived(const QVideoFrame& frame)
{
    if (frame.isValid())
        m_lastFrame = frame;
}

void QtCamera::disconnectDriver()
{
    if (m_camera) {
        m_camera->stop();
        m_session.setCamera(nullptr);
        m_camera.reset();
    }
    m_deviceId.clear();
    m_lastFrame = QVideoFrame();
}

} // namespace capture
