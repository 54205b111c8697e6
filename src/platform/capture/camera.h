#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QWidget;

namespace capture {

// One installed capture driver as the driver list shows it.
struct CameraDriver
{
    QString name;
    QString version;
};

// The camera of the entry page. It lives on the photo panel: until a driver is connected it shows
// nothing (the captured picture behind stays visible), then its preview, a child of the panel,
// shows the camera's live video in front of the captured picture. Driver 0 is the one the station
// uses.
class Camera : public QObject
{
    Q_OBJECT
public:
    using Factory = std::function<std::unique_ptr<Camera>(QWidget* panel)>;

    // The camera for the given photo panel (may be null: no preview): the Qt Multimedia camera,
    // or what the factory set by setFactory makes.
    static std::unique_ptr<Camera> create(QWidget* panel);
    // Replaces the camera that create() makes (tests put a FakeCamera here); an empty factory
    // restores the Qt Multimedia camera.
    static void setFactory(Factory factory);

    ~Camera() override;

    // The installed drivers, index 0 first.
    virtual QList<CameraDriver> drivers() const = 0;
    // Appends one entry per driver to the list, the name immediately followed by the version;
    // returns the number of drivers.
    int listDrivers(QStringList& list) const;

    // Connects driver `index`, sizes the preview to the driver's image and starts the live
    // preview. False, with errorString(), when there is no such driver or it cannot be started.
    virtual bool connectDriver(int index) = 0;
    // Grabs the current frame of the connected driver and writes it to `bmpPath` as a BMP file.
    // False, with errorString(), when no driver is connected, no frame arrives or the file
    // cannot be written.
    virtual bool grabFrame(const QString& bmpPath) = 0;
    // Why the last connectDriver or grabFrame failed, a sentence for the station's staff.
    QString errorString() const;

    // Scaling on: the preview fills the photo panel (and follows it when the panel is resized).
    void setScale(bool on);
    bool scale() const;

    // The live preview (a child of the panel), or null: without a panel, and, for the Qt
    // Multimedia camera, before a driver has been connected.
    virtual QWidget* previewWidget() const = 0;
    QWidget* panel() const;
    // Size of the connected driver's image; empty before a driver is connected.
    QSize imageSize() const;

protected:
    explicit Camera(QWidget* panel, QObject* parent = nullptr);

    // Called by implementations once they know the driver's image size.
    void setImageSize(const QSize& size);
    void setErrorString(const QString& text);
    // Places the preview: the panel's size when scaling is on, else the image size, at 0,0;
    // hidden while no image size is known.
    void layoutPreview();

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_panel;
    QSize m_imageSize;
    QString m_error;
    bool m_scale = false;
};

} // namespace capture
