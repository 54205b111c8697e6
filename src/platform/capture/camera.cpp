#include "capture/camera.h"

#include "capture/qtcamera.h"

#include <QEvent>
#include <QWidget>

namespace capture {

namespace {
Camera::Factory& factorySlot()
{
    static Camera::Factory factory;
    return factory;
}
} // namespace

std::unique_ptr<Camera> Camera::create(QWidget* panel)
{
    if (factorySlot())
        return factorySlot()(panel);
    return std::make_unique<QtCamera>(panel);
}

void Camera::setFactory(Factory factory)
{
    factorySlot() = std::move(factory);
}

Camera::Camera(QWidget* panel, QObject* parent) : QObject(parent), m_panel(panel)
{
    if (m_panel)
        m_panel->installEventFilter(this);
}

Camera::~Camera()
{
    if (m_panel)
        m_panel->removeEventFilter(this);
}

int Camera::listDrivers(QStringList& list) const
{
    const QList<CameraDriver> all = drivers();
    for (const CameraDriver& driver : all)
        list.append(driver.name + driver.version);
    return int(all.size());
}

void Camera::setScale(bool on)
{
    m_scale = on;
    layoutPreview();
}

bool Camera::scale() const
{
    return m_scale;
}

QWidget* Camera::panel() const
{
    return m_panel;
}

QSize Camera::imageSize() const
{
    return m_imageSize;
}

void Camera::setImageSize(const QSize& size)
{
    m_imageSize = size;
}

QString Camera::errorString() const
{
    return m_error;
}

void Camera::setErrorString(const QString& text)
{
    m_error = text;
}

void Camera::layoutPreview()
{
    QWidget* preview = previewWidget();
    if (!preview)
        return;
    // Without a connected driver the preview shows nothing and the captured picture stays
    // visible. A preview may hold a native window (the video output): it is never shown empty,
    // where the window system would map it as a black square of its own default size.
    QSize size;
    if (m_imageSize.isValid() && !m_imageSize.isEmpty())
        size = (m_scale && m_panel) ? m_panel->size() : m_imageSize;
    if (size.isEmpty()) {
        preview->hide();
        preview->setGeometry(0, 0, 0, 0);
        return;
    }
    preview->setGeometry(0, 0, size.width(), size.height());
    preview->show();
    preview->raise();
}

bool Camera::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_panel && event->type() == QEvent::Resize && m_scale)
        layoutPreview();
    return QObject::eventFilter(watched, event);
}

} // namespace capture
