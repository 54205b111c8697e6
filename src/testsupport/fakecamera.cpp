/*
 * Plays a camera with a list of drivers and one still image. connectDriver() picks a driver by its
 * index and puts the frame on the preview label, and grabFrame() writes the frame to a BMP file as
 * long as a driver is connected. Both count failed calls as well, so a test can tell how often the
 * program tried.
 */
#include "fakecamera.h"

#include "capture/photofiles.h"

#include <QLabel>
#include <QPixmap>

namespace capture {

FakeCamera::FakeCamera(QWidget* panel, QObject* parent)
    : Camera(panel, parent), m_drivers{{QStringLiteral("Fake camera"), QStringLiteral(" 1.0")}},
      m_frame(defaultFrame())
{
    if (panel) {
        m_preview = new QLabel(panel);
        m_preview->setObjectName(QStringLiteral("MyCapture"));
        m_preview->setScaledContents(true);
        m_preview->setGeometry(0, 0, 0, 0);
        m_preview->hide();
    }
}

FakeCamera::~FakeCamera()
{
    // The panel owns the label as its parent and may have deleted it already; the QPointer is null
    // then, and deleting null does nothing.
    delete m_preview.data();
}

QImage FakeCamera::defaultFrame()
{
    QImage frame(320, 240, QImage::Format_RGB32);
    frame.fill(kFrameColour);
    return frame;
}

void FakeCamera::setDrivers(const QList<CameraDriver>& drivers)
{
    m_drivers = drivers;
}

void FakeCamera::setFrame(const QImage& frame)
{
    m_frame = frame;
}

void FakeCamera::setConnectResult(bool ok)
{
    m_connectResult = ok;
}

QList<CameraDriver> FakeCamera::drivers() const
{
    return m_drivers;
}

bool FakeCamera::connectDriver(int index)
{
    ++m_connectCount;
    if (index < 0 || index >= m_drivers.size()) {
        // A failed attempt also ends an earlier connection, so grabs fail until the next success.
        // With two drivers, 0 and 1 pass the test above, while -1 and 2 end here.
        m_connected = -1;
        setErrorString(QStringLiteral("没有编号为%1的摄像头。").arg(index));
        return false;
    }
    if (!m_connectResult) {
        m_connected = -1;
        setErrorString(QStringLiteral("无法打开摄像头“%1”：设备出错。").arg(m_drivers.at(index).name));
        return false;
    }
    m_connected = index;
    // Size and preview are taken from the frame at this moment. A later setFrame() changes what
    // grabs write, but neither of these until the next connection.
    setImageSize(m_frame.size());
    if (m_preview)
        m_preview->setPixmap(QPixmap::fromImage(m_frame));
    layoutPreview();
    return true;
}

bool FakeCamera::grabFrame(const QString& bmpPath)
{
    ++m_grabCount;
    if (m_connected < 0) {
        setErrorString(QStringLiteral("摄像头没有连接，无法取得画面。"));
        return false;
    }
    QString error;
    if (!PhotoFiles::writeImage(m_frame, bmpPath, "BMP", -1, error)) {
        setErrorString(error);
        return false;
    }
    return true;
}

QWidget* FakeCamera::previewWidget() const
{
    return m_preview;
}

int FakeCamera::connectCount() const
{
    return m_connectCount;
}

int FakeCamera::grabCount() const
{
    return m_grabCount;
}

int FakeCamera::connectedIndex() const
{
    return m_connected;
}

} // namespace capture
