#pragma once

#include "capture/camera.h"

#include <QImage>
#include <QPointer>

class QLabel;

namespace capture {

// A camera standing in for the real one: a settable driver list and a fixed frame, one solid colour by
// default. Its preview is a label on the panel that shows the frame once a driver is connected.
class FakeCamera : public Camera
{
    Q_OBJECT
public:
    explicit FakeCamera(QWidget* panel = nullptr, QObject* parent = nullptr);
    ~FakeCamera() override;

    // The frame every grab writes unless setFrame gives another: 320 by 240, kFrameColour.
    static QImage defaultFrame();
    static constexpr QRgb kFrameColour = 0xff2080c0;

    void setDrivers(const QList<CameraDriver>& drivers);
    void setFrame(const QImage& frame);
    // What connectDriver answers for an existing driver (true unless set); false fails as a
    // device error.
    void setConnectResult(bool ok);

    QList<CameraDriver> drivers() const override;
    bool connectDriver(int index) override;
    bool grabFrame(const QString& bmpPath) override;
    QWidget* previewWidget() const override;

    int connectCount() const;
    int grabCount() const;
    // Index of the connected driver, -1 when none is.
    int connectedIndex() const;

private:
    QList<CameraDriver> m_drivers;
    QImage m_frame;
    bool m_connectResult = true;
    int m_connected = -1;
    int m_connectCount = 0;
    int m_grabCount = 0;
    QPointer<QLabel> m_preview;
};

} // namespace capture
