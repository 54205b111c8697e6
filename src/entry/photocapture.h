#pragma once

#include <QString>
#include <QStringList>
#include <memory>

class QWidget;

namespace capture {
class Camera;
}

namespace entry {

// The vehicle photo of the entry page: from the camera or the scanner into the working photo
// "images/temp.jpg", filed under the plate when the passage is stored.
class PhotoCapture
{
public:
    enum class Result {
        Taken,      // a picture was taken, or the image source takes none
        NoCamera,   // "没有发现摄像头设备!"
        NoScanner,  // "没有发现扫描仪设备!"
        ScanFailed, // "扫描出错了"
    };

    PhotoCapture();
    ~PhotoCapture();

    // The folder images of the program folder.
    static QString imagesDir();
    static QString messageFor(Result result);

    // Creates the camera on the photo panel and lists its drivers (the capture set-up after login).
    void setUp(QWidget* panel);
    capture::Camera* camera() const;
    // The driver list, each the name immediately followed by the version.
    QStringList drivers() const;

    // Takes a picture as the image source says ("1" scanner, "2" camera, anything else none).
    // A camera that cannot be connected, gives no frame, or whose frame cannot be turned into the
    // working photo throws core::Error with the reason. The caller sets PhotoTaken once the
    // working photo has been shown.
    Result take(const QString& imageSource, QWidget* panel);

    bool photoTaken() const;
    void setPhotoTaken(bool on);

    // The working photo, and whether it exists with no bytes.
    static QString workingPhoto();
    static bool workingPhotoEmpty();

    // Files the working photo as plate + ".jpg" when a photo was taken, then clears PhotoTaken.
    // A plate that would name a file outside images, or a name already taken, files nothing, silently.
    bool fileFor(const QString& plate);

    // Deletes the working files "temp.jpg" and "temp.BMP".
    static void cleanUp();

private:
    Result takeFromCamera(QWidget* panel);
    Result takeFromScanner();

    std::unique_ptr<capture::Camera> m_camera;
    QStringList m_drivers;
    bool m_photoTaken = false;
};

} // namespace entry
