#pragma once

#include "capture/camera.h"

#include <QByteArray>
#include <QMediaCaptureSession>
#include <QPointer>
#include <QVideoFrame>
#include <QVideoSink>
#include <memory>

class QCamera;
class QVideoWidget;

namespace capture {

// The camera over Qt Multimedia: the video inputs are the driver list, a QCamera in a capture
// session feeds the preview widget, and the preview's latest frame is the grabbed frame. The
// preview, a video widget with a native window, is made when a driver is first connected and
// shown only at the image's size: made earlier, at 0 by 0, the window system mapped it as a black
// square over the main window.
class QtCamera : public Camera
{
    Q_OBJECT
public:
    explicit QtCamera(QWidget* panel, QObject* parent = nullptr);
    ~QtCamera() override;

    QList<CameraDriver> drivers() const override;
    bool connectDriver(int index) override;
    bool grabFrame(const QString& bmpPath) override;
    QWidget* previewWidget() const override;

    // How long connectDriver waits for the camera to start and grabFrame for a first frame.
    static constexpr int kStartTimeoutMs = 5000;

private:
    void makePreview();
    QVideoSink* frameSink() const;
    void frameArrived(const QVideoFrame& frame);
    void disconnectDriver();

    QVideoSink m_sink; // frame sink while there is no preview
    QMediaCaptureSession m_session;
    std::unique_ptr<QCamera> m_camera;
    QPointer<QVideoWidget> m_preview; // a child of the panel
    QByteArray m_deviceId;
    QVideoFrame m_lastFrame;
};

} // namespace capture
